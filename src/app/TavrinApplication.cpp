/*
 * Builds the application's long-lived objects around one AppState and joins them. start() first
 * claims the single instance, then makes state, windows, setup, tray panel, bus actions and tray
 * icon, since later ones take references to earlier ones. Launch and termination work is handed to
 * AppDelegate as the callbacks from launchSteps(), which mostly look up the current state when
 * they run. Quit requests from signals, windows and menus meet in quit(), which lets the engine
 * hand the sound back before the event loop ends.
 */
#include "app/TavrinApplication.h"

#include "analysis/AnalysisHub.h"
#include "app/HotkeyHUD.h"
#include "app/MenuBarLabel.h"
#include "app/SceneRenderer.h"
#include "app/ShellWindows.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "desktop/IntentHost.h"
#include "desktop/IntentRunner.h"
#include "desktop/IntentService.h"
#include "menubar/MenuBarPanelWindow.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/input/InputBackends.h"
#include "platform/input/X11Input.h"
#include "platform/log/Log.h"
#include "routing/RoutingEngine.h"
#include "selfcheck/SelfCheckSuites.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"
#include "support/Telemetry.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <chrono>

namespace tavrin::app {

namespace {
const platform::log::Logger& appLog() {
    static const platform::log::Logger logger = platform::log::makeLogger("app");
    return logger;
}

/// The longest quit waits for the engine to hand the sound back; the audio server's own
/// bounds end it well before.
constexpr std::chrono::milliseconds kHandBackAtQuit{1500};

} // namespace

TavrinApplication::TavrinApplication(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    if (options_.instanceFolder.isEmpty())
        options_.instanceFolder = SingleInstance::defaultFolder();
}

// Users go before what they use: the icon before the menu it shows, the service before its runner,
// setup and panel before the windows whose QML engine they were given, and the state last.
// Resetting by hand keeps this order independent of how the members are declared.
TavrinApplication::~TavrinApplication() {
    trayPanel_.reset();
    tray_.reset();
    trayMenu_.reset();
    trayLabel_.reset();
    if (intentService_ && options_.registerBusService)
        intentService_->unregisterFrom(QDBusConnection::sessionBus());
    intentService_.reset();
    intentRunner_.reset();
    delegate_.reset();
    onboarding_.reset();
    windows_.reset();
    state_.reset();
}

QStringList TavrinApplication::openedFiles(const QStringList& arguments) {
    QStringList files;
    for (const QString& argument : arguments) {
        if (argument.startsWith(u'-'))
            continue;
        const QString local =
            argument.startsWith(QStringLiteral("file:")) ? QUrl(argument).toLocalFile() : argument;
        const QFileInfo info(local);
        if (info.isFile())
            files << info.absoluteFilePath();
    }
    return files;
}

bool TavrinApplication::start(const QStringList& arguments) {
    instance_ = std::make_unique<SingleInstance>(options_.instanceFolder);
    // The claim comes before the state, the keyboard and the windows, so a second start leaves
    // without having made any of them. The result is false whether or not the hand-over worked;
    // only the log tells the two apart.
    if (!instance_->claim()) {
        const QStringList files = openedFiles(arguments);
        if (instance_->forward(files))
            appLog().info("Tavrin is already running; handed over {} file(s)", files.size());
        else
            appLog().error("Tavrin is already running but did not answer");
        return false;
    }

    signals_ = std::make_unique<TerminationSignals>();
    // A signal can arrive while the rest is still being built; quit() therefore checks the
    // delegate and the state for null.
    connect(signals_.get(), &TerminationSignals::terminationRequested, this, [this](int number) {
        appLog().info("Signal {} received; quitting", number);
        quit();
    });

    // The keyboard backends go in before the state is made, and the drawing choice before the
    // first window, because Qt Quick settles its graphics API with the first window of the
    // process.
    installKeyboardServices();
    appLog().info("Windows drawn by {}", SceneRenderer::choose().toStdString());
    state_ = std::make_unique<AppState>(Persistence::shared(), PresetStore::shared(),
                                        DiagnosticsStore::standard());
    state_->output().keepDevicesOutOfSavedState(options_.keepDevicesOutOfSettings);
    windows_ = std::make_unique<ShellWindows>(*state_, ShellCommands::over(*state_));
    connect(state_.get(), &AppState::hotkeyHUDRequested, &windows_->hud(), &HotkeyHUD::showAction);
    delegate_ = std::make_unique<AppDelegate>(launchSteps());
    // Also runs with an empty list, when a second start brought no files: the main window is then
    // still asked for, so starting the program again brings it up.
    connect(instance_.get(), &SingleInstance::filesOpened, this, [this](const QStringList& files) {
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        delegate_->open(urls);
        if (windows_)
            windows_->openMainWindow(std::nullopt);
    });
    onboarding_ = std::make_unique<OnboardingWindow>(
        *state_, windows_->engine(), [this](std::optional<QString> section) {
            if (!windows_)
                return;
            // Without a section the target stays empty, and the main window opens at no particular
            // page.
            std::optional<AppSection> target;
            if (section)
                target = appSectionFromRawValue(*section);
            windows_->openMainWindow(target);
        });
    connect(windows_.get(), &ShellWindows::onboardingRequested, onboarding_.get(),
            &OnboardingWindow::open);
    connect(state_.get(), &AppState::setupRequested, onboarding_.get(), &OnboardingWindow::open);
    // Until setup is finished its window stands alone: the main window's roads lead there.
    windows_->holdMainWindowWhile([this] {
        // Both conditions count: a setup window opened again after completion does not hold the
        // main window back, and neither does an unfinished setup whose window is closed.
        return onboarding_ && onboarding_->isOpen() && !state_->hasCompletedOnboarding();
    });
    connect(windows_.get(), &ShellWindows::quitRequested, this, &TavrinApplication::quit);
    connect(onboarding_.get(), &OnboardingWindow::quitRequested, this, &TavrinApplication::quit);
    connect(windows_.get(), &ShellWindows::driverInstallRequested, this, [this](bool update) {
        windows_->presentDriverInstall(DriverInstallReason::of(
            update ? DriverInstallReason::Kind::update : DriverInstallReason::Kind::repair));
    });
    // The panel reaches the other windows only through these callbacks. They read the members when
    // called, and the destructor drops the panel first, so none of them meets a window already
    // gone.
    menubar::MenuBarShell panelShell;
    panelShell.openMainWindow = [this] {
        windows_->openMainWindow(std::nullopt);
    };
    panelShell.openSettings = [this] {
        windows_->openSettings();
    };
    panelShell.openOnboarding = [this] {
        onboarding_->open();
    };
    panelShell.openDriverInstall = [this](bool update) {
        windows_->presentDriverInstall(DriverInstallReason::of(
            update ? DriverInstallReason::Kind::update : DriverInstallReason::Kind::repair));
    };
    panelShell.quit = [this] {
        quit();
    };
    trayPanel_ = std::make_unique<menubar::MenuBarPanelWindow>(*state_, windows_->engine(),
                                                               std::move(panelShell));
    connect(windows_.get(), &ShellWindows::trayPanelRequested, this,
            [this] { trayPanel_->open(QRect()); });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Closing the last window must not end the program, which lives on in the tray; ending it
        // goes through quit(). A plain QCoreApplication fails the cast and gets neither this
        // setting nor the handler below.
        application->setQuitOnLastWindowClosed(false);
        // aboutToQuit is emitted however the loop is told to end, also after quit() has already
        // called handleTermination, so the delegate can be called twice on one way out.
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            delegate_->handleTermination();
            // The event loop runs no more: a hand-back still under way ends now.
            state_->engine().finishHandBack();
        });
    }

    // The runner gets a lookup in place of a pointer: each call finds the host of the current
    // state, or null when there is none.
    intentRunner_ = std::make_unique<IntentRunner>([]() -> IntentHost* {
        AppState* state = AppState::current();
        return state != nullptr ? &state->intentHost() : nullptr;
    });
    intentService_ = std::make_unique<IntentService>(*intentRunner_);
    connect(intentService_.get(), &IntentService::panelRequested, this,
            [this] { trayPanel_->open(tray_ ? tray_->geometry() : QRect()); });
    // A failed registration is logged and the start goes on; the windows and the tray do not
    // depend on the bus.
    if (options_.registerBusService && !intentService_->registerOn(QDBusConnection::sessionBus()))
        appLog().error("The actions could not be offered on the session bus");

    // The tray comes after the panel and the windows because its actions call both. Setup learns
    // whether there is a tray before handleLaunch, which may open it.
    const bool hasTray = options_.useTray && QSystemTrayIcon::isSystemTrayAvailable();
    if (hasTray)
        makeTray();
    onboarding_->setHasTray(hasTray);

    // The launch steps come before the files, so a preset named on the command line is opened
    // after the launch has been handled.
    delegate_->handleLaunch(arguments);
    const QStringList files = openedFiles(arguments);
    if (!files.isEmpty()) {
        QList<QUrl> urls;
        for (const QString& file : files)
            urls << QUrl::fromLocalFile(file);
        delegate_->open(urls);
    }
    // A self-check run opens no main window here, with or without a tray.
    if (!hasTray && !AppDelegate::selfCheckSwitch(arguments)) {
        // Without a tray the main window keeps the program reachable: at once when set
        // up, else once the setup window closes, finished or put off.
        if (state_->hasCompletedOnboarding())
            windows_->openMainWindow(std::nullopt);
        else
            connect(onboarding_.get(), &OnboardingWindow::closed, this,
                    [this] { windows_->openMainWindow(std::nullopt); });
    }
    return true;
}

