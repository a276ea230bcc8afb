/*
 * Drives the application object through one whole session on a simulated audio machine that runs
 * in real time. The steps build on one another: setup is left first, then the tone's direct level
 * is measured with the engine off, then a click on the toolbar switch starts the engine and the
 * level is measured again. The ratio of the two levels shows that the sound really went through
 * the equalizer. SIGTERM ends the session, and the engine and the default output are checked
 * afterwards.
 */
#include "ShellUiTesting.h"
#include "app/AppDelegate.h"
#include "app/TavrinApplication.h"
#include "audioengine/AudioEngine.h"
#include "onboarding/OnboardingModel.h"
#include "onboarding/OnboardingWindow.h"

#include <QSystemTrayIcon>
#include <cmath>
#include <csignal>

namespace tavrin::app {
namespace {

using platform::audio::AudioObjectID;
using platform::dispatch::Seconds;
using platform::dispatch::waitUntil;

constexpr Seconds kTimeout{30};

AudioObjectID defaultOutput() {
    platform::audio::PropertyValue v;
    platform::audio::AudioServer::current().getProperty(
        platform::audio::kSystemObject,
        {platform::audio::kPropertyDefaultOutputDevice, platform::audio::kScopeGlobal,
         platform::audio::kElementMain},
        v);
    // An answer that holds no 32-bit number reads as 0.
    return v.asU32().value_or(0);
}

/// Peak of what reached the speakers over `frames` frames from now.
float speakersPeak(platform::audio::SimulatedAudioServer& server, AudioObjectID speakers,
                   std::uint64_t frames) {
    // Taking the frames gathered so far and dropping them keeps older sound out of the peak; the
    // frame counter is read after that as the start mark.
    server.takeMonitoredFrames(speakers);
    const auto start = server.monitoredFrameCount(speakers);
    // EXPECT, because gtest's ASSERT macros need a function that returns void. After a timeout the
    // peak covers whatever did arrive.
    EXPECT_TRUE(waitUntil([&] { return server.monitoredFrameCount(speakers) >= start + frames; },
                          kTimeout));
    float peak = 0;
    for (const float s : server.takeMonitoredFrames(speakers))
        peak = std::max(peak, std::abs(s));
    return peak;
}

// The program's application object on a real (private) X server with the simulated
// machine in real time: processing goes on through the toolbar, the speakers carry the
// processed tone, and SIGTERM ends it with the default output given back.
TEST(ShellLiveTest, theToolbarSwitchesProcessingOnAndATerminationSignalGivesEverythingBack) {
    auto machine = platform::audio::MachineDescription::builtInDefault();
    ASSERT_FALSE(machine.clients.empty());
    machine.clients.front().signal = platform::audio::ClientDescription::Signal::tone;
    // A preamp of +6 dB is a factor of about 2, so a 0.2 tone rises to about 0.4 and stays well
    // below full scale at 1.0.
    machine.clients.front().amplitude = 0.2f;
    test::ScopedAudioServer server{
        std::make_shared<platform::audio::SimulatedAudioServer>(machine)};
    namespace permissions = platform::permissions;
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    server->startLive();
    const AudioObjectID speakers = server->deviceID(test::kSpeakers);

    TavrinApplication::Options options;
    options.registerBusService = false;
    options.quitEventLoop = false;
    TavrinApplication application(options);
    ASSERT_TRUE(application.start({}));
    AppState& state = *application.state();
    // A fresh home: setup comes first, alone; the user finishes it elsewhere here.
    ASSERT_TRUE(waitUntil([&] { return application.onboarding()->isOpen(); }, kTimeout));
    EXPECT_EQ(application.windows()->mainWindow(), nullptr);
    // The flag has to be set before the power click below, since turning on waits for completed
    // setup.
    state.setHasCompletedOnboarding(true);
    application.onboarding()->model()->finish();
    ASSERT_TRUE(waitUntil([&] { return !application.onboarding()->isOpen(); }, kTimeout));
    QQuickWindow* window = application.windows()->mainWindow();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ASSERT_NE(window, nullptr) << "no tray: the main window opens once setup closes";
    } else {
        application.windows()->openMainWindow(std::nullopt);
        // The pointer read above may be null while a tray is in use, so it is read again after
        // opening.
        window = application.windows()->mainWindow();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->objectName(), "main");

    // +6 dB of preamp makes the processed sound tell itself apart.
    state.equalizer().setEQMode(EQMode::advanced);
    // Set while the engine is still off, so the direct level below does not contain the gain.
    state.equalizer().setAdvancedPreamp(6.0);
    ASSERT_TRUE(waitUntil([&] { return server->monitoredPeak(speakers) > 0.01f; }, kTimeout));
    const float direct = speakersPeak(*server, speakers, 9600);
    // The direct level is the divisor further down, so a silent measurement must stop the test
    // here.
    ASSERT_GT(direct, 0.01f);

    QQuickItem* power = test::findItem(window, "powerToggle");
    ASSERT_NE(power, nullptr);
    test::click(power);
    ASSERT_TRUE(waitUntil([&] { return state.engine().isRunning(); }, kTimeout))
        << state.engine().status().message();
    EXPECT_TRUE(state.isEnabled());
    EXPECT_NE(defaultOutput(), speakers) << "the plug-in's device carries the user's audio";
    // Wait past the hand-over, then compare.
    ASSERT_TRUE(
        waitUntil([&] { return speakersPeak(*server, speakers, 4800) > direct * 1.5f; }, kTimeout));
    const float processed = speakersPeak(*server, speakers, 9600);
    // Accepts 4.5 to 7.5 dB, a ratio of roughly 1.7 to 2.4.
    EXPECT_NEAR(20 * std::log10(processed / direct), 6.0, 1.5);

    ASSERT_EQ(::raise(SIGTERM), 0);
    // Termination may finish after raise() has returned, so the test waits for it before looking
    // at the engine.
    ASSERT_TRUE(waitUntil([&] { return application.delegate()->hasTerminated(); }, kTimeout));
    EXPECT_FALSE(state.engine().isRunning());
    EXPECT_EQ(defaultOutput(), speakers);
    server->stopLive();
    permissions::resetSimulated();
}

} // namespace
} // namespace tavrin::app
