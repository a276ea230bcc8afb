#pragma once

#include "state/AUChainStateJson.h"
#include "state/AppMixerStateJson.h"
#include "state/AppSettingsStateJson.h"
#include "state/ConvolutionStateJson.h"
#include "state/CorrectionStateJson.h"
#include "state/CrossfeedStateJson.h"
#include "state/DynamicsStateJson.h"
#include "state/EQABStateJson.h"
#include "state/EQStateJson.h"
#include "state/LoudnessStateJson.h"
#include "state/MeasurementStateJson.h"
#include "state/PerDeviceSettingsJson.h"
#include "state/PersistedState.h"
#include "state/RecordingSettingsStateJson.h"
#include "state/RoutingStateJson.h"
#include "state/SeparateLREQStateJson.h"
#include "state/SpatialStateJson.h"
#include "state/SpeakerXTCStateJson.h"
#include "state/StereoToolsStateJson.h"
#include "state/SuperPresetRulesStateJson.h"
#include "state/UICustomizationStateJson.h"
#include "state/json/JsonValue.h"

template <>
struct tavrin::json::JsonEnumValues<tavrin::AppAppearance> {
    static constexpr std::array<std::pair<AppAppearance, std::string_view>, 3> values{
        {{AppAppearance::system, "system"},
         {AppAppearance::light, "light"},
         {AppAppearance::dark, "dark"}}};
};

namespace tavrin::json {

/// Root decoding: every section decoded tolerantly and then normalised (limits applied,
/// versions stamped), with the older equalizer loudness flag carried into the loudness
/// section. Dates take the options' epoch (state.json counts from 2001).
template <>
struct JsonValue<PersistedState> {
    static Json encode(const PersistedState& value, const CodingOptions& options);
    static std::optional<PersistedState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
