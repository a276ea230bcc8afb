#pragma once

#include <QObject>
#include <functional>

namespace tavrin {

class AppState;

/// What processing is actually doing, as every status surface shows it. The power switch
/// stores a wish (`AppState::isEnabled`); the engine may not follow it yet: its start is
/// held back until first-run setup has finished, it is still starting, or it failed. A
/// surface that showed the wish would claim processing while nothing plays.
enum class PowerState {
    /// Switched off: audio passes through untouched.
    off,
    /// Switched on and the engine carries audio.
    processing,
    /// Switched on, the engine not running yet and nothing wrong with it.
    waiting,
    /// Switched on, but first-run setup has to finish before the engine may start.
    needsSetup,
    /// Switched on and the engine failed.
    failed,
};

/// Reads the switch, the first-run flag and the engine's status.
PowerState powerState(const AppState& state);

/// Calls `changed` (in `context`'s thread, until `context` goes) whenever a value that
/// `powerState` reads may have changed.
void observePowerState(const AppState& state, QObject* context, std::function<void()> changed);

} // namespace tavrin
