#pragma once

#include "state/SpatialState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; decoding clamps to the record's limits and keeps the stored version.
template <>
struct JsonValue<SpatialState> {
    static Json encode(const SpatialState& value, const CodingOptions& options);
    static std::optional<SpatialState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