// Fills the table of callbacks that AppDelegate runs at launch and at termination. Assigning them
// runs nothing, and their order here is not the order of execution.
AppDelegate::Steps TavrinApplication::launchSteps() {
    AppDelegate::Steps steps;
    // Wraps a body so that the state is looked up at the moment of the call and the step does
    // nothing when there is none. The body is copied into the returned function, which outlives
    // this method.
    const auto withState = [](auto&& body) {
        return [body] {
            if (AppState* state = AppState::current())
                body(*state);
        };
    };
    // Needs no state, so recovery does not depend on one being there. A message comes back only
    // when there is something to report.
    steps.recoverFromUncleanExit = [] {
        if (const auto message = AudioEngine::recoverFromUncleanExit())
            appLog().info("{}", *message);
    };
    steps.hasCompletedOnboarding = [] {
        AppState* state = AppState::current();
        // Without a state the answer is yes, so setup is not presented with nothing to set up.
        return !state || state->hasCompletedOnboarding();
    };
    steps.presentOnboarding = [this] {
        if (onboarding_)
            onboarding_->open();
    };
    steps.openMainWindow = [](AppSection section) {
        if (AppState* state = AppState::current())
            state->shell().openMainWindow(section);
    };
    steps.runSelfCheck = [](const QString& selfCheck) {
        if (!selfcheck::SelfCheckSuites::has(selfCheck)) {
            appLog().error("The self-check suite {} is not part of this build",
                           selfCheck.toStdString());
            // The event loop has not started yet; end it as soon as it does.
            QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
            return;
        }
        // The suite runs once the event loop (and with it the live machine) runs; its
        // verdict is the process's exit status.
        QTimer::singleShot(0, [selfCheck] {
            const auto status =
                selfcheck::SelfCheckSuites::run(selfCheck, QCoreApplication::arguments());
            // A suite that yields no status ends the process with 1, so a run without a verdict
            // never counts as passed.
            QCoreApplication::exit(status.value_or(1));
        });
    };
    steps.startBackgroundServices =
        withState([](AppState& state) { state.startBackgroundServices(); });
    steps.applyAppearanceAndDockPolicy =
        withState([](AppState& state) { state.preferences().applyAppearanceAndDockPolicy(); });
    steps.resumeEngineAtLaunch = withState([](AppState& state) { state.resumeEngineAtLaunch(); });
    steps.armRouting = withState([](AppState& state) { state.routing().routingEngine().arm(); });
    steps.installHotkeys = withState([](AppState& state) { state.installHotkeys(); });
    // The key tap is updated last, once the launch flag and the handler are in place.
    steps.armVolumeKeys = withState([](AppState& state) {
        state.setVolumeKeysArmedFromLaunch(true);
        state.installVolumeKeyHandler();
        state.updateVolumeKeyTap();
    });
    steps.restoreAnalysisOverlay =
        withState([](AppState& state) { state.restoreAnalysisOverlay(); });
    steps.openPresetFiles = [](const QStringList& files) {
        if (AppState* state = AppState::current())
            state->presets().openPresetFiles(files);
    };
    // From here on the steps belong to termination, reached through handleTermination from quit()
    // and from aboutToQuit.
    steps.stopAnalysers = withState([](AppState& state) { state.analysisHub().stopAll(); });
    steps.disableEngine = withState([](AppState& state) { state.engine().disable(); });
    steps.disarmRouting =
        withState([](AppState& state) { state.routing().routingEngine().disarm(); });
    steps.recordCleanShutdown =
        withState([](AppState& state) { state.telemetry().recordCleanShutdown(); });
    steps.flushState = withState([](AppState& state) { state.flushOnTerminate(); });
    return steps;
}

