#pragma once

#include "appstate/ControllerHost.h"
#include "state/PersistedState.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

class AppAudioCapture;
class AudioEngine;
class AudioSourcesCapture;

/// The app mixer (per-application volume, mute and equalizer) and the audio sources
/// (what the engine plays instead of the system's sound), with the two captures that
/// carry them to the engine. A real change of either section reaches its capture (and
/// reroutes a running engine when its input changes) and is saved through the host.
///
/// Threading: [main thread] everything.
class MixerController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        tavrin::AppMixerState appMixer READ appMixer WRITE setAppMixer NOTIFY appMixerChanged)
    Q_PROPERTY(tavrin::AudioSourcesState audioSources READ audioSources WRITE setAudioSources NOTIFY
                   audioSourcesChanged)

public:
    MixerController(AudioEngine& engine, ControllerHost& host, QObject* parent = nullptr);
    ~MixerController() override;

    /// Takes the saved sections without pushing or saving.
    void load(const PersistedState& saved);
    /// Writes this controller's sections into a snapshot being saved: the app mixer
    /// without its levels unless they are to be remembered.
    void save(PersistedState& snapshot) const;
    AppMixerState appMixerForSaving() const;

    const AppMixerState& appMixer() const { return appMixer_; }
    void setAppMixer(AppMixerState value);
    const AudioSourcesState& audioSources() const { return audioSources_; }
    void setAudioSources(AudioSourcesState value);

    // App mixer. An application without an entry starts from the default level.
    /// 0…1 (non-finite ignored); a volume above 0 lifts a mute.
    void setAppVolume(const QString& bundleID, double volume);
    void setAppMuted(const QString& bundleID, bool muted);
    void resetAppLevels();
    /// Band 0…9 (others ignored); −24…+24 dB, non-finite ignored.
    void setAppEQGain(double gainDB, int index, const QString& bundleID);
    /// Ten gains (normalised) and a preamp of −12…+12 dB; volume and mute kept.
    void setAppEQ(const std::vector<double>& gainsDB, const QString& bundleID, double preampDB);
    /// Hear only the soloed applications while any is soloed. Not stored: a solo lasts
    /// until it is lifted or Tavrin quits.
    void setAppSoloed(const QString& bundleID, bool soloed);
    bool isAppSoloed(const QString& bundleID) const;

    // Audio sources. Each compares its one field first.
    void setAudioSourceKind(AudioSourceKind kind);
    /// A path also goes first in the recent files; clearing keeps them.
    void setAudioSourceFilePath(const std::optional<QString>& path);
    void setAudioSourceFileLoops(bool loops);
    void setAudioSourceInputDeviceUID(const std::optional<QString>& uid);
    void setAudioSourceInputChannelMode(InputChannelMode mode);
    /// Chooses the file when it still exists, else drops it from the recent files.
    void openRecentAudioSourceFile(const QString& path);

    // Capture permission.
    /// The system can still be asked for the permission to record what applications play
    /// (it has not answered yet); once it answered, only its own settings change that.
    bool canAskForAppCapture() const;
    /// Asks for it as setup does; granted, a running engine takes its per-application
    /// capture again. `appCapturePermissionChanged` follows the answer.
    void askForAppCapture();

    // Appliers.
    void applyAppMixer(bool enabledChanged);
    void applyAudioSources(const AudioSourcesState& previous);

    AudioSourcesCapture& audioSourcesCapture() const { return *audioSourcesCapture_; }
    AppAudioCapture& appMixerCapture() const { return *appMixerCapture_; }

Q_SIGNALS:
    void appMixerChanged();
    void audioSourcesChanged();
    void appSoloChanged();
    void appCapturePermissionChanged();

private:
    void onAppMixerChanged(const AppMixerState& previous);
    void onAudioSourcesChanged(const AudioSourcesState& previous);
    /// Writes one application's level when the section then differs.
    template <class Edit>
    void editAppLevel(const QString& bundleID, Edit&& edit);
    /// Stores the audio sources with one field changed, when that field differs.
    template <class Field>
    void storeSourcesField(Field AudioSourcesState::* field, Field value);

    AudioEngine& engine_;
    ControllerHost& host_;
    AppMixerState appMixer_{};
    AudioSourcesState audioSources_{};
    std::unique_ptr<AudioSourcesCapture> audioSourcesCapture_;
    std::unique_ptr<AppAudioCapture> appMixerCapture_;
};

} // namespace tavrin
