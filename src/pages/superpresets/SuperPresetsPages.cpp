// The Super Presets family's page and the adapter that gives it the state's rules
// controller, with the presets, the output devices and the running applications beside
// it.
#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "appstate/OutputController.h"
#include "appstate/PresetsController.h"
#include "appstate/RulesController.h"
#include "capture/AppAudioCapture.h"
#include "devices/DeviceManager.h"
#include "features/rules/RuleEngine.h"
#include "pages/PageRegistry.h"
#include "pages/superpresets/SuperPresetsControl.h"
#include "pages/superpresets/SuperPresetsViewModel.h"
#include "platform/workspace/Workspace.h"
#include "state/presets/PresetStore.h"

#include <QGuiApplication>

namespace tavrin::pages::superpresets {

namespace {

// Keeps references to the state and its rules controller and no data of its own, so both must
// outlive the adapter. Each read goes through to the controllers at the moment of the call; the
// device and application lists are built anew every time.
class StateSuperPresetsControl final : public SuperPresetsControl {
public:
    explicit StateSuperPresetsControl(AppState& state)
        : state_(state)
        , rules_(state.rules()) {
        // One handler serves every source, so a receiver of `changed` cannot tell what happened
        // and has to read again whatever it shows. Passing `this` as the context in each connect
        // ends the connections when the adapter is destroyed, which the captured pointer depends
        // on.
        const auto notify = [this] {
            Q_EMIT changed();
        };
        connect(&rules_, &RulesController::superPresetsChanged, this, notify);
        connect(&rules_.ruleEngine(), &RuleEngine::lastActivationChanged, this, notify);
        connect(&state_.presetStore(), &PresetStore::presetsChanged, this, notify);
        connect(&state_.deviceManager(), &DeviceManager::outputDevicesChanged, this, notify);
        connect(&state_.output(), &OutputController::activeOutputChanged, this, notify);
        connect(&state_.mixer().appMixerCapture(), &AppAudioCapture::appsChanged, this, notify);
        // The workspace can be null, and it is asked for only once here: without one at
        // construction, a change of the application in front raises no `changed`.
        if (auto* workspace = state_.workspace())
            connect(workspace, &platform::workspace::Workspace::applicationActivated, this, notify);
    }

    const SuperPresetRulesState& superPresets() const override { return rules_.superPresets(); }
    void setSuperPresets(SuperPresetRulesState value) override {
        rules_.setSuperPresets(std::move(value));
    }
    void saveRule(const SuperPresetRule& rule) override { rules_.saveRule(rule); }
    void setRuleEnabled(bool enabled, const QUuid& id) override {
        rules_.setRuleEnabled(enabled, id);
    }
    void removeRule(const QUuid& id) override { rules_.removeRule(id); }
    void moveRules(const std::set<int>& fromOffsets, int toOffset) override {
        rules_.moveRules(fromOffsets, toOffset);
    }
    void setNotifyOnSwitch(bool notify) override { rules_.setNotifyOnSwitch(notify); }
    const std::vector<Preset>& presets() const override { return state_.presetStore().presets(); }
    // Goes to the presets controller and not to the store that presets() reads. Only success or
    // failure is passed on.
    bool savePreset(const QString& name) override { return state_.presets().savePreset(name).ok(); }
    std::optional<QString> activeOutputUID() const override {
        return state_.output().activeOutputUID();
    }
    std::vector<DeviceChoice> outputDevices() const override {
        std::vector<DeviceChoice> devices;
        // The device side holds std::string, which fromStdString reads as UTF-8. The uid is what
        // rules are matched by; the name is only a label.
        for (const AudioOutputDevice& device : state_.deviceManager().outputDevices())
            devices.push_back(
                {QString::fromStdString(device.uid), QString::fromStdString(device.name)});
        return devices;
    }
    std::vector<AppChoice> runningApplications() const override {
        // The applications the machine reports playing, and the one in front.
        std::vector<AppChoice> apps;
        // An entry without an identifier gives a rule nothing to match, and the system bucket is
        // left out as well.
        for (const MixerApp& app : state_.mixer().appMixerCapture().apps()) {
            if (app.bundleID && !app.isSystemBucket)
                apps.push_back(
                    {QString::fromStdString(*app.bundleID), QString::fromStdString(app.name)});
        }
        // Added after the playing applications on purpose of order: the view model keeps the first
        // entry for an identifier. If the application in front is also playing, it is listed twice
        // here and the name from the capture list is the one shown.
        if (auto* workspace = state_.workspace()) {
            if (const auto front = workspace->frontmostApplication())
                apps.push_back({front->bundleID, front->name});
        }
        return apps;
    }
    QString ownBundleID() const override {
        // The desktop file name stands for this application's identifier when one is set; the
        // literal is used when it is empty, so the result is never empty and the view model can
        // always leave this application out.
        const QString desktop = QGuiApplication::desktopFileName();
        return desktop.isEmpty() ? QStringLiteral("com.tavrin.app") : desktop;
    }
    std::optional<RuleActivation> lastActivation() const override {
        return rules_.ruleEngine().lastActivation();
    }
    // Emits nothing itself: the connection to lastActivationChanged in the constructor is the way
    // the page hears about the activation.
    void clearLastActivation() override { rules_.ruleEngine().setLastActivation(std::nullopt); }

private:
    AppState& state_;
    RulesController& rules_;
};

} // namespace

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::superPresets,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Superpresets/SuperPresetsPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // The adapter has to exist first, because the view model reads it in its constructor.
            // It stays in its unique_ptr until the model is built, so it is freed if that
            // construction throws. As a child it is deleted by the model's QObject base, after the
            // model's own members, so the references they hold stay valid until they are gone.
            auto control = std::make_unique<StateSuperPresetsControl>(state);
            auto model = std::make_unique<SuperPresetsViewModel>(*control);
            // The model owns its adapter.
            control.release()->setParent(model.get());
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("SuperPresets"),
    });
}

} // namespace tavrin::pages::superpresets
