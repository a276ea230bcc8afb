#pragma once

namespace tavrin {

/// Bass and treble boosts that restore the balance the ear loses when music plays
/// below the listener's reference level: the difference between the ISO 226:2003
/// equal-loudness contours at the quiet level and at 80 phon, fitted (least squares)
/// with the shapes of a 120 Hz low shelf and a 12 kHz high shelf. Never a cut; bass at
/// most 12 dB and treble at most 6 dB, both times the strength.
struct LoudnessCompensation {
    double bassDB = 0.0;
    double trebleDB = 0.0;

    bool operator==(const LoudnessCompensation&) const = default;
};

/// From the attenuation below the reference in dB (≤ 0: none; capped at 40) and a
/// strength 0 … 1 (capped at 1). Pure; any thread (meant for the main thread: it
/// evaluates 58 contour levels with logarithms and powers).
LoudnessCompensation equalLoudnessCompensation(double attenuationDB, double strength);

/// Sound-pressure level in dB of the ISO 226:2003 contour of loudness level `phon` at
/// `hz`: the standard's 29 rows from 20 Hz to 12.5 kHz, held beyond them and
/// interpolated linearly in log frequency between them; the loudness-dependent term
/// takes the phon clamped to 20 … 90. Pure; any thread.
double iso226SPL(double phon, double hz);

} // namespace tavrin
