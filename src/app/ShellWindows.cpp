/*
 * Owns the QML engine, the view models and the program's windows, and acts as the state's shell
 * host. The constructor builds the models and page host and wires their signals, but the main,
 * settings and palette pieces are made on first use. Windows are held by pointers that may be
 * null, so the methods here check before touching one. Closing the main window only hides it: its
 * page and caches are released and the page is rebuilt at the next show. Requests the shell cannot
 * settle itself leave as signals.
 */
#include "app/ShellWindows.h"

#include "app/AppStateCustomizationStore.h"
#include "app/ApplicationIcon.h"
#include "app/AudioServerBannerModel.h"
#include "app/CommandPaletteModel.h"
#include "app/DriverHealthBannerModel.h"
#include "app/HotkeyHUD.h"
#include "app/MainViewModel.h"
#include "app/MainWindowPlacement.h"
#include "app/PageFamilies.h"
#include "app/StorageNoticeBannerModel.h"
#include "app/ToolbarModel.h"
#include "app/WindowChromeGuard.h"
#include "appstate/AppState.h"
#include "design/DesignModule.h"
#include "design/DesignTheme.h"
#include "menubar/RecordingSavePanel.h"
#include "pages/analysis/FloatingMeterOverlay.h"
#include "pages/plugins/PluginEditorWindows.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/workspace/TaskbarEntry.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml>
#include <malloc.h>

// Made by the build from the QML_ELEMENT declarations of the shell's headers.
void qml_register_types_Tavrin_App();

