/*
 * Drives AppAudioCapture against a simulated audio server and a virtual clock, so notices, grace
 * periods and polling are stepped through without real audio or waiting. A test registers clients
 * on the server, then brings the capture up to date either directly with refreshProcesses() or by
 * delivering notices with settle() and advancing the clock. It then compares two views of the same
 * applications: the rows, which are published for display, and the lane plan, which names the
 * process objects behind each lane. Monitoring, engagement and live viewers each keep the capture
 * listening, and several tests check how they overlap.
 */
#include "capture/AppAudioCapture.h"

#include "capture/ProcessObjects.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/StartLeg.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace dispatch = tavrin::platform::dispatch;
namespace permissions = tavrin::platform::permissions;

namespace {

// The catch-all key. In the expected lists its row and lane come last, after the named
// applications, and its lane carries no process objects.
constexpr const char* kOther = LanePlan::systemOtherKey;

// Tells a pass from a publication: `passes` goes up whenever onMembershipChanged runs, also when
// nothing changed, while `appsChanges` goes up only with the appsChanged signal.
class AppAudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        permissions::resetSimulated();
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
        // Installed before the capture is made, so whatever the capture posts or delays on the
        // main queue runs on virtual time.
        dispatch::mainQueue().setScheduler(&scheduler);
        capture = std::make_unique<AppAudioCapture>();
        QObject::connect(capture.get(), &AppAudioCapture::appsChanged, [this] { ++appsChanges; });
        capture->onMembershipChanged = [this] {
            ++passes;
        };
        ring = ringBufferCreate(8192, 2);
    }
    void TearDown() override {
        // The capture goes first, while the ring and the scheduler it may still refer to exist.
        // The main queue then has to drop the scheduler, which is a member of the fixture and dies
        // with it.
        capture.reset();
        ringBufferDestroy(ring);
        dispatch::mainQueue().setScheduler(nullptr);
        permissions::resetSimulated();
    }

    // Registers a client and returns the object ID that lane plans list. It refreshes nothing: the
    // test still has to call refreshProcesses(), settle() or setMonitoring(true) to see it.
    AudioObjectID addApp(std::int32_t pid, const std::string& bundle, const std::string& name,
                         bool playing = true) {
        ClientDescription c;
        c.pid = pid;
        c.bundleID = bundle;
        c.name = name;
        c.iconName = name + ".png";
        c.playing = playing;
        c.signal = ClientDescription::Signal::silence;
        return server->addClient(c);
    }
    /// Delivers the server's notices and the main-queue work they post.
    void settle() {
        // Draining comes first because the listeners post their work while being drained; run the
        // other way round, that work would stay queued. The clock does not move here, so delayed
        // passes wait for advance().
        server->drainListeners();
        scheduler.runPending();
    }
    // Marks paused applications in the text, so one comparison checks order and activity together.
    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (const auto& row : capture->apps())
            names.push_back(row.name + (row.isActive ? "" : " (inactive)"));
        return names;
    }
    // Keys in lane order, which is also the index order of the source's gains and equalizers.
    std::vector<std::string> laneKeys() const {
        std::vector<std::string> keys;
        for (const auto& lane : capture->lanePlan())
            keys.push_back(lane.key);
        return keys;
    }

    test::ScopedAudioServer server;
    dispatch::VirtualTimeScheduler scheduler;
    std::unique_ptr<AppAudioCapture> capture;
    FrameRing* ring = nullptr;
    int appsChanges = 0;
    int passes = 0;
};

} // namespace

TEST_F(AppAudioCaptureTest, NothingPlayingGivesOnlyTheSystemOtherRowAndLane) {
    EXPECT_TRUE(capture->apps().empty()) << "nothing is published before the first refresh";
    capture->setMonitoring(true);
    // The row is there without settle() or any advance: switching monitoring on refreshes
    // synchronously.
    ASSERT_EQ(capture->apps().size(), 1u);
    const MixerApp expected{kOther, "System / Other", std::nullopt, "speaker.wave.2.fill", true,
                            true};
    EXPECT_EQ(capture->apps().front(), expected);
    EXPECT_EQ(capture->lanePlan(), (std::vector<LanePlan>{{kOther, {}}}));
    EXPECT_TRUE(capture->isListening());
}

