#pragma once

#include "appstate/ControllerHost.h"
#include "state/PersistedState.h"

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tavrin {

class AudioEngine;
class AudioPropertyListener;
class DeviceManager;

namespace platform::dispatch {
class SerialQueue;
}

using PerDeviceSettingsMap = std::map<QString, PerDeviceSettings>;

/// The output: each device's remembered volume, balance and mute (mutes live in memory
/// only), loudness compensation against the active output's volume, and the plug-in
/// device's volume mirrored while routing. A real change of a saved section is saved
/// through the host.
///
/// While the engine is off, the system's own volume is the one the user has: the active
/// output's remembered volume follows its hardware volume (when it becomes the active
/// output and whenever the hardware changes), so turning processing on changes nothing
/// the toolbar shows. When the engine then takes that same output, the memory goes onto
/// the hardware rather than the other way round, so a level set in Tavrin while it was
/// off is the one heard. The plug-in's own device is never the active output.
///
/// Threading: [main thread] everything.
class OutputController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::PerDeviceSettingsMap perDeviceSettings READ perDeviceSettings WRITE
                   setPerDeviceSettings NOTIFY perDeviceSettingsChanged)
    Q_PROPERTY(tavrin::LoudnessState loudness READ loudness WRITE setLoudnessSection NOTIFY
                   loudnessChanged)
    Q_PROPERTY(std::set<QString> mutedDeviceUIDs READ mutedDeviceUIDs WRITE setMutedDeviceUIDs
                   NOTIFY mutedDeviceUIDsChanged)
    Q_PROPERTY(
        bool isSyncingDeviceVolume READ isSyncingDeviceVolume NOTIFY isSyncingDeviceVolumeChanged)
    Q_PROPERTY(QString activeOutputUID READ activeOutputUIDText NOTIFY activeOutputChanged)
    Q_PROPERTY(QString loudnessReferencePercentText READ loudnessReferencePercentText NOTIFY
                   loudnessTextsChanged)
    Q_PROPERTY(QString loudnessStrengthText READ loudnessStrengthText NOTIFY loudnessTextsChanged)
    Q_PROPERTY(QString loudnessStatusText READ loudnessStatusText NOTIFY loudnessTextsChanged)

