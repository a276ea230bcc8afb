#pragma once

// The processor the figures were taken on, from /proc/cpuinfo: printed in the run's
// context (model, family and model numbers, the vector flags) and beside the figures that
// compare with peers, since the ratios differ between processors.

#include <string>

namespace tavrin::bench {

/// "vendor, family F model M (model name)"; "unknown processor" without /proc/cpuinfo.
const std::string& processorSummary();
/// The SIMD flags of the first processor that matter to the kernels, space-separated.
const std::string& processorVectorFlags();

} // namespace tavrin::bench
