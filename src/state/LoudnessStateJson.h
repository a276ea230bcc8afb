#pragma once

#include "state/LoudnessState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; decoding clamps to the record's limits and keeps the stored version.
template <>
struct JsonValue<LoudnessState> {
    static Json encode(const LoudnessState& value, const CodingOptions& options);
    static std::optional<LoudnessState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