public:
    /// `engine` and `devices` outlive the controller.
    OutputController(AudioEngine& engine, DeviceManager& devices, ControllerHost& host,
                     QObject* parent = nullptr);
    ~OutputController() override;

    void load(const PersistedState& saved);
    void save(PersistedState& snapshot) const;
    /// Where the devices are not the computer's (the simulated machine in the program):
    /// the saved state keeps its devices part as it was loaded, so settings learnt on
    /// such devices, and a choice of one, never reach the user's real settings. They
    /// still hold for this run.
    void keepDevicesOutOfSavedState(bool keepOut) { devicesKeptOut_ = keepOut; }

    const PerDeviceSettingsMap& perDeviceSettings() const { return perDeviceSettings_; }
    void setPerDeviceSettings(PerDeviceSettingsMap value);
    const LoudnessState& loudness() const { return loudness_; }
    void setLoudnessSection(LoudnessState value);
    const std::set<QString>& mutedDeviceUIDs() const { return mutedDeviceUIDs_; }
    void setMutedDeviceUIDs(std::set<QString> uids);

    /// The active output as text, empty when there is none.
    QString activeOutputUIDText() const;
    /// 0…2 (above 1 is software boost); a non-finite volume is ignored. Any volume above
    /// 0 lifts the device's mute. A device without an entry gets one only away from 1.
    void setVolume(double volume, const QString& deviceUID);
    /// −1…1; a non-finite balance is ignored.
    void setBalance(double balance, const QString& deviceUID);
    /// Mutes live in memory only and are never saved.
    void setMuted(bool muted, const QString& deviceUID);
    void setLoudnessEnabled(bool enabled);
    /// 0…1; a non-finite strength is ignored.
    void setLoudnessStrength(double strength);
    void setLoudnessReferenceToCurrentVolume();
    void resetLoudnessReference();
    QString loudnessReferencePercentText() const;
    QString loudnessStrengthText() const;
    QString loudnessStatusText() const;
    /// The remembered volume, balance and mute of a device, put onto its hardware, the
    /// engine and the plug-in's device (in that order) after it became the output.
    void syncDeviceVolume(const QString& uid);
    /// The part up to unity goes to a running output's hardware volume when it has one,
    /// the rest (or all of it) to the engine's volume stage; a mute silences the stage.
    void applyDeviceVolume(const QString& uid);
    /// While routing, the plug-in's device shows the remembered volume (at most unity).
    void mirrorVolumeToVirtualDevice(const QString& uid);
    /// Takes the device's hardware volume as its remembered one, keeping a boost when
    /// the hardware is at full scale.
    void adoptHardwareVolume(const QString& uid);
    void stampLastSelected(const QString& uid);
    /// Saves the engine's preferred output when it differs from the one last saved: the
    /// user's pick here or in the system's settings.
    void rememberChosenOutput();
    void rememberLastPreset(const std::optional<QString>& presetID, const QString& uid);
    /// The system volume of the plug-in's device, taken over into the active output.
    void onVirtualDeviceVolumeChanged(float scalar);
    void onVirtualDeviceMuteChanged(bool muted);
    bool isSyncingDeviceVolume() const { return isSyncingDeviceVolume_; }
    void applyLoudness();
    /// For the active output: −20·log10(volume / reference) capped at 40 dB; 0 at or
    /// above the reference.
    double loudnessAttenuationDB() const;
    /// The engine's output device while it runs, else the system default output; while
    /// the plug-in's device holds the default (processing turning on or off), the output
    /// the engine took it from or gives it back to.
    std::optional<QString> activeOutputUID() const;
    const PerDeviceSettings* deviceEntry(const QString& uid) const;
    /// The name the user knows a device by: the device list's, the server's, or the UID.
    QString outputDeviceDisplayName(const QString& uid) const;

Q_SIGNALS:
    void perDeviceSettingsChanged();
    void loudnessChanged();
    void mutedDeviceUIDsChanged();
    void isSyncingDeviceVolumeChanged();
    void activeOutputChanged();
    void loudnessTextsChanged();

private:
    /// Stores the device's entry (a new one at volume 1, balance 0) after `edit`.
    template <class Edit>
    void editDeviceEntry(const QString& uid, Edit&& edit);
    /// Writes the muted set, telling observers even when it did not change.
    void writeMutedDeviceUIDs(std::set<QString> uids);
    void setSyncingDeviceVolume(bool syncing);
    /// With the engine off, takes the active output's hardware volume and listens for
    /// its changes; with the engine on, stops listening.
    void followStoppedOutput();
    void onFollowedHardwareVolumeChanged(const QString& uid);
    void stopListeningToFollowedVolume();

    AudioEngine& engine_;
    DeviceManager& deviceManager_;
    ControllerHost& host_;
    PerDeviceSettingsMap perDeviceSettings_{};
    LoudnessState loudness_{};
    std::set<QString> mutedDeviceUIDs_;
    std::optional<std::string> chosenOutputUID_;
    bool devicesKeptOut_ = false;
    /// The devices part as loaded, saved instead while devices are kept out.
    PerDeviceSettingsMap loadedPerDeviceSettings_;
    std::optional<QString> loadedPreferredOutputUID_;
    bool isSyncingDeviceVolume_ = false;
    /// The output whose memory followed its hardware while the engine was off, until
    /// the engine takes an output.
    std::optional<QString> followedUID_;
    std::uint32_t followedDevice_ = 0;
    std::vector<std::unique_ptr<AudioPropertyListener>> followedVolumeListeners_;
    std::shared_ptr<platform::dispatch::SerialQueue> listenerQueue_;
};

} // namespace tavrin
