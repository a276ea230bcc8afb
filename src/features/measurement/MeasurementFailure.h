#pragma once

#include <QString>

namespace tavrin {

/// Why a measurement ended without a take. Equal when the kind and the kind's payload
/// are equal. A plain value; any thread.
struct MeasurementFailure {
    enum class Kind {
        clipped,
        tooQuiet,
        inputGainLow,
        microphoneDenied,
        noInputDevice,
        engineNotRunning,
        captureFailed,
        cancelled,
    };

    Kind kind = Kind::cancelled;
    float peak = 0;        ///< clipped, tooQuiet: linear
    QString deviceName;    ///< inputGainLow
    long long percent = 0; ///< inputGainLow

    static MeasurementFailure clipped(float peak) { return {Kind::clipped, peak, {}, 0}; }
    static MeasurementFailure tooQuiet(float peak) { return {Kind::tooQuiet, peak, {}, 0}; }
    static MeasurementFailure inputGainLow(QString deviceName, long long percent) {
        return {Kind::inputGainLow, 0, std::move(deviceName), percent};
    }
    static MeasurementFailure of(Kind kind) { return {kind, 0, {}, 0}; }

    bool operator==(const MeasurementFailure&) const = default;

    /// The sentence the measurement page shows, translated.
    QString message() const;
};

} // namespace tavrin
