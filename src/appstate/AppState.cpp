#include "appstate/AppState.h"

#include "analysis/AnalysisHub.h"
#include "appstate/AnalysisOverlayPresenter.h"
#include "appstate/AppStateIntentHost.h"
#include "appstate/AppStateMeasurementHost.h"
#include "appstate/AppStateRuleHost.h"
#include "appstate/AudioEngineAnalysisView.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "capture/AppMixerSendMutes.h"
#include "capture/SystemMutedInputSource.h"
#include "desktop/HotkeyCenter.h"
#include "desktop/IntentTypes.h"
#include "desktop/VolumeKeyTap.h"
#include "devices/AudioSourcesCapture.h"
#include "devices/DeviceChangeEvent.h"
#include "devices/DeviceManager.h"
#include "engine/effects/VolumeEffect.h"
#include "features/measurement/MeasurementSession.h"
#include "features/pluginhost/AUHost.h"
#include "features/recording/RecordingEngine.h"
#include "features/rules/RuleEngine.h"
#include "installer/DriverInstaller.h"
#include "platform/input/InputBackends.h"
#include "platform/login/LoginItem.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/SystemWorkspace.h"
#include "routing/RoutingDriverSlots.h"
#include "routing/RoutingEngine.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"
#include "support/Telemetry.h"
#include "support/Updater.h"

#include <QDir>
#include <QFileInfo>

namespace tavrin {

namespace {
QPointer<AppState> currentState;

WorkspaceFactory& workspaceFactory() {
    static WorkspaceFactory factory;
    return factory;
}

const char* appearanceName(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::light:
        return "light";
    case AppAppearance::dark:
        return "dark";
    case AppAppearance::system:
        break;
    }
    return "system";
}
} // namespace

AppState::AppState(Persistence& persistence, PresetStore& presetStore,
                   std::optional<DiagnosticsStore> diagnosticsStore,
                   std::optional<QString> impulsesDirectory, QObject* parent)
    : QObject(parent)
    , persistence_(persistence)
    , presetStore_(presetStore) {
    defaultShell_ = std::make_unique<NoShellHost>();
    storageNotices_ = std::make_unique<StorageNotices>();
    createServices(impulsesDirectory ? *impulsesDirectory
                                     : QDir(platform::paths::applicationSupportDirectory())
                                           .filePath(QStringLiteral("impulses")),
                   std::move(diagnosticsStore));
    loadSavedState();
    noticeUnreadableFiles();
    currentState = this;

    presets_->forgetMissingActivePreset();

    installCallbacks();
    pushSectionsAtLaunch();

    if (!deviceManager_->started()) {
        deviceManager_->refresh();
        deviceManager_->start();
    }
    rules_->ruleEngine().start(*ruleEngineHost_, this, workspace_.get());

    log().info("AppState initialized (enabled={}, launchAtLogin={}, showInDock={}, "
               "appearance={}, devices={})",
               isEnabled_, preferences_->launchAtLogin(), preferences_->showInDock(),
               appearanceName(preferences_->appearance()), deviceManager_->outputDevices().size());
}

// Members are destroyed in reverse order: the captures before the engine whose
// override reaches them, and the engine before the state's sections it reads.
AppState::~AppState() = default;

QObject* AppState::attachment(const QString& key) const {
    const auto found = attachments_.find(key);
    return found == attachments_.end() ? nullptr : found->second.get();
}

QObject& AppState::attach(const QString& key, std::unique_ptr<QObject> object) {
    std::unique_ptr<QObject>& slot = attachments_[key];
    slot = std::move(object);
    return *slot;
}

void AppState::releaseAttachments() {
    // Taken out first: a helper's teardown may look for the others.
    auto attachments = std::move(attachments_);
    attachments_.clear();
    attachments.clear();
}

void AppState::setWorkspaceFactory(WorkspaceFactory factory) {
    workspaceFactory() = std::move(factory);
}

void AppState::setShellHost(ShellHost* shell) {
    shell_ = shell;
}

AppState* AppState::current() {
    return currentState.data();
}

const platform::log::Logger& AppState::log() {
    return ControllerHost::log();
}

