#pragma once

#include "state/CrossfeedState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; decoding clamps to the record's limits and keeps the stored version.
template <>
struct JsonValue<CrossfeedState> {
    static Json encode(const CrossfeedState& value, const CodingOptions& options);
    static std::optional<CrossfeedState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
