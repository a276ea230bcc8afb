#pragma once

#include "state/PerDeviceSettings.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; optionals are written only when present. `lastSelectedAt` is
/// counted from 1970 in every file (it is a number, not a date of the file's epoch).
template <>
struct JsonValue<PerDeviceSettings> {
    static Json encode(const PerDeviceSettings& value, const CodingOptions& options);
    static std::optional<PerDeviceSettings> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
