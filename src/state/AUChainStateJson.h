// LV2 hosting: the saved plug-in chain's JSON form.
#pragma once

#include "state/AUChainState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Codes as JSON integers (negative, fractional or too large read as 0).
template <>
struct JsonValue<AUComponentID> {
    static Json encode(const AUComponentID& value, const CodingOptions& options);
    static std::optional<AUComponentID> decode(const Json& json, const CodingOptions& options);
};

/// A node fails without a `component` object; `fullState` is Base64, written when present.
template <>
struct JsonValue<AUNodeState> {
    static Json encode(const AUNodeState& value, const CodingOptions& options);
    static std::optional<AUNodeState> decode(const Json& json, const CodingOptions& options);
};

/// Decoding keeps at most eight nodes.
template <>
struct JsonValue<AUChainState> {
    static Json encode(const AUChainState& value, const CodingOptions& options);
    static std::optional<AUChainState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
