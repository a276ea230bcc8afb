/*
 * Gives the shell interface its platform defaults, and gives the state a silent shell whose calls
 * show nothing. The silent shell answers false or none, so a caller takes the same path as when a
 * real shell cannot show its window.
 */
#include "appstate/ShellHost.h"

#include "appstate/ControllerHost.h"
#include "platform/workspace/FileRevealer.h"
#include "routing/RoutingDriverSlots.h"
#include "support/DiagnosticsService.h"
#include "support/UpdaterFrameworkBridge.h"

namespace tavrin {

bool NoShellHost::openMainWindow(std::optional<AppSection>) {
    return false;
}

void NoShellHost::applyAppearance(AppAppearance) {}

void NoShellHost::applyDockPolicy(bool) {}

bool ShellHost::revealFile(const QString& path) {
    return platform::workspace::revealInFileManager(path);
}

bool NoShellHost::presentRecordToFile() {
    return false;
}

bool ShellHost::launchProcess(const QString& program, const QStringList& arguments) {
    // Made at the first call and kept for the later ones.
    static const ProcessLauncher launcher = defaultProcessLauncher();
    return launcher(program, arguments);
}

// The callback is dropped without being called, as nothing gets installed.
bool NoShellHost::presentDriverInstall(RoutingInstallReason, std::function<void()>) {
    return false;
}

void NoShellHost::closeAUEditorWindow(const QUuid&) {}

bool ShellHost::virtualOutputDriverReady() const {
    // Index 1 is the table's second entry. The lookup runs at each call, so the answer is not
    // remembered here.
    return RoutingDriverSlots::translateUID(std::string(platform::audio::kPluginMixDeviceUIDs[1]))
        .has_value();
}

std::unique_ptr<UpdateFramework> ShellHost::makeUpdateFramework() {
    return nullptr;
}

std::optional<ProblemReport::UncleanExitAnswer>
NoShellHost::presentUncleanExitOffer(const ProblemReport::UncleanExitOffer&) {
    return std::nullopt;
}

} // namespace tavrin

namespace tavrin {

ShellHost& ControllerHost::shell() const {
    // One instance serves the whole process; it has no fields, so callers share nothing through
    // it.
    static NoShellHost none;
    return none;
}

const platform::log::Logger& ControllerHost::log() {
    static const platform::log::Logger logger = platform::log::makeLogger("state");
    return logger;
}

} // namespace tavrin
