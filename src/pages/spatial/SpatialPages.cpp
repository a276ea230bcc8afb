// The spatial family's page and the adapter that gives it the effects controller's room,
// crossfeed, crosstalk cancellation and stereo tools sections.
#include "appstate/AppState.h"
#include "appstate/EffectsController.h"
#include "audioengine/AudioEngine.h"
#include "pages/PageRegistry.h"
#include "pages/spatial/SpatialControl.h"
#include "pages/spatial/SpatialViewModel.h"

namespace tavrin::pages::spatial {

namespace {

// Joins the controller's four section signals, the engine's status and the processing switch into
// one changed signal, so a page model needs a single connection to follow them all. Getters and
// setters pass straight through and no setting is cached here, so a read after changed asks the
// controller anew.
class EffectsSpatialControl final : public SpatialControl {
public:
    explicit EffectsSpatialControl(AppState& state)
        : state_(state)
        , effects_(state.effects())
        , engine_(state.engine()) {
        // One loop can connect all four because the signals share one member pointer type; a
        // signal with other parameters would need its own connect. With this as the receiver, Qt
        // drops the connections when the adapter is destroyed.
        for (auto signal :
             {&EffectsController::spatialChanged, &EffectsController::crossfeedChanged,
              &EffectsController::speakerXTCChanged, &EffectsController::stereoToolsChanged})
            connect(&effects_, signal, this, &SpatialControl::changed);
        // These two are not effects settings, but isEngineRunning and isProcessingEnabled depend
        // on them, so they must raise changed as well.
        connect(&engine_, &AudioEngine::statusChanged, this, &SpatialControl::changed);
        connect(&state_, &AppState::isEnabledChanged, this, &SpatialControl::changed);
    }

    const SpatialState& spatial() const override { return effects_.spatial(); }
    const CrossfeedState& crossfeed() const override { return effects_.crossfeed(); }
    const SpeakerXTCState& speakerXTC() const override { return effects_.speakerXTC(); }
    const StereoToolsState& stereoTools() const override { return effects_.stereoTools(); }
    bool isEngineRunning() const override { return engine_.isRunning(); }
    bool isProcessingEnabled() const override { return state_.isEnabled(); }

    void setSpatialEnabled(bool enabled) override { effects_.setSpatialEnabled(enabled); }
    void setSpatialIntensity(double intensity) override { effects_.setSpatialIntensity(intensity); }
    void selectSpatialEnvironment(SpatialEnvironment environment) override {
        effects_.selectSpatialEnvironment(environment);
    }
    void setCrossfeedEnabled(bool enabled) override { effects_.setCrossfeedEnabled(enabled); }
    void setCrossfeedProfile(CrossfeedProfile profile) override {
        effects_.setCrossfeedProfile(profile);
    }
    void setCrossfeed(const CrossfeedState& crossfeed) override {
        effects_.setCrossfeed(crossfeed);
    }
    void setSpeakerXTCEnabled(bool enabled) override { effects_.setSpeakerXTCEnabled(enabled); }
    void setSpeakerXTCStrength(double strength) override {
        effects_.setSpeakerXTCStrength(strength);
    }
    void setSpeakerGeometry(double spanMeters, double distanceMeters) override {
        effects_.setSpeakerGeometry(spanMeters, distanceMeters);
    }
    void setStereoInvert(bool left, bool right) override { effects_.setStereoInvert(left, right); }
    void setStereoTools(const StereoToolsState& stereoTools) override {
        effects_.setStereoTools(stereoTools);
    }
    void setStereoWidth(double width) override { effects_.setStereoWidth(width); }
    void setStereoDelayMs(double delayMs) override { effects_.setStereoDelayMs(delayMs); }
    // Refused until setup is finished: the page's switch goes back to what the state says.
    void enableProcessing() override {
        // On a refusal changed is emitted by hand, so that the model copies isProcessingEnabled
        // into its engine status again and the bindings are read anew.
        if (!state_.switchProcessing(true))
            Q_EMIT changed();
    }

private:
    // Not owned. The controller and the engine are both taken from this state, so it must outlive
    // the adapter.
    AppState& state_;
    EffectsController& effects_;
    AudioEngine& engine_;
};

} // namespace

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::spatial,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Spatial/SpatialPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // The adapter comes first because the model's constructor already reads from it.
            auto control = std::make_unique<EffectsSpatialControl>(state);
            auto model = std::make_unique<SpatialViewModel>(*control);
            // Ownership passes to the model only once it exists; until then the unique_ptr frees
            // the adapter if construction throws. As a child it is deleted in the QObject base
            // destructor, after the model's own members are gone, so the model's reference holds
            // for its whole life.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("Spatial"),
    });
}

} // namespace tavrin::pages::spatial
