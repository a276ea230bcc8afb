// The analysis family's page and the adapter that gives it the state's analysis hub,
// the engine's status and the floating meter switches.
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "pages/PageRegistry.h"
#include "pages/analysis/AnalysisStateControl.h"
#include "pages/analysis/AnalysisViewModel.h"

namespace tavrin::pages::analysis {

namespace {

// Keeps no copies: the getters ask the state at the moment of the call, and the setters write
// straight to the preferences. `changed` therefore carries no value, and a listener reads again
// what it shows.
class StateAnalysisControl final : public AnalysisControl {
public:
    explicit StateAnalysisControl(AppState& state)
        : state_(state) {
        // Engine status and analysis preferences end in the same `changed` signal. The setters
        // below do not emit it themselves; a switch flipped here is announced through the
        // preferences' analysisChanged.
        connect(&state_.engine(), &AudioEngine::statusChanged, this, &AnalysisControl::changed);
        connect(&state_.preferences(), &PreferencesController::analysisChanged, this,
                &AnalysisControl::changed);
    }

    AnalysisHub& hub() const override { return state_.analysisHub(); }
    bool isEngineRunning() const override { return state_.engine().isRunning(); }
    bool overlayVisible() const override { return state_.preferences().analysis().overlayVisible; }
    void setOverlayVisible(bool visible) override {
        state_.preferences().setOverlayVisible(visible);
    }
    bool overlayShowsSpectrum() const override {
        return state_.preferences().analysis().overlayShowsSpectrum;
    }
    void setOverlayShowsSpectrum(bool shows) override {
        state_.preferences().setOverlayShowsSpectrum(shows);
    }

private:
    AppState& state_;
};

} // namespace

std::unique_ptr<AnalysisControl> makeAnalysisControl(AppState& state) {
    return std::make_unique<StateAnalysisControl>(state);
}

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::analysis,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Analysis/AnalysisPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            auto control = makeAnalysisControl(state);
            // The control comes first because the model keeps a reference to it. As a QObject
            // child it is deleted in the base destructor, after the model's own members are gone,
            // so the model's viewer registrations never outlive the control.
            auto model = std::make_unique<AnalysisViewModel>(*control);
            // The model owns its adapter.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("Analysis"),
    });
}

} // namespace tavrin::pages::analysis
