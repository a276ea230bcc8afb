#pragma once

#include "state/RoomTarget.h"

#include <QString>
#include <optional>

namespace tavrin {

/// The room measurement's settings and those of the room-correction fit (the
/// `measurement` section). A plain value; any thread.
///
/// Every number is kept within limits the measurement can run with, including the
/// sweep's frequency range, its impulse-response length and its smoothing (a sweep
/// from 5 Hz to 30 kHz, or a smoothing of zero, would break the session).
struct MeasurementState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr double minSweepSeconds = 1.0;
    static constexpr double maxSweepSeconds = 15.0;
    static constexpr double minStartHz = 1.0;
    static constexpr double maxStartHz = 20000.0;
    static constexpr double maxEndHz = 24000.0;
    static constexpr double minLevelDBFS = -30.0;
    static constexpr double maxLevelDBFS = -3.0;
    static constexpr double minIRSeconds = 0.05;
    static constexpr double maxIRSeconds = 10.0;
    static constexpr double minSmoothingFraction = 1.0;
    static constexpr double maxSmoothingFraction = 96.0;
    static constexpr double minMaxCorrectionHz = 100.0;
    static constexpr double maxMaxCorrectionHz = 20000.0;
    static constexpr int minMaxBands = 1;
    static constexpr int maxMaxBands = 24;

    int schemaVersion = currentSchemaVersion;
    double sweepSeconds = 3.0;
    double startHz = 20.0;
    double endHz = 20000.0;
    double levelDBFS = -12.0;
    double irSeconds = 0.5;
    double smoothingFraction = 6.0;
    RoomTarget target = RoomTarget::harman;
    double maxCorrectionHz = 400.0;
    int maxBands = 8;
    std::optional<QString> calibrationPath;

    bool operator==(const MeasurementState&) const = default;

    /// The shared default instance.
    static const MeasurementState& defaults();

    /// Every number within its limits (NaN takes the default) and the current schema
    /// version. `endHz` stays above `startHz`: one at or below it becomes 20000 Hz, or
    /// 24000 Hz when the start is 20000 Hz.
    MeasurementState normalized() const;
};

} // namespace tavrin
