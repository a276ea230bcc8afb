#pragma once

#include "state/EQABState.h"
#include "state/EQStateJson.h"
#include "state/json/JsonValue.h"

template <>
struct tavrin::json::JsonEnumValues<tavrin::EQABState::Slot> {
    static constexpr std::array<std::pair<EQABState::Slot, std::string_view>, 2> values{
        {{EQABState::Slot::a, "a"}, {EQABState::Slot::b, "b"}}};
};

namespace tavrin::json {

/// Tolerant coding: `inactive` is written only when present and read only from an object.
template <>
struct JsonValue<EQABState> {
    static Json encode(const EQABState& value, const CodingOptions& options);
    static std::optional<EQABState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
