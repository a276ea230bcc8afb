/*
 * Declares the JSON form of the settings section and the stored names of its two enums. Any code
 * that encodes or decodes these types has to see the specializations first.
 */
#pragma once

#include "state/AppSettingsState.h"
#include "state/HotkeysStateJson.h"
#include "state/json/JsonValue.h"

template <>
struct tavrin::json::JsonEnumValues<tavrin::UpdateChannel> {
    // The strings are what files contain, so changing one cuts off values already stored; renaming
    // an enumerator does not.
    static constexpr std::array<std::pair<UpdateChannel, std::string_view>, 2> values{
        {{UpdateChannel::stable, "stable"}, {UpdateChannel::beta, "beta"}}};
};

template <>
struct tavrin::json::JsonEnumValues<tavrin::CaptureMode> {
    // A further mode needs a new pair and a larger array size.
    static constexpr std::array<std::pair<CaptureMode, std::string_view>, 2> values{
        {{CaptureMode::automatic, "automatic"}, {CaptureMode::audiophile, "audiophile"}}};
};

namespace tavrin::json {

/// Tolerant; dates in the file's epoch, written only when present.
template <>
struct JsonValue<AppSettingsState> {
    static Json encode(const AppSettingsState& value, const CodingOptions& options);
    static std::optional<AppSettingsState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
