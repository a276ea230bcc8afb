// IO procs as PipeWire streams, on the private session's null sinks and source.
#include "platform/audio/pipewire/PipeWireStream.h"

#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireConnection.h"
#include "platform/audio/pipewire/PipeWireIOProcs.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace tavrin::platform::audio::pipewire {
namespace {

using test::PipeWireTestSession;
using test::toneAmplitude;
using test::waitFor;

/// A different tone on each channel, so a swapped or dropped channel shows.
struct ToneProc {
    // The left channel carries 500 Hz and the right 1250 Hz unless a test changes them before the
    // stream starts.
    double frequencies[2] = {500, 1250};
    double phase[2] = {0, 0};
    float amplitude = 0.25f;
    std::atomic<std::uint64_t> calls{0};
    // Cleared on the first bad call and never set again, so one wrong cycle is still visible when
    // the test checks at its end.
    std::atomic<bool> timesValid{true};
    std::atomic<std::uint64_t> lastHostTime{0};

    static OSStatus proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList* output,
                         const AudioTimeStamp* outputTime, void* data) {
        auto& self = *static_cast<ToneProc*>(data);
        // Three rules for each call: the current time is marked valid, the output time is not
        // before it, and it does not go back from the previous call. Equal times pass.
        if (!now->hostTimeValid() || outputTime->hostTime < now->hostTime ||
            now->hostTime < self.lastHostTime.load())
            self.timesValid = false;
        self.lastHostTime = now->hostTime;
        // Expects one interleaved stereo buffer. Any other layout is reported through timesValid,
        // and the call returns before it writes samples or counts itself.
        if (output->numberBuffers != 1 || output->buffers[0].numberChannels != 2) {
            self.timesValid = false;
            return 0;
        }
        auto* samples = static_cast<float*>(output->buffers[0].data);
        // A stereo float frame takes 8 bytes, so a buffer of 8192 bytes holds 1024 frames.
        const std::uint32_t frames = output->buffers[0].dataByteSize / (2 * sizeof(float));
        for (std::uint32_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c) {
                // Pre-zeroed: adding shows a buffer that was not.
                samples[f * 2 + c] += self.amplitude * float(std::sin(self.phase[c]));
                // The phase is kept between calls so the tone runs on across buffer edges without
                // a jump. At 48000 frames a second, 500 Hz advances by a 96th of a turn per frame.
                self.phase[c] += 2 * M_PI * self.frequencies[c] / test::kSessionRate;
            }
        self.calls.fetch_add(1);
        return 0;
    }
};

/// Keeps what a capture proc receives.
struct RecordProc {
    // The ring is sized for ten seconds at the session's rate. Its channel count must match that
    // of the stream feeding it, since proc() derives the frame count from it.
    explicit RecordProc(std::uint32_t channels = 2)
        : ring(channels, std::size_t(test::kSessionRate) * 10) {}
    MonitorRing ring;
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<RecordProc*>(data);
        // A cycle that brings no data is passed over and adds no silence to the ring.
        if (input->numberBuffers == 1 && input->buffers[0].data != nullptr)
            self.ring.push(static_cast<const float*>(input->buffers[0].data),
                           input->buffers[0].dataByteSize / (self.ring.channels() * sizeof(float)));
        return 0;
    }
};

class PipeWireStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = PipeWireTestSession::unavailableReason(); !reason.empty())
            GTEST_SKIP() << "SKIP: " << reason;
        session_ = std::make_unique<PipeWireTestSession>();
        // Fatal, because every stream made by the helper below dereferences session_.
        ASSERT_NE(session_->core, nullptr) << "no PipeWire answers on the private session";
    }

    // `data` is handed on as a bare pointer, so what it points to must outlive the stream. The
    // tests declare the proc's state before the stream, which is then destroyed first.
    std::unique_ptr<PipeWireStream> stream(StreamTarget::Kind kind, const char* node,
                                           AudioDeviceIOProc proc, void* data,
                                           std::uint32_t channels = 2) {
        StreamTarget target;
        target.kind = kind;
        target.nodeName = node;
        target.channels = channels;
        target.rate = std::uint32_t(test::kSessionRate);
        return std::make_unique<PipeWireStream>(session_->loop, session_->core, 7, target, proc,
                                                data);
    }

    /// Once sound arrives in the ring, `skip` frames later, the next `frames` frames.
    static std::vector<float> record(MonitorRing& ring, std::size_t skip, std::size_t frames) {
        return test::recordOnceHeard(ring, skip, frames);
    }

    // Lends its loop and core to the streams. Those are locals of the test body, so they are gone
    // before the fixture releases the session.
    std::unique_ptr<PipeWireTestSession> session_;
};

