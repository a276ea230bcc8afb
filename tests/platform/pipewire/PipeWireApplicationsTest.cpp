// Applications on PipeWire through the server: process objects of real player processes,
// taps and private aggregates that hear them, muting while tapped, and what a crash of
// Tavrin leaves behind.
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWireTaps.h"
#include "platform/audio/pipewire/TapDownmix.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tavrin::platform::audio::pipewire {
namespace {

using test::level;
using test::Player;
using test::waitFor;

constexpr double kRate = test::kSessionRate;

/// Interleaved stereo lanes an aggregate's proc hands over, one ring per stream.
struct Lanes {
    std::vector<std::unique_ptr<MonitorRing>> rings;
    std::atomic<std::uint32_t> buffersSeen{0};
    std::atomic<std::uint64_t> cycles{0};

    explicit Lanes(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            rings.push_back(std::make_unique<MonitorRing>(2, std::size_t(kRate) * 10));
    }
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<Lanes*>(data);
        self.buffersSeen.store(in->numberBuffers, std::memory_order_relaxed);
        for (std::uint32_t b = 0; b < in->numberBuffers && b < self.rings.size(); ++b)
            self.rings[b]->push(static_cast<const float*>(in->buffers[b].data),
                                in->buffers[b].dataByteSize / (2 * sizeof(float)));
        self.cycles.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

class PipeWireApplicationsTest : public test::PipeWireServerTest {
protected:
    AudioObjectID processOf(pid_t pid) {
        PropertyValue value = PropertyValue::i32(pid);
        EXPECT_EQ(server_->getProperty(kSystemObject,
                                       globalAddress(kPropertyTranslatePIDToProcessObject), value),
                  kStatusOK);
        return value.asU32().value_or(0);
    }
    std::vector<AudioObjectID> processList() {
        PropertyValue value;
        server_->getProperty(kSystemObject, globalAddress(kPropertyProcessObjectList), value);
        return value.asIDList().value_or(std::vector<AudioObjectID>{});
    }
    PropertyValue read(AudioObjectID object, std::uint32_t selector) {
        PropertyValue value;
        server_->getProperty(object, globalAddress(selector), value);
        return value;
    }
    /// A process object of the player that plays now.
    AudioObjectID playing(const Player& player) {
        AudioObjectID object = 0;
        EXPECT_TRUE(waitFor([&] {
            object = processOf(player.pid());
            return object != 0 && read(object, kPropertyProcessIsRunningOutput).asU32() == 1u;
        })) << "no playing process object for "
            << player.program();
        return object;
    }

    /// Half a second of `ring` once sound arrived (a dropout-broken stretch is heard again).
    static std::vector<float> listenTo(MonitorRing& ring) {
        return test::recordOnceHeard(ring, std::size_t(kRate) / 4, std::size_t(kRate) / 2);
    }
    /// Half a second of what the speakers play from a quarter second after now.
    std::vector<float> speakers() { return test::listen(server_->machineControl(), speakers_); }
    PipeWireMachineControl& machine() { return test::pipeWireMachine(*server_); }
    /// The speakers play `hz` on both channels throughout the next two seconds.
    void expectHeardForTwoSeconds(double hz, const char* otherwise) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            const auto heard = speakers();
            EXPECT_GT(level(heard, hz).left, 0.2) << otherwise;
            EXPECT_GT(level(heard, hz).right, 0.2) << otherwise;
            if (HasFailure())
                break;
        }
    }

    /// A tap of `processes` (or of all but them) in a private aggregate, read by `lanes`
    /// (its proc started unless `start` is false; out of the outputs' cycle, as a holder of
    /// a mute, when `inOutputCycle` is false).
    /// What it made is let go when it goes, after a failed assertion too, so that its proc
    /// never reads into lanes already gone: declare it after them.
    struct Capture {
        PipeWireAudioServer* server = nullptr;
        std::vector<AudioObjectID> taps;
        AudioObjectID aggregate = 0;
        IOProcID proc = 0;

        Capture() = default;
        Capture(Capture&& other) noexcept { *this = std::move(other); }
        Capture& operator=(Capture&& other) noexcept {
            if (this != &other) {
                (void)letGo();
                server = std::exchange(other.server, nullptr);
                taps = std::move(other.taps);
                aggregate = other.aggregate;
                proc = other.proc;
            }
            return *this;
        }
        ~Capture() { (void)letGo(); }
        /// Stops and destroys the proc, then destroys the aggregate and the taps; their
        /// statuses in that order (none once let go).
        std::vector<OSStatus> letGo() {
            std::vector<OSStatus> statuses;
            if (server == nullptr)
                return statuses;
            statuses.push_back(server->stopIOProc(aggregate, proc));
            statuses.push_back(server->destroyIOProc(aggregate, proc));
            statuses.push_back(server->destroyAggregateDevice(aggregate));
            for (const auto tap : taps)
                statuses.push_back(server->destroyProcessTap(tap));
            server = nullptr;
            return statuses;
        }
    };
    Capture capture(const std::vector<ProcessTapDescription>& taps, Lanes& lanes, bool start = true,
                    bool inOutputCycle = true) {
        Capture c;
        c.server = server_.get();
        AggregateDeviceDescription aggregate;
        aggregate.uid = "test.aggregate." + std::to_string(++aggregates_);
        aggregate.name = "Test Aggregate";
        aggregate.inOutputCycle = inOutputCycle;
        for (const auto& description : taps) {
            AudioObjectID tap = 0;
            EXPECT_EQ(server_->createProcessTap(description, tap), kStatusOK);
            c.taps.push_back(tap);
            aggregate.taps.push_back({read(tap, kPropertyTapUID).asString().value_or(""), true});
        }
        EXPECT_EQ(server_->createAggregateDevice(aggregate, c.aggregate), kStatusOK);
        EXPECT_EQ(server_->createIOProc(c.aggregate, &Lanes::proc, &lanes, c.proc), kStatusOK);
        if (start) {
            EXPECT_EQ(server_->startIOProc(c.aggregate, c.proc), kStatusOK);
        }
        return c;
    }
    /// An aggregate reading a global tap of every process but this one, muting them from the
    /// start.
    Capture muteEveryoneElse(Lanes& lanes) {
        auto everyone =
            ProcessTapDescription::stereoGlobalTapButExcludeProcesses({processOf(getpid())});
        everyone.muteBehavior = ProcessTapDescription::MuteBehavior::muted;
        return capture({everyone}, lanes);
    }
    /// Whether the process `pid` plays into the silent sink and not on the speakers.
    static bool inSilentSinkAlone(pid_t pid) {
        const auto links = test::linksOfProcess(pid);
        return links.find(test::kSpeakersNode) == std::string::npos &&
               links.find(kTapSilenceNodePrefix) != std::string::npos;
    }
    void release(Capture& c) {
        for (const auto status : c.letGo())
            EXPECT_EQ(status, kStatusOK);
    }

