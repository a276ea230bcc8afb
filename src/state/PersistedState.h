#pragma once

#include "state/AUChainState.h"
#include "state/AnalysisState.h"
#include "state/AppMixerState.h"
#include "state/AppSettingsState.h"
#include "state/AudioSourcesState.h"
#include "state/ConvolutionState.h"
#include "state/CorrectionState.h"
#include "state/CrossfeedState.h"
#include "state/DynamicsState.h"
#include "state/EQABState.h"
#include "state/EQState.h"
#include "state/LoudnessState.h"
#include "state/MeasurementState.h"
#include "state/PerDeviceSettings.h"
#include "state/RecordingSettingsState.h"
#include "state/RoutingState.h"
#include "state/SeparateLREQState.h"
#include "state/SpatialState.h"
#include "state/SpeakerXTCState.h"
#include "state/StereoToolsState.h"
#include "state/SuperPresetRulesState.h"
#include "state/UICustomizationState.h"

#include <QString>
#include <QUuid>
#include <array>
#include <map>
#include <optional>

namespace tavrin {

/// The application's light or dark appearance.
enum class AppAppearance { system, light, dark };
inline constexpr std::array<AppAppearance, 3> allAppAppearances = {
    AppAppearance::system, AppAppearance::light, AppAppearance::dark};
/// "Follow System", "Light", "Dark", localized. [main thread]
QString appAppearanceTitle(AppAppearance appearance);

/// The whole saved state (state.json): the scalar settings and one record per section.
/// A plain value; equal when all 30 fields are equal. Any thread.
struct PersistedState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    bool launchAtLogin = false;
    bool showInDock = false;
    AppAppearance appearance = AppAppearance::system;
    /// Keyed by the output device's unique identifier.
    std::map<QString, PerDeviceSettings> perDeviceSettings;
    /// The output device the user chose, by unique identifier. A server that keeps no
    /// default for Tavrin (its own device is the default while processing) would
    /// otherwise hand back whatever it picks at the next start.
    std::optional<QString> preferredOutputUID;
    EQState eq;
    CorrectionState correction;
    EQABState eqAB;
    std::optional<QUuid> activePresetID;
    bool hasCompletedOnboarding = false;
    SeparateLREQState separateLR;
    StereoToolsState stereoTools;
    SpatialState spatial;
    CrossfeedState crossfeed;
    SpeakerXTCState speakerXTC;
    ConvolutionState convolution;
    AUChainState auChain;
    DynamicsState dynamics;
    LoudnessState loudness;
    AppMixerState appMixer;
    SuperPresetRulesState superPresets;
    UICustomizationState ui;
    AppSettingsState settings;
    RoutingState routing;
    AudioSourcesState audioSources;
    MeasurementState measurement;
    AnalysisState analysis;
    RecordingSettingsState recording;

    bool operator==(const PersistedState&) const = default;
};

} // namespace tavrin
