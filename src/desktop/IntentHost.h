#pragma once

#include "desktop/IntentTypes.h"
#include "desktop/VolumeKeyTap.h"
#include "state/HotkeyAction.h"

#include <QString>
#include <optional>
#include <vector>

namespace tavrin {

class PresetStore;
struct Preset;

/// The application's commands as the intents, the volume keys and the queries use
/// them: the application state implements it. Each call does what the same command
/// does from the menu bar or a hotkey. [main thread]
class IntentHost : public VolumeKeyTarget {
public:
    virtual bool hasCompletedOnboarding() const = 0;

    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEQBypassed() const = 0;
    virtual void setEQBypassed(bool bypassed) = 0;
    virtual bool isComparing() const = 0;
    virtual void setComparing(bool comparing) = 0;
    virtual void performHotkeyAction(HotkeyAction action) = 0;

    /// The preset library in its order.
    virtual const PresetStore& presetStore() const = 0;
    virtual void applyPreset(const Preset& preset) = 0;
    /// The name of the preset last applied, while the library holds it.
    virtual std::optional<QString> activePresetName() const = 0;

    /// The output devices the device manager lists, in its order.
    virtual std::vector<OutputDeviceEntity> outputDevices() const = 0;
    virtual void selectOutputDevice(const QString& uid) = 0;
    /// Moves to the next output device; the uid it moved to, none when there is no other.
    virtual std::optional<QString> cycleOutputDevice() = 0;

    virtual bool isEngineRunning() const = 0;
    virtual bool isRecording() const = 0;
    /// Why a recording cannot start now ("Turn Tavrin on to record"), if there is a reason.
    virtual std::optional<QString> recordingBlockedReason() const = 0;
    virtual void startRecording() = 0;
    /// Stops a running recording; the file joins the recent recordings without being
    /// shown in the file manager.
    virtual void stopRecording() = 0;

    virtual bool isVirtualOutputOn() const = 0;
    virtual void setVirtualOutputEnabled(bool enabled) = 0;
    virtual std::optional<QString> virtualOutputNotice() const = 0;
};

} // namespace tavrin
