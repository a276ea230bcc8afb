#pragma once

#include "state/AppSection.h"
#include "state/PersistedState.h"
#include "support/ProblemReport.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class UpdateFramework;

/// Why the plug-in installation window is opened from a page: routing with no plug-in at
/// all, an update (a plug-in without the extra mix devices, or an application update
/// that ships a newer one), Audiophile mode asked for in the settings, or the settings'
/// Driver tab: a first install, a reinstall over a current plug-in, or a repair of one
/// that awaits approval, a reload or failed.
enum class RoutingInstallReason {
    routing,
    update,
    audiophileMode,
    settingsInstall,
    settingsReinstall,
    repair
};

/// What the state asks of the application shell: windows, alerts, the file manager and
/// the things only the shell's toolkit can do. The shell implements it and installs it
/// with AppState::setShellHost(). What only the program's windows can do has no default,
/// so a shell that leaves one unreceived does not build; the file manager, programs, the
/// driver check and the updater default to the platform's own.
///
/// Threading: [main thread] every call.
class ShellHost {
public:
    virtual ~ShellHost() = default;

    /// Brings the main window forward, at a section when one is given. False: there is
    /// no main window to bring forward.
    virtual bool openMainWindow(std::optional<AppSection> section) = 0;
    /// Applies the appearance to the toolkit.
    virtual void applyAppearance(AppAppearance appearance) = 0;
    /// Decides whether the main window keeps a taskbar entry (there is no Dock here).
    virtual void applyDockPolicy(bool showInDock) = 0;
    /// Shows a file in the file manager; whether that could be started.
    virtual bool revealFile(const QString& path);
    /// Starts a mail or file-manager program; whether it could be started.
    virtual bool launchProcess(const QString& program, const QStringList& arguments);
    /// Opens the plug-in installation window (or brings the open one to the front) and
    /// calls `onInstalled` once after a successful installation. False: no window can be
    /// shown, and the request is dropped.
    virtual bool presentDriverInstall(RoutingInstallReason reason,
                                      std::function<void()> onInstalled) = 0;
    /// Opens the record-to-file save panel over the main window; the panel starts the
    /// recording once a file is confirmed. False: no panel can be shown.
    virtual bool presentRecordToFile() = 0;
    /// Closes a hosted unit's editor window, if one is open.
    virtual void closeAUEditorWindow(const QUuid& unit) = 0;
    /// Whether the installed plug-in offers the extra mix devices that sends and the
    /// virtual output need: the audio server knows "TavrinMixDevice2_UID".
    virtual bool virtualOutputDriverReady() const;
    /// The update framework's updater; none on this platform (the built-in one serves).
    virtual std::unique_ptr<UpdateFramework> makeUpdateFramework();
    /// Shows the offer after an unclean exit as a modal alert and returns the answer;
    /// none when no offer can be shown.
    virtual std::optional<ProblemReport::UncleanExitAnswer>
    presentUncleanExitOffer(const ProblemReport::UncleanExitOffer& offer) = 0;
};

/// The shell when there is none (tests, the self-check, the state before the program's
/// windows exist): nothing is shown and nothing is asked.
class NoShellHost : public ShellHost {
public:
    bool openMainWindow(std::optional<AppSection> section) override;
    void applyAppearance(AppAppearance appearance) override;
    void applyDockPolicy(bool showInDock) override;
    bool presentDriverInstall(RoutingInstallReason reason,
                              std::function<void()> onInstalled) override;
    bool presentRecordToFile() override;
    void closeAUEditorWindow(const QUuid& unit) override;
    std::optional<ProblemReport::UncleanExitAnswer>
    presentUncleanExitOffer(const ProblemReport::UncleanExitOffer& offer) override;
};

} // namespace tavrin
