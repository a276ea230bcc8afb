#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace tavrin::design {

/// The kit's text formats and the small decisions of its editable read-outs, for QML
/// (singleton `Format`). Every function is pure and locale-independent.
///
/// Threading: main thread.
class DesignFormat : public QObject {
    Q_OBJECT

public:
    static DesignFormat& instance();

    Q_INVOKABLE QString frequency(double hz) const;
    Q_INVOKABLE QString frequencyShort(double hz) const;
    Q_INVOKABLE QString gain(double db) const;
    Q_INVOKABLE QString trimmed(double value, int decimals) const;
    Q_INVOKABLE QString fixed(double value, int decimals) const;
    Q_INVOKABLE QString signedFixed(double value, int decimals) const;
    Q_INVOKABLE QString general(double value) const;
    /// The typed number, or undefined.
    Q_INVOKABLE QVariant parse(const QString& text) const;
    /// Fader and knob read-out ("0.0", "+3.5", "-12.0").
    Q_INVOKABLE QString readout(double db) const;
    /// "%+.1f decibels".
    Q_INVOKABLE QString spokenDecibels(double db) const;

    /// Value field: the edit text for a value (trimmed, 3 decimals, display units).
    Q_INVOKABLE QString fieldDraft(double value, double displayScale) const;
    /// Value field: the model value a typed text commits (scaled back and clamped to
    /// lower ... upper), or undefined for text without a number.
    Q_INVOKABLE QVariant fieldCommit(const QString& text, double displayScale, double lower,
                                     double upper) const;
    /// Value field: whether the value differs from the default (relative tolerance
    /// 1e-6, absolute below magnitude 1). False without a default.
    Q_INVOKABLE bool fieldModified(double value, const QVariant& defaultValue) const;
    /// The default clamped into lower ... upper.
    Q_INVOKABLE double clamped(double value, double lower, double upper) const;

    /// Console card: whether the trim read-out shows.
    Q_INVOKABLE bool trimVisible(bool matchLoudness, bool headroomGuard, bool isEnabled,
                                 double trimDB) const;
    /// Console card: "+%.0f ms" of a latency.
    Q_INVOKABLE QString latencyText(double ms) const;
    /// Latency in ms of a delay in frames; a rate of 0 or less counts as 48000 Hz.
    Q_INVOKABLE double latencyMs(double frames, double sampleRate) const;
};

} // namespace tavrin::design