namespace tavrin::app {

namespace {
const platform::log::Logger& shellLog() {
    static const platform::log::Logger logger = platform::log::makeLogger("shell");
    return logger;
}

// Depth-first search of the visual tree that tests an item before its children, so the outermost
// match wins. A null root or a name nobody carries gives null.
QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

QQuickWindow* createWindow(QQmlEngine& engine, const char* file, const QVariantMap& properties) {
    QQmlComponent component(&engine,
                            QUrl(QStringLiteral("qrc:/Tavrin/App/") + QLatin1String(file)));
    // Initial properties are set before the object is completed, so bindings and required
    // properties see them from the start.
    QObject* object = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(object);
    // Covers both a failed load, where object is null, and a root that is not a window, which is
    // deleted here. Callers get null and have to cope with it.
    if (!window) {
        shellLog().error("{} could not be made: {}", file, component.errorString().toStdString());
        delete object;
        return nullptr;
    }
    return window;
}
} // namespace

// The design module is registered for each engine passed in, the shell's own types once per
// process through the static local.
void ShellWindows::registerTypes(QQmlEngine& engine) {
    design::registerDesignModule(engine);
    static const bool registered = [] {
        // A static library's registration is linked only when something calls it.
        qml_register_types_Tavrin_App();
        return true;
    }();
    Q_UNUSED(registered);
}

ShellWindows::ShellWindows(AppState& state, ShellCommands commands, QObject* parent)
    : QObject(parent)
    , state_(state)
    , commands_(std::move(commands))
    , mainView_(std::make_unique<MainViewModel>(state))
    , toolbar_(std::make_unique<ToolbarModel>(state, commands_))
    , volume_(std::make_unique<ToolbarVolumeModel>(state, commands_))
    , banner_(std::make_unique<DriverHealthBannerModel>(state))
    , storageBanner_(std::make_unique<StorageNoticeBannerModel>(state.storageNotices()))
    , audioServerBanner_(std::make_unique<AudioServerBannerModel>(
          platform::audio::AudioServer::simulatedBecause()))
    , customization_(std::make_unique<AppStateCustomizationStore>(state)) {
    // The desktop's dark or light preference, read once per process and followed; Qt's
    // own controls and dialogs draw with the theme's colours.
    static const bool followsDesktop = [] {
        design::DesignTheme& theme = design::DesignTheme::instance();
        theme.system().followDesktop();
        theme.driveApplicationPalette();
        // Every window carries the program's icon (the window manager's _NET_WM_ICON).
        QGuiApplication::setWindowIcon(applicationIcon());
        return true;
    }();
    (void)followsDesktop;
    registerTypes(engine_);
    registerPageFamilies(registry_);
    pages_ = std::make_unique<PageHost>(state_, registry_);
    // selectionChanged reports later selections only, so the section selected at startup is shown
    // by the direct call below.
    connect(mainView_.get(), &MainViewModel::selectionChanged, pages_.get(),
            [this] { pages_->show(mainView_->selectedSection()); });
    pages_->show(mainView_->selectedSection());
    hud_ = std::make_unique<HotkeyHUD>(engine_, state_);
    chromeGuard_ = std::make_unique<WindowChromeGuard>();
    driverInstall_ = std::make_unique<DriverInstallWindow>(state_.driverInstaller(), engine_);
    connect(driverInstall_.get(), &DriverInstallWindow::quitRequested, this,
            &ShellWindows::quitRequested);
    // The guard looks again whenever an optional toolbar item comes or goes.
    connect(toolbar_.get(), &ToolbarModel::changed, this,
            [this] { chromeGuard_->setRecheckToken(toolbar_->signature()); });

    mainView_->moveSidebarModules = [store = customization_.get()](const std::set<int>& from,
                                                                   int to) {
        store->moveVisibleModules(from, to);
    };
    // The volume model has to control the device the toolbar names. It is synchronised on each
    // toolbar change, and once by hand because no change has been signalled yet.
    const auto followOutput = [this] {
        volume_->setDeviceUID(toolbar_->activeOutputText());
    };
    connect(toolbar_.get(), &ToolbarModel::changed, this, followOutput);
    followOutput();
    connect(toolbar_.get(), &ToolbarModel::onboardingRequested, this,
            &ShellWindows::onboardingRequested);
    // The flag says whether this is an update: a repair from the toolbar passes false, while the
    // banner below passes true only for its update reason.
    connect(toolbar_.get(), &ToolbarModel::driverRepairRequested, this,
            [this] { Q_EMIT driverInstallRequested(false); });
    connect(banner_.get(), &DriverHealthBannerModel::installRequested, this,
            [this](DriverHealthNotice::InstallReason reason) {
                Q_EMIT driverInstallRequested(reason == DriverHealthNotice::InstallReason::update);
            });
    connect(&state_, &AppState::isCommandPalettePresentedChanged, this,
            [this] { presentPalette(state_.isCommandPalettePresented()); });

    state_.setShellHost(this);
    applyAppearance(state_.preferences().appearance());
    // No window exists yet, so this only stores the flag that applyTaskbarEntry() reads when one
    // is made.
    applyDockPolicy(state_.preferences().showInDock());
    // The floating meter panel is a window of the program: the state makes it on its
    // first show.
    state_.setAnalysisOverlayFactory(
        [] { return std::make_unique<pages::analysis::FloatingMeterOverlay>(); });
}

ShellWindows::~ShellWindows() {
    // Another host may have been set in the meantime; only our own registration is withdrawn.
    if (&state_.shell() == this)
        state_.setShellHost(nullptr);
    // Plug-in editor windows were made by this engine.
    state_.releaseAttachments();
    // Quit with the window open: its place is remembered as at a close.
    if (mainWindow_ && mainWindow_->isVisible())
        rememberPlacement();
    // The undo manager belongs to mainView_, which goes with this object, so the equalizer must
    // not keep a pointer to it.
    if (state_.equalizer().undoManager() == &mainView_->undoManager())
        state_.equalizer().setUndoManager(nullptr);
    // The windows hold plain pointers to the models and run on engine_, so they are deleted by
    // hand while both still exist. A window that was never made is a null pointer, which delete
    // ignores.
    delete settingsWindow_.data();
    delete mainWindow_.data();
    hud_.reset();
    chromeGuard_.reset();
    driverInstall_.reset();
    delete palette_.data();
}

// Makes the window once and keeps it across closes. After a failure mainWindow_ stays null, so the
// next call tries again and callers have to check it.
void ShellWindows::makeMainWindow() {
    if (mainWindow_)
        return;
    mainWindow_ = createWindow(
        engine_, "Main.qml",
        {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state_)},
         {QStringLiteral("shell"), QVariant::fromValue<QObject*>(mainView_.get())},
         {QStringLiteral("toolbar"), QVariant::fromValue<QObject*>(toolbar_.get())},
         {QStringLiteral("volume"), QVariant::fromValue<QObject*>(volume_.get())},
         {QStringLiteral("banner"), QVariant::fromValue<QObject*>(banner_.get())},
         {QStringLiteral("storageBanner"), QVariant::fromValue<QObject*>(storageBanner_.get())},
         {QStringLiteral("audioServerBanner"),
          QVariant::fromValue<QObject*>(audioServerBanner_.get())},
         {QStringLiteral("customizationStore"),
          QVariant::fromValue<QObject*>(customization_.get())},
         {QStringLiteral("pages"), QVariant::fromValue<QObject*>(pages_.get())},
         {QStringLiteral("windows"), QVariant::fromValue<QObject*>(this)}});
    if (!mainWindow_)
        return;
    // These signals are declared in QML and have no C++ member to point at, hence the string-based
    // connections, which are matched by name at run time.
    connect(mainWindow_, SIGNAL(trayPanelRequested()), this, SIGNAL(trayPanelRequested()));
    connect(mainWindow_, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
    connect(mainWindow_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) {
            mainView_->windowShown();
            // The constructor has already built a page, so the first show keeps it; only a page
            // dropped by an earlier close is built again.
            if (pages_->released())
                pages_->show(mainView_->selectedSection());
        } else {
            // The placement is saved before anything is torn down. releaseCaches() comes last
            // because it can only free what the page release has let go.
            rememberPlacement();
            mainView_->windowClosed();
            pages_->release();
            releaseCaches();
        }
    });
    restorePlacement();
    applyTaskbarEntry(mainWindow_);
    placeUncleanExitOffer();
    // The palette may have been presented before this window existed, so its current model and
    // shown flag are handed over here.
    mainWindow_->setProperty("commandPalette", QVariant::fromValue<QObject*>(palette_.data()));
    mainWindow_->setProperty("commandPaletteShown", paletteShown_);
    // The guard finds its two items by objectName, so renaming "toolbar" or "detail" in the QML
    // would pass null here.
    chromeGuard_->attach(mainWindow_,
                         itemNamed(mainWindow_->contentItem(), QStringLiteral("toolbar")),
                         itemNamed(mainWindow_->contentItem(), QStringLiteral("detail")));
    chromeGuard_->setRecheckToken(toolbar_->signature());
}

