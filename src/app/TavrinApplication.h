#pragma once

#include "app/AppDelegate.h"

#include <QObject>
#include <QStringList>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tavrin {

class AppState;
class IntentRunner;
class IntentService;
class OnboardingWindow;

namespace menubar {
class MenuBarPanelWindow;
}

namespace app {

class MenuBarLabel;
class ShellWindows;
class SingleInstance;
class TerminationSignals;

/// The running application over a QApplication: the state, the windows, the tray icon
/// with its menu, the single-instance socket, the termination signals and the actions
/// on the session bus. Closing the last window does not quit; the tray icon stays. When
/// the desktop has no tray, the main window opens at launch so it stays reachable, and
/// its menu opens the tray panel.
///
/// Threading: main thread.
class TavrinApplication : public QObject {
    Q_OBJECT

public:
    struct Options {
        /// Where the single-instance socket lives.
        QString instanceFolder;
        /// Registers the actions on the session bus.
        bool registerBusService = true;
        /// Offers the tray icon when the desktop has a tray.
        bool useTray = true;
        /// Ends the event loop after the termination order (tests keep theirs running).
        bool quitEventLoop = true;
        /// The audio server's devices are not the computer's (the simulated machine): the
        /// saved settings keep their devices part as loaded.
        bool keepDevicesOutOfSettings = false;
    };

    explicit TavrinApplication(Options options, QObject* parent = nullptr);
    ~TavrinApplication() override;

    /// Claims the single instance (or hands `files` to the running one and answers
    /// false), builds the state and the windows and runs the launch sequence.
    /// `arguments` are the command line without the program name.
    bool start(const QStringList& arguments);

    AppState* state() const { return state_.get(); }
    ShellWindows* windows() const { return windows_.get(); }
    AppDelegate* delegate() const { return delegate_.get(); }
    SingleInstance* instance() const { return instance_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    MenuBarLabel* trayLabel() const { return trayLabel_.get(); }
    /// The panel under the tray icon (also opened from the main window's menu).
    menubar::MenuBarPanelWindow* trayPanel() const { return trayPanel_.get(); }
    /// The first-run window's owner (its window exists while onboarding shows).
    OnboardingWindow* onboarding() const { return onboarding_.get(); }

    /// The termination order, then the event loop ends: once the engine has handed the
    /// sound back (a few of the graph's cycles, bounded), the loop running meanwhile.
    void quit();

    /// The preset files among the arguments (absolute paths of files that exist).
    static QStringList openedFiles(const QStringList& arguments);

private:
    AppDelegate::Steps launchSteps();
    /// The X11 hot keys and volume keys, before the state builds its keyboard services.
    static void installKeyboardServices();
    void makeTray();
    void refreshTray();

    Options options_;
    std::unique_ptr<SingleInstance> instance_;
    std::unique_ptr<TerminationSignals> signals_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<ShellWindows> windows_;
    std::unique_ptr<OnboardingWindow> onboarding_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<IntentRunner> intentRunner_;
    std::unique_ptr<IntentService> intentService_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<MenuBarLabel> trayLabel_;
    std::unique_ptr<menubar::MenuBarPanelWindow> trayPanel_;
    QAction* enableAction_ = nullptr;
};

} // namespace app
} // namespace tavrin
