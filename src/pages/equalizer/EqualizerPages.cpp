// The equalizer family's pages and the adapter that gives them the equalizer of the
// application state. When the state grows its own equalizer controller, only the
// adapter changes.
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "pages/PageRegistry.h"
#include "pages/equalizer/BasicEQControl.h"
#include "pages/equalizer/BasicEQViewModel.h"

#include <algorithm>

namespace tavrin::pages::equalizer {

namespace {

class AppStateBasicEQControl final : public BasicEQControl {
public:
    explicit AppStateBasicEQControl(AppState& state)
        : state_(state) {
        for (auto signal :
             {&AppState::eqChanged, &AppState::eqABChanged, &AppState::isEnabledChanged})
            connect(&state_, signal, this, &BasicEQControl::changed);
        connect(&state_.engine(), &AudioEngine::statusChanged, this, &BasicEQControl::changed);
    }

    const EQState& eq() const override { return state_.eq(); }
    EQABState::Slot activeABSlot() const override { return state_.eqAB().activeSlot; }
    double matchLoudnessTrimDB() const override { return state_.matchLoudnessTrimDB(); }
    double peakGainDB() const override { return state_.peakGainDB(); }
    bool isEngineRunning() const override { return state_.engine().isRunning(); }
    bool isLinearPhaseActive() const override { return state_.engine().isLinearPhaseActive(); }
    double linearPhaseLatencyMs() const override {
        const auto& stage = state_.engine().eqStage();
        if (!stage)
            return 0.0;
        // A rate of 0 (no format yet) must not divide by zero.
        const double rate = std::max(1.0, state_.engine().format().sampleRate);
        return static_cast<double>(stage->linearPhaseLatencyFrames()) / rate * 1000.0;
    }
    bool isProcessingEnabled() const override { return state_.isEnabled(); }

    void setBasicGain(double gainDB, int band) override { state_.setBasicGain(gainDB, band); }
    void resetEQ() override { state_.resetEQ(); }
    void setEQBypassed(bool bypassed) override { state_.setEQBypassed(bypassed); }
    void setEQMode(EQMode mode) override { state_.setEQMode(mode); }
    void setMatchLoudness(bool on) override { state_.setMatchLoudness(on); }
    void setHeadroomGuard(bool on) override { state_.setHeadroomGuard(on); }
    void setEQPhaseMode(EQPhaseMode mode) override { state_.setEQPhaseMode(mode); }
    void selectABSlot(EQABState::Slot slot) override { state_.selectABSlot(slot); }
    void copyEQToOtherSlot() override { state_.copyEQToOtherSlot(); }
    void enableProcessing() override { state_.setEnabled(true); }

private:
    AppState& state_;
};

bool showsMode(const AppState& state, EQMode mode) {
    return state.eq().mode == mode;
}

void watchMode(AppState& state, QObject& context, std::function<void()> recheck) {
    QObject::connect(&state, &AppState::eqChanged, &context, std::move(recheck));
}

} // namespace

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::equalizer,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Equalizer/BasicEQPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            auto control = std::make_unique<AppStateBasicEQControl>(state);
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
