#pragma once

#include "state/RGBAColorJson.h"
#include "state/Theme.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant field by field (a missing `schemaVersion` is 1 here, as the record's own
/// default); colours are written only when present.
template <>
struct JsonValue<Theme> {
    static Json encode(const Theme& value, const CodingOptions& options);
    static std::optional<Theme> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
