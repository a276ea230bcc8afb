#pragma once

#include <cstdint>

namespace tavrin {

/// One meter update: everything the meter analysis saw since the previous tick, handed
/// by value from the meter worker to the main thread. Levels in dB, −120 for silence
/// and as the floor.
struct MeterTick {
    double peakLDB = -120.0;       ///< highest |left| sample since the last tick, dBFS
    double peakRDB = -120.0;       ///< the same for the right channel
    double rmsLDB = -120.0;        ///< left RMS over the last 300 ms, dBFS
    double rmsRDB = -120.0;        ///< the same for the right channel
    double truePeakDB = -120.0;    ///< highest interpolated peak of either channel, dBTP
    double lufsMomentary = -120.0; ///< K-weighted loudness of the last 400 ms, LUFS
    double lufsShortTerm = -120.0; ///< K-weighted loudness of the last 3 s, LUFS
    std::int64_t clips = 0;        ///< samples with magnitude above 1.0, per channel
    std::int64_t frames = 0;       ///< frames since the last tick

    bool operator==(const MeterTick&) const = default;
};

} // namespace tavrin