TEST_F(PipeWireStreamTest, PlaybackReachesTheSinksMonitorOnBothChannels) {
    ToneProc tone;
    RecordProc monitor;
    auto listen = stream(StreamTarget::Kind::captureMonitor, test::kSpeakersNode, &RecordProc::proc,
                         &monitor);
    auto play = stream(StreamTarget::Kind::playback, test::kSpeakersNode, &ToneProc::proc, &tone);
    // The monitor starts before the player, so it is already asked for when the first sound comes.
    ASSERT_TRUE(listen->start());
    ASSERT_TRUE(play->start());
    ASSERT_TRUE(waitFor([&] { return tone.calls.load() > 0; }));
    // A second of audio once the tone has had time to reach the monitor.
    const auto heard =
        record(monitor.ring, std::size_t(test::kSessionRate) / 2, std::size_t(test::kSessionRate));
    // Both tones are measured on both channels: swapped channels would put 0.25 where less than
    // 0.01 is wanted, and a dropped one would leave its own tone missing.
    const double left500 = toneAmplitude(heard, 2, 0, 500, test::kSessionRate);
    const double left1250 = toneAmplitude(heard, 2, 0, 1250, test::kSessionRate);
    const double right500 = toneAmplitude(heard, 2, 1, 500, test::kSessionRate);
    const double right1250 = toneAmplitude(heard, 2, 1, 1250, test::kSessionRate);
    EXPECT_NEAR(left500, 0.25, 0.03);
    EXPECT_NEAR(right1250, 0.25, 0.03);
    EXPECT_LT(left1250, 0.01);
    EXPECT_LT(right500, 0.01);
    EXPECT_TRUE(tone.timesValid.load()) << "host times invalid, going back, or a wrong layout";
    // The subtraction is unsigned: a host time ahead of now wraps to a huge number and fails as
    // surely as one more than a second old.
    const auto sinceLast = hostTimeNow() - tone.lastHostTime.load();
    EXPECT_LT(sinceLast, std::uint64_t(1'000'000'000)) << "host time not CLOCK_MONOTONIC";
}

TEST_F(PipeWireStreamTest, TwoProcsOnOneSinkAreSummed) {
    ToneProc a, b;
    // 3000 Hz on both channels stays apart from the 500 and 1250 Hz of the other proc, so each
    // player's share can be measured on its own.
    b.frequencies[0] = b.frequencies[1] = 3000;
    RecordProc monitor;
    auto listen =
        stream(StreamTarget::Kind::captureMonitor, test::kHeadsetNode, &RecordProc::proc, &monitor);
    auto playA = stream(StreamTarget::Kind::playback, test::kHeadsetNode, &ToneProc::proc, &a);
    auto playB = stream(StreamTarget::Kind::playback, test::kHeadsetNode, &ToneProc::proc, &b);
    ASSERT_TRUE(listen->start() && playA->start() && playB->start());
    // Both must have run before the recording starts, as sound from one alone would be enough to
    // trigger it.
    ASSERT_TRUE(waitFor([&] { return a.calls.load() > 0 && b.calls.load() > 0; }));
    const auto heard = record(monitor.ring, std::size_t(test::kSessionRate) / 2,
                              std::size_t(test::kSessionRate) / 2);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // A sum keeps each tone at its full 0.25. A mix that halved its inputs would show 0.125
        // and fail.
        EXPECT_NEAR(toneAmplitude(heard, 2, c, a.frequencies[c], test::kSessionRate), 0.25, 0.03);
        EXPECT_NEAR(toneAmplitude(heard, 2, c, 3000, test::kSessionRate), 0.25, 0.03);
    }
}

TEST_F(PipeWireStreamTest, CaptureFromASourceHearsWhatIsPlayedIntoIt) {
    // The session manager links no player to a source: pw-cat plays to the headset and
    // its left channel is linked into the (mono) null source by hand, as a loopback would.
    std::vector<float> tone;
    // Twenty seconds of sound, 960000 frames at 48000, leave time to link the ports and start the
    // capture while the feed still plays.
    for (std::size_t f = 0; f < std::size_t(test::kSessionRate) * 20; ++f) {
        tone.push_back(0.25f * float(std::sin(2 * M_PI * 500 * double(f) / test::kSessionRate)));
        tone.push_back(0.25f * float(std::sin(2 * M_PI * 1250 * double(f) / test::kSessionRate)));
    }
    const std::string wav = std::string(std::getenv("TAVRIN_HOME")) + "/feed.wav";
    test::writeStereoWav(wav, tone, std::uint32_t(test::kSessionRate));
    test::ChildProcess player({"pw-cat", "--playback", "--target", test::kHeadsetNode, "-P",
                               "{ node.name = tavrin-test-feed }", wav});
    ASSERT_TRUE(player.started());
    // The feed's ports exist only some time after its process starts, so the link is tried again
    // until pw-link exits with 0.
    ASSERT_TRUE(waitFor([] {
        return std::system("pw-link tavrin-test-feed:output_FL tavrin-test-microphone:input_MONO "
                           ">/dev/null 2>&1") == 0;
    }));

    // One channel here and in the stream below: with the default of two, mono data would be
    // counted as half as many frames.
    RecordProc input(1);
    auto capture =
        stream(StreamTarget::Kind::capture, test::kMicrophoneNode, &RecordProc::proc, &input, 1);
    ASSERT_TRUE(capture->start());
    const auto heard = record(input.ring, std::size_t(test::kSessionRate) / 2,
                              std::size_t(test::kSessionRate) / 2);
    // The feed runs on the headset's clock and the source on its own, so what crosses
    // between them may come in bursts: the tone must be there, its level need not be
    // exact.
    EXPECT_GT(toneAmplitude(heard, 1, 0, 500, test::kSessionRate), 0.08);
    EXPECT_LT(toneAmplitude(heard, 1, 0, 1250, test::kSessionRate), 0.01);
}

/// Counts calls that begin after stop() returned on another thread.
struct StopRaceProc {
    std::atomic<bool> stopped{false};
    std::atomic<int> lateCalls{0};
    std::atomic<std::uint64_t> calls{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<StopRaceProc*>(data);
        // The test raises the flag only after stop() has returned, so a call that finds it set
        // here ran too late.
        if (self.stopped.load())
            self.lateCalls.fetch_add(1);
        self.calls.fetch_add(1);
        return 0;
    }
};

TEST_F(PipeWireStreamTest, AStoppedProcNeverRunsAgain) {
    StopRaceProc race;
    // It also serves as a cycle counter for the waits after each stop.
    ToneProc clock; // keeps the sink's graph running between our starts
    auto keepAlive =
        stream(StreamTarget::Kind::playback, test::kSpeakersNode, &ToneProc::proc, &clock);
    ASSERT_TRUE(keepAlive->start());
    auto s = stream(StreamTarget::Kind::playback, test::kSpeakersNode, &StopRaceProc::proc, &race);
    for (int round = 0; round < 5; ++round) {
        // Lowered before the restart, otherwise the proper calls of this round would count as late
        // ones. The same stream is started and stopped in all five rounds.
        race.stopped = false;
        const auto before = race.calls.load();
        ASSERT_TRUE(s->start());
        // Wants at least three new calls: from 10 it waits for 13. The stop then meets a stream
        // that is really running.
        ASSERT_TRUE(waitFor([&] { return race.calls.load() > before + 2; }));
        s->stop();
        race.stopped = true;
        // Let the graph run several more cycles.
        const auto clockNow = clock.calls.load();
        // Without proof that the sink's graph went on for at least six cycles, the lack of late
        // calls would show nothing.
        ASSERT_TRUE(waitFor([&] { return clock.calls.load() > clockNow + 5; }));
    }
    EXPECT_EQ(race.lateCalls.load(), 0);
}

/// Stops or destroys itself through the registry from inside its own call.
struct SelfEndingProc {
    PipeWireIOProcs* procs = nullptr;
    IOProcID id = 0;
    bool destroy = false;
    std::atomic<std::uint64_t> calls{0};
    // Holds -1 until the call has an answer. The test waits for that to change, so it never reads
    // a status too early.
    std::atomic<OSStatus> status{-1};
    static OSStatus proc(AudioObjectID device, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<SelfEndingProc*>(data);
        // fetch_add returns the count before the addition, so this is the fourth call. Three
        // ordinary calls come first, and a fifth would show that the ending did not hold.
        if (self.calls.fetch_add(1) == 3)
            self.status = self.destroy ? self.procs->destroy(device, self.id)
                                       : self.procs->stop(device, self.id);
        return 0;
    }
};

TEST_F(PipeWireStreamTest, StopAndDestroyFromInsideTheProc) {
    ToneProc clock;
    auto keepAlive =
        stream(StreamTarget::Kind::playback, test::kSpeakersNode, &ToneProc::proc, &clock);
    ASSERT_TRUE(keepAlive->start());
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "stop");
        // Each pass gets a registry of its own, so the counts checked below start from none.
        PipeWireIOProcs procs(session_->loop, session_->core);
        SelfEndingProc self;
        self.procs = &procs;
        self.destroy = destroy;
        StreamTarget target;
        target.nodeName = test::kSpeakersNode;
        // create() writes the id straight into self.id before start() runs, so the proc finds it
        // in place when it ends itself.
        ASSERT_EQ(procs.create(7, target, &SelfEndingProc::proc, &self, self.id), kStatusOK);
        ASSERT_EQ(procs.start(7, self.id), kStatusOK);
        ASSERT_TRUE(waitFor([&] { return self.status.load() != -1; }));
        EXPECT_EQ(self.status.load(), kStatusOK);
        const auto clockNow = clock.calls.load();
        ASSERT_TRUE(waitFor([&] { return clock.calls.load() > clockNow + 5; }));
        // Exactly the call that ended the proc and the three before it, although the sink's graph
        // has gone on running since.
        EXPECT_EQ(self.calls.load(), 4u);
        // A stopped proc stays registered until it is destroyed, while destroying removes it at
        // once. The stop pass therefore still has one to destroy.
        EXPECT_EQ(procs.count(7), destroy ? 0u : 1u);
        if (!destroy) {
            EXPECT_EQ(procs.destroy(7, self.id), kStatusOK);
            EXPECT_EQ(procs.count(7), 0u);
        }
    }
}