TEST_F(AppAudioCaptureTest, RowsPutActiveApplicationsFirstWhileLanesFollowNamesOnly) {
    const auto alpha = addApp(test::simulatedPID(501), "org.example.alpha", "Alpha");
    addApp(test::simulatedPID(502), "org.example.beta", "beta");
    capture->setMonitoring(true);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Alpha", "beta", "System / Other"}));
    server->setClientPlaying(alpha, false);
    // The pause notice is still undelivered; a direct refresh reads the server's present state and
    // does not depend on it.
    capture->refreshProcesses();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"beta", "Alpha (inactive)", "System / Other"}));
    // The pause moved Alpha's row but not its lane. Gains and equalizers are addressed by lane
    // index, so a reorder here would shift them for a mere pause.
    EXPECT_EQ(laneKeys(),
              (std::vector<std::string>{"org.example.alpha", "org.example.beta", kOther}));
    EXPECT_EQ(capture->apps().front().icon, "beta.png");
    EXPECT_EQ(capture->apps().front().bundleID, "org.example.beta");
}

TEST_F(AppAudioCaptureTest, ASilentApplicationKeepsItsRowAndLaneForFourSecondsExactly) {
    const auto alpha = addApp(test::simulatedPID(501), "org.example.alpha", "Alpha");
    capture->setMonitoring(true);
    // The clock has stood still since monitoring began, so Alpha was last seen playing at 0 s and
    // the grace period counts from there.
    server->setClientPlaying(alpha, false);
    settle(); // the running-state notice schedules a rebuild pass
    // The passes scheduled by the notice run inside this advance, at 0.35 s and 1.05 s, and find
    // Alpha silent. They must not restart its four seconds.
    scheduler.advance(dispatch::Seconds(4.0));
    capture->refreshProcesses();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Alpha (inactive)", "System / Other"}))
        << "a refresh at exactly 4.0 s keeps it";
    EXPECT_EQ(laneKeys(), (std::vector<std::string>{"org.example.alpha", kOther}));
    // Now 4.01 s: the limit is inclusive at 4.0 s and the row and lane go together just past it.
    scheduler.advance(dispatch::Seconds(0.01));
    capture->refreshProcesses();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"System / Other"}));
    EXPECT_EQ(laneKeys(), (std::vector<std::string>{kOther}));
}

TEST_F(AppAudioCaptureTest, CountsEachApplicationOnceWhateverProcessPlaysForIt) {
    const auto first = addApp(test::simulatedPID(501), "org.example.player", "Player");
    const auto second = addApp(test::simulatedPID(502), "org.example.player", "Player");
    // A browser whose audio comes from a helper process of its own.
    addApp(test::simulatedPID(600), "org.example.browser", "Browser", false);
    ClientDescription helper;
    helper.pid = test::simulatedPID(601);
    helper.parentPID = test::simulatedPID(600);
    helper.bundleID = "org.example.browser.helper";
    helper.name = "Browser Helper";
    helper.isApplication = false;
    helper.activationPolicy = ClientDescription::ActivationPolicy::prohibited;
    helper.signal = ClientDescription::Signal::silence;
    const auto helperObject = server->addClient(helper);
    // Never listed: this process itself and processes without a real pid.
    addApp(std::int32_t(getpid()), "org.example.self", "Self");
    addApp(0, "org.example.zero", "Zero");
    addApp(-4, "org.example.negative", "Negative");
    capture->setMonitoring(true);
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Browser", "Player", "System / Other"}));
    const auto plan = capture->lanePlan();
    ASSERT_EQ(plan.size(), 3u);
    // The row takes the key and name of the browser, but the lane holds only the helper's object,
    // since the browser's own process is registered as not playing.
    EXPECT_EQ(plan[0], (LanePlan{"org.example.browser", {helperObject}}));
    EXPECT_EQ(plan[1], (LanePlan{"org.example.player", {first, second}}))
        << "every process of the program is under its one row";
}