    int aggregates_ = 0;
};

TEST_F(PipeWireApplicationsTest, PlayersAreProcessesOfTheirProgramsAndLeaveWhenTheyEnd) {
    auto queue = std::make_shared<dispatch::SerialQueue>("test.processes");
    std::atomic<int> notices{0};
    auto block = std::make_shared<const PropertyListenerFunction>(
        [&](std::uint32_t, const PropertyAddress*) { ++notices; });
    ASSERT_EQ(server_->addPropertyListener(kSystemObject, globalAddress(kPropertyProcessObjectList),
                                           queue, block),
              kStatusOK);

    Player first(machine(), "tavrin-tone-first", 500);
    Player second(machine(), "tavrin-tone-second", 1250);
    const auto a = playing(first);
    const auto b = playing(second);
    ASSERT_NE(a, b);
    // Notices arrive on the listener's own queue, after the list already shows them.
    EXPECT_TRUE(waitFor([&] { return notices.load() > 0; })) << "no 'prs#' notice";
    const auto list = processList();
    EXPECT_NE(std::find(list.begin(), list.end(), a), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), b), list.end());
    EXPECT_EQ(read(a, kPropertyClass).asU32(), kClassProcess);
    EXPECT_EQ(read(a, kPropertyProcessPID).asI32(), first.pid());
    EXPECT_EQ(read(a, kPropertyProcessBundleID).asString(), first.program());
    EXPECT_EQ(read(a, kPropertyName).asString(), "tavrin-tone-first");
    EXPECT_EQ(read(b, kPropertyProcessBundleID).asString(), second.program());
    EXPECT_NE(first.program(), second.program()) << "two names, one application";
    EXPECT_EQ(machine().testClientProcessObject(first.client()), a);

    const auto running = server_->runningProcesses();
    const auto entry = std::find_if(running.begin(), running.end(),
                                    [&](const RunningProcess& p) { return p.pid == first.pid(); });
    ASSERT_NE(entry, running.end());
    EXPECT_EQ(entry->bundleID, first.program());
    EXPECT_TRUE(entry->isApplication);
    EXPECT_EQ(entry->parentPID, std::int32_t(getpid()));
    EXPECT_TRUE(std::none_of(running.begin(), running.end(), [](const RunningProcess& p) {
        return p.pid == std::int32_t(getpid());
    })) << "Tavrin lists itself among the applications";
    // Tavrin itself has a process object, so a global tap can leave it out.
    EXPECT_NE(processOf(getpid()), 0u);

    notices = 0;
    first.end();
    EXPECT_TRUE(waitFor([&] { return processOf(first.pid()) == 0; }));
    // The list is published with the notice that follows; wait for it, not a step ahead.
    EXPECT_TRUE(waitFor([&] {
        const auto list = processList();
        return std::find(list.begin(), list.end(), a) == list.end();
    })) << "an ended player stays listed";
    const auto after = processList();
    EXPECT_NE(std::find(after.begin(), after.end(), b), after.end());
    EXPECT_TRUE(waitFor([&] { return notices.load() > 0; }));
    EXPECT_EQ(read(a, kPropertyClass).asU32(), std::nullopt) << "a gone process still answers";
    server_->removePropertyListener(kSystemObject, globalAddress(kPropertyProcessObjectList), queue,
                                    block);
}

// Every start of Tavrin finds the grant the daemon gives an unrestricted client, whatever
// the previous start left: a new process begins with nothing decided, and capture must be
// allowed again without asking (the app mixer has no button to ask with once set up).
TEST_F(PipeWireApplicationsTest, EveryStartOfTavrinHoldsTheSystemAudioGrant) {
    const auto kinds = {permissions::PermissionKind::systemAudioRecording,
                        permissions::PermissionKind::microphone};
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        permissions::resetSimulated();
        std::string error;
        auto again = PipeWireAudioServer::connect(error);
        ASSERT_TRUE(again) << error;
        for (const auto kind : kinds)
            EXPECT_EQ(permissions::state(kind), permissions::PermissionState::authorized);
        AudioObjectID tap = 0;
        EXPECT_EQ(again->createProcessTap(
                      ProcessTapDescription::stereoGlobalTapButExcludeProcesses({}), tap),
                  kStatusOK);
        EXPECT_EQ(again->destroyProcessTap(tap), kStatusOK);
    }
}

