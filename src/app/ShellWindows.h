#pragma once

#include "app/CommandPaletteModel.h"
#include "app/PageHost.h"
#include "app/ShellCommands.h"
#include "appstate/ShellHost.h"
#include "onboarding/DriverInstallWindow.h"
#include "state/AppSection.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <memory>
#include <optional>

namespace tavrin {

class AppState;

namespace app {

class AppStateCustomizationStore;
class CommandPaletteModel;
class DriverHealthBannerModel;
class StorageNoticeBannerModel;
class AudioServerBannerModel;
class HotkeyHUD;
class MainViewModel;
class ToolbarModel;
class ToolbarVolumeModel;
class WindowChromeGuard;

/// The windows of the application over one state: the main window (object name "main",
/// 880 × 560 at least), the settings window, the command palette over the main window
/// and the hotkey bezel. It installs the state's main-window opener, through which every
/// road to a page goes.
///
/// Threading: main thread.
class ShellWindows : public QObject, public ShellHost {
    Q_OBJECT

public:
    /// Registers the design kit and the shell's QML types with the engine once.
    static void registerTypes(QQmlEngine& engine);

    ShellWindows(AppState& state, ShellCommands commands, QObject* parent = nullptr);
    ~ShellWindows() override;

    QQmlEngine& engine() { return engine_; }
    QQuickWindow* mainWindow() const { return mainWindow_; }
    QQuickWindow* settingsWindow() const { return settingsWindow_; }
    MainViewModel& mainView() const { return *mainView_; }
    ToolbarModel& toolbar() const { return *toolbar_; }
    ToolbarVolumeModel& volume() const { return *volume_; }
    DriverHealthBannerModel& banner() const { return *banner_; }
    HotkeyHUD& hud() const { return *hud_; }
    /// The detail column's page of the current selection.
    PageHost& pages() const { return *pages_; }
    WindowChromeGuard& chromeGuard() const { return *chromeGuard_; }
    /// The palette while it is presented, else null.
    CommandPaletteModel* palette() const { return paletteShown_ ? palette_.data() : nullptr; }

    /// Opens the main window (made on first use), at `section` when one is given, and
    /// brings it to the front; again on the next turn of the main queue, since window
    /// managers may still be mapping it.
    /// While setup is unfinished and its window is up, the main window does not open
    /// beside it: a request raises the setup window instead.
    bool openMainWindow(std::optional<AppSection> section) override;
    /// `setupShowing` answers whether the setup window is up.
    void holdMainWindowWhile(std::function<bool()> setupShowing) {
        setupShowing_ = std::move(setupShowing);
    }
    void openSettings();
    /// The plug-in installation window, for every opener outside onboarding.
    bool presentDriverInstall(RoutingInstallReason reason,
                              std::function<void()> onInstalled) override;
    bool presentDriverInstall(DriverInstallReason reason, std::function<void()> onInstalled = {});
    DriverInstallWindow& driverInstallWindow() const { return *driverInstall_; }
    bool presentRecordToFile() override;
    /// Sets the design theme's appearance (system follows the desktop's).
    void applyAppearance(AppAppearance appearance) override;
    /// Hidden from the Dock: the program's windows skip the taskbar and pager.
    void applyDockPolicy(bool showInDock) override;
    void closeAUEditorWindow(const QUuid& unit) override;
    /// The offer after an unclean exit as an alert in a window of its own, transient for
    /// the main window and blocking none; returns once it is answered (a closed window
    /// answers "Not Now").
    std::optional<ProblemReport::UncleanExitAnswer>
    presentUncleanExitOffer(const ProblemReport::UncleanExitOffer& offer) override;
    /// The offer's window while it is shown, else null.
    QQuickWindow* uncleanExitOfferWindow() const { return uncleanExitOffer_; }

Q_SIGNALS:
    /// The toolbar's problem button or the banner asked for the first-run window or the
    /// driver installation; their windows come with the onboarding screens.
    void onboardingRequested();
    void driverInstallRequested(bool update);
    /// The main window's menu asked for the tray panel (its way there without a tray).
    void trayPanelRequested();
    /// File ▸ Quit Tavrin or Ctrl+Q in the main window.
    void quitRequested();

private:
    void makeMainWindow();
    /// With the main window closed: what its page left behind (objects awaiting
    /// deletion, unreferenced components, the window's scene graph, freed heap) goes
    /// back, on the next turn of the event loop.
    void releaseCaches();
    /// The size and place the main window had when it last closed.
    void restorePlacement();
    void rememberPlacement() const;
    void presentPalette(bool presented);
    static void bringToFront(QQuickWindow* window);
    /// The unclean-exit offer, while shown, over the main window: its transient, centred
    /// on it, and raised after it.
    void placeUncleanExitOffer();
    void raiseUncleanExitOffer();
    void applyTaskbarEntry(QQuickWindow* window) const;

    AppState& state_;
    ShellCommands commands_;
    QQmlEngine engine_;
    std::unique_ptr<MainViewModel> mainView_;
    std::unique_ptr<ToolbarModel> toolbar_;
    std::unique_ptr<ToolbarVolumeModel> volume_;
    std::unique_ptr<DriverHealthBannerModel> banner_;
    std::unique_ptr<StorageNoticeBannerModel> storageBanner_;
    std::unique_ptr<AudioServerBannerModel> audioServerBanner_;
    std::unique_ptr<AppStateCustomizationStore> customization_;
    pages::PageRegistry registry_;
    std::unique_ptr<PageHost> pages_;
    std::unique_ptr<HotkeyHUD> hud_;
    std::unique_ptr<WindowChromeGuard> chromeGuard_;
    std::unique_ptr<DriverInstallWindow> driverInstall_;
    /// The last palette made; it outlives its overlay, so no binding sees it vanish.
    QPointer<CommandPaletteModel> palette_;
    bool paletteShown_ = false;
    QPointer<QQuickWindow> mainWindow_;
    QPointer<QQuickWindow> settingsWindow_;
    QPointer<QQuickWindow> uncleanExitOffer_;
    bool showInDock_ = true;
    std::function<bool()> setupShowing_;
};

} // namespace app
} // namespace tavrin
