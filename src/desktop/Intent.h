#pragma once

#include "desktop/IntentTypes.h"

#include <QString>

namespace tavrin {

/// The twelve actions offered to scripts, launchers and the command line.
enum class IntentKind {
    setTavrinEnabled,
    setEqualizerEnabled,
    setCompare,
    setVolume,
    adjustVolume,
    setMute,
    applyPreset,
    cyclePreset,
    setOutputDevice,
    nextOutputDevice,
    setRecording,
    setVirtualOutput
};

/// One action with its parameter; the fields that its kind does not use are ignored.
/// Defaults are the parameters' defaults (on, 100 %, up).
struct Intent {
    IntentKind kind = IntentKind::setTavrinEnabled;
    SwitchAction state = SwitchAction::on;
    double percent = 100;
    StepDirection direction = StepDirection::up;
    QString entityID; ///< a preset's UUID or a device's uid

    /// The action's title ("Turn Tavrin On or Off", ...).
    static QString title(IntentKind kind);
};

/// What an action answered: a dialog (what it did, for the stepping actions where it
/// landed) or a failure.
struct IntentOutcome {
    std::optional<IntentFailure> failure;
    QString dialog;

    bool operator==(const IntentOutcome&) const = default;
};

} // namespace tavrin
