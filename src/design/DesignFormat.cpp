/*
 * Offers the number formatting and parsing functions to QML through one shared object, and adds
 * the rules of editable number fields. A field shows the draft text, and committing it reverses
 * the display scale and clamps the result.
 */
#include "design/DesignFormat.h"

#include "design/ValueFormat.h"

#include <algorithm>
#include <cmath>

namespace tavrin::design {

DesignFormat& DesignFormat::instance() {
    // Created at first use and never deleted, so references stay valid until the process ends.
    static DesignFormat* format = new DesignFormat();
    return *format;
}

QString DesignFormat::frequency(double hz) const {
    return formatFrequency(hz);
}
QString DesignFormat::frequencyShort(double hz) const {
    return formatFrequencyShort(hz);
}
QString DesignFormat::gain(double db) const {
    return formatGain(db);
}
QString DesignFormat::trimmed(double value, int decimals) const {
    return formatTrimmed(value, decimals);
}
QString DesignFormat::fixed(double value, int decimals) const {
    return formatFixed(value, decimals);
}
QString DesignFormat::signedFixed(double value, int decimals) const {
    return formatSigned(value, decimals);
}
QString DesignFormat::general(double value) const {
    return formatGeneral(value);
}

// Text that does not parse gives an invalid variant, which QML sees as undefined and can tell
// apart from 0.
QVariant DesignFormat::parse(const QString& text) const {
    const auto value = parseTypedValue(text);
    return value ? QVariant(*value) : QVariant();
}

QString DesignFormat::readout(double db) const {
    return formatReadout(db);
}

QString DesignFormat::spokenDecibels(double db) const {
    return tr("%1 decibels").arg(formatSigned(db, 1));
}

QString DesignFormat::fieldDraft(double value, double displayScale) const {
    return formatTrimmed(value * displayScale, 3);
}

// Bounds apply after unscaling, in the units of the stored value: a parsed 250 with scale 100 and
// bounds 0 to 1 becomes 2.5, then 1.
QVariant DesignFormat::fieldCommit(const QString& text, double displayScale, double lower,
                                   double upper) const {
    const auto typed = parseTypedValue(text);
    if (!typed)
        return {};
    return std::min(std::max(*typed / displayScale, lower), upper);
}

// The tolerance is relative but never below 1e-6: for a default of 1000 it is 0.001, for 0 it is
// 0.000001. Without a default nothing counts as modified.
bool DesignFormat::fieldModified(double value, const QVariant& defaultValue) const {
    if (!defaultValue.isValid() || defaultValue.isNull())
        return false;
    const double d = defaultValue.toDouble();
    return std::abs(value - d) > std::max(std::abs(d), 1.0) * 1e-6;
}

// If the bounds are crossed, `upper` wins.
double DesignFormat::clamped(double value, double lower, double upper) const {
    return std::min(std::max(value, lower), upper);
}

bool DesignFormat::trimVisible(bool matchLoudness, bool headroomGuard, bool isEnabled,
                               double trimDB) const {
    return (matchLoudness || headroomGuard) && isEnabled && std::abs(trimDB) >= 0.05;
}

QString DesignFormat::latencyText(double ms) const {
    return QStringLiteral("+") + formatFixed(ms, 0) + QStringLiteral(" ms");
}

double DesignFormat::latencyMs(double frames, double sampleRate) const {
    return latencyMilliseconds(frames, sampleRate);
}

} // namespace tavrin::design

#include "moc_DesignFormat.cpp"
