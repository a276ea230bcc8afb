#pragma once

#include "state/StereoToolsState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; decoding clamps to the record's limits and keeps the stored version.
template <>
struct JsonValue<StereoToolsState> {
    static Json encode(const StereoToolsState& value, const CodingOptions& options);
    static std::optional<StereoToolsState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
