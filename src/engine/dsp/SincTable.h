#pragma once

#include <vector>

namespace tavrin {

/// Polyphase Kaiser-windowed sinc table: (phases + 1) rows of `taps` coefficients, row i
/// for the fractional delay i / phases. Tap k of a row sits at offset k − (taps/2 − 1) − d
/// from the ideal sample instant; `cutoff` is a fraction of the input Nyquist frequency
/// (at most 1) and `beta` the Kaiser window's shape. Every row is normalised to a DC gain
/// of exactly 1 (in double precision, before rounding to float). With cutoff 1 the first
/// and last rows are exact unit impulses (at taps/2 − 1 and taps/2), so a whole phase
/// passes samples through unchanged.
///
/// Computed in double precision and stored as float. Empty when taps or phases is not
/// above 0. Allocates; call it off the render thread. Any thread.
std::vector<float> makeSincTable(int taps, int phases, double cutoff, double beta);

} // namespace tavrin
