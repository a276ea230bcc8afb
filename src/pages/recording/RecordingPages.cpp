// The recording family's page and the adapter that gives it the state's recording
// controller, with the engine, the power switch and the audio source beside it.
#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "appstate/RecordingController.h"
#include "appstate/ShellHost.h"
#include "audioengine/AudioEngine.h"
#include "features/recording/RecordingEngine.h"
#include "pages/PageRegistry.h"
#include "pages/output/OutputMetersViewModel.h"
#include "pages/output/OutputPages.h"
#include "pages/recording/RecordingControl.h"
#include "pages/recording/RecordingViewModel.h"

namespace tavrin::pages::recording {

namespace {

// Values are read from the controller, the engine and the application state at the moment of the
// call and nothing is cached here, so a getter is current whenever `changed` makes the model ask
// again. The three references are borrowed, so the AppState has to outlive the adapter. No signal
// or slot is declared here; the inherited `changed` is the one emitted, so the class works without
// Q_OBJECT.
class StateRecordingControl final : public RecordingControl {
public:
    explicit StateRecordingControl(AppState& state)
        : state_(state)
        , recording_(state.recording())
        , engine_(state.engine()) {
        // One handler serves all the connections below, because the model rereads everything on
        // `changed` and does not need to know which value moved. Passing `this` as the context
        // object ends the connections with the adapter, so the captured pointer is not used after
        // its destruction.
        const auto notify = [this] {
            Q_EMIT changed();
        };
        connect(&recording_, &RecordingController::recordingSettingsChanged, this, notify);
        connect(&recording_, &RecordingController::recordingBlockedReasonChanged, this, notify);
        connect(&recording_, &RecordingController::recoveryNoticeChanged, this, notify);
        RecordingEngine& files = recording_.engine();
        connect(&files, &RecordingEngine::isRecordingChanged, this, notify);
        connect(&files, &RecordingEngine::activeURLChanged, this, notify);
        connect(&files, &RecordingEngine::activeFormatChanged, this, notify);
        // Peak and clipped samples are read through the worker, so its coming and going has to
        // reach the page too.
        connect(&files, &RecordingEngine::workerChanged, this, notify);
        // `lastFailure` is derived from this result; without the connection a failed recording's
        // sentence would wait for some other value to change.
        connect(&files, &RecordingEngine::lastResultChanged, this, notify);
        connect(&engine_, &AudioEngine::statusChanged, this, notify);
        connect(&engine_, &AudioEngine::formatChanged, this, notify);
        connect(&state_, &AppState::isEnabledChanged, this, notify);
        // The source kind decides between the system-mix sentence and the active-source sentence
        // in the model's status detail.
        connect(&state_.mixer(), &MixerController::audioSourcesChanged, this, notify);
    }

    bool isRecording() const override { return recording_.engine().isRecording(); }
    bool isEngineRunning() const override { return engine_.isRunning(); }
    bool isProcessingEnabled() const override { return state_.isEnabled(); }
    bool isSystemSource() const override {
        return state_.mixer().audioSources().kind == AudioSourceKind::system;
    }
    double chainRate() const override { return engine_.chainRate(); }
    RecordingFormat chosenFormat() const override { return recording_.recordingSettings().format; }
    void setChosenFormat(RecordingFormat format) override {
        // The settings are written back as a whole, so the edit starts from a copy of the current
        // ones. Starting from a fresh object would lose the destination path and the recent list.
        RecordingSettingsState next = recording_.recordingSettings();
        next.format = format;
        recording_.setRecordingSettings(std::move(next));
    }
    QString recordingsDirectory() const override { return recording_.recordingsDirectory(); }
    bool hasDestinationPath() const override {
        return recording_.recordingSettings().destinationPath.has_value();
    }
    void setDestination(const std::optional<QString>& folder) override {
        recording_.setRecordingDestination(folder);
    }
    std::optional<QString> blockedReason() const override {
        return recording_.recordingBlockedReason();
    }
    const std::vector<RecentRecording>& recentRecordings() const override {
        // The reference points into the controller's settings, so use it at once and do not keep
        // it across a command that replaces them.
        return recording_.recordingSettings().recentRecordings;
    }
    std::optional<QString> activePath() const override {
        const auto& url = recording_.engine().activeURL();
        if (!url)
            return std::nullopt;
        return QString::fromStdString(url->string());
    }
    std::optional<RecordingFormat> activeFormat() const override {
        return recording_.engine().activeFormat();
    }
    double elapsedSeconds() const override { return recording_.engine().elapsedSeconds(); }
    float peakLinear() const override {
        // There may be no worker, and the level then reads as zero. The pointer is fetched on each
        // call instead of being stored, since the engine can change its worker.
        const RecordingWorker* worker = recording_.engine().worker();
        return worker ? worker->peakLinear() : 0.0f;
    }
    std::uint64_t clippedSamples() const override {
        const RecordingWorker* worker = recording_.engine().worker();
        return worker ? worker->clippedSamples() : 0;
    }
    std::optional<QString> lastFailure() const override {
        // An error in the last result wins. A result without an error gives none and also hides
        // the recovery notice, which is considered only while no result exists at all.
        const auto& result = recording_.engine().lastResult();
        if (result && result->errorDescription)
            return QString::fromStdString(*result->errorDescription);
        // Until this launch records something, what became of a take cut short.
        if (!result && !recording_.recoveryNotice().isEmpty())
            return recording_.recoveryNotice();
        return std::nullopt;
    }
    CommandResult startRecording() override { return recording_.startRecording(); }
    CommandResult startRecording(const QString& path, RecordingFormat format) override {
        return recording_.startRecording(path, format);
    }
    void stopRecording() override { recording_.stopRecording(true); }
    bool presentRecordToFile() override { return state_.shell().presentRecordToFile(); }
    // Refused until setup is finished: the page's switch goes back to what the state says.
    void enableProcessing() override {
        // A refusal need not change any observed value, so no other signal can be counted on;
        // emitting by hand makes the model's refresh push the real state back to the switch.
        if (!state_.switchProcessing(true))
            Q_EMIT changed();
    }
    void pruneMissingRecordings() override { recording_.pruneMissingRecordings(); }
    void openFile(const QString& path) override {
        // xdg-open picks the desktop's default application. The path is its own entry in the
        // argument list, so spaces in it need no quoting here. The model's `play` calls this only
        // for paths that `isOpenableRecording` accepts.
        state_.shell().launchProcess(QStringLiteral("xdg-open"), {path});
    }
    void revealFile(const QString& path) override { state_.shell().revealFile(path); }

private:
    AppState& state_;
    RecordingController& recording_;
    AudioEngine& engine_;
};

} // namespace

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::recording,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Recording/RecordingPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // The adapter is built first because the model keeps a reference to it and already
            // reads through it in its constructor. As a QObject child it is deleted in the model's
            // base destructor, after the model's own members are gone, so the reference holds for
            // the model's whole life.
            auto control = std::make_unique<StateRecordingControl>(state);
            auto model = std::make_unique<RecordingViewModel>(*control);
            // The model owns its adapters.
            control.release()->setParent(model.get());
            auto outputs = output::makeStateOutputControl(state);
            model->setMeters(std::make_unique<output::OutputMetersViewModel>(*outputs));
            // `meters()` is null until `setMeters` has run, so this line has to come after it. The
            // output adapter then lives as long as the meters that were built on it.
            outputs.release()->setParent(model->meters());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("Recording"),
    });
}

} // namespace tavrin::pages::recording
