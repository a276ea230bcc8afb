#include "audioengine/AudioEngine.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/MachineListener.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
using tavrin::platform::dispatch::waitUntil;

namespace {

constexpr auto kLowLatencyTimeout = std::chrono::seconds(60);

// What low-latency mode must hold through, stated so that the test judges only what the
// design promises. The ring keeps at least 1024 frames (21 ms at 48 kHz) whatever the
// device buffer: a delivery gap of up to 896 frames is covered, so a device thread the
// machine wakes up to 768 frames (16 ms) late costs nothing. The machine's own wake-ups
// are the reference: trouble in the second after a later one is the machine's, proves
// nothing about Tavrin, and a hold with such trouble is held again, at most three times.
// Any other underrun, re-prime, trim beyond half the loop's limit or quiet 100 ms is
// Tavrin's.
constexpr double kDeviceRate = 48000.0;
constexpr double kQuantumFrames = 128.0;
constexpr double kMinimumFillFrames = 1024.0;
constexpr double kCoveredGapFrames = kMinimumFillFrames - kQuantumFrames;
constexpr double kCoveredLateSeconds = (kCoveredGapFrames - kQuantumFrames) / kDeviceRate;
constexpr auto kSample = std::chrono::milliseconds(100);
constexpr std::size_t kTakeSamples = 300;  // 30 s
constexpr std::size_t kExcuseSamples = 10; // 1 s
constexpr int kTakes = 3;
constexpr double kTrimBandPpm = 1000.0; // half the loop's limit

DeviceDescription smallBufferSpeakers() {
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.name = "Built-in Speakers";
    d.outputChannels = 2;
    d.bufferFrames = 512;
    d.bufferFrameRange = {64, 4096};
    return d;
}

ClientDescription tonePlayer() {
    ClientDescription c;
    c.pid = test::simulatedPID(4242);
    c.name = "Player";
    c.bundleID = "org.example.player";
    c.signal = ClientDescription::Signal::tone;
    c.frequency = 1000;
    c.amplitude = 0.25f;
    return c;
}

struct BridgeWatch {
    std::uint64_t underrunFrames = 0;
    std::uint64_t reprimes = 0;
    RenderContext::Stats stats;
};

BridgeWatch watchBridge(const AudioEngine& engine) {
    const auto bridge = engine.bridge();
    if (!bridge)
        return {};
    const auto stats = bridge.stats();
    return {bridge.underrunFrames(), stats.reprimeCount, stats};
}

/// What a hold's 100 ms samples showed: the first trouble the machine does not explain,
/// and what it does.
struct Take {
    std::optional<std::string> tavrinsFault;
    std::uint64_t excused = 0;                       ///< samples of trouble the machine explains
    SimulatedAudioServer::WakeLateness beyondDesign; ///< its wake-ups later than covered
    double trimLow = 0;                              ///< over every sample
    double trimHigh = 0;
    std::array<float, 2> quietestPeak{1.0f, 1.0f}; ///< per channel, untroubled samples
};

/// Samples the bridge, the speakers and the machine's wake-ups every 100 ms. A late
/// wake-up is known only once the thread woke, after the trouble it may have caused, so
/// a sample is judged against the machine in the second before and the second after it.
class Listening {
public:
    Listening(SimulatedAudioServer& server, AudioObjectID speakers, const AudioEngine& engine)
        : server_(server)
        , speakers_(speakers)
        , engine_(engine)
        , last_(watchBridge(engine)) {
        server_.takeWakeLateness();
        server_.takeMonitoredFrames(speakers_);
    }

    std::size_t size() const { return samples_.size(); }

