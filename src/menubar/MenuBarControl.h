#pragma once

#include "appstate/PowerState.h"
#include "capture/AppMixerCaptureMode.h"
#include "capture/MixerApp.h"
#include "devices/DeviceManager.h"
#include "state/AppMixerState.h"
#include "state/AudioSourcesState.h"
#include "state/EQState.h"
#include "state/PerDeviceSettings.h"
#include "state/presets/Preset.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tavrin::menubar {

/// Everything the tray panel shows, read from the state in one pass.
struct MenuBarSnapshot {
    enum class Engine { stopped, running, failed };
    enum class Driver { notInstalled, needsApproval, reloadPending, installed, failed };

    bool isEnabled = false;
    /// What the engine does with the switch on: the header shows this, not the switch.
    PowerState power = PowerState::off;
    bool isComparing = false;
    bool eqBypassed = false;
    EQMode eqMode = EQMode::basic;
    bool overlayVisible = false;
    /// Display strings of the hotkeys the panel hints at, by the action's raw value;
    /// empty while hotkeys are off.
    std::map<QString, QString> hotkeyHints;
    bool hasCompletedOnboarding = true;
    Engine engine = Engine::stopped;
    QString engineMessage;
    /// The running engine captures through the plug-in (shared memory or loopback).
    bool captureThroughDriver = false;
    Driver driver = Driver::notInstalled;
    bool driverOutdated = false;
    std::optional<QString> recordingBlockedReason;

    // The running recording.
    bool isRecording = false;
    QString recordingPath;

    // The audio source.
    AudioSourcesState audioSources;
    std::vector<AudioInputDevice> inputDevices;
    std::optional<QString> sourceStatus;
    bool hasFilePlayer = false;
    bool filePlaying = false;

    // The app mixer.
    AppMixerState appMixer;
    std::vector<MixerApp> apps;
    AppMixerCaptureMode captureMode = AppMixerCaptureMode::inactive;
    /// The output each sent application plays on, by its key.
    std::map<QString, QString> sentApps;

    // The output.
    std::optional<QString> activeOutputUID;
    std::vector<AudioOutputDevice> outputs;
    std::map<QString, PerDeviceSettings> perDevice;
    std::set<QString> mutedDevices;
    bool bitPerfect = false;

    // The presets.
    std::vector<Preset> presets;
    std::optional<QUuid> activePresetID;
    /// The current settings differ from the active preset's.
    bool activePresetModified = false;
    std::optional<QString> autoSwitchedPreset;
    bool superPresetsHidden = false;
};

/// The running recording's figures, read at the panel's redraws.
struct MenuBarLive {
    double elapsedSeconds = 0;
    /// Decaying linear peak of the written audio; 0 without a running worker.
    double peakLinear = 0;
    std::uint64_t clippedSamples = 0;
};

/// What the tray panel reads of the state and the commands its rows give: the narrow
/// face of the domains it shows. `changed` follows every value of the snapshot but the
/// recording's live figures, which the panel polls. [main thread]
class MenuBarControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual MenuBarSnapshot snapshot() const = 0;
    virtual MenuBarLive live() const = 0;

    virtual void setEnabled(bool on) = 0;
    virtual void setComparing(bool on) = 0;
    virtual void setEQBypassed(bool bypassed) = 0;
    virtual void startRecording() = 0;
    /// Finishes the running recording and shows the file once it is written.
    virtual void stopRecordingAndReveal() = 0;
    virtual void setOverlayVisible(bool visible) = 0;
    virtual void setAudioSourceSystem() = 0;
    virtual void toggleFilePlayback() = 0;
    /// Reads the file player's transport again; a change reaches the snapshot.
    virtual void refreshFileTransport() = 0;
    virtual void refreshApps() = 0;
    virtual void setAppMuted(const QString& key, bool muted) = 0;
    virtual void setAppVolume(const QString& key, double volume) = 0;
    /// Plays the application only on the output, through a send of its own.
    virtual void sendApp(const QString& key, const QString& appName, const QString& outputUID) = 0;
    virtual void stopSendingApp(const QString& key) = 0;
    virtual void selectOutput(const QString& uid) = 0;
    virtual void setDeviceMuted(const QString& uid, bool muted) = 0;
    virtual void setDeviceVolume(const QString& uid, double volume) = 0;
    virtual void setDeviceBalance(const QString& uid, double balance) = 0;
    /// Runs the device at `hz`, then reads the devices again so the list shows the rate
    /// the device really took. A device that is gone is left alone.
    virtual void setSampleRate(const QString& uid, double hz) = 0;
    virtual void applyPreset(const QUuid& id) = 0;
    virtual void checkForUpdates() = 0;

    // What only the shell can do.
    virtual void openMainWindow() = 0;
    virtual void openSettings() = 0;
    virtual void openOnboarding() = 0;
    virtual void openDriverInstall(bool update) = 0;
    virtual void quit() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::menubar
