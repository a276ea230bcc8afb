/*
 * Ties the channel enums to fixed words and declares the JSON coding of the equalizer's state,
 * which keeps the stored words independent of the translated titles.
 */
#pragma once

#include "state/ExpertEQParamsJson.h"
#include "state/SeparateLREQState.h"
#include "state/json/JsonValue.h"

template <>
struct tavrin::json::JsonEnumValues<tavrin::SeparateLRChannel> {
    // The count is part of the type, so a new enumerator needs a new pair and a larger count; a
    // count raised alone would leave a slot holding `left` with an empty word.
    static constexpr std::array<std::pair<SeparateLRChannel, std::string_view>, 2> values{
        {{SeparateLRChannel::left, "left"}, {SeparateLRChannel::right, "right"}}};
};

template <>
struct tavrin::json::JsonEnumValues<tavrin::SeparateLRImportTarget> {
    static constexpr std::array<std::pair<SeparateLRImportTarget, std::string_view>, 3> values{
        {{SeparateLRImportTarget::left, "left"},
         {SeparateLRImportTarget::right, "right"},
         {SeparateLRImportTarget::both, "both"}}};
};

namespace tavrin::json {

template <>
struct JsonValue<SeparateLREQState> {
    static Json encode(const SeparateLREQState& value, const CodingOptions& options);
    static std::optional<SeparateLREQState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
