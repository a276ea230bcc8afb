// Tavrin's cycle on PipeWire, through the server: the procs in Tavrin's node group are
// nodes that the server links itself, and in every cycle each capture among them (a proc
// on the virtual device, an aggregate's) runs before each playback.
#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireGraph.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ProfilerWatch.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>

namespace tavrin::platform::audio::pipewire {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace cycle {

class PipeWireCycleTest : public test::PipeWireServerTest {};

/// Plays 500 Hz left and 1250 Hz right into its output and keeps what its input hears:
/// the first-run verifier's loopback check on the virtual device.
struct Loopback {
    std::uint64_t phase = 0;
    MonitorRing heard{2, 48000 * 4};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                         const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<Loopback*>(data);
        if (in->numberBuffers == 1)
            self.heard.push(static_cast<const float*>(in->buffers[0].data),
                            in->buffers[0].dataByteSize / (2 * sizeof(float)));
        if (out->numberBuffers == 1) {
            auto* samples = static_cast<float*>(out->buffers[0].data);
            const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
            for (std::size_t f = 0; f < frames; ++f, ++self.phase) {
                const double t = double(self.phase) / 48000;
                samples[2 * f] = 0.25f * float(std::sin(2 * M_PI * 500 * t));
                samples[2 * f + 1] = 0.25f * float(std::sin(2 * M_PI * 1250 * t));
            }
        }
        return 0;
    }
};

TEST_F(PipeWireCycleTest, AProcOnTheVirtualDeviceHearsWhatItPlaysIntoIt) {
    const auto device = server_->deviceForNodeName(kPluginDeviceUID);
    ASSERT_NE(device, kUnknownObject);
    Loopback loopback;
    IOProcID id = 0;
    ASSERT_EQ(server_->createIOProc(device, &Loopback::proc, &loopback, id), kStatusOK);
    ASSERT_EQ(server_->startIOProc(device, id), kStatusOK);
    ASSERT_TRUE(test::waitFor([&] { return loopback.heard.totalFrames() > 48000; }));
    std::vector<float> heard;
    // A stretch a dropout of the busy machine broke is heard again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        loopback.heard.take();
        const auto start = loopback.heard.totalFrames();
        ASSERT_TRUE(test::waitFor([&] { return loopback.heard.totalFrames() > start + 24000; }));
        heard = loopback.heard.take(24000);
        if (!test::brokenByDropout(heard, 2))
            break;
    }
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 500, 48000), 0.25, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 1250, 48000), 0.25, 0.03);
    EXPECT_EQ(server_->stopIOProc(device, id), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(device, id), kStatusOK);
}

// A proc of the cycle on a real output plays each channel of its block to that channel's
// port, and nothing to the other.
TEST_F(PipeWireCycleTest, AProcOnAnOutputPlaysEachChannelToItsOwnPort) {
    auto& machine = server_->machineControl();
    ASSERT_TRUE(machine.monitorOutput(speakers_));
    Loopback tones;
    IOProcID id = 0;
    ASSERT_EQ(server_->createIOProc(speakers_, &Loopback::proc, &tones, id), kStatusOK);
    ASSERT_EQ(server_->startIOProc(speakers_, id), kStatusOK);
    std::vector<float> heard;
    for (int attempt = 0; attempt < 5; ++attempt) {
        machine.takeMonitoredFrames(speakers_);
        const auto start = machine.monitoredFrameCount(speakers_);
        ASSERT_TRUE(
            test::waitFor([&] { return machine.monitoredFrameCount(speakers_) > start + 24000; }));
        heard = machine.takeMonitoredFrames(speakers_, 24000);
        if (!test::brokenByDropout(heard, 2))
            break;
    }
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 500, 48000), 0.25, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 1250, 48000), 0.25, 0.03);
    EXPECT_LT(test::toneAmplitude(heard, 2, 0, 1250, 48000), 0.01);
    EXPECT_LT(test::toneAmplitude(heard, 2, 1, 500, 48000), 0.01);
    EXPECT_EQ(server_->stopIOProc(speakers_, id), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(speakers_, id), kStatusOK);
}

