// The plug-in chain page and the adapter that gives it the state's hosted chain (with
// the engine's status beside it).
#include "appstate/AppState.h"
#include "appstate/EffectsController.h"
#include "audioengine/AudioEngine.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUPluginInstaller.h"
#include "pages/PageRegistry.h"
#include "pages/plugins/PluginChainControl.h"
#include "pages/plugins/PluginChainViewModel.h"
#include "pages/plugins/PluginEditorPresenter.h"
#include "pages/plugins/PluginEditorWindows.h"

namespace tavrin::pages::plugins {

namespace {

// Forwards the page's reads and commands to the effects controller, its plug-in host and the
// engine, and keeps no state of its own. The three are held by reference, so they must outlive
// each adapter made on them.
class EffectsPluginChainControl final : public PluginChainControl {
public:
    EffectsPluginChainControl(EffectsController& effects, AudioEngine& engine)
        : effects_(effects)
        , host_(effects.auHost())
        , engine_(engine) {
        // Signals are chained to signals with no copy in between: a listener told of a change
        // reads the new value through the getters below, straight from the host or engine.
        connect(&host_, &AUHost::hostedChanged, this, &PluginChainControl::hostedChanged);
        connect(&host_, &AUHost::availableChanged, this, &PluginChainControl::availableChanged);
        connect(&host_, &AUHost::discoveringChanged, this, &PluginChainControl::searchingChanged);
        connect(&host_, &AUHost::isEnabledChanged, this, &PluginChainControl::chainEnabledChanged);
        connect(&engine_, &AudioEngine::statusChanged, this, &PluginChainControl::engineChanged);
        connect(&effects_, &EffectsController::unitInvalidated, this,
                &PluginChainControl::unitInvalidated);
        // A plug-in taken out of the sound after a failure gives up its editor too.
        connect(&host_, &AUHost::unitFailed, this,
                [this](const QUuid& id) { Q_EMIT unitInvalidated(id); });
    }

    // Hands out the host's own list by reference. A caller that adds, removes or moves units while
    // walking it must copy it first.
    const std::vector<std::shared_ptr<HostedAU>>& hosted() const override { return host_.hosted(); }
    const std::vector<AUComponentInfo>& available() const override { return host_.available(); }
    bool isSearching() const override { return host_.isDiscovering(); }
    bool isChainEnabled() const override { return host_.isEnabled(); }
    bool isEngineRunning() const override { return engine_.isRunning(); }

    void setChainEnabled(bool enabled) override { host_.setEnabled(enabled); }
    // Adding goes through the effects controller, while removing, moving and the per-unit settings
    // go to the host directly. An empty result means no unit id came back.
    std::optional<QUuid> addUnit(const AUComponentID& component) override {
        return effects_.addAudioUnit(component);
    }
    void removeUnit(const QUuid& id) override { host_.remove(id); }
    void moveUnits(const std::set<int>& positions, int destination) override {
        host_.move(positions, destination);
    }
    void setUnitBypassed(bool bypassed, const QUuid& id) override {
        host_.setBypassed(bypassed, id);
    }
    void setUnitMix(double mix, const QUuid& id) override { host_.setMix(mix, id); }
    void retryUnit(const QUuid& id) override { host_.retry(id); }
    void refreshAvailable() override { host_.refreshAvailable(); }
    void installPlugin(const QString& path, bool replacing,
                       std::function<void(AUHost::InstallOutcome)> done) override {
        host_.installPlugin(path, replacing,
                            AUPluginInstaller(AUPluginInstaller::userPluginFolder()),
                            std::move(done));
    }
    // The caller shares ownership: the instance stays alive while the returned pointer is held,
    // even if the unit leaves the chain meanwhile.
    std::shared_ptr<Lv2PluginInstance> instance(const QUuid& id) const override {
        return host_.unit(id);
    }

private:
    EffectsController& effects_;
    AUHost& host_;
    AudioEngine& engine_;
};

// Both functions that look this key up cast the result unchecked, so nothing but a
// PluginEditorPresenter may be attached under it.
const QString kEditorWindowsKey = QStringLiteral("pluginEditorWindows");

// Each call makes a new adapter, but all adapters of one state speak to the same host and engine
// and so show the same chain.
std::unique_ptr<PluginChainControl> makeControl(AppState& state) {
    return std::make_unique<EffectsPluginChainControl>(state.effects(), state.engine());
}

} // namespace

// Made on first use and then kept by the state, so repeated calls return the same presenter.
PluginEditorPresenter& editorWindows(AppState& state) {
    if (QObject* existing = state.attachment(kEditorWindowsKey))
        return *static_cast<PluginEditorPresenter*>(existing);
    // Both objects stay in unique pointers until the parent is set; from then on the presenter
    // owns the control it refers to.
    auto control = makeControl(state);
    auto presenter = std::make_unique<PluginEditorPresenter>(*control);
    // The presenter deletes its windows before its children, the control among them.
    control.release()->setParent(presenter.get());
    return static_cast<PluginEditorPresenter&>(
        state.attach(kEditorWindowsKey, std::move(presenter)));
}

// Looks up without creating: when no presenter has been made yet, there is no window to close and
// nothing happens.
void closeEditorWindow(AppState& state, const QUuid& unit) {
    if (QObject* existing = state.attachment(kEditorWindowsKey))
        static_cast<PluginEditorPresenter*>(existing)->close(unit);
}

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::effects,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Plugins/PluginChainPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            auto control = makeControl(state);
            // The model gets an adapter of its own but shares the state's presenter. The editor
            // windows therefore belong to the state and do not go away with the page's model.
            auto model = std::make_unique<PluginChainViewModel>(*control, editorWindows(state));
            // As a child, the control is deleted in the QObject base destructor, after the model's
            // own destructor has run, so the model's reference holds to the end.
            control.release()->setParent(model.get());
            return model;
        },
        // The effects section has no other page.
        .shows = {},
        .watch = {},
        .name = QStringLiteral("PluginChain"),
    });
}

} // namespace tavrin::pages::plugins
