#pragma once

#include "state/AdvancedEQParams.h"

namespace tavrin {

/// One application's level in the app mixer: volume, mute and its own ten-band
/// equalizer. A plain value; any thread.
struct AppLevel {
    static constexpr double minVolume = 0.0;
    static constexpr double maxVolume = 1.0;

    double volume = 1.0;
    bool isMuted = false;
    AdvancedEQParams eq;

    bool operator==(const AppLevel&) const = default;

    /// Volume 1, not muted, flat curve: the level of every application without an entry.
    static const AppLevel& defaultLevel();
};

} // namespace tavrin
