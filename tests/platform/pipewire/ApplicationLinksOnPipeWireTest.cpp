// An aggregate's links to a desktop player (`pw-play`, a pw_stream of two buffers): the
// application is linked only while the aggregate's proc reads, and unlinked (the daemon done
// with it) by the time the proc has stopped, and it reads its file on at its rate through
// every start and stop.
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace audio = platform::audio;
using audio::kStatusOK;
using test::DesktopPlayer;
using test::waitFor;

/// What the aggregate's proc heard: its cycles and the loudest sample.
struct Heard {
    // Atomic because the audio thread writes them while the test's thread reads. Relaxed order is
    // enough, as no other data is published through them.
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<float> peak{0.0f};

    // Registered with a pointer to a Heard as its data, which has to stay alive for as long as the
    // proc can run.
    static audio::OSStatus proc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                const audio::AudioBufferList* input, const audio::AudioTimeStamp*,
                                audio::AudioBufferList*, const audio::AudioTimeStamp*, void* data) {
        auto& self = *static_cast<Heard*>(data);
        // Load, compare and store are separate steps, which works because the test writes to peak
        // only while the proc is stopped. The maximum is gathered in a local and stored once per
        // cycle.
        float peak = self.peak.load(std::memory_order_relaxed);
        for (std::uint32_t b = 0; b < input->numberBuffers; ++b) {
            const auto& buffer = input->buffers[b];
            const auto* samples = static_cast<const float*>(buffer.data);
            // The byte size divided by the size of a float counts the samples of all channels, so
            // the peak is taken over the channels together.
            for (std::size_t s = 0; s < buffer.dataByteSize / sizeof(float); ++s)
                peak = std::max(peak, std::abs(samples[s]));
        }
        self.peak.store(peak, std::memory_order_relaxed);
        self.cycles.fetch_add(1, std::memory_order_relaxed);
        return kStatusOK;
    }
};

class ApplicationLinksOnPipeWireTest : public test::PipeWireServerTest {
protected:
    // Rebuilds the name the aggregate's node has in the graph. Aggregate 57 in process 4100 gives
    // tavrin-aggregate-4100-57. If the server names its nodes differently, the checks for no link
    // would pass without meaning anything.
    std::string nodeName(audio::AudioObjectID aggregate) {
        return "tavrin-aggregate-" + std::to_string(::getpid()) + "-" + std::to_string(aggregate);
    }
    // Looks the links up anew on each call, by the player's process id.
    bool linkedInto(const DesktopPlayer& player, const std::string& node) {
        return test::nodesLinkedFrom(player.pid()).count(node) != 0;
    }
};

TEST_F(ApplicationLinksOnPipeWireTest,
       APlayerIsLinkedOnlyWhileTheAggregateReadsAndPlaysOnThroughIt) {
    std::vector<std::unique_ptr<DesktopPlayer>> players;
    players.push_back(std::make_unique<DesktopPlayer>(DesktopPlayer::Kind::pwPlay, 300));
    ASSERT_TRUE(players.front()->waitUntilPlaying()) << "pw-play did not start";
    // A baseline: the player has to advance by itself before a later stall can be blamed on the
    // aggregate.
    ASSERT_TRUE(test::everyoneAdvances(players, "before any tap"));
    const auto& player = *players.front();

    audio::AudioObjectID tap = 0;
    // A global tap with an empty exclusion list, so the player is included without being named.
    ASSERT_EQ(server_->createProcessTap(
                  audio::ProcessTapDescription::stereoGlobalTapButExcludeProcesses({}), tap),
              kStatusOK);
    audio::PropertyValue uid;
    // The aggregate refers to its taps by UID, not by object id, so the UID has to be fetched
    // first.
    server_->getProperty(tap, audio::globalAddress(audio::kPropertyTapUID), uid);
    audio::AggregateDeviceDescription description;
    description.uid = "test.aggregate.links";
    description.name = "Test Aggregate";
    description.taps.push_back({uid.asString().value_or(""), true});
    audio::AudioObjectID aggregate = 0;
    ASSERT_EQ(server_->createAggregateDevice(description, aggregate), kStatusOK);
    // Declared ahead of the guard, so it is destroyed after it and the proc's data is still there
    // when the guard cleans up.
    Heard heard;
    audio::IOProcID proc = 0;
    ASSERT_EQ(server_->createIOProc(aggregate, &Heard::proc, &heard, proc), kStatusOK);
    test::IOProcGuard guard(*server_, aggregate, proc);
    const auto node = nodeName(aggregate);

    // Made, not read: nothing links the player to it.
    platform::dispatch::waitUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_FALSE(linkedInto(player, node)) << "linked into an aggregate whose proc never started";
    EXPECT_TRUE(test::everyoneAdvances(players, "beside an aggregate not read"));

    // Repeated because a player may survive one start and stop and stall on a later one. The first
    // failure ends the loop, so later rounds do not bury it.
    for (int round = 1; round <= 5 && !HasFailure(); ++round) {
        const std::string where = "round " + std::to_string(round);
        // Reset while the proc is stopped, so a peak from the previous round cannot satisfy the
        // wait below.
        heard.peak.store(0.0f);
        ASSERT_EQ(server_->startIOProc(aggregate, proc), kStatusOK);
        // Both parts are needed: a link can exist before any sound flows through it, and the peak
        // shows that samples really reached the proc.
        EXPECT_TRUE(waitFor([&] { return linkedInto(player, node) && heard.peak.load() > 0.05f; }))
            << where << ": the aggregate never heard the player: " << heard.peak.load();
        EXPECT_TRUE(test::everyoneAdvances(players, where + ", read"));
        // The check after this does not wait, since the links have to be gone by the time the call
        // returns. Polling there would hide a late unlink.
        ASSERT_EQ(server_->stopIOProc(aggregate, proc), kStatusOK);
        // Once stop returns the daemon has let go of every link into it.
        EXPECT_FALSE(linkedInto(player, node)) << where << ": still linked once its proc stopped";
        EXPECT_TRUE(test::everyoneAdvances(players, where + ", no longer read"));
    }
    // Taken down in the reverse order of creation: the proc, then the aggregate that ran it, then
    // the tap the aggregate read.
    EXPECT_EQ(server_->destroyIOProc(aggregate, proc), kStatusOK);
    proc = 0;
    EXPECT_EQ(server_->destroyAggregateDevice(aggregate), kStatusOK);
    EXPECT_EQ(server_->destroyProcessTap(tap), kStatusOK);
    // The player has to keep reading its file even after the devices it was linked to are gone.
    EXPECT_TRUE(test::everyoneAdvances(players, "after the aggregate went"));
}

} // namespace
} // namespace tavrin