void TavrinApplication::installKeyboardServices() {
    // Global keys exist only on an X display; elsewhere (offscreen, Wayland) the state's
    // keyboard services stay the inert ones and hot keys report themselves unavailable.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // Each backend is installed on its own and only when it could be made: missing volume keys do
    // not cost the hot keys, and a null one leaves the inert service in place.
    if (std::shared_ptr<platform::input::HotkeyBackend> backend =
            platform::input::makeX11HotkeyBackend())
        platform::input::installHotkeyBackend(std::move(backend));
    if (std::shared_ptr<platform::input::VolumeKeySource> keys =
            platform::input::makeX11VolumeKeySource())
        platform::input::installVolumeKeySource(std::move(keys));
}

// Termination runs first because its steps disable the engine, which can start the hand-back
// tested below. With quitEventLoop off it stops after those steps and leaves the loop to its
// owner.
void TavrinApplication::quit() {
    if (delegate_)
        delegate_->handleTermination();
    if (!options_.quitEventLoop)
        return;
    // The engine hands the sound back over a few of the graph's cycles, from the event
    // loop: the loop ends once it has, or after a bound (then aboutToQuit ends it at once).
    AudioEngine* engine = state_ ? &state_->engine() : nullptr;
    if (engine == nullptr || !engine->isHandingBack())
        return QCoreApplication::quit();
    // The signal tells of a change in either direction, hence the second test. A hand-back done
    // after 40 ms quits then; one still running at 1500 ms is overtaken by the timer. Whichever
    // comes second finds the loop already ending and changes nothing.
    connect(engine, &AudioEngine::handingBackChanged, this, [engine] {
        if (!engine->isHandingBack())
            QCoreApplication::quit();
    });
    QTimer::singleShot(kHandBackAtQuit, this, [] { QCoreApplication::quit(); });
}