// Gives memory back after the main window is hidden. The work waits for the next turn of the event
// loop, so the handlers of the close finish first.
void ShellWindows::releaseCaches() {
    QTimer::singleShot(0, this, [this] {
        // The window may have been reopened before the timer fired; its caches are then in use
        // again.
        if (!mainWindow_ || mainWindow_->isVisible())
            return;
        // The old page and its view model are only queued for deletion. Flushing that queue first
        // lets the garbage collector and the component cache find them unused; in the reverse
        // order they would still be held.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine_.collectGarbage();
        engine_.trimComponentCache();
        mainWindow_->releaseResources();
        // Hands freed heap pages back to the system, which the allocator would otherwise tend to
        // keep for reuse.
        malloc_trim(0);
    });
}

// While setup is showing, the request is turned into onboardingRequested and the section is
// dropped. The result is true on every path, even if the window could not be made, so it does not
// prove that one is open.
bool ShellWindows::openMainWindow(std::optional<AppSection> section) {
    if (setupShowing_ && setupShowing_()) {
        Q_EMIT onboardingRequested();
        return true;
    }
    if (section)
        state_.setRequestedSection(section);
    makeMainWindow();
    if (!mainWindow_)
        return true;
    const QPointer<QQuickWindow> window = mainWindow_;
    // Without a window manager nothing keeps a transient above its parent: an offer shown
    // by then (also one shown before the second raise runs) is raised after the window.
    const auto raise = [this, window] {
        bringToFront(window);
        raiseUncleanExitOffer();
    };
    raise();
    // The same raise runs again from the queue, after the events now being handled. It captures a
    // QPointer, and bringToFront() ignores null, so a window deleted in between does no harm.
    platform::dispatch::mainQueue().post(raise, this);
    return true;
}

void ShellWindows::raiseUncleanExitOffer() {
    if (uncleanExitOffer_ && uncleanExitOffer_->isVisible())
        uncleanExitOffer_->raise();
}

void ShellWindows::placeUncleanExitOffer() {
    if (!uncleanExitOffer_ || !mainWindow_)
        return;
    // Above the main window wherever a window manager stacks transients; centred on it
    // where none places the dialog.
    uncleanExitOffer_->setTransientParent(mainWindow_);
    // With the main window centred on (960, 540) and an offer of 400 by 200, the offer's top-left
    // corner lands on (760, 440).
    const QRect main = mainWindow_->geometry();
    uncleanExitOffer_->setPosition(
        main.center() - QPoint(uncleanExitOffer_->width() / 2, uncleanExitOffer_->height() / 2));
}