TEST_F(AppAudioCaptureTest, ARowFollowsItsProgramsProcessesAsTheyComePauseAndGo) {
    const auto first = addApp(test::simulatedPID(501), "org.example.player", "Player");
    const auto second = addApp(test::simulatedPID(502), "org.example.player", "Player");
    capture->setMonitoring(true);
    // Player is the only named application, so its lane is at the front. The plan is read anew on
    // each call.
    const auto objects = [&] {
        return capture->lanePlan().front().processObjects;
    };
    ASSERT_EQ(objects(), (std::vector{first, second}));
    const auto later = addApp(test::simulatedPID(503), "org.example.player", "Player");
    capture->refreshProcesses();
    EXPECT_EQ(objects(), (std::vector{first, second, later})) << "a process that starts later";
    server->setClientPlaying(first, false);
    capture->refreshProcesses();
    EXPECT_EQ(objects(), (std::vector{first, second, later}))
        << "a paused process keeps its place while another plays";
    server->removeClient(second);
    capture->refreshProcesses();
    EXPECT_EQ(objects(), (std::vector{first, later})) << "a process that ended";
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Player", "System / Other"}));
}

TEST_F(AppAudioCaptureTest, UnchangedApplicationsPublishNothingEvenWhenTheirProcessChanged) {
    const auto first = addApp(test::simulatedPID(501), "org.example.player", "Player");
    capture->setMonitoring(true);
    // Taken after monitoring is on, so the first publication does not count.
    const int published = appsChanges;
    capture->refreshProcesses();
    server->removeClient(first);
    const auto again = addApp(test::simulatedPID(777), "org.example.player", "Player");
    capture->refreshProcesses();
    EXPECT_EQ(appsChanges, published);
    // A row carries no process object, so replacing pid 501 with 777 leaves it equal and
    // unpublished. The lane plan must change all the same, or the lane would still name the ended
    // process.
    EXPECT_EQ(capture->lanePlan().front().processObjects, std::vector{again});
}

TEST_F(AppAudioCaptureTest, ABurstOfNoticesGivesTwoPassesAfterTheLastOne) {
    capture->setMonitoring(true);
    settle();
    // Drops whatever was counted while monitoring started.
    passes = 0;
    // The notices are 0.1 s apart, less than the 0.35 s delay, so each one restarts the wait.
    // Counted from the first notice, a pass would already have run before the loop ends at 0.5 s.
    for (int i = 0; i < 5; ++i) {
        addApp(test::simulatedPID(900 + i), "org.example.quiet" + std::to_string(i), "Quiet",
               false); // 'prs#' changes
        settle();
        scheduler.advance(dispatch::Seconds(0.1));
    }
    // The last notice came 0.1 s ago: passes at 0.35 s and at 1.05 s after it.
    scheduler.advance(dispatch::Seconds(0.24));
    // Time since the last notice is 0.1 + 0.24 = 0.34 s here, then 0.36, 1.04 and 1.06 s, so each
    // pass is bracketed to within 10 ms on either side.
    EXPECT_EQ(passes, 0);
    scheduler.advance(dispatch::Seconds(0.02));
    EXPECT_EQ(passes, 1);
    scheduler.advance(dispatch::Seconds(0.68));
    EXPECT_EQ(passes, 1);
    scheduler.advance(dispatch::Seconds(0.02));
    EXPECT_EQ(passes, 2);
    scheduler.advance(dispatch::Seconds(5));
    EXPECT_EQ(passes, 2);
}

