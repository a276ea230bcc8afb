// The sources family's page and the adapter that gives it the mixer controller's audio
// sources with their capture front, the device lists and the engine.
#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "appstate/OutputController.h"
#include "appstate/ShellHost.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/AudioSourcesCapture.h"
#include "pages/PageRegistry.h"
#include "pages/sources/AudioSourcesViewModel.h"
#include "pages/sources/SourcesControl.h"

#include <QFileInfo>

namespace tavrin::pages::sources {

namespace {

// Keeps references and no copies, so a getter hands back what the owning object reports at that
// moment. Notifications from the mixer, capture, devices, output, engine and app state all funnel
// into one argument-free `changed`; a listener can't tell which of them moved and has to read
// again whatever it shows.
class MixerSourcesControl final : public SourcesControl {
public:
    // Binds everything to parts of `state`, which therefore has to outlive this object. The
    // connections below use `this` as receiver, so Qt drops them when the adapter is destroyed.
    explicit MixerSourcesControl(AppState& state)
        : state_(state)
        , mixer_(state.mixer())
        , capture_(state.mixer().audioSourcesCapture())
        , devices_(state.deviceManager())
        , engine_(state.engine()) {
        connect(&mixer_, &MixerController::audioSourcesChanged, this, &SourcesControl::changed);
        // The braced list compiles only while its entries share one member-pointer type. A capture
        // signal with another signature needs a `connect` of its own. Each signal is tied straight
        // to `changed`, with no slot between.
        for (auto signal :
             {&AudioSourcesCapture::observedOutcomeChanged,
              &AudioSourcesCapture::observedTransportChanged,
              &AudioSourcesCapture::inputLevelLeftChanged,
              &AudioSourcesCapture::inputLevelRightChanged, &AudioSourcesCapture::fileInfoChanged,
              &AudioSourcesCapture::micAccessDeniedChanged})
            connect(&capture_, signal, this, &SourcesControl::changed);
        connect(&devices_, &DeviceManager::inputDevicesChanged, this, &SourcesControl::changed);
        connect(&devices_, &DeviceManager::outputDevicesChanged, this, &SourcesControl::changed);
        connect(&state_.output(), &OutputController::activeOutputChanged, this,
                &SourcesControl::changed);
        connect(&engine_, &AudioEngine::statusChanged, this, &SourcesControl::changed);
        connect(&engine_, &AudioEngine::formatChanged, this, &SourcesControl::changed);
        connect(&engine_, &AudioEngine::ownsUserAudioChanged, this, &SourcesControl::changed);
        connect(&state_, &AppState::isEnabledChanged, this, &SourcesControl::changed);
    }

    const AudioSourcesState& sources() const override { return mixer_.audioSources(); }
    std::optional<FallbackInputSource::Outcome> outcome() const override {
        return capture_.observedOutcome();
    }
    std::optional<FilePlayerSource::Transport> transport() const override {
        return capture_.observedTransport();
    }
    float inputLevelLeft() const override { return capture_.inputLevelLeft(); }
    float inputLevelRight() const override { return capture_.inputLevelRight(); }
    std::optional<AudioFileInfo> fileInfo() const override { return capture_.fileInfo(); }
    bool micAccessDenied() const override { return capture_.micAccessDenied(); }
    // `engineOn` is the caller's word and is passed on as given; it is not checked against
    // `isEngineRunning()`. The saved section is read from the mixer at the time of the call.
    std::optional<QString> statusMessage(bool engineOn) const override {
        return capture_.statusMessage(mixer_.audioSources(), engineOn);
    }
    bool isEngineRunning() const override { return engine_.isRunning(); }
    // Comes from the app state, while the running state above comes from the engine, so the two
    // are separate answers and one can't stand in for the other.
    bool isProcessingEnabled() const override { return state_.isEnabled(); }
    double chainSampleRate() const override { return engine_.chainRate(); }
    bool ownsUserAudio() const override { return engine_.ownsUserAudio(); }
    const std::vector<AudioInputDevice>& inputDevices() const override {
        return devices_.inputDevices();
    }
    const std::vector<AudioOutputDevice>& outputDevices() const override {
        return devices_.outputDevices();
    }
    std::optional<QString> activeOutputUID() const override {
        return state_.output().activeOutputUID();
    }
    // Asks the file system on each call. A directory at that path counts as not existing, because
    // only a file, or a link to one, passes `isFile`.
    bool fileExists(const QString& path) const override { return QFileInfo(path).isFile(); }

