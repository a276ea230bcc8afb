/*
 * Formats numbers as short read-outs and parses typed ones, without consulting the locale. The
 * formatters reach std::to_chars through toChars(), mostly by way of formatFixed(), and then add
 * signs, units or trimming. parseTypedValue() goes the other way and accepts the U+2212 minus that
 * formatGain() writes. Nothing here keeps state between calls.
 */
#include "design/ValueFormat.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tavrin::design {
namespace {

QString toChars(double value, std::chars_format format, int precision) {
    // The largest double has 309 digits before the point in fixed form, so 400 characters also
    // hold a sign, the point and up to 89 decimals.
    std::array<char, 400> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    return QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
}

const QChar kMinusSign(0x2212);

} // namespace

double roundHalfAway(double value) noexcept {
    return std::round(value);
}

QString formatFixed(double value, int decimals) {
    return toChars(value, std::chars_format::fixed, std::max(0, decimals));
}

QString formatSigned(double value, int decimals) {
    const QString text = formatFixed(value, decimals);
    return text.startsWith(u'-') ? text : QStringLiteral("+") + text;
}

QString formatGeneral(double value) {
    return toChars(value, std::chars_format::general, 6);
}

QString formatFrequency(double hz) {
    if (hz >= 10000.0)
        return formatFixed(hz / 1000.0, 1) + QStringLiteral(" kHz");
    if (hz >= 1000.0)
        return formatFixed(hz / 1000.0, 2) + QStringLiteral(" kHz");
    return formatFixed(hz, 0) + QStringLiteral(" Hz");
}

QString formatFrequencyShort(double hz) {
    if (hz >= 1000.0) {
        const double k = hz / 1000.0;
        // Whole thousands lose the decimal: 2000 gives "2k", 1500 gives "1.5k".
        return formatFixed(k, roundHalfAway(k) == k ? 0 : 1) + QStringLiteral("k");
    }
    return formatFixed(hz, 0);
}

QString formatGain(double db) {
    // From 0.05 on, one decimal rounds to at least 0.1, so a sign never stands before "0.0".
    if (!(std::abs(db) >= 0.05)) // NaN too: no sign for a gain that is not there
        return QStringLiteral("0 dB");
    const QString sign = db > 0 ? QStringLiteral("+") : QString(kMinusSign);
    return sign + formatFixed(std::abs(db), 1) + QStringLiteral(" dB");
}

QString formatTrimmed(double value, int decimals) {
    QString text = formatFixed(value, decimals);
    // Without this test, zeros of a whole number would go too and "100" would become "1".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

std::optional<double> parseTypedValue(const QString& typed) {
    QString text = typed.trimmed();
    text.replace(kMinusSign, u'-');
    text.replace(u',', u'.');
    std::string number;
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        number += char(text[i++].unicode());
    // A second point ends the number, so "1.2.3" reads as 1.2. An exponent is not read either:
    // "1e3" gives 1.
    bool sawPoint = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            number += char(c);
        } else if (c == u'.' && !sawPoint) {
            sawPoint = true;
            number += '.';
        } else {
            break;
        }
    }
    // from_chars takes no leading "+"; the sign is applied by hand.
    double sign = 1.0;
    std::string_view digits(number);
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        sign = digits.front() == '-' ? -1.0 : 1.0;
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits == ".")
        return std::nullopt;
    double value = 0.0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                        std::chars_format::fixed);
    // A number too large for a double ends here as no value.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size())
        return std::nullopt;
    value *= sign;
    QString rest = text.mid(i);
    while (!rest.isEmpty() && (rest.front() == u' ' || rest.front() == u'\t'))
        rest.remove(0, 1);
    // One leading "k" decides, so "2 kHz" and "2K" give 2000, while "3 dB" stays 3.
    if (rest.startsWith(u'k', Qt::CaseInsensitive))
        value *= 1000.0;
    return value;
}

QString formatReadout(double db) {
    // Rounding before formatting makes halves go away from zero: 0.25 becomes 0.3, where
    // formatFixed() alone would print "0.2". A result of -0.0 also equals 0.0 and so loses its
    // sign.
    const double r = roundHalfAway(db * 10.0) / 10.0;
    return r == 0.0 ? QStringLiteral("0.0") : formatSigned(r, 1);
}

double latencyMilliseconds(double frames, double sampleRate) noexcept {
    // NaN also fails this test and takes 48000; at that rate 480 frames are 10 ms.
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    return frames / rate * 1000.0;
}

} // namespace tavrin::design
