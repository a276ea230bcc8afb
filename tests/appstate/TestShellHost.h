/*
 * Lets a test script the shell's side of a conversation through one function per request. Each
 * override looks at its hook when it is called, so a test may set or replace one at any time
 * before that. With an empty hook, most requests are refused, ignored or answered with nothing,
 * while revealing a file and launching a process go on to ShellHost.
 */
#pragma once

#include "appstate/ShellHost.h"

#include <functional>

namespace tavrin::test {

/// A shell whose answers a test sets; each one left empty behaves as no shell would.
class TestShellHost : public NoShellHost {
public:
    // This hook returns nothing: setting it is what makes openMainWindow() answer true, and
    // leaving it empty is how a test gets a refusal.
    std::function<void(std::optional<AppSection>)> openMainWindowHook;
    std::function<void(AppAppearance)> appearanceHook;
    std::function<void(bool)> dockPolicyHook;
    std::function<bool(const QString&)> revealFileHook;
    std::function<bool(const QString&, const QStringList&)> processLauncher;
    std::function<void(RoutingInstallReason, std::function<void()>)> presentDriverInstallHook;
    std::function<void(const QUuid&)> closeAUEditorWindowHook;
    std::function<std::unique_ptr<UpdateFramework>()> makeUpdateFrameworkHook;
    std::function<ProblemReport::UncleanExitAnswer(const ProblemReport::UncleanExitOffer&)>
        uncleanExitHook;

    bool openMainWindow(std::optional<AppSection> section) override {
        if (!openMainWindowHook)
            return false;
        openMainWindowHook(section);
        return true;
    }
    void applyAppearance(AppAppearance appearance) override {
        if (appearanceHook)
            appearanceHook(appearance);
    }
    void applyDockPolicy(bool showInDock) override {
        if (dockPolicyHook)
            dockPolicyHook(showInDock);
    }
    bool revealFile(const QString& path) override {
        // The qualified call runs ShellHost's own version directly, without virtual dispatch.
        return revealFileHook ? revealFileHook(path) : ShellHost::revealFile(path);
    }
    bool launchProcess(const QString& program, const QStringList& arguments) override {
        return processLauncher ? processLauncher(program, arguments)
                               : ShellHost::launchProcess(program, arguments);
    }
    bool presentDriverInstall(RoutingInstallReason reason,
                              std::function<void()> onInstalled) override {
        if (!presentDriverInstallHook)
            return false;
        // The callback is handed over to the hook, which may call it at once or keep it for later.
        // The true that follows says the offer was presented, not that anything was installed.
        presentDriverInstallHook(reason, std::move(onInstalled));
        return true;
    }
    void closeAUEditorWindow(const QUuid& unit) override {
        if (closeAUEditorWindowHook)
            closeAUEditorWindowHook(unit);
    }
    std::unique_ptr<UpdateFramework> makeUpdateFramework() override {
        return makeUpdateFrameworkHook ? makeUpdateFrameworkHook() : nullptr;
    }
    std::optional<ProblemReport::UncleanExitAnswer>
    presentUncleanExitOffer(const ProblemReport::UncleanExitOffer& offer) override {
        // No value means that no answer was given, which the caller can tell from every real
        // UncleanExitAnswer.
        if (!uncleanExitHook)
            return std::nullopt;
        return uncleanExitHook(offer);
    }
};

} // namespace tavrin::test
