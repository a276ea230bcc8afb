#pragma once

#include "state/ConvolutionState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// `gainDB` clamped to -24 ... +24.
template <>
struct JsonValue<ConvolutionProfile> {
    static Json encode(const ConvolutionProfile& value, const CodingOptions& options);
    static std::optional<ConvolutionProfile> decode(const Json& json, const CodingOptions& options);
};

/// Without profiles, reads the older single-file layout ("irFileName",
/// "irDisplayName"), which is never written.
template <>
struct JsonValue<ConvolutionState> {
    static Json encode(const ConvolutionState& value, const CodingOptions& options);
    static std::optional<ConvolutionState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