    void sampleUntil(std::size_t count) {
        while (samples_.size() < count) {
            waitUntil([] { return false; }, kSample);
            const auto now = watchBridge(engine_);
            Sample sample;
            sample.machine = server_.takeWakeLateness();
            sample.trim = now.stats.trimPpm;
            sample.stats = now.stats;
            const auto heard = server_.takeMonitoredFrames(speakers_);
            for (std::size_t i = 0; i + 1 < heard.size(); i += 2)
                for (std::size_t c = 0; c < 2; ++c)
                    sample.peak[c] = std::max(sample.peak[c], std::abs(heard[i + c]));
            if (now.underrunFrames != last_.underrunFrames || now.reprimes != last_.reprimes)
                sample.trouble = "an underrun of " +
                                 std::to_string(now.underrunFrames - last_.underrunFrames) +
                                 " frames and " + std::to_string(now.reprimes - last_.reprimes) +
                                 " re-prime(s), the ring's target " +
                                 std::to_string(last_.stats.fillTarget) + " frames";
            else if (std::abs(sample.trim) > kTrimBandPpm)
                sample.trouble = "a trim of " + std::to_string(sample.trim) + " ppm (fill " +
                                 std::to_string(now.stats.fillAvg) + " for a target of " +
                                 std::to_string(now.stats.fillTarget) + " frames)";
            else if (std::min(sample.peak[0], sample.peak[1]) <= 0.2f)
                sample.trouble = "a quiet 100 ms (peaks " + std::to_string(sample.peak[0]) +
                                 " left, " + std::to_string(sample.peak[1]) + " right)";
            samples_.push_back(std::move(sample));
            last_ = now;
        }
    }

    /// Samples [from, to); the second after `to` must have been sampled.
    Take judge(std::size_t from, std::size_t to) const {
        Take take;
        for (std::size_t k = from; k < to && k < samples_.size(); ++k) {
            const auto& sample = samples_[k];
            take.trimLow = std::min(take.trimLow, sample.trim);
            take.trimHigh = std::max(take.trimHigh, sample.trim);
            if (sample.machine.longestSeconds > kCoveredLateSeconds) {
                take.beyondDesign.cycles += sample.machine.cycles;
                take.beyondDesign.missedDeadlines += sample.machine.missedDeadlines;
                if (sample.machine.longestSeconds > take.beyondDesign.longestSeconds) {
                    take.beyondDesign.longestSeconds = sample.machine.longestSeconds;
                    take.beyondDesign.longestDevice = sample.machine.longestDevice;
                }
            }
            if (!sample.trouble) {
                for (std::size_t c = 0; c < 2; ++c)
                    take.quietestPeak[c] = std::min(take.quietestPeak[c], sample.peak[c]);
                continue;
            }
            double machineLate = 0;
            for (std::size_t j = k > kExcuseSamples ? k - kExcuseSamples : 0;
                 j <= k + kExcuseSamples && j < samples_.size(); ++j)
                machineLate = std::max(machineLate, samples_[j].machine.longestSeconds);
            if (machineLate > kCoveredLateSeconds) {
                ++take.excused;
            } else if (!take.tavrinsFault) {
                std::ostringstream what;
                what.precision(3);
                what << *sample.trouble << " at " << double(k + 1) * 0.1
                     << " s, while the machine woke no device more than " << machineLate * 1e3
                     << " ms late in the second before or after";
                for (std::size_t j = k; j-- > 0;)
                    if (samples_[j].machine.longestSeconds > kCoveredLateSeconds) {
                        what << " (it last did, " << samples_[j].machine.longestSeconds * 1e3
                             << " ms late, " << double(k - j) * 0.1 << " s before)";
                        break;
                    }
                what << "\n  the bridge every 100 ms up to there and a second on"
                        " (fill/target frames, trim/integral ppm, lock, re-primes, the"
                        " machine's latest wake-up):";
                for (std::size_t j = k > 30 ? k - 30 : 0;
                     j <= k + kExcuseSamples && j < samples_.size(); ++j) {
                    const auto& s = samples_[j];
                    what << "\n    " << double(j + 1) * 0.1 << " s: " << s.stats.fillAvg << "/"
                         << s.stats.fillTarget << ", " << s.stats.trimPpm << "/"
                         << s.stats.trimIntegralPpm << (s.stats.locked ? ", locked" : ", unlocked")
                         << " (" << s.stats.lockLosses << " lost), " << s.stats.reprimeCount << ", "
                         << s.machine.longestSeconds * 1e3 << " ms" << (j == k ? "  <--" : "");
                }
                take.tavrinsFault = what.str();
            }
        }
        return take;
    }

private:
    struct Sample {
        SimulatedAudioServer::WakeLateness machine;
        double trim = 0;
        RenderContext::Stats stats;
        std::array<float, 2> peak{0.0f, 0.0f};
        std::optional<std::string> trouble;
    };