TEST_F(PipeWireApplicationsTest, ATapHearsOnlyItsApplicationAndTheGlobalTapAllTheOthers) {
    Player first(machine(), "tavrin-tone-first", 500);
    Player second(machine(), "tavrin-tone-second", 1250);
    const auto a = playing(first);
    playing(second);

    Lanes lanes(2);
    auto one = ProcessTapDescription::stereoMixdownOfProcesses({a});
    auto rest = ProcessTapDescription::stereoGlobalTapButExcludeProcesses({a, processOf(getpid())});
    auto c = capture({one, rest}, lanes);
    PropertyValue layout;
    ASSERT_EQ(
        server_->getProperty(c.aggregate, {kPropertyStreamConfiguration, kScopeInput, 0}, layout),
        kStatusOK);
    EXPECT_EQ(layout.asStreamConfiguration()->bufferChannels, (std::vector<std::uint32_t>{2, 2}));

    const auto firstLane = listenTo(*lanes.rings[0]);
    const auto restLane = listenTo(*lanes.rings[1]);
    EXPECT_EQ(lanes.buffersSeen.load(), 2u);
    for (const auto& [heard, present, absent] :
         {std::tuple{firstLane, 500.0, 1250.0}, std::tuple{restLane, 1250.0, 500.0}}) {
        const auto wanted = level(heard, present);
        const auto unwanted = level(heard, absent);
        EXPECT_NEAR(wanted.left, 0.25, 0.03) << present << " Hz";
        EXPECT_NEAR(wanted.right, 0.25, 0.03) << present << " Hz";
        EXPECT_LT(unwanted.left, 0.005) << absent << " Hz leaked into the lane";
        EXPECT_LT(unwanted.right, 0.005) << absent << " Hz leaked into the lane";
    }
    // Nothing was muted: the speakers still play both.
    const auto both = speakers();
    EXPECT_GT(level(both, 500).left, 0.2);
    EXPECT_GT(level(both, 1250).right, 0.2);
    release(c);
}

TEST_F(PipeWireApplicationsTest, AMutedTapSilencesItsApplicationOnlyWhileItIsRead) {
    Player first(machine(), "tavrin-tone-first", 500);
    Player second(machine(), "tavrin-tone-second", 1250);
    const auto a = playing(first);
    playing(second);

    Lanes lanes(1);
    auto one = ProcessTapDescription::stereoMixdownOfProcesses({a});
    one.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    auto c = capture({one}, lanes);
    // The tap hears it...
    const auto lane = listenTo(*lanes.rings[0]);
    EXPECT_NEAR(level(lane, 500).left, 0.25, 0.03);
    EXPECT_NEAR(level(lane, 500).right, 0.25, 0.03);
    // ...and the speakers do not, while they still play the other.
    std::vector<float> heard;
    ASSERT_TRUE(waitFor([&] {
        heard = speakers();
        return level(heard, 500).left < 0.005 && level(heard, 500).right < 0.005;
    })) << "the tapped application is still heard: "
        << level(heard, 500).left;
    EXPECT_NEAR(level(heard, 1250).left, 0.25, 0.03);
    EXPECT_NEAR(level(heard, 1250).right, 0.25, 0.03);

    release(c);
    ASSERT_TRUE(waitFor([&] {
        heard = speakers();
        return level(heard, 500).left > 0.2 && level(heard, 500).right > 0.2;
    })) << "the application stayed silent after its tap ended";

    // The session manager remembers where the application was moved; started again, it
    // is not led into a silence that is gone.
    first.end();
    Player again(machine(), "tavrin-tone-first", 500);
    playing(again);
    ASSERT_TRUE(waitFor([&] {
        heard = speakers();
        return level(heard, 500).left > 0.2 && level(heard, 500).right > 0.2;
    })) << "the application started again silent";
}

// A tap muted while read gives its application up only once it hears it: while the
// daemon refuses the tap's links (as it refuses a port that went, "unknown output port")
// the application stays heard where it plays; once they are made, the tap alone hears it.
TEST_F(PipeWireApplicationsTest, AMutedTapSilencesItsApplicationOnlyOnceItsLinksAreMade) {
    Player first(machine(), "tavrin-tone-first", 500);
    const auto a = playing(first);
    server_->setRefuseTapLinksForTest(true);
    Lanes lanes(1);
    auto one = ProcessTapDescription::stereoMixdownOfProcesses({a});
    one.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    auto c = capture({one}, lanes);
    // Refused, and asked for again meanwhile, for two seconds.
    expectHeardForTwoSeconds(500, "silenced for a tap that hears nothing");
    server_->setRefuseTapLinksForTest(false);
    std::vector<float> lane, heard;
    EXPECT_TRUE(waitFor([&] {
        lane = listenTo(*lanes.rings[0]);
        heard = speakers();
        return std::abs(level(lane, 500).left - 0.25) < 0.03 &&
               std::abs(level(lane, 500).right - 0.25) < 0.03 && level(heard, 500).left < 0.005 &&
               level(heard, 500).right < 0.005;
    })) << "once its links are made the tap hears it at "
        << level(lane, 500).left << " / " << level(lane, 500).right << ", the speakers at "
        << level(heard, 500).left << " / " << level(heard, 500).right;
    release(c);
}

// Where Tavrin plays into the sink an application plays on, a tap muted while read in
// Tavrin's cycle takes the application off that sink only once Tavrin's playback is linked
// there: taken off sooner, the application was heard from neither in between.
TEST_F(PipeWireApplicationsTest, AMutedTapSilencesItsApplicationOnlyOnceTavrinPlaysWhereItPlays) {
    Player first(machine(), "tavrin-tone-first", 500);
    const auto a = playing(first);
    server_->setRefuseCycleLinksForTest(true);
    IOProcID output = 0;
    const auto silence = [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                            const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                            void*) -> OSStatus {
        for (std::uint32_t b = 0; b < out->numberBuffers; ++b)
            std::memset(out->buffers[b].data, 0, out->buffers[b].dataByteSize);
        return 0;
    };
    ASSERT_EQ(server_->createIOProc(speakers_, silence, nullptr, output), kStatusOK);
    test::IOProcGuard outputGuard(*server_, speakers_, output);
    ASSERT_EQ(server_->startIOProc(speakers_, output), kStatusOK);
    Lanes lanes(1);
    auto one = ProcessTapDescription::stereoMixdownOfProcesses({a});
    one.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    auto c = capture({one}, lanes);
    const auto lane = listenTo(*lanes.rings[0]);
    EXPECT_NEAR(level(lane, 500).left, 0.25, 0.03) << "the tap hears nothing";
    expectHeardForTwoSeconds(500, "silenced before Tavrin plays on its sink");
    server_->setRefuseCycleLinksForTest(false);
    std::vector<float> heard;
    EXPECT_TRUE(waitFor([&] {
        heard = speakers();
        return level(heard, 500).left < 0.005 && level(heard, 500).right < 0.005;
    })) << "once Tavrin plays on its sink the application is still heard there at "
        << level(heard, 500).left << " / " << level(heard, 500).right;
    release(c);
}