TEST_F(AppAudioCaptureTest, ListeningFollowsMonitoringOrEngagement) {
    addApp(test::simulatedPID(501), "org.example.player", "Player");
    capture->setMonitoring(true);
    EXPECT_EQ(capture->processListenerCount(), 1u);
    // The returned leg is not kept, yet the capture stays engaged: engagement lasts until
    // setEngaged(false), not as long as the leg.
    EXPECT_NE(capture->setEngaged(true, CapturePosture::systemTap), nullptr);
    EXPECT_EQ(capture->source().capturePosture, CapturePosture::systemTap);
    capture->setMonitoring(false);
    EXPECT_TRUE(capture->isListening()) << "still engaged";
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"System / Other"}))
        << "monitoring off empties the rows, also while engaged";
    capture->refreshProcesses();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Player", "System / Other"}))
        << "the engaged capture's next refresh fills them again";
    EXPECT_EQ(capture->setEngaged(false, CapturePosture::systemTap), nullptr);
    EXPECT_FALSE(capture->isListening());
    EXPECT_EQ(capture->processListenerCount(), 0u);
    capture->setMonitoring(true);
    // Disengaging returns no leg, even when the capture was not engaged.
    EXPECT_EQ(capture->setEngaged(false, CapturePosture::driverLoopback), nullptr);
    EXPECT_TRUE(capture->isListening()) << "monitoring keeps it";
    const int published = appsChanges;
    const int before = passes;
    capture->setMonitoring(true);
    EXPECT_EQ(appsChanges, published) << "the same value refreshes nothing";
    EXPECT_EQ(passes, before);
}

TEST_F(AppAudioCaptureTest, StoredLevelsAndEqualizersReachTheLanes) {
    addApp(test::simulatedPID(501), "org.example.a", "A");
    addApp(test::simulatedPID(502), "org.example.b", "B");
    addApp(test::simulatedPID(503), "org.example.c", "C");
    AppMixerState state;
    AppLevel muted;
    muted.volume = 0.8;
    muted.isMuted = true;
    muted.eq.gainsDB = {3.0, 0, 0, 0, 0, 0, 0, 0, 0, -2.0};
    muted.eq.preampDB = -1.5;
    AppLevel half;
    half.volume = 0.5;
    AppLevel other;
    other.volume = 0.3;
    state.levels[QString("org.example.a")] = muted;
    state.levels[QString("org.example.b")] = half;
    state.levels[QString(kOther)] = other;
    // The provider reads `state` by reference, so the edits further down are seen once
    // applyLevels() asks again. It is set before engaging because the lanes are built from the
    // stored levels.
    capture->setLevelsProvider([&state] { return state; });
    auto leg = capture->setEngaged(true, CapturePosture::driverSharedMemory);
    ASSERT_TRUE(leg);
    ASSERT_TRUE(tavrin::test::startLeg(*leg, ring));
    settle();
    EXPECT_EQ(capture->mode(), AppMixerCaptureMode::capturing);

    // Lanes a, b, c, other: built at their stored levels at once, no glide.
    const auto& source = capture->source();
    // Muting wins over a's stored 0.8, c has no entry and gets the default 1.0, and the catch-all
    // takes the 0.3 stored under its own key.
    const std::vector<float> gains{0.0f, 0.5f, 1.0f, 0.3f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(source.mixer().current(i), gains[std::size_t(i)]) << i;
        EXPECT_EQ(source.mixer().target(i), gains[std::size_t(i)]) << i;
    }
    EXPECT_EQ(source.laneEQ(0).gainsDB()[9], -2.0);
    EXPECT_EQ(source.laneEQ(0).preampDB(), -1.5);
    EXPECT_TRUE(source.laneEQ(1).isNeutral());

    // A later change arrives through applyLevels(): unmuted a, b back to the default.
    state.levels[QString("org.example.a")].isMuted = false;
    state.levels.erase(QString("org.example.b"));
    state.levels[QString("org.example.c")].eq.gainsDB = {0, 0, 0, 0, 6.0};
    capture->applyLevels();
    // Muting had kept the volume, so a returns to 0.8, while b, its entry erased, falls back to
    // 1.0. Targets are compared because a change to a running lane is not immediate.
    EXPECT_EQ(source.mixer().target(0), 0.8f);
    EXPECT_EQ(source.mixer().target(1), 1.0f);
    EXPECT_EQ(source.laneEQ(2).gainsDB()[4], 6.0);
    EXPECT_NE(source.laneEQ(2).band(4).active(), source.laneEQ(2).band(4).target())
        << "a later equalizer change glides";
    // Stopping the leg is enough to make the mode inactive once its notice is delivered; the
    // capture is not disengaged here.
    leg->stop();
    settle();
    EXPECT_EQ(capture->mode(), AppMixerCaptureMode::inactive);
}