void ShellWindows::restorePlacement() {
    const auto placement = MainWindowPlacement::read();
    if (!placement)
        return;
    // Screens may have changed since the last run, so the saved rectangle is fitted to the areas
    // available now and to the minimum size.
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    mainWindow_->setGeometry(
        MainWindowPlacement::fitted(placement->geometry, screens, mainWindow_->minimumSize()));
    // Set after the normal geometry, so that leaving the maximized state has a size to return to.
    if (placement->maximized)
        mainWindow_->setWindowStates(Qt::WindowMaximized);
}

void ShellWindows::rememberPlacement() const {
    if (!mainWindow_)
        return;
    // Starts from the saved record so that its normal size survives. If 1200 by 800 was saved and
    // the window closes maximized, only the flag changes; with nothing saved, the maximized
    // geometry is stored for want of a better one.
    MainWindowPlacement placement = MainWindowPlacement::read().value_or(MainWindowPlacement{});
    placement.maximized = (mainWindow_->windowStates() & Qt::WindowMaximized) != 0;
    // A maximized window's size is the screen's: keep the size it comes back to.
    if (!placement.maximized || placement.geometry.isEmpty())
        placement.geometry = mainWindow_->geometry();
    placement.write();
}

void ShellWindows::bringToFront(QQuickWindow* window) {
    if (!window)
        return;
    if (!window->isVisible())
        window->show();
    // Raising changes the stacking order and activation asks for keyboard focus; neither implies
    // the other, and the window manager may refuse.
    window->raise();
    window->requestActivate();
}

bool ShellWindows::presentRecordToFile() {
    return menubar::RecordingSavePanel::present(state_, engine_, mainWindow_) != nullptr;
}

void ShellWindows::applyAppearance(AppAppearance appearance) {
    // The enum crosses as a plain number, so its values have to agree with the ones the theme
    // expects.
    design::DesignTheme::instance().setAppearance(static_cast<int>(appearance));
}

void ShellWindows::applyDockPolicy(bool showInDock) {
    // Stored as well as applied, because the main and settings windows may not exist yet and pick
    // the flag up when they are made.
    showInDock_ = showInDock;
    applyTaskbarEntry(mainWindow_);
    applyTaskbarEntry(settingsWindow_);
}

void ShellWindows::applyTaskbarEntry(QQuickWindow* window) const {
    // Only an X11 window has a taskbar entry to give up.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // winId() creates the native window if there is none yet, so this also works before the first
    // show.
    platform::workspace::setTaskbarEntry(window->winId(), showInDock_, window->isVisible());
}

void ShellWindows::closeAUEditorWindow(const QUuid& unit) {
    pages::plugins::closeEditorWindow(state_, unit);
}

// The settings window is made on the first call and reused afterwards, as long as it has not been
// deleted. Without a registered "Settings" page it is still made, but gets no page or view model.
void ShellWindows::openSettings() {
    if (!settingsWindow_) {
        QVariantMap properties{
            {QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state_)}};
        // Owned here until the window exists: if creation fails, the model is deleted on return
        // instead of leaking.
        std::unique_ptr<QObject> model;
        if (const pages::PageEntry* entry = registry_.named(QStringLiteral("Settings"))) {
            model = entry->makeViewModel(state_);
            properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(model.get()));
            properties.insert(QStringLiteral("page"), entry->component.toString());
        }
        settingsWindow_ = createWindow(engine_, "SettingsWindow.qml", properties);
        applyTaskbarEntry(settingsWindow_);
        if (settingsWindow_)
            connect(settingsWindow_, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
        // The window keeps its view model for as long as it lives.
        if (settingsWindow_ && model)
            model.release()->setParent(settingsWindow_);
    }
    bringToFront(settingsWindow_);
}

