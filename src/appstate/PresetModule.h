#pragma once

#include "state/presets/PresetPayload.h"

#include <array>

namespace tavrin {

class AppState;

/// One module of a preset: how its section is captured from the live state and applied
/// back. The table's order is the application order: the correction layer before the
/// equalizer, the equalizer before the per-channel equalizer and the effects, the
/// device volume last.
///
/// Threading: main thread (they read and write the application state).
struct PresetModule {
    const char* key;
    /// Copies the module's part of the live state into the payload.
    void (*capture)(const AppState& app, PresetPayload& payload);
    /// Stores the payload's section (within its limits) when the payload carries it.
    void (*apply)(AppState& app, const PresetPayload& payload);

    static const std::array<PresetModule, 12>& all();
};

} // namespace tavrin
