#pragma once

#include "state/DynamicsState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; decoding clamps to the record's limits and keeps the stored version.
template <>
struct JsonValue<DynamicsState> {
    static Json encode(const DynamicsState& value, const CodingOptions& options);
    static std::optional<DynamicsState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
