/*
 * Holds the table that moves a preset between a payload and the live controllers. Each entry pairs
 * a capture function, which copies one section into the payload, with an apply function, which
 * gives it back through the owning controller. Several sections share store, which normalizes or
 * stamps them before the setter runs; the equalizer, convolution, plug-in chain and device volume
 * have paths of their own. A payload may carry just some sections, and an absent one leaves the
 * live value alone.
 */
#include "appstate/PresetModule.h"

#include "appstate/EffectsController.h"
#include "appstate/EqualizerController.h"
#include "appstate/OutputController.h"
#include "appstate/PresetsController.h"
#include "features/pluginhost/AUHost.h"

namespace tavrin {

namespace {

// Storing a section through its setter runs the section's change handler (engine push,
// save) and notifies only when the value changed.
template <class Owner, class T>
void store(Owner& owner, const std::optional<T>& section, void (Owner::*setter)(T),
           T (*normalize)(const T&)) {
    // Normalizing works on a copy, so the same payload can be applied again. T is deduced from
    // section, setter and normalizer together, so a mismatched trio does not compile.
    if (section)
        (owner.*setter)(normalize(*section));
}

// For sections where just the version is brought up to date: an older record takes the current
// version number and its other fields stay as they are.
template <class T>
T stamped(const T& value) {
    T result = value;
    result.schemaVersion = T::currentSchemaVersion;
    return result;
}

// Gives the type's member function the free-function shape that store expects as its normalizer.
template <class T>
T normalizedRecord(const T& value) {
    return value.normalized();
}

// An equalizer from a file or an outside caller never reaches the engine beyond the
// expert limits.
EQState normalizedEQ(const EQState& value) {
    EQState result = stamped(value);
    // The bands are moved out of the copy and put back limited; value itself stays intact.
    result.expert.bands = ExpertEQParams::clampedBands(std::move(result.expert.bands));
    result.expert.preampDB = ExpertEQParams::clampedPreampDB(result.expert.preampDB);
    return result;
}

AUChainState normalizedChain(const AUChainState& value) {
    // Builds the chain anew from the switch and the nodes; the version the payload came with is
    // dropped.
    return AUChainState::make(AUChainState::currentSchemaVersion, value.isEnabled, value.nodes);
}

void captureVolume(const PresetTargets& app, PresetPayload& payload) {
    const auto uid = app.output.activeOutputUID();
    // With no active output the payload gets no volume, and applying it later leaves volume and
    // balance alone.
    if (!uid)
        return;
    const auto& settings = app.output.perDeviceSettings();
    const auto it = settings.find(*uid);
    // Stays at its defaults when the device has no stored settings yet, so the preset still
    // carries a volume.
    VolumeBalanceState volume;
    if (it != settings.end()) {
        volume.volume = it->second.volume;
        volume.balance = it->second.balance;
    }
    payload.volume = volume.clamped();
}

// Through the volume and balance commands, so the engine and the device follow.
void applyVolume(const PresetTargets& app, const PresetPayload& payload) {
    if (!payload.volume)
        return;
    // The payload names no device, so the values go to whichever output is active now. A preset
    // captured on headphones at 0.4 sets the speakers to 0.4 if they are active when it is
    // applied.
    const auto uid = app.output.activeOutputUID();
    if (!uid)
        return;
    // Limited again here, since a payload need not come from captureVolume.
    const VolumeBalanceState wanted = payload.volume->clamped();
    app.output.setVolume(wanted.volume, *uid);
    app.output.setBalance(wanted.balance, *uid);
}

} // namespace

const std::array<PresetModule, 12>& PresetModule::all() {
    // Built once, on the first call. The lambdas capture nothing, which lets them become plain
    // function pointers. The size must match the entries: with fewer than 12 the rest would hold
    // null pointers, and with more the code does not compile.
    static const std::array<PresetModule, 12> table{{
        {"correction",
         [](const PresetTargets& app, PresetPayload& p) {
             p.correction = app.presets.correction();
         },
         [](const PresetTargets& app, const PresetPayload& p) {
             store(app.presets, p.correction, &PresetsController::setCorrection,
                   &normalizedRecord<CorrectionState>);
         }},
        {"eq", [](const PresetTargets& app, PresetPayload& p) { p.eq = app.equalizer.eq(); },
         [](const PresetTargets& app, const PresetPayload& p) {
             if (p.eq)
                 app.equalizer.setEQ(normalizedEQ(*p.eq));
         }},
        {"separateLR",
         [](const PresetTargets& app, PresetPayload& p) {
             p.separateLR = app.effects.separateLR();
         },
         [](const PresetTargets& app, const PresetPayload& p) {
             store(app.effects, p.separateLR, &EffectsController::setSeparateLR,
                   &stamped<SeparateLREQState>);
         }},
        {"stereoTools",
         [](const PresetTargets& app, PresetPayload& p) {
             p.stereoTools = app.effects.stereoTools();
         },
         [](const PresetTargets& app, const PresetPayload& p) {
             store(app.effects, p.stereoTools, &EffectsController::setStereoTools,
                   &normalizedRecord<StereoToolsState>);
         }},
        {"spatial",
         [](const PresetTargets& app, PresetPayload& p) { p.spatial = app.effects.spatial(); },
         [](const PresetTargets& app, const PresetPayload& p) {
             store(app.effects, p.spatial, &EffectsController::setSpatial,
                   &normalizedRecord<SpatialState>);
         }},
        {"crossfeed",
         [](const PresetTargets& app, PresetPayload& p) { p.crossfeed = app.effects.crossfeed(); },
         [](const PresetTargets& app, const PresetPayload& p) {
             store(app.effects, p.crossfeed, &EffectsController::setCrossfeed,
                   &normalizedRecord<CrossfeedState>);
         }},
        {"speakerXTC",
         [](const PresetTargets& app, PresetPayload& p) {
             p.speakerXTC = app.effects.speakerXTC();
         },
         [](const PresetTargets& app, const PresetPayload& p) {
             store(app.effects, p.speakerXTC, &EffectsController::setSpeakerXTC,
                   &normalizedRecord<SpeakerXTCState>);
         }},
        {"convolution",
         [](const PresetTargets& app, PresetPayload& p) {
             p.convolution = app.effects.convolution();
         },
         [](const PresetTargets& app, const PresetPayload& p) {
             // Handed over as the payload has it: no limit or version is applied on this side.
             if (p.convolution)
                 app.effects.applyConvolutionPreset(*p.convolution);
         }},
        // The host holds the live chain: a capture asks it for its units' states now (the
        // section only follows the host's own edits, not a parameter turned in a plug-in),
        // and an apply rebuilds the host's chain, whose units load in the background. The
        // section is stored too, so a later host edit starts from the preset's chain.
        {"auChain",
         [](const PresetTargets& app, PresetPayload& p) {
             p.auChain = app.effects.auHost().currentChainState();
         },
         [](const PresetTargets& app, const PresetPayload& p) {
             // Without a chain in the payload neither the host nor the stored section is touched.
             if (!p.auChain)
                 return;
             // One normalized copy serves both calls, so host and section start from the same
             // chain.
             const AUChainState chain = normalizedChain(*p.auChain);
             app.effects.auHost().restore(chain);
             app.effects.setAUChain(chain);
         }},
        {"dynamics",
         [](const PresetTargets& app, PresetPayload& p) { p.dynamics = app.effects.dynamics(); },
         [](const PresetTargets& app, const PresetPayload& p) {
             store(app.effects, p.dynamics, &EffectsController::setDynamics,
                   &normalizedRecord<DynamicsState>);
         }},
        {"loudness",
         [](const PresetTargets& app, PresetPayload& p) { p.loudness = app.output.loudness(); },
         [](const PresetTargets& app, const PresetPayload& p) {
             store(app.output, p.loudness, &OutputController::setLoudnessSection,
                   &normalizedRecord<LoudnessState>);
         }},
        {"volumeBalance", &captureVolume, &applyVolume},
    }};
    return table;
}

} // namespace tavrin
