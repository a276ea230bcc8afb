#pragma once

#include <QString>
#include <optional>

namespace tavrin::design {

// Text formats of the kit. All are locale-independent (the point is always "."), so a
// German desktop shows the same read-outs as the tests expect. Pure; any thread.

/// "%.1f kHz" from 10 kHz, "%.2f kHz" from 1 kHz, else "%.0f Hz".
QString formatFrequency(double hz);
/// Axis label: "1k", "1.5k", "20" (no unit).
QString formatFrequencyShort(double hz);
/// "0 dB" below 0.05 in magnitude (and for NaN), else a sign ("+" or U+2212), "%.1f" and " dB".
QString formatGain(double db);
/// "%.<decimals>f" without trailing zeros or point; "-0" becomes "0".
QString formatTrimmed(double value, int decimals);
/// The number a user typed: sign, digits and one point (a comma counts as the point,
/// U+2212 as the minus), then an optional "k" for thousands. Nothing without a number.
std::optional<double> parseTypedValue(const QString& text);

/// printf-style "%.<decimals>f" in the C locale.
QString formatFixed(double value, int decimals);
/// printf-style "%+.<decimals>f" in the C locale.
QString formatSigned(double value, int decimals);
/// printf-style "%g" (six significant digits) in the C locale.
QString formatGeneral(double value);
/// Rounds half away from zero.
double roundHalfAway(double value) noexcept;

/// Fader and knob read-out: the value to one decimal, "0.0" when that rounds to zero,
/// else signed ("+3.5", "-12.0").
QString formatReadout(double db);
/// The linear-phase latency in ms for a delay in frames; a rate of 0 or less counts
/// as 48000 Hz (the engine has not reported its format yet).
double latencyMilliseconds(double frames, double sampleRate) noexcept;

} // namespace tavrin::design
