#pragma once

#include "state/json/JsonValue.h"
#include "state/presets/Preset.h"

/// The preset file: one JSON object per preset, dates as seconds since 1970, only the
/// present payload sections written (never null).
///
/// Decoding is tolerant: only a top level (or payload, or section) that is not an
/// object fails its own level. A missing or bad "id" becomes a new random id, a missing
/// "createdAt" the current time and a missing "modifiedAt" the createdAt read; each
/// payload section is decoded by its record's rules and then normalised; "volume" is
/// clamped. The stored "schemaVersion" is kept (0 when absent): readers stamp it.
namespace tavrin::json {

template <>
struct JsonValue<VolumeBalanceState> {
    static Json encode(const VolumeBalanceState& value, const CodingOptions& options);
    static std::optional<VolumeBalanceState> decode(const Json& json, const CodingOptions& options);
};

template <>
struct JsonValue<PresetPayload> {
    static Json encode(const PresetPayload& value, const CodingOptions& options);
    static std::optional<PresetPayload> decode(const Json& json, const CodingOptions& options);
};

template <>
struct JsonValue<Preset> {
    static Json encode(const Preset& value, const CodingOptions& options);
    static std::optional<Preset> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
