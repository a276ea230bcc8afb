/*
 * Binds the shell's four control commands to one application state. Each closure tests its weak
 * pointer first, so a call made after the state is gone does nothing. The closures own no state,
 * so copies of the returned struct can be kept freely.
 */
#include "app/ShellCommands.h"

#include "appstate/AppState.h"

#include <QPointer>

namespace tavrin::app {

ShellCommands ShellCommands::over(AppState& state) {
    // The commands hold the state weakly: a control can outlive a self-check's state.
    const QPointer<AppState> weak(&state);
    ShellCommands commands;
    commands.applyPreset = [weak](const Preset& preset) {
        if (weak)
            weak->presets().applyPreset(preset);
    };
    commands.selectOutputDevice = [weak](const QString& uid) {
        if (weak)
            weak->selectOutputDevice(uid);
    };
    commands.setVolume = [weak](double volume, const QString& uid) {
        if (weak)
            weak->output().setVolume(volume, uid);
    };
    commands.setMuted = [weak](bool muted, const QString& uid) {
        if (weak)
            weak->output().setMuted(muted, uid);
    };
    return commands;
}

} // namespace tavrin::app
