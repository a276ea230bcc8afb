#pragma once

#include "engine/realtime/FrameRing.h"

#include <functional>

namespace tavrin {

/// The routing subsystem's one way into the audio engine's processed master mix, built
/// by the application state over its engine (each closure holds it weakly):
/// - `ring(index)`: the output stage's mirror ring at that index (a unit passes its
///   slot), or null;
/// - `setTapEnabled(enabled, index)`: switches the mirroring into that ring;
/// - `chainRate()`: the engine's chain sample rate (48000 once the engine is gone).
/// Called on the main thread only.
struct RoutingMasterMixProvider {
    std::function<FrameRing*(int)> ring;
    std::function<void(bool, int)> setTapEnabled;
    std::function<double()> chainRate;
};

} // namespace tavrin