    SimulatedAudioServer& server_;
    AudioObjectID speakers_;
    const AudioEngine& engine_;
    BridgeWatch last_;
    std::vector<Sample> samples_;
};

} // namespace

// The low-latency bridge (128-frame device buffers) over the simulated machine in real
// time: from the moment the tone reaches the speakers it plays for 30 s without an
// underrun or re-prime the design must prevent, the drift trim stays within half its
// limit, and the tone reaches both speakers throughout.
TEST(LowLatencyLiveTest, HoldsThirtySecondsWithoutAnUnderrunAndWithAQuietTrim) {
    test::ScopedAudioServer server;
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    const auto speakersID = server->addDevice(smallBufferSpeakers());
    server->installPlugin();
    for (const auto selector : {kPropertyDefaultOutputDevice, kPropertyDefaultSystemOutputDevice})
        server->forcePropertyValue(kSystemObject, {selector, kScopeGlobal, kElementMain},
                                   PropertyValue::u32(speakersID));
    server->addClient(tonePlayer());
    server->startLive();

    AudioEngine engine;
    engine.setLowLatencyMode(true);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    ASSERT_TRUE(
        waitUntil([&] { return server->monitoredPeak(speakersID) > 0.2f; }, kLowLatencyTimeout))
        << "the tone never reached the speakers";
    ASSERT_TRUE(engine.bridge());
    const auto start = watchBridge(engine);
    EXPECT_GE(start.stats.fillTarget, kMinimumFillFrames);

    Listening listening(*server, speakersID, engine);
    std::string machineBeyondDesign;
    std::optional<Take> judged;
    for (int t = 0; t < kTakes && !judged; ++t) {
        const std::size_t from = std::size_t(t) * kTakeSamples;
        listening.sampleUntil(from + kTakeSamples + kExcuseSamples);
        ASSERT_TRUE(engine.status().isRunning());
        ASSERT_TRUE(engine.bridge());
        auto take = listening.judge(from, from + kTakeSamples);
        // A take the machine broke the design in without trouble showing proves as much.
        if (take.tavrinsFault || take.excused == 0) {
            judged = std::move(take);
            break;
        }
        machineBeyondDesign += "\n  take " + std::to_string(t + 1) + ": " +
                               test::describeMachine(*server, take.beyondDesign) + ", " +
                               std::to_string(take.excused) + " sample(s) of trouble it explains";
    }
    const auto end = watchBridge(engine);
    engine.disable();
    server->stopLive();
    permissions::resetSimulated();
    ASSERT_TRUE(judged) << "the machine itself woke its devices later than low-latency mode "
                           "covers ("
                        << kCoveredLateSeconds * 1e3 << " ms) in each of " << kTakes
                        << " takes, so none tells what Tavrin adds:" << machineBeyondDesign;
    std::printf("low-latency hold: ring target %.0f frames (%.0f at the start), trim %.0f…%.0f "
                "ppm, %llu sample(s) the machine explains\n",
                end.stats.fillTarget, start.stats.fillTarget, judged->trimLow, judged->trimHigh,
                static_cast<unsigned long long>(judged->excused));
    EXPECT_FALSE(judged->tavrinsFault) << *judged->tavrinsFault;
    EXPECT_GT(judged->quietestPeak[0], 0.2f);
    EXPECT_GT(judged->quietestPeak[1], 0.2f);
    EXPECT_LE(judged->trimHigh, kTrimBandPpm);
    EXPECT_GE(judged->trimLow, -kTrimBandPpm);
}
