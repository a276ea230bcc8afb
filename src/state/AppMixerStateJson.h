#pragma once

#include "state/AdvancedEQParamsJson.h"
#include "state/AppMixerState.h"
#include "state/AudioSourcesState.h"
#include "state/json/JsonValue.h"

template <>
struct tavrin::json::JsonEnumValues<tavrin::AudioSourceKind> {
    static constexpr std::array<std::pair<AudioSourceKind, std::string_view>, 3> values{
        {{AudioSourceKind::system, "system"},
         {AudioSourceKind::inputDevice, "inputDevice"},
         {AudioSourceKind::file, "file"}}};
};

template <>
struct tavrin::json::JsonEnumValues<tavrin::InputChannelMode> {
    static constexpr std::array<std::pair<InputChannelMode, std::string_view>, 4> values{
        {{InputChannelMode::stereo, "stereo"},
         {InputChannelMode::left, "left"},
         {InputChannelMode::right, "right"},
         {InputChannelMode::monoMix, "monoMix"}}};
};

namespace tavrin::json {

/// Volume clamped to 0 ... 1. Without a readable "eq", the curve is fitted from the
/// legacy tone keys "eqBassDB", "eqMidsDB" and "eqTrebleDB" (flat without them). "eq"
/// is written only when the curve is not flat; legacy keys are never written.
template <>
struct JsonValue<AppLevel> {
    static Json encode(const AppLevel& value, const CodingOptions& options);
    static std::optional<AppLevel> decode(const Json& json, const CodingOptions& options);
};

template <>
struct JsonValue<AppMixerState> {
    static Json encode(const AppMixerState& value, const CodingOptions& options);
    static std::optional<AppMixerState> decode(const Json& json, const CodingOptions& options);
};

/// Decoding does not shorten the recent files; normalized() does.
template <>
struct JsonValue<AudioSourcesState> {
    static Json encode(const AudioSourcesState& value, const CodingOptions& options);
    static std::optional<AudioSourcesState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