TEST_F(PipeWireStreamTest, RegistryRefusesWhatItDoesNotKnow) {
    PipeWireIOProcs procs(session_->loop, session_->core);
    StreamTarget target;
    target.nodeName = test::kSpeakersNode;
    IOProcID id = 0;
    EXPECT_EQ(procs.create(7, target, nullptr, nullptr, id), kStatusIllegalOperation);
    // Null data is accepted. ToneProc::proc would dereference it, but no start in this test
    // succeeds, so it is never called.
    ASSERT_EQ(procs.create(7, target, &ToneProc::proc, nullptr, id), kStatusOK);
    EXPECT_NE(id, 0u);
    // The id is real but belongs to device 7. Starting it on another device reports a bad object,
    // while destroying it there is an illegal operation.
    EXPECT_EQ(procs.start(8, id), kStatusBadObject);
    EXPECT_EQ(procs.stop(7, id + 1), kStatusIllegalOperation);
    EXPECT_EQ(procs.destroy(8, id), kStatusIllegalOperation);
    // The refused calls above left the proc registered, so its own device can still destroy it. A
    // second destroy finds nothing and is refused.
    EXPECT_EQ(procs.destroy(7, id), kStatusOK);
    EXPECT_EQ(procs.count(7), 0u);
    EXPECT_EQ(procs.destroy(7, id), kStatusIllegalOperation);
}