bool ShellWindows::presentDriverInstall(RoutingInstallReason reason,
                                        std::function<void()> onInstalled) {
    // Translates the state's reason into the install window's own type. The two settings cases
    // differ only in the flag, which is true for a reinstall; routing leaves the switch and shares
    // the final return, which also catches values outside the enum.
    const auto windowReason = [reason] {
        switch (reason) {
        case RoutingInstallReason::update:
            return DriverInstallReason::of(DriverInstallReason::Kind::update);
        case RoutingInstallReason::audiophileMode:
            return DriverInstallReason::of(DriverInstallReason::Kind::audiophileMode);
        case RoutingInstallReason::settingsInstall:
            return DriverInstallReason::settings(false);
        case RoutingInstallReason::settingsReinstall:
            return DriverInstallReason::settings(true);
        case RoutingInstallReason::repair:
            return DriverInstallReason::of(DriverInstallReason::Kind::repair);
        case RoutingInstallReason::routing:
            break;
        }
        return DriverInstallReason::of(DriverInstallReason::Kind::routing);
    }();
    return presentDriverInstall(windowReason, std::move(onInstalled));
}

bool ShellWindows::presentDriverInstall(DriverInstallReason reason,
                                        std::function<void()> onInstalled) {
    shellLog().info("Driver installation asked for ({})", reason.text());
    return driverInstall_->present(reason, std::move(onInstalled));
}

// Shows the offer and blocks its caller until it is answered, while events keep being served. No
// value means that no answer was obtained: an offer is already up, its window failed or was
// destroyed, or the button read back is negative.
std::optional<ProblemReport::UncleanExitAnswer>
ShellWindows::presentUncleanExitOffer(const ProblemReport::UncleanExitOffer& offer) {
    // Both button texts are read by index below, so fewer than two cannot be shown.
    if (uncleanExitOffer_ || offer.buttons.size() < 2)
        return std::nullopt;
    uncleanExitOffer_ =
        createWindow(engine_, "UncleanExitOffer.qml",
                     {{QStringLiteral("message"), offer.message},
                      {QStringLiteral("informativeText"), offer.informativeText},
                      {QStringLiteral("sendText"), offer.buttons.at(0)},
                      {QStringLiteral("notNowText"), offer.buttons.at(1)},
                      {QStringLiteral("checkText"), offer.checkboxTitle.value_or(QString())}});
    if (!uncleanExitOffer_)
        return std::nullopt;
    // A main window made later takes it in makeMainWindow().
    placeUncleanExitOffer();
    // The state asks for the answer as a return value: wait for it in a loop of its own.
    // The main window is served meanwhile.
    const QPointer<QQuickWindow> window = uncleanExitOffer_;
    const QQmlProperty answered(window, QStringLiteral("answeredButton"));
    QEventLoop loop;
    // Both ways out of the loop are connected before the window is shown, so an early answer is
    // not missed. Destruction has to end the loop too, or it would wait for an answer that can no
    // longer come.
    answered.connectNotifySignal(&loop, SLOT(quit()));
    connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    bringToFront(window);
    loop.exec();
    // The loop also ends when the window is destroyed; the QPointer is then null and there is
    // nothing to read.
    if (!window)
        return std::nullopt;
    const int button = answered.read().toInt();
    const bool checked = window->property("answeredChecked").toBool();
    // Cleared before the deferred deletion, so that a new offer is accepted at once and raising or
    // placing skips the outgoing window.
    uncleanExitOffer_ = nullptr;
    window->deleteLater();
    if (button < 0)
        return std::nullopt;
    shellLog().info("Unclean-exit offer answered: {}", button == 0 ? "send report" : "not now");
    return ProblemReport::answerUncleanExitOffer(offer, button, checked);
}

void ShellWindows::presentPalette(bool presented) {
    // A repeated notification with the same value must not replace the model, which would wipe a
    // query being typed.
    if (presented == paletteShown_)
        return;
    paletteShown_ = presented;
    if (presented) {
        // Each presentation starts afresh: empty query, first row, focus in the field.
        CommandPaletteModel* previous = palette_;
        palette_ = new CommandPaletteModel(state_, commands_, this);
        // The window is switched to the new model before the old one is queued for deletion, so
        // its bindings do not meet a deleted object.
        if (mainWindow_)
            mainWindow_->setProperty("commandPalette",
                                     QVariant::fromValue<QObject*>(palette_.data()));
        if (previous)
            previous->deleteLater();
    }
    // Set after the model, so the palette opens on the fresh one. On hiding, only this flag
    // changes and the model stays until the next presentation.
    if (mainWindow_)
        mainWindow_->setProperty("commandPaletteShown", presented);
}

} // namespace tavrin::app

#include "moc_ShellWindows.cpp"