void AppState::createServices(const QString& impulsesDirectory,
                              std::optional<DiagnosticsStore> diagnosticsStore) {
    engine_ = std::make_unique<AudioEngine>();
    deviceManager_ = std::make_unique<DeviceManager>();
    presets_ = std::make_unique<PresetsController>(*engine_, presetStore_, *this, this);
    equalizer_ =
        std::make_unique<EqualizerController>(*engine_, *this, presets_->correction(), this);
    effects_ = std::make_unique<EffectsController>(*engine_, *this, impulsesDirectory, this);
    mixer_ = std::make_unique<MixerController>(*engine_, *this, this);
    routing_ = std::make_unique<RoutingController>(*engine_, *this, *mixer_, this);
    recording_ = std::make_unique<RecordingController>(*engine_, *this, this);
    output_ = std::make_unique<OutputController>(*engine_, *deviceManager_, *this, this);
    presets_->attach(*equalizer_, *effects_, *output_);

    // [presets] Presets, correction, measurement and compare: services
    measurementHost_ = std::make_unique<AppStateMeasurementHost>(*this);

    // [effects] Per-channel, convolution, effect sections, linear phase and undo: services

    // [routing] Routing and virtual outputs: services

    // [output] Output device, volume, volume keys and hotkeys: services

    deviceEvents_ = std::make_unique<DeviceChangePublisher>();
    hotkeyBackend_ = platform::input::currentHotkeyBackend();
    volumeKeySource_ = platform::input::currentVolumeKeySource();
    hotkeyCenter_ = std::make_unique<HotkeyCenter>(*hotkeyBackend_);
    volumeKeyTap_ = std::make_unique<VolumeKeyTap>(*volumeKeySource_);

    // [settings] Super Presets, mixer, sources, interface, analysis and settings: services
    analysisHub_ = std::make_unique<AnalysisHub>();
    analysisEngine_ = std::make_shared<AudioEngineAnalysisView>(*engine_);
    analysisHub_->setEngine(analysisEngine_);
    workspace_ =
        workspaceFactory() ? workspaceFactory()() : platform::workspace::makeSystemWorkspace();
    ruleEngineHost_ = std::make_unique<AppStateRuleHost>(*this, *deviceEvents_);
    rules_ = std::make_unique<RulesController>(*this, presetStore_, this);

    // [launch] Engine settings, login item, recording, diagnostics and launch: services
    createLaunchServices(std::move(diagnosticsStore));
    preferences_ =
        std::make_unique<PreferencesController>(*engine_, *telemetry_, *loginItem_, *this, this);

    // [shell] Main window requests: services
    intentHost_ = std::make_unique<AppStateIntentHost>(*this);
}

void AppState::loadSavedState() {
    // Persistence logs why nothing came back; the file stays as it is until a save.
    // The defaults are made in place rather than as a value_or() temporary, whose
    // destruction GCC's optimizer reports as reading an unset vector.
    std::optional<PersistedState> stored = persistence_.load();
    if (!stored)
        stored.emplace();
    const PersistedState& loaded = *stored;
    isEnabled_ = loaded.isEnabled;
    presets_->load(loaded);
    equalizer_->load(loaded);
    hasCompletedOnboarding_ = loaded.hasCompletedOnboarding;
    output_->load(loaded);
    effects_->load(loaded);
    rules_->load(loaded);
    routing_->load(loaded);
    mixer_->load(loaded);
    recording_->load(loaded);
    preferences_->load(loaded);
}

void AppState::installCallbacks() {
    const QPointer<AppState> weak(this);
    engine_->setInputSourceOverride([weak]() -> std::shared_ptr<EngineInputSource> {
        return weak ? weak->chooseInput() : nullptr;
    });

    // [presets] Presets, correction, measurement and compare: callbacks
    // The notice of opened preset files waits on the presets page: show it.
    connect(presets_.get(), &PresetsController::presetsPageRequested, this, [this] {
        if (!shell().openMainWindow(AppSection::presets))
            setRequestedSection(AppSection::presets);
    });

    // [effects] Per-channel, convolution, effect sections, linear phase and undo: callbacks
    connect(effects_.get(), &EffectsController::unitInvalidated, this,
            [this](const QUuid& unit) { shell().closeAUEditorWindow(unit); });

    // [routing] Routing and virtual outputs: callbacks

    // [output] Output device, volume, volume keys and hotkeys: callbacks

    // Connections die with the state, so a late engine signal reaches nothing.
    connect(engine_.get(), &AudioEngine::outputDeviceChanged, this,
            &AppState::onOutputDeviceChanged);
    connect(engine_.get(), &AudioEngine::chainRateChanged, this, [this] { onChainRateChanged(); });
    // The volume keys follow the engine's state, whoever started or stopped it.
    for (const auto signal : {&AudioEngine::statusChanged, &AudioEngine::capturePostureChanged})
        connect(engine_.get(), signal, this, [this] { updateVolumeKeyTap(); });

    // [settings] Super Presets, mixer, sources, interface, analysis and settings: callbacks
    // The panel follows the setting even while a whole state is brought in from outside.
    connect(preferences_.get(), &PreferencesController::overlayVisibleChanged, this,
            [this] { applyAnalysisOverlay(); });
    connect(preferences_.get(), &PreferencesController::overlayShowsSpectrumChanged, this, [this] {
        if (analysisOverlay_)
            analysisOverlay_->refresh();
    });
    // An update framework, where one is installed, checks on its own schedule.
    connect(preferences_.get(), &PreferencesController::automaticUpdateChecksSwitched, this,
            [this](bool on) {
                if (updaterBridge_)
                    updaterBridge_->framework().setAutomaticallyChecksForUpdates(on);
            });
    // The analysers read the chain's rate when they start: a new rate restarts them.
    connect(engine_.get(), &AudioEngine::chainRateChanged, analysisHub_.get(),
            [hub = analysisHub_.get()](double) { hub->reattachRunningStreams(); });
    ruleEngineHost_->setApplyPreset([weak](const Preset& preset) {
        if (weak)
            weak->presets().applyPreset(preset);
    });

    // [launch] Engine settings, login item, recording, diagnostics and launch: callbacks
    installLaunchCallbacks();

    // [shell] Main window requests: callbacks
}