TEST_F(PipeWireStreamTest, AProcAskedForAfterItsDaemonWentMakesNoStreamAndTheNextCoreServes) {
    const char* runner = std::getenv("TAVRIN_PIPEWIRE_SESSION_RUNNER");
    // Only the variable's presence matters here; the restart itself is asked for through
    // requestSessionRestart().
    if (runner == nullptr)
        GTEST_SKIP() << "SKIP: not run by run-on-private-pipewire, which restarts the daemon";
    // The fixture's session is tied to the daemon about to go. The test works on a connection of
    // its own from here.
    session_.reset();
    std::string error;
    const auto connection = PipeWireConnection::open("tavrin-stream-test", 3, error);
    ASSERT_TRUE(connection) << error;
    // As the server does: what was made on a core goes with it, through it.
    connection->setDropHandler([](pw_core* dying) { PipeWireStream::abandonAllOn(dying); });
    const auto sideOnCurrentCore = [&] {
        // Held while generation and core are read, so that the two belong to the same connection
        // and no reconnect falls between them.
        PipeWireConnection::Lock lock(*connection);
        const auto generation = connection->generation();
        // The generation is captured by value, which binds the side to this core for good: after a
        // reconnect its check answers no, even though the connection itself is up again.
        return std::make_unique<PipeWireIOProcs>(
            connection->threadLoop(), connection->core(),
            [&connection, generation] { return connection->holds(generation); });
    };
    StreamTarget target;
    target.nodeName = test::kSpeakersNode;
    target.rate = std::uint32_t(test::kSessionRate);

    const auto old = sideOnCurrentCore();
    ToneProc before;
    IOProcID running = 0;
    ASSERT_EQ(old->create(7, target, &ToneProc::proc, &before, running), kStatusOK);
    ASSERT_EQ(old->start(7, running), kStatusOK);
    // Makes sure the old proc really ran, so that its silence at the end of the test means
    // something.
    ASSERT_TRUE(waitFor([&] { return before.calls.load() > 0; }));

    // Noted before the restart, as the waits below tell the old core from a later one by comparing
    // with it.
    const auto generation = connection->generation();
    std::uint64_t session = 0;
    ASSERT_TRUE(test::requestSessionRestart(session));
    ASSERT_TRUE(waitFor(
        "the connection to lose the daemon that went",
        [&] {
            PipeWireConnection::Lock lock(*connection);
            return !connection->holds(generation);
        },
        test::sessionStartBound()));
    // A caller that still holds the side of the core that went (the stream side while
    // the daemon is gone, or made just before it went): no stream on that core.
    ToneProc after;
    IOProcID id = 0;
    // Refused while the daemon is gone, through the check the side was given, so the old core is
    // not used.
    EXPECT_EQ(old->create(7, target, &ToneProc::proc, &after, id), kStatusNotRunning);
    // A daemon on its way out may still take a connection: the new core is the one that
    // holds for a second.
    ASSERT_TRUE(test::waitForSessionAfter(session));
    // 0 means no steady core yet. If generation 2 came from the daemon on its way out and drops
    // within the second, the comparison fails and the next round takes up generation 3.
    std::uint64_t steady = 0;
    for (int attempt = 0; attempt < 10 && steady == 0; ++attempt) {
        ASSERT_TRUE(waitFor(
            "the connection to reach the restarted daemon",
            [&] { return connection->isConnected() && connection->generation() > generation; },
            std::chrono::seconds(60)));
        const auto candidate = connection->generation();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (connection->isConnected() && connection->generation() == candidate)
            steady = candidate;
    }
    ASSERT_NE(steady, 0u) << "no connection held after the restart";
    // Asked again with a daemon present: the old side must still refuse, because its own
    // generation is gone.
    EXPECT_EQ(old->create(7, target, &ToneProc::proc, &after, id), kStatusNotRunning);
    EXPECT_NE(old->start(7, running), kStatusOK) << "a proc of the core that went started";
    // Neither refused create() may have left a stream that calls this proc. The same object is
    // used on the new core next, so the check has to come before that.
    EXPECT_EQ(after.calls.load(), 0u);

    // The side of the new core serves.
    const auto next = sideOnCurrentCore();
    // Same target, proc and data as the refused calls, so the core is the only difference.
    ASSERT_EQ(next->create(7, target, &ToneProc::proc, &after, id), kStatusOK);
    ASSERT_EQ(next->start(7, id), kStatusOK);
    // It runs once the session manager, started again too, has linked it.
    EXPECT_TRUE(waitFor([&] { return after.calls.load() > 0; }))
        << "a proc on the new core never ran";
    // Read after the new proc has run, when the restarted graph is known to be driving streams. An
    // old proc still attached would add calls within the 100 ms.
    const auto calls = before.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(before.calls.load(), calls) << "a proc of the core that went ran again";
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