    void setKind(AudioSourceKind kind) override { mixer_.setAudioSourceKind(kind); }
    void setInputDeviceUID(const std::optional<QString>& uid) override {
        mixer_.setAudioSourceInputDeviceUID(uid);
    }
    void setInputChannelMode(InputChannelMode mode) override {
        mixer_.setAudioSourceInputChannelMode(mode);
    }
    void setFilePath(const QString& path) override { mixer_.setAudioSourceFilePath(path); }
    void setFileLoops(bool loops) override { mixer_.setAudioSourceFileLoops(loops); }
    void openRecentFile(const QString& path) override { mixer_.openRecentAudioSourceFile(path); }
    void refreshObservedState() override { capture_.refreshObservedState(); }
    void refreshFileInfo(const std::optional<QString>& path) override {
        capture_.refreshFileInfo(path);
    }
    void ensureMicrophoneAccess(std::function<void()> done) override {
        capture_.ensureMicrophoneAccess(std::move(done));
    }
    // None of the setters above calls this itself, so a caller that needs the engine to reroute
    // has to ask for it separately.
    void rerouteForInputChange() override {
        engine_.reroute(AudioEngine::RerouteReason::inputSourceChanged);
    }
    void playPause() override {
        // The player is fetched anew for each command instead of being stored, as there may be
        // none at the moment. A command given without one is dropped, not kept for a later player.
        // The same holds for `restart` and `seek`.
        if (const auto& player = capture_.filePlayer())
            player->playPause();
    }
    void restart() override {
        if (const auto& player = capture_.filePlayer())
            player->restart();
    }
    // The fraction reaches the player as given, with no clamping on the way.
    void seek(double fraction) override {
        if (const auto& player = capture_.filePlayer())
            player->seek(fraction);
    }
    void runOutputDeviceAt(const QString& uid, double rate) override {
        // The UID is turned into a device ID at the time of the call. A UID that yields no device
        // ends the command here, before any rate is requested or list refreshed.
        const auto device = deviceID(uid.toStdString());
        if (!device)
            return;
        setNominalSampleRate(*device, rate);
        // Has to follow the rate request, since lists read before it could still carry the old
        // rate.
        devices_.refresh();
    }
    // Refused until setup is finished: the page's switch goes back to what the state says.
    void enableProcessing() override {
        // A refusal leaves the state as it was, so `changed` is emitted by hand to make the page
        // read it again. When the switch succeeds, nothing is emitted here and the page depends on
        // the signals connected in the constructor.
        if (!state_.switchProcessing(true))
            Q_EMIT changed();
    }
    void revealFile(const QString& path) override { state_.shell().revealFile(path); }

private:
    AppState& state_;
    MixerController& mixer_;
    AudioSourcesCapture& capture_;
    DeviceManager& devices_;
    AudioEngine& engine_;
};

} // namespace

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::sources,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Sources/AudioSourcesPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // Each call builds a fresh adapter and model. The adapter comes first because the
            // model's constructor takes it by reference.
            auto control = std::make_unique<MixerSourcesControl>(state);
            auto model = std::make_unique<AudioSourcesViewModel>(*control);
            // Passes ownership from the smart pointer to the Qt parent. Children are deleted in
            // the base `QObject` destructor, after the model's own destructor has run, so the
            // model's reference to the adapter stays valid to the end.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("AudioSources"),
    });
}

} // namespace tavrin::pages::sources
