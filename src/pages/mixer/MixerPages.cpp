// The mixer family's pages and the adapters that give them the state's mixer and
// routing controllers, the per-application capture, the engine and the output list.
#include "pages/mixer/MixerPages.h"

#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "appstate/RoutingController.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "devices/DeviceManager.h"
#include "pages/PageRegistry.h"
#include "pages/mixer/AppMixerControl.h"
#include "pages/mixer/AppMixerViewModel.h"

namespace tavrin::pages::mixer {

namespace {

// Answers the page's calls straight from the controllers, the capture, the engine and the device
// manager and keeps no copy of their state, so a read made while handling a signal sees the value
// as it is then. It holds plain references, so those objects have to outlive it.
class StateAppMixerControl final : public AppMixerControl {
public:
    StateAppMixerControl(MixerController& mixer, RoutingController& routing, AudioEngine& engine,
                         DeviceManager& devices)
        : mixer_(mixer)
        , routing_(routing)
        , engine_(engine)
        , devices_(devices) {
        AppAudioCapture& capture = mixer_.appMixerCapture();
        // Signals are connected to signals: several sources merge into one `changed`, which does
        // not say what moved, so a listener has to read again whatever it shows. With this object
        // as the receiver, Qt drops the connections when the adapter is destroyed.
        connect(&mixer_, &MixerController::appMixerChanged, this, &AppMixerControl::changed);
        connect(&mixer_, &MixerController::appSoloChanged, this, &AppMixerControl::changed);
        connect(&mixer_, &MixerController::appCapturePermissionChanged, this,
                &AppMixerControl::changed);
        connect(&capture, &AppAudioCapture::modeChanged, this, &AppMixerControl::changed);
        // The capture's list keeps a signal of its own and is not merged into `changed`, so a
        // listener that shows both the list and the levels must connect to both.
        connect(&capture, &AppAudioCapture::appsChanged, this, &AppMixerControl::appsChanged);
        connect(&engine_, &AudioEngine::statusChanged, this, &AppMixerControl::changed);
        connect(&devices_, &DeviceManager::outputDevicesChanged, this, &AppMixerControl::changed);
        connect(&routing_, &RoutingController::routingChanged, this, &AppMixerControl::changed);
        connect(&routing_, &RoutingController::quickSendNoticeChanged, this,
                &AppMixerControl::changed);
    }

    const AppMixerState& appMixer() const override { return mixer_.appMixer(); }
    const std::vector<MixerApp>& apps() const override { return mixer_.appMixerCapture().apps(); }
    AppMixerCaptureMode captureMode() const override { return mixer_.appMixerCapture().mode(); }
    bool isEngineRunning() const override { return engine_.isRunning(); }
    // Built afresh on each call, in the device manager's order, with the std::string fields read
    // as UTF-8. The caller owns the result, unlike the references that appMixer() and apps() hand
    // out.
    std::vector<MixerOutput> outputs() const override {
        std::vector<MixerOutput> outputs;
        for (const AudioOutputDevice& device : devices_.outputDevices())
            outputs.push_back({QString::fromStdString(device.uid),
                               QString::fromStdString(device.name), device.transport});
        return outputs;
    }
    std::optional<QString> sendOutputUID(const QString& key) const override {
        return routing_.quickSendOutputUID(key);
    }
    std::optional<QString> sendNotice() const override { return routing_.quickSendNotice(); }
    bool isSoloed(const QString& key) const override { return mixer_.isAppSoloed(key); }

    void setAppMixer(const AppMixerState& section) override { mixer_.setAppMixer(section); }
    void setVolume(const QString& key, double volume) override { mixer_.setAppVolume(key, volume); }
    void setMuted(const QString& key, bool muted) override { mixer_.setAppMuted(key, muted); }
    void setSoloed(const QString& key, bool soloed) override { mixer_.setAppSoloed(key, soloed); }
    // The controller takes the gain first, then the band, and the key last. C++ converts between
    // the two numbers silently, so keep an eye on their order when editing this call.
    void setEQGain(const QString& key, int band, double gainDB) override {
        mixer_.setAppEQGain(gainDB, band, key);
    }
    void setEQ(const QString& key, const std::vector<double>& gainsDB, double preampDB) override {
        mixer_.setAppEQ(gainsDB, key, preampDB);
    }
    void resetLevels() override { mixer_.resetAppLevels(); }
    void sendToOutput(const QString& key, const QString& appName,
                      const QString& outputUID) override {
        routing_.sendAppToOwnOutput(key, appName, outputUID);
    }
    void stopSending(const QString& key) override { routing_.stopSendingApp(key); }
    bool canAskForCapture() const override { return mixer_.canAskForAppCapture(); }
    void askForCapture() override { mixer_.askForAppCapture(); }
    void addLiveViewer() override { mixer_.appMixerCapture().addLiveViewer(); }
    void removeLiveViewer() override { mixer_.appMixerCapture().removeLiveViewer(); }

private:
    MixerController& mixer_;
    RoutingController& routing_;
    AudioEngine& engine_;
    DeviceManager& devices_;
};

} // namespace

// Each call makes its own adapter and model, so two views over one state share the controllers but
// not the open equalizer strips. `state` must outlive the result, because the adapter keeps
// references into it.
std::unique_ptr<AppMixerViewModel> makeAppMixerViewModel(AppState& state) {
    auto control = std::make_unique<StateAppMixerControl>(state.mixer(), state.routing(),
                                                          state.engine(), state.deviceManager());
    // The unique_ptr still owns the adapter while the model is built, so a throwing constructor
    // leaks nothing. Afterwards the adapter becomes the model's QObject child: children are
    // deleted in ~QObject, after the model's own destructor and members, so the adapter is still
    // there for whatever those call on it.
    auto model = std::make_unique<AppMixerViewModel>(*control);
    // The model owns its adapter.
    control.release()->setParent(model.get());
    return model;
}

void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::mixer,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Mixer/AppMixerPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            return makeAppMixerViewModel(state);
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("AppMixer"),
    });
}

} // namespace tavrin::pages::mixer