/// Plays 500 Hz on both channels; counts the frames it played.
OSStatus tone(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
              AudioBufferList* out, const AudioTimeStamp*, void* data) {
    auto& played = *static_cast<std::atomic<std::uint64_t>*>(data);
    auto* samples = static_cast<float*>(out->buffers[0].data);
    const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
    std::uint64_t phase = played.load(std::memory_order_relaxed);
    for (std::size_t f = 0; f < frames; ++f, ++phase)
        samples[2 * f] = samples[2 * f + 1] =
            0.25f * float(std::sin(2 * M_PI * 500 * double(phase) / 48000));
    played.store(phase, std::memory_order_relaxed);
    return 0;
}

// A node of the cycle leaves the graph when its proc stops and joins it again, linked
// anew, when it starts again; stopped, it never runs.
TEST_F(PipeWireCycleTest, AProcStoppedAndStartedAgainIsHeardAgain) {
    auto& machine = server_->machineControl();
    ASSERT_TRUE(machine.monitorOutput(speakers_));
    std::atomic<std::uint64_t> played{0};
    IOProcID id = 0;
    ASSERT_EQ(server_->createIOProc(speakers_, &tone, &played, id), kStatusOK);
    const auto heard = [&] {
        for (int attempt = 0; attempt < 5; ++attempt) {
            machine.takeMonitoredFrames(speakers_);
            const auto start = machine.monitoredFrameCount(speakers_);
            if (!test::waitFor(
                    [&] { return machine.monitoredFrameCount(speakers_) > start + 24000; }))
                return 0.0;
            const auto frames = machine.takeMonitoredFrames(speakers_, 24000);
            if (!test::brokenByDropout(frames, 2))
                return test::toneAmplitude(frames, 2, 1, 500, 48000);
        }
        return 0.0;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first start" : "started again");
        ASSERT_EQ(server_->startIOProc(speakers_, id), kStatusOK);
        ASSERT_TRUE(test::waitFor([&] { return played > 24000; }));
        EXPECT_NEAR(heard(), 0.25, 0.03);
        ASSERT_EQ(server_->stopIOProc(speakers_, id), kStatusOK);
        const auto stoppedAt = played.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(played.load(), stoppedAt) << "the proc ran after stop returned";
        EXPECT_LT(heard(), 0.01) << "the speakers still hear the stopped proc";
        played = 0;
    }
    EXPECT_EQ(server_->destroyIOProc(speakers_, id), kStatusOK);
}

/// The nodes of Tavrin's cycle in the graph (those with an order port), each with how many
/// channel ports it has in each direction.
struct CycleNodePorts {
    std::uint32_t inputs = 0, outputs = 0;
};
std::map<std::uint32_t, CycleNodePorts> cycleNodesInGraph(const GraphSnapshot& graph) {
    std::map<std::uint32_t, CycleNodePorts> nodes;
    for (const auto& [id, port] : graph.ports)
        if (port.name == PipeWireStream::kOrderPortName)
            nodes[port.node];
    for (const auto& [id, port] : graph.ports) {
        const auto it = nodes.find(port.node);
        if (it != nodes.end() && PipeWireStream::isChannelPort(port.name))
            ++(port.output ? it->second.outputs : it->second.inputs);
    }
    return nodes;
}

std::string describe(const std::map<std::uint32_t, CycleNodePorts>& nodes) {
    std::string text;
    for (const auto& [node, ports] : nodes)
        text += "node " + std::to_string(node) + ": " + std::to_string(ports.inputs) + " in, " +
                std::to_string(ports.outputs) + " out; ";
    return text;
}

/// Whether the graph shows the engine's shape: one node of the cycle that both reads a
/// stereo sink's monitor and plays to a stereo output.
bool oneCycleNode(const GraphSnapshot& graph) {
    const auto nodes = cycleNodesInGraph(graph);
    return nodes.size() == 1 && nodes.begin()->second.inputs == 2 &&
           nodes.begin()->second.outputs == 2;
}

