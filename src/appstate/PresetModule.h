#pragma once

#include "state/presets/PresetPayload.h"

#include <array>

namespace tavrin {

class EffectsController;
class EqualizerController;
class OutputController;
class PresetsController;

/// The controllers whose sections a preset captures and restores.
struct PresetTargets {
    PresetsController& presets;
    EqualizerController& equalizer;
    EffectsController& effects;
    OutputController& output;
};

/// One module of a preset: how its section is captured from the live controllers and applied
/// back. The table's order is the application order: the correction layer before the
/// equalizer, the equalizer before the per-channel equalizer and the effects, the
/// device volume last.
///
/// Threading: main thread (they read and write the controllers).
struct PresetModule {
    const char* key;
    /// Copies the module's part of the live state into the payload.
    void (*capture)(const PresetTargets& app, PresetPayload& payload);
    /// Stores the payload's section (within its limits) when the payload carries it.
    void (*apply)(const PresetTargets& app, const PresetPayload& payload);

    static const std::array<PresetModule, 12>& all();
};

} // namespace tavrin