TEST_F(AppAudioCaptureTest, APageShowingTheListFollowsTheApplicationsWithMixingOff) {
    addApp(test::simulatedPID(501), "org.example.player", "Player");
    ASSERT_FALSE(capture->isListening());

    capture->addLiveViewer();
    EXPECT_TRUE(capture->isListening());
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Player", "System / Other"}));
    addApp(test::simulatedPID(502), "org.example.radio", "Radio");
    settle();
    // Long enough for both passes after the notice, at 0.35 s and 1.05 s, and for the viewer's
    // poll at 1 s.
    scheduler.advance(dispatch::Seconds(1.1));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Player", "Radio", "System / Other"}))
        << "an application that starts while the page is shown appears";

    // The last reason to listen goes with this viewer, so the rows empty as they do when
    // monitoring is switched off.
    capture->removeLiveViewer();
    EXPECT_FALSE(capture->isListening());
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"System / Other"}));
}

TEST_F(AppAudioCaptureTest, LiveViewersPollOncePerSecondWhileAnyIsShown) {
    capture->setMonitoring(true);
    int viewerChanges = 0;
    QObject::connect(capture.get(), &AppAudioCapture::liveViewersChanged, [&] { ++viewerChanges; });
    // Removing a viewer when there is none leaves the count at 0 and signals nothing, so a surplus
    // call cannot cancel out a later viewer.
    capture->removeLiveViewer();
    EXPECT_EQ(capture->liveViewers(), 0);
    EXPECT_EQ(viewerChanges, 0);
    scheduler.advance(dispatch::Seconds(3));
    EXPECT_EQ(passes, 0) << "no viewer, no polling";
    capture->addLiveViewer();
    capture->addLiveViewer();
    scheduler.advance(dispatch::Seconds(0.99));
    EXPECT_EQ(passes, 0) << "no immediate pass";
    scheduler.advance(dispatch::Seconds(2.02));
    // At 3.01 s the polls of 1, 2 and 3 s have run: two viewers share one timer, or there would be
    // six passes.
    EXPECT_EQ(passes, 3);
    capture->removeLiveViewer();
    scheduler.advance(dispatch::Seconds(1));
    // One viewer is left, and the poll at 4 s comes on its old beat.
    EXPECT_EQ(passes, 4);
    capture->removeLiveViewer();
    scheduler.advance(dispatch::Seconds(3));
    EXPECT_EQ(passes, 4);
}

TEST_F(AppAudioCaptureTest, TheTestPlanStagesNumberedLanesAndLeavesTheRowsAlone) {
    auto& source = capture->installTestPlan({71, 72});
    // Keys are numbered by position in the given list and the catch-all lane is appended. The plan
    // is only staged, with no refresh, so no row is published.
    EXPECT_EQ(source.stagedPlan(),
              (std::vector<LanePlan>{{"test.0", {71}}, {"test.1", {72}}, {kOther, {}}}));
    EXPECT_TRUE(capture->apps().empty());
}
