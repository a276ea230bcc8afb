#pragma once

#include <functional>

namespace tavrin {

/// The basic three-band tone control: a low shelf at 100 Hz, a peak at 1000 Hz (Q 0.9)
/// and a high shelf at 10 kHz, each -24 ... +24 dB. It has no preamp. A plain value;
/// any thread.
struct BasicEQParams {
    static constexpr double minGainDB = -24.0;
    static constexpr double maxGainDB = 24.0;
    static constexpr double bassCornerHz = 100.0;
    static constexpr double midsCenterHz = 1000.0;
    static constexpr double midsQ = 0.9;
    static constexpr double trebleCornerHz = 10000.0;

    double bassDB = 0.0;
    double midsDB = 0.0;
    double trebleDB = 0.0;

    bool operator==(const BasicEQParams&) const = default;

    /// The gains clamped to -24 ... +24 dB (NaN gives 0).
    BasicEQParams clamped() const;

    /// The basic curve in dB at one frequency: 0 dB for a non-positive rate; each
    /// section floored at -240 dB.
    static double magnitudeDB(double frequency, double sampleRate, double bassDB, double midsDB,
                              double trebleDB);
    /// This curve as a function of frequency; the sections are designed once.
    std::function<double(double)> magnitudeResponse(double sampleRate) const;
};

} // namespace tavrin