// PipeWire can leave an aggregate made while the graph runs hearing nothing through the
// links it holds; the application must not stay silenced meanwhile, though a holder of the
// same mute (as the engine keeps beside its capture) hears it: it is heard where it plays
// again, and muted again once the aggregate hears it.
TEST_F(PipeWireApplicationsTest, AnAggregateThatHearsNothingGivesBackWhatItsTapMuted) {
    Player first(machine(), "tavrin-tone-first", 500);
    const auto a = playing(first);
    auto one = ProcessTapDescription::stereoMixdownOfProcesses({a});
    one.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    Lanes holderLanes(1), lanes(1);
    auto holder = capture({one}, holderLanes, true, false);
    auto c = capture({one}, lanes);
    std::vector<float> lane, heard;
    const auto onSpeakers = [&](bool wanted) {
        heard = speakers();
        const bool there = level(heard, 500).left > 0.2 && level(heard, 500).right > 0.2;
        const bool gone = level(heard, 500).left < 0.005 && level(heard, 500).right < 0.005;
        return wanted ? there : gone;
    };
    ASSERT_TRUE(waitFor([&] { return onSpeakers(false); })) << "the tap never muted it";

    server_->setTapAggregateDeafenedForTest(c.aggregate, true);
    EXPECT_TRUE(waitFor([&] { return onSpeakers(true); }))
        << "silenced while its tap hears nothing: " << level(heard, 500).left << " / "
        << level(heard, 500).right;

    server_->setTapAggregateDeafenedForTest(c.aggregate, false);
    EXPECT_TRUE(waitFor([&] {
        lane = listenTo(*lanes.rings[0]);
        return std::abs(level(lane, 500).left - 0.25) < 0.03 &&
               std::abs(level(lane, 500).right - 0.25) < 0.03 && onSpeakers(false);
    })) << "once heard again the tap hears it at "
        << level(lane, 500).left << ", the speakers at " << level(heard, 500).left;
    release(c);
    release(holder);
}

// PipeWire 0.3.65 left the engine's mute holder, made as the engine started, deaf for as
// long as it lived: links made again every second never brought it a buffer, so what its
// tap muted was given back (heard twice, the engine's capture and the speakers), and
// Tavrin's own monitor of the speakers read digital silence. Here the holder's node alone
// is deaf: once made again it must hear, and mute again, by itself.
TEST_F(PipeWireApplicationsTest, AMuteHolderWhoseNodeStaysDeafIsMadeAgainAndMutesAgain) {
    Player first(machine(), "tavrin-tone-first", 500);
    const auto a = playing(first);
    auto one = ProcessTapDescription::stereoMixdownOfProcesses({a});
    one.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    Lanes holderLanes(1), lanes(1);
    auto holder = capture({one}, holderLanes, true, false);
    auto c = capture({one}, lanes);
    std::vector<float> heard, held;
    const auto mutedAndHeld = [&] {
        held = listenTo(*holderLanes.rings[0]);
        heard = speakers();
        return std::abs(level(held, 500).left - 0.25) < 0.03 &&
               std::abs(level(held, 500).right - 0.25) < 0.03 && level(heard, 500).left < 0.005 &&
               level(heard, 500).right < 0.005;
    };
    ASSERT_TRUE(waitFor(mutedAndHeld)) << "the holder never muted it";

    server_->setTapAggregateDeafenedForTest(holder.aggregate, true, true);
    // Given back to the speakers while the holder is deaf, or already heard by its new
    // node (a busy machine may make it again before the speakers are listened to): never
    // left where no one hears it.
    EXPECT_TRUE(waitFor([&] {
        heard = speakers();
        return (level(heard, 500).left > 0.2 && level(heard, 500).right > 0.2) || mutedAndHeld();
    })) << "silenced while the holder hears nothing: "
        << level(heard, 500).left << " / " << level(heard, 500).right;
    EXPECT_TRUE(waitFor(mutedAndHeld))
        << "the holder's deaf node was never made again: it hears " << level(held, 500).left
        << " / " << level(held, 500).right << ", the speakers " << level(heard, 500).left << " / "
        << level(heard, 500).right;
    // The engine's capture beside it heard the application all along, once.
    const auto lane = listenTo(*lanes.rings[0]);
    EXPECT_NEAR(level(lane, 500).left, 0.25, 0.03);
    EXPECT_NEAR(level(lane, 500).right, 0.25, 0.03);
    release(c);
    release(holder);
}

// An engine's capture built as per-app volume was switched on, one lane per application,
// held links the daemon had confirmed from every application, yet only one application's
// link brought buffers: the aggregate heard, so its taps kept every application muted, and
// all but that one were heard by no one. Here the second lane's ports hear nothing: the
// second player must be heard where it plays, and muted again once its lane hears.
TEST_F(PipeWireApplicationsTest, ALaneWhoseLinksBringNothingGivesBackItsApplication) {
    Player first(machine(), "tavrin-tone-first", 500);
    Player second(machine(), "tavrin-tone-second", 1250);
    auto one = ProcessTapDescription::stereoMixdownOfProcesses({playing(first)});
    auto two = ProcessTapDescription::stereoMixdownOfProcesses({playing(second)});
    one.muteBehavior = two.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    Lanes lanes(2);
    auto c = capture({one, two}, lanes);
    std::vector<float> heard, lane;
    const auto onSpeakers = [&](double frequency, bool wanted) {
        heard = speakers();
        const auto at = level(heard, frequency);
        return wanted ? at.left > 0.2 && at.right > 0.2 : at.left < 0.005 && at.right < 0.005;
    };
    ASSERT_TRUE(waitFor([&] { return onSpeakers(500, false) && onSpeakers(1250, false); }))
        << "the taps never muted both";

    // The second tap's ports, after the first's.
    server_->setTapAggregatePortsDeafenedForTest(c.aggregate, ((std::uint64_t(1) << kTapInputs) - 1)
                                                                  << kTapInputs);
    EXPECT_TRUE(waitFor([&] { return onSpeakers(1250, true); }))
        << "silenced while its lane hears nothing: " << level(heard, 1250).left << " / "
        << level(heard, 1250).right;

    server_->setTapAggregatePortsDeafenedForTest(c.aggregate, 0);
    EXPECT_TRUE(waitFor([&] {
        lane = listenTo(*lanes.rings[1]);
        return std::abs(level(lane, 1250).left - 0.25) < 0.03 &&
               std::abs(level(lane, 1250).right - 0.25) < 0.03 && onSpeakers(1250, false);
    })) << "once its lane hears it again the lane hears it at "
        << level(lane, 1250).left << ", the speakers at " << level(heard, 1250).left;
    release(c);
}