// Needs the windows, the panel and the state. The menu is kept in a member because QSystemTrayIcon
// does not take ownership of its context menu.
void TavrinApplication::makeTray() {
    trayMenu_ = std::make_unique<QMenu>();
    QAction* open = trayMenu_->addAction(tr("Open Tavrin"));
    connect(open, &QAction::triggered, this, [this] { windows_->openMainWindow(std::nullopt); });
    enableAction_ = trayMenu_->addAction(tr("Enable Tavrin"));
    enableAction_->setCheckable(true);
    connect(enableAction_, &QAction::triggered, this, [this](bool on) {
        state_->switchProcessing(on);
        // Qt has already flipped the check mark when triggered arrives. Reading the state back
        // corrects it if the switch did not take effect, and setChecked does not emit triggered,
        // so this cannot loop.
        enableAction_->setChecked(state_->isEnabled());
    });
    QAction* palette = trayMenu_->addAction(tr("Command Palette…"));
    connect(palette, &QAction::triggered, this, [this] {
        // The palette lies over the main window, so that window is asked for first.
        windows_->openMainWindow(std::nullopt);
        state_->setCommandPalettePresented(true);
    });
    QAction* settings = trayMenu_->addAction(tr("Settings…"));
    connect(settings, &QAction::triggered, this, [this] { windows_->openSettings(); });
    trayMenu_->addSeparator();
    QAction* quitAction = trayMenu_->addAction(tr("Quit Tavrin"));
    connect(quitAction, &QAction::triggered, this, &TavrinApplication::quit);

    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(trayMenu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A left click opens the panel under the icon; the right click keeps
                // the context menu. Without a reported geometry it opens at the pointer.
                if (reason == QSystemTrayIcon::Trigger)
                    trayPanel_->toggle(tray_->geometry());
            });
    trayLabel_ = std::make_unique<MenuBarLabel>(*state_);
    connect(trayLabel_.get(), &MenuBarLabel::changed, this, &TavrinApplication::refreshTray);
    // The label's signal reports only changes, so the first image and text are fetched by hand,
    // before the icon is shown.
    refreshTray();
    tray_->show();
}

void TavrinApplication::refreshTray() {
    // The destructor drops the icon before the label, so a late change from the label ends here.
    // The menu, and with it enableAction_, is there whenever the icon is.
    if (!tray_)
        return;
    tray_->setIcon(QIcon(QPixmap::fromImage(trayLabel_->image(64))));
    tray_->setToolTip(trayLabel_->accessibilityText());
    enableAction_->setChecked(state_->isEnabled());
}

} // namespace tavrin::app

#include "moc_TavrinApplication.cpp"
