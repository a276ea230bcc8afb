/*
 * Checks the first-run flow in four steps that write to one report, then closes it with a verdict,
 * a saved report and an exit status. The first step drives the model and view model through a fake
 * host. The second runs the flow verifier on an engine that was never started, and the third runs
 * the real verify path on an isolated app state. The last rebuilds an app state on the same files
 * to stand in for a relaunch. Asynchronous results arrive through a nested event loop with a time
 * limit, and two steps read the system's default output before and after to show that it stayed
 * put.
 */
#include "selfcheck/OnboardingSelfTest.h"

#include "onboarding/AudioFlowVerifier.h"
#include "onboarding/OnboardingModel.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestAppState.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <set>

namespace tavrin::selfcheck {

namespace {

using namespace platform::audio;
using Why = FailureKind::Kind;
using Kind = AudioFlowVerifier::Outcome::Kind;
constexpr int kRule = 52;

// Takes two lookups: the default output's object ID, then that device's UID. A failed lookup gives
// std::nullopt, which equals another std::nullopt when callers compare before and after.
std::optional<std::string> defaultOutputUID() {
    PropertyValue device;
    if (AudioServer::current().getProperty(
            kSystemObject, globalAddress(kPropertyDefaultOutputDevice), device) != 0)
        return std::nullopt;
    PropertyValue uid;
    // The asU32() test has to come first, because the second operand dereferences the same value.
    if (!device.asU32() || AudioServer::current().getProperty(
                               *device.asU32(), globalAddress(kPropertyDeviceUID), uid) != 0)
        return std::nullopt;
    return uid.asString();
}

/// Runs the event loop until `done` holds or `seconds` passed.
void waitUntilDone(const std::function<bool()>& done, double seconds) {
    // The outcome of the wait is not returned, so on a timeout callers find their condition still
    // unmet and must test it themselves. Both timers end with this call: the poll is a local, and
    // the single shot is tied to the loop.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    poll.start();
    // A condition that already holds skips the loop. Calling quit() before exec() would not stop a
    // loop that starts later.
    if (!done())
        loop.exec();
}

const char* kindName(Kind kind) {
    // Indexed by the enum's numeric value, so the names must stay in the order of Outcome::Kind,
    // and a new kind needs its entry at the same position.
    static constexpr const char* names[] = {
        "success",         "engineNotRouting", "captureUnavailable",
        "toneUnavailable", "silent",           "deviceMissing"};
    return names[int(kind)];
}

/// Which retry the recovery screen's button runs for a failure: the installation again
/// (true) or the audio check.
bool retriesInstall(const FailureKind& why) {
    // The fake host turns an installation into a flag, so nothing is installed here. The flag is
    // read right after retry() returns, which means the install callback must be reached
    // synchronously to count.
    OnboardingHost host;
    bool installed = false;
    host.refreshInstallerStatus = [] {
    };
    host.hasCompletedOnboarding = [] {
        return false;
    };
    host.recordMilestone = [](const QString&) {
    };
    host.installerStatus = [] {
        return DriverInstaller::Status{};
    };
    // The completion callback is dropped, so the model sees an installation that started and never
    // reports back.
    host.install = [&](std::function<void()>) {
        installed = true;
    };
    host.micAuthorizationStatus = [] {
        return platform::permissions::PermissionState::denied;
    };
    OnboardingModel model(host);
    model.usesDriverlessCapture = [] {
        return false;
    };
    // Puts the model straight into the recovery step, so the failure itself need not be provoked.
    model.setStep(OnboardingStep::recovery(why));
    OnboardingViewModel viewModel(model);
    viewModel.retry();
    return installed;
}

void stepRecoveryMap(SelfCheckReport& report) {
    report.stepHeader("1. RECOVERY MAP — tailored, actionable guidance per failure");
    const std::vector<FailureKind> installSide = {
        {Why::helperUnreachable, {}}, {Why::installFailed, "x"}, {Why::driverNotLoaded, {}}};
    const std::vector<FailureKind> audioSide = {{Why::noAudioCaptured, {}},
                                                {Why::microphonePermissionDenied, {}},
                                                {Why::engineError, "x"},
                                                {Why::captureError, "x"}};
    // The && chain stops calling retriesInstall after the first wrong answer; one miss is enough
    // to fail the check.
    bool install = true;
    for (const auto& why : installSide)
        install = install && retriesInstall(why);
    report.check(install, "install/driver failures → reinstall retry");
    bool audio = true;
    for (const auto& why : audioSide)
        audio = audio && !retriesInstall(why);
    report.check(audio, "audio/engine failures → reverify retry");
    std::set<QString> titles;
    QStringList shown;
    bool empty = false;
    // Three install failures and four audio failures give seven headlines. If two were the same,
    // the set would hold six against seven shown and the check would fail. Trimming first makes a
    // blank headline count as empty.
    for (const auto* list : {&installSide, &audioSide})
        for (const auto& why : *list) {
            const QString title = why.title().trimmed();
            empty = empty || title.isEmpty();
            titles.insert(title);
            shown << title;
        }
    report.log("   headlines: " + shown.join(QStringLiteral(" · ")).toStdString());
    report.check(!empty && qsizetype(titles.size()) == shown.size(),
                 "distinct, non-empty recovery headlines (no generic catch-all)");
}

void stepVerifyGuard(SelfCheckReport& report) {
    report.stepHeader("2. VERIFY GUARD — no success without verified audio; non-destructive");
    // Read before the engine exists, so a change made by constructing it would show up too.
    const auto before = defaultOutputUID();
    AudioEngine engine;
    AudioFlowVerifier verifier;
    std::optional<AudioFlowVerifier::Outcome> outcome;
    // The callback stores its verdict in the local above. If none arrives within the 5 seconds
    // below, the optional stays empty and both verdict checks fail.
    verifier.verify(AudioFlowVerifier::EngineView::of(engine), 0.6, [&](auto o) { outcome = o; });
    waitUntilDone([&] { return outcome.has_value(); }, 5);
    const auto after = defaultOutputUID();
    report.log(std::string("   device present = ") +
               (AudioEngine::findProductDeviceID() ? "true" : "false") +
               ", verdict = " + (outcome ? kindName(outcome->kind) : "none"));
    report.check(outcome && outcome->kind != Kind::success,
                 "a non-routing engine is NEVER reported as working audio");
    // Narrower than the check before it: a verdict of silent or captureUnavailable is no success
    // either, yet it fails here because it does not name the missing route or device.
    report.check(outcome && (outcome->kind == Kind::engineNotRouting ||
                             outcome->kind == Kind::deviceMissing),
                 "verdict is a specific failure (deviceMissing / engineNotRouting)");
    report.check(before == after,
                 "verify did not change the system default output (non-destructive)");
}

void stepFailurePath(SelfCheckReport& report) {
    report.stepHeader("3. FAILURE PATH — failed verify → recovery, hardware audio never stranded");
    // With the driver present, verification could not end in driverNotLoaded, so the step leaves
    // before it creates files and records neither a pass nor a failure.
    if (AudioEngine::findProductDeviceID()) {
        report.log("   SKIP — Tavrin driver present; the negative drive needs it absent.");
        return;
    }
    // The process ID keeps two runs at the same time out of each other's folder.
    const QString scratch = QDir::temp().filePath(
        QStringLiteral("tavrin-onboarding-selftest-%1").arg(QCoreApplication::applicationPid()));
    {
        auto isolated = makeSelfTestAppState(scratch + QStringLiteral("/state.json"),
                                             scratch + QStringLiteral("/presets"));
        AppState& state = isolated->state();
        // Declared before the model, whose host is built from it, so it is destroyed after the
        // model.
        AudioFlowVerifier verifier;
        OnboardingModel model(
            OnboardingHost::forApplication(state, state.driverInstaller(), verifier));
        // Keeps the wait for an absent device far below the 10 seconds allowed for the whole run
        // further down.
        model.deviceWaitTimeout = 0.3;
        model.usesDriverlessCapture = [] {
            return false;
        };
        const auto before = defaultOutputUID();
        model.verify();
        waitUntilDone([&] { return !model.isBusy(); }, 10);
        const auto after = defaultOutputUID();
        report.log("   final step = " + model.step().text() +
                   ", isEnabled = " + (state.isEnabled() ? "true" : "false"));
        // Only a machine whose microphone is not allowed may stop short of the driver check.
        namespace permissions = platform::permissions;
        const bool microphoneAllowed =
            permissions::state(permissions::PermissionKind::microphone) ==
            permissions::PermissionState::authorized;
        // Both conditions are needed. With the microphone authorized, a model that stops at
        // micPriming gives false here, and the landing check then fails because the step is not
        // driverNotLoaded.
        const bool microphoneRefused =
            !microphoneAllowed && (model.step().isRecovery(Why::microphonePermissionDenied) ||
                                   model.step().kind == OnboardingStep::Kind::micPriming);
        if (microphoneRefused)
            report.log("   (the machine's microphone permission is not granted)");
        report.check(model.step().isRecovery(Why::driverNotLoaded) || microphoneRefused,
                     "no driver ⇒ model lands in recovery, not success");
        report.check(!state.isEnabled(), "Tavrin left OFF — hardware audio never hijacked");
        report.check(!state.hasCompletedOnboarding(), "onboarding NOT marked complete on failure");
        report.check(before == after, "system default output unchanged through the failure");
    }
    // Comes after the inner block, when the app state and the model working on this folder are
    // already destroyed.
    QDir(scratch).removeRecursively();
}

void stepPersistence(SelfCheckReport& report) {
    report.stepHeader("4. PERSISTENCE — hasCompletedOnboarding survives relaunch + defaults false");
    const QString scratch = QDir::temp().filePath(
        QStringLiteral("tavrin-onboarding-persist-%1").arg(QCoreApplication::applicationPid()));
    // The order matters because both rounds share one state file. The second round must replace a
    // stored true, so reading false back proves a write and not just the default.
    for (bool value : {true, false}) {
        {
            auto first = makeSelfTestAppState(scratch + QStringLiteral("/state.json"),
                                              scratch + QStringLiteral("/presets"));
            first->state().setHasCompletedOnboarding(value);
            // Saves explicitly, and the block then destroys this state before the next one opens
            // the same files.
            first->state().flushOnTerminate();
        }
        auto second = makeSelfTestAppState(scratch + QStringLiteral("/state.json"),
                                           scratch + QStringLiteral("/presets"));
        report.check(second->state().hasCompletedOnboarding() == value,
                     std::string("hasCompletedOnboarding=") + (value ? "true" : "false") +
                         " round-trips");
    }
    QDir(scratch).removeRecursively();
    // The folder was just removed, so this state finds no file and shows the built-in default.
    auto fresh = makeSelfTestAppState(scratch + QStringLiteral("/state.json"),
                                      scratch + QStringLiteral("/presets"));
    report.check(!fresh->state().hasCompletedOnboarding(), "a new state starts not onboarded");
    // Releases the state before its folder is deleted for the last time.
    fresh.reset();
    QDir(scratch).removeRecursively();
}

} // namespace

int OnboardingSelfTest::run(const QStringList& arguments) {
    SelfCheckReport report(SelfCheckReport::Kind::standardError);
    report.title("Tavrin — Onboarding & First-Run self-test", kRule);
    stepRecoveryMap(report);
    stepVerifyGuard(report);
    stepFailurePath(report);
    stepPersistence(report);
    // The verdict has to be logged before finish() so that the written report contains it.
    report.result(kRule);
    report.finish(SelfCheckArguments::reportPath(arguments, QString::fromLatin1(kReportFileName),
                                                 SelfCheckSandbox::temporaryFolder()));
    return report.exitStatus();
}

} // namespace tavrin::selfcheck
