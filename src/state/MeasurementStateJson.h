#pragma once

#include "state/MeasurementState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; decoding applies the limits and keeps the stored version.
template <>
struct JsonValue<MeasurementState> {
    static Json encode(const MeasurementState& value, const CodingOptions& options);
    static std::optional<MeasurementState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
