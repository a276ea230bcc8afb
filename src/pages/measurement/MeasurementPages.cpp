// The measurement family's page and the adapter that gives it the state's measurement
// session and settings (held by the recording controller), the correction layer and the
// engine.
#include "appstate/AppState.h"
#include "appstate/PresetsController.h"
#include "appstate/RecordingController.h"
#include "audioengine/AudioEngine.h"
#include "features/measurement/MeasurementSession.h"
#include "pages/PageRegistry.h"
#include "pages/measurement/MeasurementControl.h"
#include "pages/measurement/MeasurementViewModel.h"
#include "platform/permissions/Permissions.h"

namespace tavrin::pages::measurement {

namespace {

namespace permissions = platform::permissions;

// Each getter asks its source at the moment of the call and keeps no copy, so nothing here can go
// stale, but the AppState has to outlive the adapter because it is held by reference.
class StateMeasurementControl final : public MeasurementControl {
public:
    // Sorts the sources' signals into two channels by how costly the reaction is. The model
    // answers changed() by rebuilding its caches, the fit included, and passes liveChanged()
    // straight on to the level and progress properties. A new source that fires many times during
    // a take belongs on the live channel.
    explicit StateMeasurementControl(AppState& state)
        : state_(state)
        , recording_(state.recording())
        , session_(state.recording().measurementSession()) {
        // Takes no arguments, so it fits signals of any signature: Qt drops the values they carry.
        // With this as the context object below, the connections end when the adapter is
        // destroyed.
        const auto notify = [this] {
            Q_EMIT changed();
        };
        const auto live = [this] {
            Q_EMIT liveChanged();
        };
        connect(&session_, &MeasurementSession::isMeasuringChanged, this, notify);
        connect(&session_, &MeasurementSession::takesChanged, this, notify);
        connect(&session_, &MeasurementSession::lastFailureChanged, this, notify);
        connect(&session_, &MeasurementSession::microphoneNameChanged, this, notify);
        connect(&session_, &MeasurementSession::progressChanged, this, live);
        connect(&session_, &MeasurementSession::liveInputPeakChanged, this, live);
        connect(&recording_, &RecordingController::measurementChanged, this, notify);
        connect(&state_.presets(), &PresetsController::correctionChanged, this, notify);
        // Engine status decides whether the measure button is enabled; the format matters for the
        // rate used by the corrected curve and the export.
        connect(&state_.engine(), &AudioEngine::statusChanged, this, notify);
        connect(&state_.engine(), &AudioEngine::formatChanged, this, notify);
    }

    bool isEngineRunning() const override { return state_.engine().isRunning(); }
    double sampleRate() const override { return state_.engine().chainRate(); }
    bool isMeasuring() const override { return session_.isMeasuring(); }
    double progress() const override { return session_.progress(); }
    float liveInputPeak() const override { return session_.liveInputPeak(); }
    const std::vector<MeasurementTake>& takes() const override { return session_.takes(); }
    std::optional<QString> lastFailure() const override {
        const auto& failure = session_.lastFailure();
        return failure ? std::optional<QString>(failure->message()) : std::nullopt;
    }
    std::optional<QString> microphoneName() const override { return session_.microphoneName(); }
    // Reduces the platform's four states to the three the page has texts for. Restricted joins
    // denied, so both show the sentence that points to the privacy settings.
    MicrophoneAccess microphoneAccess() const override {
        switch (permissions::state(permissions::PermissionKind::microphone)) {
        case permissions::PermissionState::notDetermined:
            return MicrophoneAccess::notDetermined;
        case permissions::PermissionState::denied:
        case permissions::PermissionState::restricted:
            return MicrophoneAccess::denied;
        case permissions::PermissionState::authorized:
            break;
        }
        return MicrophoneAccess::authorized;
    }
    std::optional<std::vector<double>> averagedMagnitudeDB() const override {
        return session_.averagedMagnitudeDB();
    }
    std::optional<RoomMeasurement::DecayMap>
    latestDecayMap(RoomMeasurement::DecayPreset preset) const override {
        return session_.latestDecayMap(preset);
    }
    const MeasurementState& settings() const override { return recording_.measurement(); }
    void setSettings(const MeasurementState& settings) override {
        recording_.setMeasurement(settings);
    }
    void setRoomTarget(RoomTarget target) override { recording_.setRoomTarget(target); }
    void setMaxCorrectionHz(double hz) override { recording_.setMaxCorrectionHz(hz); }
    void setMicCalibrationFile(const QString& path) override {
        recording_.setMicCalibrationFile(path);
    }
    void clearMicCalibration() override { recording_.clearMicCalibration(); }
    // Loads the calibration on each call just to read its label. The model caches the result in
    // refresh(), so its property getters do not repeat the load.
    std::optional<QString> calibrationLabel() override {
        const auto calibration = recording_.loadMicCalibration();
        return calibration ? std::optional<QString>(calibration->label) : std::nullopt;
    }
    std::optional<RoomFit::Result> roomFit() const override { return recording_.roomFitResult(); }
    QString fitSummary(const RoomFit::Result& fit) const override {
        return RecordingController::roomCorrectionSummary(fit);
    }
    const CorrectionState& correction() const override { return state_.presets().correction(); }
    void applyCorrection(const ExpertEQParams& params) override {
        state_.presets().applyRoomCorrection(params);
    }
    // Reads the settings and the calibration anew at each start, so a take uses what is set at
    // that moment. The completion callback ignores its result; the page learns the outcome from
    // the session's signals, such as takesChanged and lastFailureChanged.
    void measure() override {
        session_.measure(state_.measurementHost(), recording_.measurement(),
                         recording_.loadMicCalibration(), [](bool) {});
    }
    void cancel() override { session_.cancel(); }
    // Without an input the name is cleared, which empties the page's microphone line instead of
    // leaving the last device there.
    void refreshMicrophoneName() override {
        const auto input = MeasurementSession::measurementInput();
        session_.setMicrophoneName(input ? std::optional<QString>(input->name) : std::nullopt);
    }
    void removeTake(const QUuid& id) override { session_.removeTake(id); }
    void clearTakes() override { session_.clearTakes(); }

private:
    AppState& state_;
    RecordingController& recording_;
    MeasurementSession& session_;
};

} // namespace

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::measurement,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Measurement/MeasurementPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // The adapter comes first because the model takes a reference to it and already reads
            // through it in its constructor. Until the release below, the unique_ptr frees it
            // should that constructor throw. As a QObject child it is deleted in the model's base
            // destructor, after the model's own destructor has made its last cancel() call.
            auto control = std::make_unique<StateMeasurementControl>(state);
            auto model = std::make_unique<MeasurementViewModel>(*control);
            // The model owns its adapter.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("Measurement"),
    });
}

} // namespace tavrin::pages::measurement
