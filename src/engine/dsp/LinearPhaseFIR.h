#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin {

/// A linear-phase FIR with the magnitude primaryDB(f) + secondaryDB(f) (dB), by
/// frequency sampling: the target sampled at taps/2 + 1 evenly spaced frequencies from
/// 0 Hz to sampleRate/2, an inverse cosine transform into a symmetric impulse response
/// centred at (taps - 1)/2 (the filter's delay), and a Hann window. With omitSecondary
/// secondaryDB is never called. `taps` must be odd and at least 3; other counts give an
/// empty result. Costs O(taps^2): run it on a background task. Pure; any thread.
std::vector<float> designLinearPhaseFIR(std::int64_t taps,
                                        const std::function<double(double)>& primaryDB,
                                        const std::function<double(double)>& secondaryDB,
                                        bool omitSecondary, double sampleRate);

} // namespace tavrin
