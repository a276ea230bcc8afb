// The equalizer family's pages and the adapter that gives them the state's equalizer
// controller (with the engine's status and the power switch beside it).
#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "pages/PageRegistry.h"
#include "pages/equalizer/BasicEQControl.h"
#include "pages/equalizer/BasicEQViewModel.h"

#include <algorithm>

namespace tavrin::pages::equalizer {

namespace {

class EqualizerBasicEQControl final : public BasicEQControl {
public:
    /// The power switch is the state's own; everything else is the equalizer's.
    EqualizerBasicEQControl(EqualizerController& equalizer, AudioEngine& engine, AppState& power)
        : eq_(equalizer)
        , engine_(engine)
        , power_(power) {
        for (auto signal : {&EqualizerController::eqChanged, &EqualizerController::eqABChanged})
            connect(&eq_, signal, this, &BasicEQControl::changed);
        connect(&power_, &AppState::isEnabledChanged, this, &BasicEQControl::changed);
        connect(&engine_, &AudioEngine::statusChanged, this, &BasicEQControl::changed);
    }

    const EQState& eq() const override { return eq_.eq(); }
    EQABState::Slot activeABSlot() const override { return eq_.eqAB().activeSlot; }
    double matchLoudnessTrimDB() const override { return eq_.matchLoudnessTrimDB(); }
    double peakGainDB() const override { return eq_.peakGainDB(); }
    bool isEngineRunning() const override { return engine_.isRunning(); }
    bool isLinearPhaseActive() const override { return engine_.isLinearPhaseActive(); }
    double linearPhaseLatencyMs() const override {
        const auto& stage = engine_.eqStage();
        if (!stage)
            return 0.0;
        // A rate of 0 (no format yet) must not divide by zero.
        const double rate = std::max(1.0, engine_.format().sampleRate);
        return static_cast<double>(stage->linearPhaseLatencyFrames()) / rate * 1000.0;
    }
    bool isProcessingEnabled() const override { return power_.isEnabled(); }

    void setBasicGain(double gainDB, int band) override { eq_.setBasicGain(gainDB, band); }
    void resetEQ() override { eq_.resetEQ(); }
    void setEQBypassed(bool bypassed) override { eq_.setEQBypassed(bypassed); }
    void setEQMode(EQMode mode) override { eq_.setEQMode(mode); }
    void setMatchLoudness(bool on) override { eq_.setMatchLoudness(on); }
    void setHeadroomGuard(bool on) override { eq_.setHeadroomGuard(on); }
    void setEQPhaseMode(EQPhaseMode mode) override { eq_.setEQPhaseMode(mode); }
    void selectABSlot(EQABState::Slot slot) override { eq_.selectABSlot(slot); }
    void copyEQToOtherSlot() override { eq_.copyEQToOtherSlot(); }
    void enableProcessing() override { power_.setEnabled(true); }

private:
    EqualizerController& eq_;
    AudioEngine& engine_;
    AppState& power_;
};

bool showsMode(const AppState& state, EQMode mode) {
    return state.equalizer().eq().mode == mode;
}

void watchMode(AppState& state, QObject& context, std::function<void()> recheck) {
    QObject::connect(&state.equalizer(), &EqualizerController::eqChanged, &context,
                     std::move(recheck));
}

} // namespace

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::equalizer,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Equalizer/BasicEQPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            auto control =
                std::make_unique<EqualizerBasicEQControl>(state.equalizer(), state.engine(), state);
            auto model = std::make_unique<BasicEQViewModel>(*control);
            // The model owns its adapter.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = [](const AppState& state) { return showsMode(state, EQMode::basic); },
        .watch = watchMode,
        .name = QStringLiteral("BasicEQ"),
    });
}

} // namespace tavrin::pages::equalizer