// A capture rebuilt while another plays (per-app volume switched) relinks from the
// caller's thread; on a busy machine that thread is held up before it takes the loop's
// lock while the loop links what appeared meanwhile. Here a player starts right then and
// the running global tap, muted while read, links and mutes it; the held-up relink must
// not act on a view from before it: the player stays heard by the tap, once.
TEST_F(PipeWireApplicationsTest, ARelinkHeldUpWhileAPlayerStartsLeavesThePlayerHeardByItsTap) {
    Player first(machine(), "tavrin-tone-first", 500);
    const auto a = playing(first);
    Lanes lanes(1);
    auto all = ProcessTapDescription::stereoGlobalTapButExcludeProcesses({processOf(getpid())});
    all.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    auto c = capture({all}, lanes);
    EXPECT_NEAR(level(listenTo(*lanes.rings[0]), 500).left, 0.25, 0.03);

    std::optional<Player> second;
    bool heldUp = false;
    bool linkedMeanwhile = false;
    Lanes otherLanes(1);
    auto other = capture({ProcessTapDescription::stereoMixdownOfProcesses({a})}, otherLanes, false);
    server_->setBeforeTapRelinkForTest([&] {
        if (std::exchange(heldUp, true))
            return;
        second.emplace(machine(), "tavrin-tone-second", 1250);
        linkedMeanwhile = waitFor([&] {
            const auto heard = listenTo(*lanes.rings[0]);
            return level(heard, 1250).left > 0.2 && level(heard, 1250).right > 0.2;
        });
    });
    // Another capture starting while the first one reads relinks from this thread.
    EXPECT_EQ(server_->startIOProc(other.aggregate, other.proc), kStatusOK);
    server_->setBeforeTapRelinkForTest({});
    ASSERT_TRUE(heldUp);
    ASSERT_TRUE(linkedMeanwhile) << "the global tap never heard the player that started";

    // Heard by the tap, judged from its lane alone (listening elsewhere changes the graph,
    // which would make the links again whatever the relink left).
    std::vector<float> lane;
    EXPECT_TRUE(waitFor([&] {
        lane = listenTo(*lanes.rings[0]);
        return std::abs(level(lane, 1250).left - 0.25) < 0.03 &&
               std::abs(level(lane, 1250).right - 0.25) < 0.03;
    })) << "the tap hears the player at "
        << level(lane, 1250).left << " / " << level(lane, 1250).right;
    // Once: not on the speakers as well.
    const auto heard = speakers();
    EXPECT_LT(level(heard, 1250).left, 0.005);
    EXPECT_LT(level(heard, 1250).right, 0.005);
    release(other);
    release(c);
}

// The microphone is a driver of its own and the player follows the speakers: one
// aggregate hears both, each in its own stream.
TEST_F(PipeWireApplicationsTest, AnAggregateHearsADevicesInputAndATapTogether) {
    Player player(machine(), "tavrin-tone-first", 500);
    auto tapped = ProcessTapDescription::stereoMixdownOfProcesses({playing(player)});
    AudioObjectID tap = 0;
    ASSERT_EQ(server_->createProcessTap(tapped, tap), kStatusOK);

    TestClientDescription talker;
    talker.name = "Talker";
    talker.loops = true;
    talker.deviceUID = test::kMicrophoneNode;
    for (int f = 0; f < 48000; ++f) {
        const float s = 0.3f * float(std::sin(2 * M_PI * 300 * f / kRate));
        talker.frames.push_back(s);
        talker.frames.push_back(s);
    }
    auto& machine = server_->machineControl();
    const auto client = machine.playTestClient(talker);
    ASSERT_NE(client, 0u);

    AggregateDeviceDescription aggregate;
    aggregate.uid = "test.aggregate.microphone-and-tap";
    aggregate.name = "Test Aggregate";
    aggregate.subdevices.push_back({test::kMicrophoneNode, true});
    aggregate.taps.push_back({read(tap, kPropertyTapUID).asString().value_or(""), true});
    AudioObjectID device = 0;
    ASSERT_EQ(server_->createAggregateDevice(aggregate, device), kStatusOK);
    // The microphone's mono stream, then the tap's pair.
    struct Split {
        MonitorRing microphone{1, std::size_t(kRate) * 10};
        MonitorRing tap{2, std::size_t(kRate) * 10};
        static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                             const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                             void* data) {
            auto& self = *static_cast<Split*>(data);
            if (in->numberBuffers != 2)
                return 0;
            self.microphone.push(static_cast<const float*>(in->buffers[0].data),
                                 in->buffers[0].dataByteSize / sizeof(float));
            self.tap.push(static_cast<const float*>(in->buffers[1].data),
                          in->buffers[1].dataByteSize / (2 * sizeof(float)));
            return 0;
        }
    } split;
    IOProcID proc = 0;
    const test::IOProcGuard guard(*server_, device, proc);
    ASSERT_EQ(server_->createIOProc(device, &Split::proc, &split, proc), kStatusOK);
    ASSERT_EQ(server_->startIOProc(device, proc), kStatusOK);

    const auto voice = listenTo(split.microphone);
    EXPECT_NEAR(test::toneAmplitude(voice, 1, 0, 300, kRate), 0.3, 0.03)
        << "the microphone is not heard in the aggregate";
    EXPECT_LT(test::toneAmplitude(voice, 1, 0, 500, kRate), 0.005);
    const auto tone = listenTo(split.tap);
    EXPECT_NEAR(level(tone, 500).left, 0.25, 0.03) << "the tap is not heard in the aggregate";
    EXPECT_NEAR(level(tone, 500).right, 0.25, 0.03) << "the tap is not heard in the aggregate";
    EXPECT_LT(level(tone, 300).left, 0.005) << "the microphone leaked into the tap";

    EXPECT_EQ(server_->stopIOProc(device, proc), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(device, proc), kStatusOK);
    EXPECT_EQ(server_->destroyAggregateDevice(device), kStatusOK);
    EXPECT_EQ(server_->destroyProcessTap(tap), kStatusOK);
    machine.stopTestClient(client);
}