/// A global tap named `name` and a private aggregate of it alone.
void makeGlobalTapAggregate(PipeWireAudioServer& server, const std::string& name,
                            AudioObjectID& tap, AudioObjectID& aggregate) {
    auto description = ProcessTapDescription::stereoGlobalTapButExcludeProcesses({});
    description.name = name;
    ASSERT_EQ(server.createProcessTap(description, tap), kStatusOK);
    PropertyValue uid;
    ASSERT_EQ(server.getProperty(tap, globalAddress(kPropertyTapUID), uid), kStatusOK);
    AggregateDeviceDescription aggregateDescription;
    aggregateDescription.uid = "com.quarrowhill.tavrin.test." + name;
    aggregateDescription.name = name;
    aggregateDescription.taps.push_back({uid.asString().value_or("")});
    ASSERT_EQ(server.createAggregateDevice(aggregateDescription, aggregate), kStatusOK);
}

/// Notes the cycle it ran in (the graph's position, the same for every node of a cycle).
struct CaptureMark {
    std::atomic<double> cycle{-1};
    std::atomic<std::uint64_t> runs{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<CaptureMark*>(data);
        self.cycle.store(now->sampleTime, std::memory_order_release);
        self.runs.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
};

/// Counts the cycles in which the capture had run before it, and those it had not, and
/// keeps when the first of the latter began (to ask the profiler whose they were).
struct PlaybackCheck {
    static constexpr std::size_t kKept = 64;
    CaptureMark* capture = nullptr;
    std::atomic<bool> counting{false};
    std::atomic<std::uint64_t> after{0}, before{0};
    std::array<std::atomic<std::int64_t>, kKept> beforeAt{};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<PlaybackCheck*>(data);
        if (!self.counting.load(std::memory_order_acquire))
            return 0;
        const bool ranFirst =
            self.capture->cycle.load(std::memory_order_acquire) == now->sampleTime;
        if (ranFirst) {
            self.after.fetch_add(1, std::memory_order_relaxed);
        } else if (const auto n = self.before.fetch_add(1, std::memory_order_relaxed); n < kKept) {
            self.beforeAt[n].store(std::int64_t(now->hostTime), std::memory_order_relaxed);
        }
        return 0;
    }
    void reset() {
        after = 0;
        before = 0;
    }
};

/// Counts a second of cycles, retaken (three takes at most) while every cycle out of order
/// was one in which the machine did not run a node in time (the profiler's word, for that
/// cycle or a neighbour): only an order of Tavrin's own making fails.
void expectCaptureFirstInEveryCycle(PlaybackCheck& playback) {
    auto& profiler = test::sharedProfiler();
    std::string machine;
    for (int take = 0; take < 3; ++take) {
        playback.reset();
        playback.counting = true;
        ASSERT_TRUE(test::waitFor([&] { return playback.after + playback.before >= 47; }));
        playback.counting = false;
        const auto before = playback.before.load();
        if (before == 0)
            return;
        bool theMachines = before <= PlaybackCheck::kKept && profiler.bound();
        constexpr std::int64_t kAround = 25'000'000;
        for (std::size_t i = 0; theMachines && i < before; ++i) {
            const auto at = playback.beforeAt[i].load();
            theMachines = test::waitFor([&] { return profiler.heardPast(at + 2 * kAround); });
            const auto delays = test::machineDelays(
                profiler.cycles(at - 2 * kAround, at + 2 * kAround), at - kAround, 1, 2 * kAround);
            theMachines = theMachines && delays.blocks[0];
            machine = delays.said;
        }
        if (!theMachines) {
            ADD_FAILURE() << before << " of " << playback.after + before
                          << " cycles ran the playback before the capture";
            return;
        }
    }
    ADD_FAILURE() << "every take had cycles out of order that the machine broke: " << machine;
}

