#pragma once

#include "state/BasicEQParams.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Each gain absent or unreadable is 0; all are clamped to -24 ... +24 dB.
template <>
struct JsonValue<BasicEQParams> {
    static Json encode(const BasicEQParams& value, const CodingOptions& options);
    static std::optional<BasicEQParams> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
