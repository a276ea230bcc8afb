#pragma once

#include "state/AdvancedEQParamsJson.h"
#include "state/BasicEQParamsJson.h"
#include "state/EQState.h"
#include "state/ExpertEQParamsJson.h"
#include "state/json/JsonValue.h"

template <>
struct tavrin::json::JsonEnumValues<tavrin::EQMode> {
    static constexpr std::array<std::pair<EQMode, std::string_view>, 3> values{
        {{EQMode::basic, "basic"}, {EQMode::advanced, "advanced"}, {EQMode::expert, "expert"}}};
};

template <>
struct tavrin::json::JsonEnumValues<tavrin::EQPhaseMode> {
    static constexpr std::array<std::pair<EQPhaseMode, std::string_view>, 2> values{
        {{EQPhaseMode::minimum, "minimum"}, {EQPhaseMode::linear, "linear"}}};
};

namespace tavrin::json {

/// Tolerant coding; decoding clamps only the tilts (the nested curves clamp themselves)
/// and keeps the stored version and legacy flag.
template <>
struct JsonValue<EQState> {
    static Json encode(const EQState& value, const CodingOptions& options);
    static std::optional<EQState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
