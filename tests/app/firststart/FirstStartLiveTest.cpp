// The program's first start on a fresh home, on a private X server with the simulated
// machine in real time: the onboarding window opens by itself, the user goes through it
// with real clicks, the engine ends up running, and from then on the actions of the
// command line work (before, they ask to finish setting up first).
#include "../ShellUiTesting.h"
#include "app/AppDelegate.h"
#include "app/TavrinApplication.h"
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "desktop/ActionCommand.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/OnboardingWindow.h"

#include <QDBusConnection>
#include <QTextStream>

namespace tavrin::app {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::waitUntil;

constexpr Seconds kTimeout{30};

/// `Tavrin --action <words>` from another connection on the session bus: its exit code.
int action(const QStringList& words, QString* printed = nullptr) {
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("cli"));
    const int code = runActionCommand(words, outStream, errStream, client);
    outStream.flush();
    errStream.flush();
    if (printed)
        *printed = out + err;
    return code;
}

/// Clicks the button the onboarding screen names, once the screen shows it.
void press(OnboardingWindow& onboarding, const char* name) {
    QQuickItem* button = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            button = onboarding.window() ? test::findItem(onboarding.window(), name) : nullptr;
            return button && button->isVisible() && button->isEnabled();
        },
        kTimeout))
        << name << " on " << onboarding.model()->step().text();
    test::click(button);
}

TEST(FirstStartLiveTest, aFreshHomeWalksThroughOnboardingToARunningEngineAndWorkingActions) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    auto machine = platform::audio::MachineDescription::builtInDefault();
    test::ScopedAudioServer server{
        std::make_shared<platform::audio::SimulatedAudioServer>(machine)};
    namespace permissions = platform::permissions;
    permissions::resetSimulated();
    // The system's recording prompt answers yes, should anything ask.
    permissions::setRequestAnswer(permissions::PermissionKind::systemAudioRecording,
                                  permissions::PermissionState::authorized);
    server->startLive();
    const auto speakers = server->deviceID(test::kSpeakers);

    TavrinApplication::Options options;
    options.quitEventLoop = false;
    TavrinApplication application(options);
    ASSERT_TRUE(application.start({}));
    AppState& state = *application.state();
    ASSERT_FALSE(state.hasCompletedOnboarding()) << "the home is not fresh";

    OnboardingWindow& onboarding = *application.onboarding();
    ASSERT_TRUE(waitUntil([&] { return onboarding.isOpen(); }, kTimeout))
        << "a first start opens onboarding";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(onboarding.window()));
    // The main window does not open beside it, not even when asked for.
    EXPECT_EQ(application.windows()->mainWindow(), nullptr);
    state.shell().openMainWindow(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(application.windows()->mainWindow(), nullptr);
    EXPECT_TRUE(onboarding.isOpen());

    // Until setup is done, a state-changing action is refused with its own exit code.
    QString printed;
    EXPECT_EQ(action({"power", "on"}, &printed), action_command::needsSetup)
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("Finish setting up Tavrin first")) << printed.toStdString();
    EXPECT_FALSE(state.isEnabled());
    // So does the power switch anywhere in the program.
    EXPECT_EQ(state.switchProcessing(true).message(), printed.trimmed());
    EXPECT_FALSE(state.isEnabled());
    EXPECT_FALSE(state.engine().isRunning());

    press(onboarding, "getStarted");
    ASSERT_TRUE(
        waitUntil([&] { return onboarding.viewModel()->step() == "systemAudioPriming"; }, kTimeout))
        << onboarding.model()->step().text();
    EXPECT_EQ(permissions::state(permissions::PermissionKind::systemAudioRecording),
              permissions::PermissionState::notDetermined);
    press(onboarding, "allowSystemAudio");
    ASSERT_TRUE(waitUntil([&] { return onboarding.viewModel()->step() == "success"; }, kTimeout))
        << onboarding.model()->step().text() << " " << state.engine().status().message();
    // The screen's button asked for the permission it names, and the engine captures
    // through it (not the plug-in's loopback, which needs none).
    EXPECT_EQ(permissions::state(permissions::PermissionKind::systemAudioRecording),
              permissions::PermissionState::authorized);
    EXPECT_EQ(permissions::state(permissions::PermissionKind::microphone),
              permissions::PermissionState::notDetermined);
    EXPECT_EQ(state.engine().activeCaptureLeg(), AudioEngine::CaptureLeg::processTap);
    EXPECT_TRUE(state.hasCompletedOnboarding());
    EXPECT_TRUE(state.engine().isRunning()) << state.engine().status().message();
    // Sound still reaches the speakers through the running engine.
    ASSERT_TRUE(waitUntil([&] { return server->monitoredPeak(speakers) > 0.01f; }, kTimeout));

    press(onboarding, "done");
    ASSERT_TRUE(waitUntil([&] { return !onboarding.isOpen(); }, kTimeout));

    // The example of the user guide (docs/using.md), and its way back.
    EXPECT_EQ(action({"power", "off"}, &printed), action_command::ok) << printed.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !state.engine().isRunning(); }, kTimeout));
    EXPECT_FALSE(state.isEnabled());
    EXPECT_EQ(action({"power", "on"}, &printed), action_command::ok) << printed.toStdString();
    ASSERT_TRUE(waitUntil([&] { return state.engine().isRunning(); }, kTimeout))
        << state.engine().status().message();
    EXPECT_TRUE(state.isEnabled());

    // The stepping actions say where they landed.
    EXPECT_EQ(action({"next-output"}, &printed), action_command::ok) << printed.toStdString();
    EXPECT_TRUE(printed.startsWith("Playing through ")) << printed.toStdString();
    state.presets().saveEQAsPreset(QStringLiteral("Evening"));
    EXPECT_EQ(action({"preset-step"}, &printed), action_command::ok) << printed.toStdString();
    EXPECT_TRUE(printed.startsWith("Applied ")) << printed.toStdString();

    // The routing page's road to the driver opens the shell's own installation window.
    ASSERT_TRUE(state.shell().presentDriverInstall(RoutingInstallReason::routing, {}));
    DriverInstallWindow& installWindow = application.windows()->driverInstallWindow();
    ASSERT_TRUE(installWindow.isOpen());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(installWindow.window()));
    EXPECT_EQ(installWindow.window()->title(), QStringLiteral("Install the Audio Driver"));
    test::click(test::findItem(installWindow.window(), "cancelButton"));
    ASSERT_TRUE(waitUntil([&] { return !installWindow.isOpen(); }, kTimeout));

    // File ▸ Quit Tavrin ends the program.
    application.windows()->openMainWindow(std::nullopt);
    QQuickWindow* main = application.windows()->mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    test::triggerFromMenu(*main, "fileMenu", "Quit Tavrin");
    ASSERT_TRUE(waitUntil([&] { return application.delegate()->hasTerminated(); }, kTimeout));
    server->stopLive();
    permissions::resetSimulated();
}

} // namespace
} // namespace tavrin::app