// In every cycle a capture of Tavrin's cycle runs before the playback on the speakers,
// whether it reads the virtual device or a tap through an aggregate, and whichever was
// started first: what it hands on can be played in that very cycle.
TEST_F(PipeWireCycleTest, EveryCaptureRunsBeforeEveryPlaybackInEachCycle) {
    const struct {
        const char* what;
        bool aggregate;
        bool playbackFirst;
        /// The capture runs in the playback's node (an aggregate stays a node of its own).
        bool oneNode;
    } cases[] = {
        {"a proc on the virtual device, the playback started first", false, true, true},
        {"a proc on the virtual device, started first", false, false, true},
        {"an aggregate's proc, the playback started first", true, true, false},
    };
    test::sharedProfiler(); // hears every take's cycles
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        AudioObjectID tap = kUnknownObject, aggregate = kUnknownObject;
        auto captureDevice = server_->deviceForNodeName(kPluginDeviceUID);
        if (tc.aggregate) {
            ASSERT_NO_FATAL_FAILURE(makeGlobalTapAggregate(*server_, "cycle", tap, aggregate));
            captureDevice = aggregate;
        }
        CaptureMark capture;
        PlaybackCheck playback;
        playback.capture = &capture;
        IOProcID captureProc = 0, playbackProc = 0;
        ASSERT_EQ(server_->createIOProc(captureDevice, &CaptureMark::proc, &capture, captureProc),
                  kStatusOK);
        ASSERT_EQ(server_->createIOProc(speakers_, &PlaybackCheck::proc, &playback, playbackProc),
                  kStatusOK);
        const auto startCapture = [&] {
            ASSERT_EQ(server_->startIOProc(captureDevice, captureProc), kStatusOK);
        };
        if (!tc.playbackFirst)
            startCapture();
        ASSERT_EQ(server_->startIOProc(speakers_, playbackProc), kStatusOK);
        if (tc.playbackFirst)
            startCapture();

        // Once both run and the server has linked them, count a second of cycles.
        ASSERT_TRUE(test::waitFor([&] { return capture.runs.load() > 20; }));
        if (tc.oneNode) {
            EXPECT_TRUE(test::waitFor([&] { return oneCycleNode(server_->graph().snapshot()); }))
                << describe(cycleNodesInGraph(server_->graph().snapshot()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        expectCaptureFirstInEveryCycle(playback);

        EXPECT_EQ(server_->stopIOProc(speakers_, playbackProc), kStatusOK);
        EXPECT_EQ(server_->stopIOProc(captureDevice, captureProc), kStatusOK);
        EXPECT_EQ(server_->destroyIOProc(speakers_, playbackProc), kStatusOK);
        EXPECT_EQ(server_->destroyIOProc(captureDevice, captureProc), kStatusOK);
        if (tc.aggregate) {
            EXPECT_EQ(server_->destroyAggregateDevice(aggregate), kStatusOK);
            EXPECT_EQ(server_->destroyProcessTap(tap), kStatusOK);
        }
    }
}

// A capture that joins a running playback (a hand-over's new leg) is said to lead it only
// once the server runs it ahead of that playback, and from then on it does in every cycle;
// the capture the playback's node carries leads from the start.
TEST_F(PipeWireCycleTest, ACaptureJoiningARunningPlaybackLeadsItOnceItRunsAheadOfIt) {
    const struct {
        const char* what;
        bool aggregate;
    } cases[] = {
        {"an aggregate's proc beside the virtual device's", true},
        {"a second proc on the virtual device", false},
    };
    test::sharedProfiler();
    const auto virtualDevice = server_->deviceForNodeName(kPluginDeviceUID);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        CaptureMark running, joining;
        PlaybackCheck playback;
        playback.capture = &joining;
        IOProcID runningProc = 0, playbackProc = 0, joiningProc = 0;
        ASSERT_EQ(server_->createIOProc(virtualDevice, &CaptureMark::proc, &running, runningProc),
                  kStatusOK);
        ASSERT_EQ(server_->createIOProc(speakers_, &PlaybackCheck::proc, &playback, playbackProc),
                  kStatusOK);
        ASSERT_EQ(server_->startIOProc(virtualDevice, runningProc), kStatusOK);
        ASSERT_EQ(server_->startIOProc(speakers_, playbackProc), kStatusOK);
        ASSERT_TRUE(test::waitFor([&] { return oneCycleNode(server_->graph().snapshot()); }))
            << describe(cycleNodesInGraph(server_->graph().snapshot()));
        const auto playbackNode = cycleNodesInGraph(server_->graph().snapshot()).begin()->first;
        EXPECT_TRUE(server_->captureLeads(virtualDevice, runningProc, speakers_, playbackProc))
            << "the capture the playback's node carries";

        AudioObjectID tap = kUnknownObject, aggregate = kUnknownObject;
        auto joiningDevice = virtualDevice;
        if (tc.aggregate) {
            ASSERT_NO_FATAL_FAILURE(makeGlobalTapAggregate(*server_, "joining", tap, aggregate));
            joiningDevice = aggregate;
        }
        ASSERT_EQ(server_->createIOProc(joiningDevice, &CaptureMark::proc, &joining, joiningProc),
                  kStatusOK);
        ASSERT_EQ(server_->startIOProc(joiningDevice, joiningProc), kStatusOK);
        EXPECT_FALSE(server_->captureLeads(joiningDevice, joiningProc, speakers_, playbackProc))
            << "said to lead before it was even linked";
        ASSERT_TRUE(test::waitFor([&] {
            return server_->captureLeads(joiningDevice, joiningProc, speakers_, playbackProc);
        })) << "never said to lead";
        // Said to lead, it is linked into the playback, in the graph's own view.
        const auto graph = server_->graph().snapshot();
        EXPECT_TRUE(std::any_of(graph.links.begin(), graph.links.end(), [&](const auto& link) {
            return link.second.inputNode == playbackNode &&
                   link.second.outputNode != playbackNode &&
                   cycleNodesInGraph(graph).count(link.second.outputNode) != 0;
        })) << "said to lead with no link into the playback";
        expectCaptureFirstInEveryCycle(playback);

        EXPECT_EQ(server_->stopIOProc(joiningDevice, joiningProc), kStatusOK);
        EXPECT_EQ(server_->stopIOProc(speakers_, playbackProc), kStatusOK);
        EXPECT_EQ(server_->stopIOProc(virtualDevice, runningProc), kStatusOK);
        EXPECT_EQ(server_->destroyIOProc(joiningDevice, joiningProc), kStatusOK);
        EXPECT_EQ(server_->destroyIOProc(speakers_, playbackProc), kStatusOK);
        EXPECT_EQ(server_->destroyIOProc(virtualDevice, runningProc), kStatusOK);
        if (tc.aggregate) {
            EXPECT_EQ(server_->destroyAggregateDevice(aggregate), kStatusOK);
            EXPECT_EQ(server_->destroyProcessTap(tap), kStatusOK);
        }
    }
}

// The engine's capture runs in its output's node while both run: when the output stops the
// capture runs on in a node of its own, and moves back when an output starts again; a
// capture stopped there never runs again, and the output plays on.
TEST_F(PipeWireCycleTest, ACaptureInAPlaybacksNodeRunsOnWhenThePlaybackStops) {
    const auto virtualDevice = server_->deviceForNodeName(kPluginDeviceUID);
    ASSERT_NE(virtualDevice, kUnknownObject);
    CaptureMark capture;
    PlaybackCheck playback;
    playback.capture = &capture;
    IOProcID captureProc = 0, playbackProc = 0;
    ASSERT_EQ(server_->createIOProc(virtualDevice, &CaptureMark::proc, &capture, captureProc),
              kStatusOK);
    ASSERT_EQ(server_->createIOProc(speakers_, &PlaybackCheck::proc, &playback, playbackProc),
              kStatusOK);
    ASSERT_EQ(server_->startIOProc(speakers_, playbackProc), kStatusOK);
    ASSERT_EQ(server_->startIOProc(virtualDevice, captureProc), kStatusOK);
    const auto graph = [&] {
        return server_->graph().snapshot();
    };
    const auto runsOn = [&] {
        const auto runs = capture.runs.load();
        return test::waitFor([&] { return capture.runs.load() > runs + 20; });
    };
    ASSERT_TRUE(test::waitFor([&] { return oneCycleNode(graph()); }));
    EXPECT_TRUE(runsOn());

    ASSERT_EQ(server_->stopIOProc(speakers_, playbackProc), kStatusOK);
    EXPECT_TRUE(runsOn()) << "the capture stopped with the output that carried it";
    EXPECT_TRUE(test::waitFor([&] {
        const auto nodes = cycleNodesInGraph(graph());
        return nodes.size() == 1 && nodes.begin()->second.outputs == 0;
    })) << "the capture is not a node of its own";

    ASSERT_EQ(server_->startIOProc(speakers_, playbackProc), kStatusOK);
    EXPECT_TRUE(test::waitFor([&] { return oneCycleNode(graph()); }))
        << describe(cycleNodesInGraph(graph()));
    EXPECT_TRUE(runsOn());

    ASSERT_EQ(server_->stopIOProc(virtualDevice, captureProc), kStatusOK);
    const auto stoppedAt = capture.runs.load();
    playback.counting = true;
    const auto played = playback.after + playback.before;
    EXPECT_TRUE(test::waitFor([&] { return playback.after + playback.before > played + 20; }))
        << "the output stopped with the capture it carried";
    EXPECT_EQ(capture.runs.load(), stoppedAt) << "the capture ran after stop returned";

    EXPECT_EQ(server_->destroyIOProc(virtualDevice, captureProc), kStatusOK);
    EXPECT_EQ(server_->stopIOProc(speakers_, playbackProc), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(speakers_, playbackProc), kStatusOK);
}

// While two outputs of the group run (the engine hands its output to another), a capture is
// carried by neither, and an output that stops leaves it where it runs: moved into another
// output's node as they crossed, its links were made anew and it lost a cycle.
TEST_F(PipeWireCycleTest, ACaptureStaysANodeOfItsOwnWhileTwoOutputsCross) {
    const auto virtualDevice = server_->deviceForNodeName(kPluginDeviceUID);
    ASSERT_NE(virtualDevice, kUnknownObject);
    CaptureMark capture;
    PlaybackCheck leaving, arriving;
    IOProcID captureProc = 0, leavingProc = 0, arrivingProc = 0;
    ASSERT_EQ(server_->createIOProc(virtualDevice, &CaptureMark::proc, &capture, captureProc),
              kStatusOK);
    ASSERT_EQ(server_->createIOProc(speakers_, &PlaybackCheck::proc, &leaving, leavingProc),
              kStatusOK);
    ASSERT_EQ(server_->createIOProc(headset_, &PlaybackCheck::proc, &arriving, arrivingProc),
              kStatusOK);
    ASSERT_EQ(server_->startIOProc(speakers_, leavingProc), kStatusOK);
    ASSERT_EQ(server_->startIOProc(headset_, arrivingProc), kStatusOK);
    ASSERT_EQ(server_->startIOProc(virtualDevice, captureProc), kStatusOK);
    const auto capturesOwnNode = [&](std::size_t outputs) {
        const auto nodes = cycleNodesInGraph(server_->graph().snapshot());
        return nodes.size() == outputs + 1 &&
               std::count_if(nodes.begin(), nodes.end(), [](const auto& node) {
                   return node.second.outputs == 0 && node.second.inputs == 2;
               }) == 1;
    };
    const auto runsOn = [&] {
        const auto runs = capture.runs.load();
        return test::waitFor([&] { return capture.runs.load() > runs + 20; });
    };
    EXPECT_TRUE(test::waitFor([&] { return capturesOwnNode(2); }))
        << describe(cycleNodesInGraph(server_->graph().snapshot()));
    EXPECT_TRUE(runsOn());

    ASSERT_EQ(server_->stopIOProc(speakers_, leavingProc), kStatusOK);
    ASSERT_EQ(server_->destroyIOProc(speakers_, leavingProc), kStatusOK);
    EXPECT_TRUE(runsOn());
    // Given time to move, as it did before: it stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(capturesOwnNode(1)) << describe(cycleNodesInGraph(server_->graph().snapshot()));
    EXPECT_TRUE(runsOn());

    EXPECT_EQ(server_->stopIOProc(virtualDevice, captureProc), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(virtualDevice, captureProc), kStatusOK);
    EXPECT_EQ(server_->stopIOProc(headset_, arrivingProc), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(headset_, arrivingProc), kStatusOK);
}

/// A proc on one of Tavrin's own sinks that plays into it and hears it back: silence for
/// its first second (the sink's feed has not started yet, so whatever waits for it
/// piles up), then a quiet tone with a click every quarter second; it notes how many
/// frames after it played each click it heard the click again.
struct Echo {
    static constexpr std::size_t kMax = 256;
    std::uint64_t frame = 0;
    std::int64_t clickAt = -1;
    bool inClick = false;
    std::atomic<std::uint32_t> cycle{0};
    std::array<std::int64_t, kMax> late{};
    std::atomic<std::size_t> count{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                         const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<Echo*>(data);
        if (in->numberBuffers != 1 || out->numberBuffers != 1)
            return 0;
        const auto* heard = static_cast<const float*>(in->buffers[0].data);
        auto* played = static_cast<float*>(out->buffers[0].data);
        const std::size_t frames =
            std::min(in->buffers[0].dataByteSize, out->buffers[0].dataByteSize) /
            (2 * sizeof(float));
        self.cycle.store(std::uint32_t(frames), std::memory_order_relaxed);
        for (std::size_t f = 0; f < frames; ++f, ++self.frame) {
            const bool loud = heard[2 * f] > 0.3f;
            if (loud && !self.inClick && self.clickAt >= 0) {
                const auto n = self.count.load(std::memory_order_relaxed);
                if (n < kMax) {
                    self.late[n] = std::int64_t(self.frame) - self.clickAt;
                    self.count.store(n + 1, std::memory_order_release);
                }
            }
            self.inClick = loud;
            if (self.frame < 48000)
                continue;
            float s = 0.1f * float(std::sin(2 * M_PI * 500 * double(self.frame) / 48000));
            if (self.frame % 12000 == 0) {
                s = 0.5f;
                self.clickAt = std::int64_t(self.frame);
            }
            played[2 * f] = played[2 * f + 1] = s;
        }
        return 0;
    }
};

// What a proc plays into one of Tavrin's own sinks (routing's bridge into a mix device) is
// played there by a feed of the sink's own clock, and heard back on its monitor one or two
// cycles later, as a player's stream into the sink would be: never later by what waited
// for the feed to start (up to a third of a second before) or for a cycle it missed.
TEST_F(PipeWireCycleTest, WhatAProcPlaysIntoAMixDeviceIsHeardBackWithinTwoCycles) {
    const auto slot = server_->deviceForNodeName(kPluginMixDeviceUIDs[0]);
    ASSERT_NE(slot, kUnknownObject);
    Echo echo;
    IOProcID id = 0;
    ASSERT_EQ(server_->createIOProc(slot, &Echo::proc, &echo, id), kStatusOK);
    ASSERT_EQ(server_->startIOProc(slot, id), kStatusOK);
    ASSERT_TRUE(test::waitFor([&] { return echo.count.load() >= 8; }))
        << "the proc never heard a click it played";
    EXPECT_EQ(server_->stopIOProc(slot, id), kStatusOK);
    EXPECT_EQ(server_->destroyIOProc(slot, id), kStatusOK);
    std::vector<std::int64_t> late(echo.late.begin(),
                                   echo.late.begin() + std::ptrdiff_t(echo.count.load()));
    std::sort(late.begin(), late.end());
    const auto cycle = std::int64_t(echo.cycle.load());
    std::printf("heard back %lld frames later (median of %zu), a cycle is %lld\n",
                static_cast<long long>(late[late.size() / 2]), late.size(),
                static_cast<long long>(cycle));
    // The first click may come while the feed catches up; those after it may not.
    EXPECT_LE(late[late.size() / 2], 2 * cycle);
    EXPECT_LE(late[late.size() - 2], 2 * cycle) << "more than one click came later";
}

} // namespace cycle
} // namespace
} // namespace tavrin::platform::audio::pipewire