// PipeWire's PulseAudio server answers a program's new stream only once it sees it linked
// to a sink. Moved into the silent sink before, it is never answered: its program reads
// nothing and ends with "Stream error: Timeout". On a busy machine a tap's move could come
// before that server had seen the session manager's link; here the session manager is held
// while a tap that mutes from the start moves the stream, so it links it to the silent
// sink first. Such a stream is also linked to the default output until it plays.
TEST_F(PipeWireApplicationsTest, APulseAudioProgramMovedBeforeItsServerAnsweredItStillPlays) {
    Lanes lanes(1);
    auto c = muteEveryoneElse(lanes);
    const auto manager = test::sessionManagerPid();
    ASSERT_TRUE(manager) << "no session manager in the session";
    std::optional<test::DesktopPlayer> held;
    {
        ASSERT_EQ(::kill(*manager, SIGSTOP), 0);
        const test::ResumedAtTheEnd resumed{*manager};
        held.emplace(test::DesktopPlayer::Kind::pacat, 500);
        // Its stream shows, unlinked, and the tap's move, asked of the session manager,
        // waits for it with that stream.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    auto& pacat = *held;
    EXPECT_TRUE(waitFor([&] { return pacat.alive() && pacat.position().value_or(0) > 0; },
                        std::chrono::seconds(10)))
        << "the program never played: " << test::whyNotPlaying(pacat);
    // Muted again once it plays, and reading on.
    EXPECT_TRUE(waitFor([&] { return inSilentSinkAlone(pacat.pid()); }))
        << "the tap did not mute it once it played: " << test::linksOfProcess(pacat.pid());
    const auto read = pacat.position().value_or(0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_GT(pacat.position().value_or(0), read) << test::whyNotPlaying(pacat);
    release(c);
}

// Answered, a PulseAudio program's stream delivers a buffer every cycle, silence while it
// has nothing to play: one that plays silence stays muted, never linked to the speakers
// as an unanswered one is.
TEST_F(PipeWireApplicationsTest, APulseAudioProgramPlayingSilenceStaysMuted) {
    Lanes lanes(1);
    auto c = muteEveryoneElse(lanes);
    test::DesktopPlayer pacat(test::DesktopPlayer::Kind::pacat, 0);
    const auto muted = [&] {
        return inSilentSinkAlone(pacat.pid());
    };
    ASSERT_TRUE(waitFor([&] { return pacat.position().value_or(0) > 0; }))
        << "never answered: " << test::whyNotPlaying(pacat);
    ASSERT_TRUE(waitFor(muted)) << test::linksOfProcess(pacat.pid());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(muted()) << "given back: " << test::linksOfProcess(pacat.pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(pacat.position().value_or(0), 0) << test::whyNotPlaying(pacat);
    release(c);
}

// Started under a tap that mutes from the start, a PulseAudio program is moved into the
// silent sink as it shows, at times before its server has seen it on a sink, so it is not
// answered: it is linked to the default output too, a link that carries nothing until the
// server answers and goes with the probe's first buffer. Given back to its sink instead,
// its tone was heard on the speakers from the probe's verdict (250 ms on) until the tap
// moved it again. Judged from 200 ms: the tap moves a stream once it shows, and one the
// session manager linked to the speakers first may play there for a few milliseconds.
TEST_F(PipeWireApplicationsTest, APulseAudioProgramStartedUnderAMutingTapIsNeverHeard) {
    Lanes lanes(1);
    auto c = muteEveryoneElse(lanes);
    test::PipeWireTestSession session;
    ASSERT_NE(session.core, nullptr);
    test::RecordingStream speakers(session.loop, session.core, test::kSpeakersNode);
    test::DesktopPlayer pacat(test::DesktopPlayer::Kind::pacat, 500);
    const auto heard = speakers.record(0, std::size_t(kRate) * 2);
    const std::size_t tenth = std::size_t(kRate) / 10 * 2;
    double loudest = 0;
    std::size_t at = 0;
    for (std::size_t from = 2 * tenth; from + tenth <= heard.size(); from += tenth) {
        const auto stretch = level(
            {heard.begin() + std::ptrdiff_t(from), heard.begin() + std::ptrdiff_t(from + tenth)},
            500);
        if (std::max(stretch.left, stretch.right) > loudest) {
            loudest = std::max(stretch.left, stretch.right);
            at = from / 2;
        }
    }
    EXPECT_LT(loudest, 0.02) << "its tone on the speakers in the tenth from "
                             << 1000.0 * double(at) / kRate << " ms after its start";
    EXPECT_TRUE(waitFor([&] { return pacat.position().value_or(0) > 0; }))
        << "never played: " << test::whyNotPlaying(pacat);
    EXPECT_TRUE(waitFor([&] { return inSilentSinkAlone(pacat.pid()); }))
        << test::linksOfProcess(pacat.pid());
    release(c);
}

TEST_F(PipeWireApplicationsTest, AGlobalTapOutlivesAKilledPlayerAndHearsOneThatStartsLater) {
    Lanes lanes(1);
    auto c = capture(
        {ProcessTapDescription::stereoGlobalTapButExcludeProcesses({processOf(getpid())})}, lanes);
    {
        Player early(machine(), "tavrin-tone-first", 500);
        playing(early);
        EXPECT_NEAR(level(listenTo(*lanes.rings[0]), 500).left, 0.25, 0.03);
        early.end();
    }
    // Its application vanished mid-tap (the aggregate idles with nothing to hear); it
    // hears the next one without being made again.
    Player late(machine(), "tavrin-tone-second", 1250);
    playing(late);
    std::vector<float> heard;
    ASSERT_TRUE(waitFor([&] {
        heard = listenTo(*lanes.rings[0]);
        return level(heard, 500).left < 0.005;
    }));
    EXPECT_NEAR(level(heard, 1250).left, 0.25, 0.03);
    EXPECT_NEAR(level(heard, 1250).right, 0.25, 0.03);
    release(c);
}

TEST_F(PipeWireApplicationsTest, AGlobalTapKeepsHearingItsApplicationAcrossAGraphRateChange) {
    Lanes lanes(1);
    auto c = capture(
        {ProcessTapDescription::stereoGlobalTapButExcludeProcesses({processOf(getpid())})}, lanes);
    Player player(machine(), "tavrin-tone-first", 500);
    playing(player);
    EXPECT_NEAR(level(listenTo(*lanes.rings[0]), 500).left, 0.25, 0.03);

    // The graph moves to 44.1 kHz under the running capture (as when a desktop's
    // application asks for it), and back to 48 kHz. A rate left to the graph stays where
    // it is while something plays, so the way back is forced too.
    const auto force = [](const char* rate) {
        return test::runTool("pw-metadata", {"-n", "settings", "0", "clock.force-rate", rate});
    };
    ASSERT_TRUE(force("44100"));
    std::vector<float> heard;
    const auto carries = [&](double rate) {
        heard = listenTo(*lanes.rings[0]);
        return std::abs(test::toneAmplitude(heard, 2, 0, 500, rate) - 0.25) < 0.03 &&
               std::abs(test::toneAmplitude(heard, 2, 1, 500, rate) - 0.25) < 0.03;
    };
    const bool at44 = waitFor([&] { return carries(44100); });
    const auto at44Levels = std::make_pair(test::toneAmplitude(heard, 2, 0, 500, 44100),
                                           test::toneAmplitude(heard, 2, 1, 500, 44100));
    ASSERT_TRUE(force("48000"));
    const bool at48 = waitFor([&] { return carries(kRate); });
    force("0");
    EXPECT_TRUE(at44) << "the tap did not hear its application at 44.1 kHz: " << at44Levels.first
                      << " / " << at44Levels.second;
    EXPECT_TRUE(at48) << "the tap did not hear its application back at 48 kHz: "
                      << test::toneAmplitude(heard, 2, 0, 500, kRate) << " / "
                      << test::toneAmplitude(heard, 2, 1, 500, kRate);
    release(c);
}

TEST_F(PipeWireApplicationsTest, TapsAndAggregatesAreRefusedAsTheContractSays) {
    AudioObjectID tap = 0;
    ASSERT_EQ(server_->createProcessTap(
                  ProcessTapDescription::stereoGlobalTapButExcludeProcesses({}), tap),
              kStatusOK);
    const auto uid = read(tap, kPropertyTapUID).asString().value_or("");
    EXPECT_FALSE(uid.empty());
    EXPECT_EQ(read(tap, kPropertyClass).asU32(), kClassTap);
    // Its format: the graph's float samples at the graph's rate, mixed down to two channels.
    const auto format = read(tap, kPropertyTapFormat).asDictionary().value_or(Dictionary{});
    EXPECT_EQ(format.count("sampleRate") ? std::get<double>(format.at("sampleRate")) : 0.0,
              server_->graph().snapshot().clock.effectiveRate());
    EXPECT_EQ(format.count("channels") ? std::get<std::int64_t>(format.at("channels")) : 0, 2);
    EXPECT_EQ(format.count("formatFlags") ? std::get<std::int64_t>(format.at("formatFlags")) : 0,
              std::int64_t{kFormatFlagIsFloat | kFormatFlagIsPacked});

    struct Case {
        const char* what;
        AggregateDeviceDescription description;
        OSStatus status;
    };
    const auto described = [&](std::string aggregateUID, std::vector<std::string> subdevices,
                               std::vector<std::string> taps) {
        AggregateDeviceDescription d;
        d.uid = std::move(aggregateUID);
        d.name = "Refused";
        for (auto& s : subdevices)
            d.subdevices.push_back({std::move(s), true});
        for (auto& t : taps)
            d.taps.push_back({std::move(t), true});
        return d;
    };
    const Case cases[] = {
        {"no UID", described("", {}, {uid}), kStatusIllegalOperation},
        {"a device's UID", described(test::kSpeakersNode, {}, {uid}), kStatusIllegalOperation},
        {"an unknown sub-device", described("a", {"no-such-node"}, {}), kStatusBadDevice},
        {"a sub-device without input", described("b", {test::kSpeakersNode}, {}),
         kStatusIllegalOperation},
        {"an unknown tap", described("c", {}, {"NO-SUCH-TAP"}), kStatusBadObject},
    };
    for (const auto& c : cases) {
        AudioObjectID device = 123;
        EXPECT_EQ(server_->createAggregateDevice(c.description, device), c.status) << c.what;
        EXPECT_EQ(device, kUnknownObject) << c.what;
    }

    // The microphone and a tap, in that order.
    AudioObjectID device = 0;
    ASSERT_EQ(
        server_->createAggregateDevice(described("d", {test::kMicrophoneNode}, {uid}), device),
        kStatusOK);
    PropertyValue layout;
    ASSERT_EQ(server_->getProperty(device, {kPropertyStreamConfiguration, kScopeInput, 0}, layout),
              kStatusOK);
    EXPECT_EQ(layout.asStreamConfiguration()->bufferChannels, (std::vector<std::uint32_t>{1, 2}));
    PropertyValue found = PropertyValue::string("d");
    ASSERT_EQ(
        server_->getProperty(kSystemObject, globalAddress(kPropertyTranslateUIDToDevice), found),
        kStatusOK);
    EXPECT_EQ(found.asU32(), device) << "the aggregate is not found by its UID";
    AudioObjectID again = 0;
    EXPECT_EQ(server_->createAggregateDevice(described("d", {}, {uid}), again),
              kStatusIllegalOperation)
        << "a taken UID";
    EXPECT_EQ(server_->destroyAggregateDevice(device), kStatusOK);
    EXPECT_EQ(server_->destroyAggregateDevice(device), kStatusBadObject);
    EXPECT_EQ(server_->destroyProcessTap(tap), kStatusOK);
    EXPECT_EQ(server_->destroyProcessTap(tap), kStatusBadObject);

    // A client the daemon restricts answers the refusal path.
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::restricted);
    EXPECT_EQ(server_->createProcessTap({}, tap), kStatusIllegalOperation);
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
}

TEST_F(PipeWireApplicationsTest, ADaemonRestartUnderAMutedTapEndsItAndNewTapsWork) {
    Lanes lanes(1);
    Capture old;
    {
        Player first(machine(), "tavrin-tone-first", 500);
        auto muted = ProcessTapDescription::stereoMixdownOfProcesses({playing(first)});
        muted.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
        old = capture({muted}, lanes);
        EXPECT_NEAR(level(listenTo(*lanes.rings[0]), 500).left, 0.25, 0.03);

        const auto generation = server_->connection().generation();
        ASSERT_TRUE(test::restartSession());
        // Tavrin's connection tries the daemon again every second, then mirrors its graph.
        ASSERT_TRUE(waitFor(
            "Tavrin's server to connect to the restarted daemon",
            [&] {
                return server_->connection().isConnected() &&
                       server_->connection().generation() > generation;
            },
            std::chrono::seconds(60)));
        ASSERT_TRUE(waitFor(
            "Tavrin's server to see the speakers' node on the restarted daemon",
            [&] { return server_->deviceForNodeName(test::kSpeakersNode) != 0; },
            std::chrono::seconds(60)));
    }
    speakers_ = server_->deviceForNodeName(test::kSpeakersNode);
    // What was made on the old daemon went with it; nothing crashes on the way out.
    EXPECT_EQ(server_->stopIOProc(old.aggregate, old.proc), kStatusBadObject);
    EXPECT_EQ(server_->destroyAggregateDevice(old.aggregate), kStatusBadObject);
    EXPECT_EQ(server_->destroyProcessTap(old.taps[0]), kStatusBadObject);

    Player second(machine(), "tavrin-tone-second", 1250);
    Lanes again(1);
    auto c = capture({ProcessTapDescription::stereoMixdownOfProcesses({playing(second)})}, again);
    const auto heard = listenTo(*again.rings[0]);
    EXPECT_NEAR(level(heard, 1250).left, 0.25, 0.03);
    EXPECT_NEAR(level(heard, 1250).right, 0.25, 0.03);
    const auto played = speakers();
    EXPECT_NEAR(level(played, 1250).left, 0.25, 0.03) << "an unmuted tap muted its application";
    release(c);
}

// Run by the test below in a child process: taps the player named by the environment,
// muted, and reads it until killed.
TEST(DISABLED_MutedTapHolder, Holds) {
    std::string error;
    auto server = PipeWireAudioServer::connect(error);
    ASSERT_TRUE(server) << error;
    const auto pid = std::atoi(std::getenv("TAVRIN_TEST_TAPPED_PID"));
    AudioObjectID process = 0;
    ASSERT_TRUE(waitFor([&] {
        PropertyValue value = PropertyValue::i32(pid);
        server->getProperty(kSystemObject, globalAddress(kPropertyTranslatePIDToProcessObject),
                            value);
        process = value.asU32().value_or(0);
        return process != 0;
    }));
    auto description = ProcessTapDescription::stereoMixdownOfProcesses({process});
    description.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    AudioObjectID tap = 0;
    ASSERT_EQ(server->createProcessTap(description, tap), kStatusOK);
    PropertyValue uid;
    server->getProperty(tap, globalAddress(kPropertyTapUID), uid);
    AggregateDeviceDescription aggregate;
    aggregate.uid = "test.holder";
    aggregate.taps.push_back({uid.asString().value_or(""), true});
    AudioObjectID device = 0;
    ASSERT_EQ(server->createAggregateDevice(aggregate, device), kStatusOK);
    Lanes lanes(1);
    IOProcID proc = 0;
    ASSERT_EQ(server->createIOProc(device, &Lanes::proc, &lanes, proc), kStatusOK);
    ASSERT_EQ(server->startIOProc(device, proc), kStatusOK);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(PipeWireApplicationsTest, AnApplicationIsHeardAgainWithinTwoSecondsOfTavrinBeingKilled) {
    // The child is the only Tavrin on the session, as on a desktop: this side plays and
    // listens over a connection of its own.
    test::PipeWireTestSession session;
    ASSERT_NE(session.core, nullptr);
    PipeWireMachineControl players(session.loop, session.core, {}, {});
    Player first(players, "tavrin-tone-first", 500);
    playing(first);
    server_.reset();
    test::RecordingStream speakers(session.loop, session.core, test::kSpeakersNode);
    const auto tenth = [&] {
        return speakers.record(2400, 4800);
    };
    ASSERT_TRUE(waitFor([&] { return level(tenth(), 500).left > 0.15; }));

    setenv("TAVRIN_TEST_TAPPED_PID", std::to_string(first.pid()).c_str(), 1);
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    test::ChildProcess holder({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                               "--gtest_filter=DISABLED_MutedTapHolder.*"});
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(waitFor([&] {
        const auto heard = tenth();
        return level(heard, 500).left < 0.005 && level(heard, 500).right < 0.005;
    })) << "the child's tap never muted the application";

    holder.end(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] {
        const auto heard = tenth();
        return level(heard, 500).left > 0.15 && level(heard, 500).right > 0.15;
    })) << "the application stayed silent after Tavrin was killed";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2))
        << "the application came back too late";
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
