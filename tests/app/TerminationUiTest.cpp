#include "ShellUiTesting.h"
#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "app/TavrinApplication.h"
#include "audioengine/AudioEngine.h"
#include "onboarding/OnboardingModel.h"
#include "onboarding/OnboardingWindow.h"
#include "platform/paths/Paths.h"

#include <QSignalSpy>
#include <csignal>
#include <future>

namespace tavrin::app {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::waitUntil;

// The whole application object, as the program runs it, in this process. The shared
// stores live in the process's home, so this is the one test that starts it.
TEST(TavrinApplicationUiTest, aTerminationSignalWritesTheStateAndGivesTheDefaultOutputBack) {
    test::ScopedAudioServer server{std::make_shared<platform::audio::SimulatedAudioServer>(
        platform::audio::MachineDescription::builtInDefault())};
    namespace permissions = platform::permissions;
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);

    TavrinApplication::Options options;
    options.registerBusService = false;
    options.quitEventLoop = false;
    options.useTray = false;
    TavrinApplication application(options);
    ASSERT_TRUE(application.start({}));
    AppState& state = *application.state();
    // No tray in this desktop: the main window opens, once setup (first here) is left.
    if (!state.hasCompletedOnboarding()) {
        ASSERT_TRUE(waitUntil([&] { return application.onboarding()->isOpen(); }, Seconds(20)));
        EXPECT_EQ(application.windows()->mainWindow(), nullptr) << "beside the setup window";
        state.setHasCompletedOnboarding(true);
        application.onboarding()->model()->finish();
        ASSERT_TRUE(waitUntil([&] { return !application.onboarding()->isOpen(); }, Seconds(20)));
    }
    ASSERT_NE(application.windows()->mainWindow(), nullptr);
    EXPECT_TRUE(application.windows()->mainWindow()->isVisible());

    // A second start hands over its file and is told so.
    const QString preset =
        QDir(platform::paths::applicationSupportDirectory()).filePath("Mine.tavrinpreset");
    {
        QFile file(preset);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QSignalSpy handedOver(application.instance(), &SingleInstance::filesOpened);
    SingleInstance second(SingleInstance::defaultFolder());
    EXPECT_FALSE(second.claim());
    // The running instance answers from its event loop, which a busy machine may hold for
    // seconds while the window draws its first frames: the wait below bounds it, not the
    // handover's own default.
    auto forwarded = std::async(std::launch::async, [&] {
        return second.forward(
            TavrinApplication::openedFiles({"--verbose", preset, "/no/such/file"}), 20000);
    });
    ASSERT_TRUE(waitUntil(
        [&] { return forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        Seconds(20)));
    EXPECT_TRUE(forwarded.get());
    ASSERT_EQ(handedOver.count(), 1);
    EXPECT_EQ(handedOver.front().front().toStringList(), QStringList{preset});

    state.setEnabled(true);
    ASSERT_TRUE(state.engine().isRunning()) << state.engine().status().message();
    EQState eq = state.equalizer().eq();
    eq.isBypassed = true;
    state.equalizer().setEQ(eq); // a change the debounced save has not written yet

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return application.delegate()->hasTerminated(); }, Seconds(20)));
    EXPECT_FALSE(state.engine().isRunning());
    EXPECT_FALSE(state.hasPendingSave());

    Persistence reader(Persistence::defaultFilePath());
    const auto saved = reader.load();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->isEnabled) << "processing comes back on at the next start";
    EXPECT_TRUE(saved->eq.isBypassed);

    platform::audio::PropertyValue value;
    platform::audio::AudioServer::current().getProperty(
        platform::audio::kSystemObject,
        {platform::audio::kPropertyDefaultOutputDevice, platform::audio::kScopeGlobal,
         platform::audio::kElementMain},
        value);
    EXPECT_EQ(value.asU32().value_or(0), server->deviceID("BuiltInSpeakerDevice"));
    permissions::resetSimulated();
}

} // namespace
} // namespace tavrin::app
