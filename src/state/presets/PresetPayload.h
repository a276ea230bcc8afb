#pragma once

#include "state/AUChainState.h"
#include "state/ConvolutionState.h"
#include "state/CorrectionState.h"
#include "state/CrossfeedState.h"
#include "state/DynamicsState.h"
#include "state/EQState.h"
#include "state/LoudnessState.h"
#include "state/SeparateLREQState.h"
#include "state/SpatialState.h"
#include "state/SpeakerXTCState.h"
#include "state/StereoToolsState.h"
#include "state/presets/VolumeBalanceState.h"

#include <QStringList>
#include <optional>

namespace tavrin {

/// The sections a preset carries: one optional record per module; an absent module is
/// left untouched when the preset is applied. A plain value; any thread (the module
/// titles need the translator, so call capturedModuleNames() on the main thread).
struct PresetPayload {
    std::optional<EQState> eq;
    std::optional<VolumeBalanceState> volume;
    std::optional<CorrectionState> correction;
    std::optional<SeparateLREQState> separateLR;
    std::optional<StereoToolsState> stereoTools;
    std::optional<SpatialState> spatial;
    std::optional<CrossfeedState> crossfeed;
    std::optional<SpeakerXTCState> speakerXTC;
    std::optional<ConvolutionState> convolution;
    std::optional<AUChainState> auChain;
    std::optional<DynamicsState> dynamics;
    std::optional<LoudnessState> loudness;

    bool operator==(const PresetPayload&) const = default;

    /// Whether every module is absent.
    bool isEmpty() const;

    /// The titles of the present modules ("Equalizer", "Correction", ... with
    /// "Volume & Balance" last), localized. [main thread]
    QStringList capturedModuleNames() const;

    /// True when a module this payload carries is absent from `live` or differs there;
    /// modules this payload does not carry are ignored.
    bool differs(const PresetPayload& live) const;

    /// Every present section within its limits and at its current schema version, as
    /// a payload read from a file is held.
    PresetPayload normalized() const;
};

} // namespace tavrin
