#pragma once

namespace tavrin {

/// One normalised second-order section: H(z) = (b0 + b1 z^-1 + b2 z^-2) /
/// (1 + a1 z^-1 + a2 z^-2). a0 is always 1 and not stored.
///
/// The designs are pure functions (frequencies in Hz, gains in dB, the sample rate
/// always an argument). They do not clamp their inputs: callers keep the frequency
/// within 1 Hz ... sampleRate/2 - 1 and use identity() for a non-positive rate or a
/// gain below 1e-9 dB. Threading: any thread, but designs are meant for the main
/// thread and design tasks, never the render thread.
struct BiquadCoefficients {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    bool operator==(const BiquadCoefficients&) const = default;

    static constexpr BiquadCoefficients identity() noexcept { return {}; }

    /// Matched peaking filter: exactly 0 dB at DC and exactly gainDB (with zero slope)
    /// at centerHz, no bilinear cramping near Nyquist.
    static BiquadCoefficients peaking(double centerHz, double q, double gainDB, double sampleRate);
    /// Matched second-order shelf whose corner is the half-gain (in dB) frequency. A low
    /// shelf has gainDB at DC and 0 dB at Nyquist; a high shelf the reverse.
    static BiquadCoefficients shelf(bool low, double cornerHz, double gainDB, double sampleRate);
    /// Shelf with a quality value: the matched shelf when q is within 0.01 of 1/sqrt(2),
    /// otherwise cookbookShelf() with that quality.
    static BiquadCoefficients shelf(bool low, double cornerHz, double q, double gainDB,
                                    double sampleRate);
    /// Bilinear-transform shelves, low pass, high pass, notch and band pass (0 dB peak)
    /// of the Audio EQ Cookbook.
    static BiquadCoefficients cookbookShelf(bool low, double cornerHz, double q, double gainDB,
                                            double sampleRate);
    static BiquadCoefficients lowpass(double cornerHz, double q, double sampleRate);
    static BiquadCoefficients highpass(double cornerHz, double q, double sampleRate);
    static BiquadCoefficients notch(double centerHz, double q, double sampleRate);
    static BiquadCoefficients bandpass(double centerHz, double q, double sampleRate);

    /// Gain in dB at one frequency, floored at -240 dB; 0 dB when sampleRate <= 0.
    double magnitudeDB(double atHz, double sampleRate) const noexcept;
    /// Phase in radians (principal value) at one frequency; 0 when sampleRate <= 0.
    double phaseRadians(double atHz, double sampleRate) const noexcept;
    /// True when all five fields are finite.
    bool isFinite() const noexcept;

    /// Largest absolute difference between corresponding fields.
    static double maxDifference(const BiquadCoefficients& x, const BiquadCoefficients& y) noexcept;
};

} // namespace tavrin
