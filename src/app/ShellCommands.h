#pragma once

#include <QString>
#include <functional>

namespace tavrin {

class AppState;
struct Preset;

namespace app {

/// The application-state commands the shell's controls call beyond the ones every
/// build has (power, compare, equalizer switches). One place binds them to the state;
/// an empty command leaves its control shown but inert.
struct ShellCommands {
    std::function<void(const Preset&)> applyPreset;
    std::function<void(const QString& uid)> selectOutputDevice;
    std::function<void(double volume, const QString& uid)> setVolume;
    std::function<void(bool muted, const QString& uid)> setMuted;

    /// The commands `state` offers.
    static ShellCommands over(AppState& state);
};

} // namespace app
} // namespace tavrin
