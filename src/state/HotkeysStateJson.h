#pragma once

#include "state/HotkeysState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Fields out of range or not integral read as 0.
template <>
struct JsonValue<HotkeyBinding> {
    static Json encode(const HotkeyBinding& value, const CodingOptions& options);
    static std::optional<HotkeyBinding> decode(const Json& json, const CodingOptions& options);
};

/// Keeps entries under any key; sanitized() filters them.
template <>
struct JsonValue<HotkeysState> {
    static Json encode(const HotkeysState& value, const CodingOptions& options);
    static std::optional<HotkeysState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