std::shared_ptr<EngineInputSource> AppState::chooseInput() {
    const CapturePosture posture = engine_->capturePosture();
    auto candidate =
        measurementPlaybackSource_
            ? measurementPlaybackSource_
            : mixer_->audioSourcesCapture().inputSource(mixer_->audioSources(), posture);
    if (!candidate)
        return mixer_->appMixerCapture().setEngaged(mixer_->appMixer().isEnabled, posture);
    // The system tap mutes every other process; keep it muting while another leg feeds.
    if (posture == CapturePosture::systemTap)
        return std::make_shared<SystemMutedInputSource>(std::move(candidate));
    return candidate;
}

void AppState::pushSectionsAtLaunch() {
    equalizer_->apply();
    effects_->applySeparateLR();
    effects_->applySpatial();
    effects_->applyStereoTools();
    presets_->applyCorrection();
    effects_->applyCrossfeed();
    effects_->applySpeakerXTC();
    effects_->applyDynamics();
    output_->applyLoudness();
    effects_->applyConvolutionAtLaunch();
    // The units instantiate later, in posted tasks. A unit whose saved state took the
    // last run down starts without it: restored as it is, it would do so at every start.
    if (const auto interrupted = effects_->auHost().takeInterruptedRestore()) {
        AUChainState chain = effects_->auChain();
        QString name;
        for (AUNodeState& node : chain.nodes) {
            if (!interrupted->isNull() && node.id != *interrupted)
                continue;
            node.fullState.reset();
            name = interrupted->isNull() ? QString() : node.component.displayName();
        }
        log().error("Restoring a plug-in's saved state did not finish last time ({}); started "
                    "without it",
                    interrupted->isNull() ? std::string("unit unknown")
                                          : interrupted->toString().toStdString());
        effects_->setAUChain(std::move(chain));
        storageNotices_->pluginStateInterrupted(name);
    }
    effects_->auHost().restore(effects_->auChain());
    routing_->applyRouting();

    preferences_->pushEngineSettings();
}

// --- Section setters ---------------------------------------------------------------------

void AppState::setEnabled(bool value) {
    setSection(&AppState::isEnabled_, std::move(value), &AppState::isEnabledChanged,
               &AppState::onIsEnabledChanged);
}

CommandResult AppState::switchProcessing(bool on) {
    if (on && !hasCompletedOnboarding_) {
        log().info("Processing asked for before setup finished; showing setup.");
        Q_EMIT setupRequested();
        return CommandResult::failure(IntentFailure::needsSetup().message());
    }
    setEnabled(on);
    return CommandResult::success();
}

void AppState::setHasCompletedOnboarding(bool value) {
    setSection(&AppState::hasCompletedOnboarding_, std::move(value),
               &AppState::hasCompletedOnboardingChanged,
               &AppState::onHasCompletedOnboardingChanged);
}

// --- Transient members -------------------------------------------------------------------

void AppState::setApplyingExternalState(bool applying) {
    assignObserved<SetterKind::transient>(isApplyingExternalState_, applying,
                                          [this] { Q_EMIT isApplyingExternalStateChanged(); });
}

void AppState::setMenuBarIconPulseToken(int token) {
    assignObserved<SetterKind::alwaysNotify>(menuBarIconPulseToken_, token,
                                             [this] { Q_EMIT menuBarIconPulseTokenChanged(); });
}

// --- Impulse library ---------------------------------------------------------------------

// --- Measurement wiring ------------------------------------------------------------------

void AppState::setMeasurementPlaybackSource(std::shared_ptr<EngineInputSource> source) {
    measurementPlaybackSource_ = std::move(source);
}

} // namespace tavrin

#include "moc_AppState.cpp"
