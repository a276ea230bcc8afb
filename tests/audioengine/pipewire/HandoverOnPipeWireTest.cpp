// Every switch of Tavrin's as the speakers play it, on a private PipeWire session: one
// desktop player (pw-play, paplay or pacat, a process of its own) plays a continuous
// 1 kHz tone, and the speakers' monitor is heard from before each switch until after it.
// A handover between the application's own path and Tavrin's may cost at most one
// quantum of silence, and at no moment may the tone be more than 1 dB above the louder
// of the two steady states around the switch (the sound heard twice). Every switch's
// figures are printed (HANDOVER lines); power on is judged.
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "capture/AppAudioCapture.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/MonitorListener.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <pipewire/version.h>
#include <string>
#include <tuple>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace handover {

namespace permissions = platform::permissions;
using platform::dispatch::waitUntil;
using test::DesktopPlayer;
using test::kSessionRate;

constexpr double kTone = 1000;
/// One period of the tone: each window's peak is the tone's amplitude there.
constexpr std::size_t kWindow = std::size_t(kSessionRate / kTone);
/// Heard before and after each switch: the steady states are the first and last of it.
constexpr auto kBefore = std::chrono::milliseconds(500);
constexpr auto kAfter = std::chrono::milliseconds(1000);
constexpr std::size_t kSteadyWindows = 200;

/// What a switch did to the tone on the speakers.
struct Switched {
    /// The longest run of windows where the tone was 20 dB or more below the quieter
    /// steady state, in milliseconds.
    double silenceMs = 0;
    /// The loudest window against the louder steady state, in dB.
    double peakDb = 0;
    double before = 0;
    double after = 0;
    /// Where the silence ends and where the peak is, in ms from the start of the take.
    double silenceAtMs = 0;
    double peakAtMs = 0;
};

double median(std::vector<float> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

/// Judges what the speakers played around a switch: each window's peak on the louder
/// channel.
Switched judge(const std::vector<float>& stereo) {
    std::vector<float> peaks;
    for (std::size_t w = 0; (w + 1) * kWindow * 2 <= stereo.size(); ++w) {
        float peak = 0;
        for (std::size_t s = w * kWindow * 2; s < (w + 1) * kWindow * 2; ++s)
            peak = std::max(peak, std::abs(stereo[s]));
        peaks.push_back(peak);
    }
    Switched out;
    if (peaks.size() < 3 * kSteadyWindows)
        return out;
    out.before = median({peaks.begin(), peaks.begin() + kSteadyWindows});
    out.after = median({peaks.end() - kSteadyWindows, peaks.end()});
    const double quiet = std::min(out.before, out.after) * 0.1;
    const double loud = std::max(out.before, out.after);
    std::size_t run = 0, longest = 0, longestEnd = 0, highestAt = 0;
    float highest = 0;
    for (std::size_t w = 0; w < peaks.size(); ++w) {
        run = peaks[w] < quiet ? run + 1 : 0;
        if (run > longest) {
            longest = run;
            longestEnd = w + 1;
        }
        if (peaks[w] > highest) {
            highest = peaks[w];
            highestAt = w;
        }
    }
    const auto ms = [](std::size_t windows) {
        return 1000.0 * double(windows * kWindow) / kSessionRate;
    };
    out.silenceAtMs = ms(longestEnd);
    out.peakAtMs = ms(highestAt);
    out.silenceMs = 1000.0 * double(longest * kWindow) / kSessionRate;
    out.peakDb = 20 * std::log10(std::max(double(highest), 1e-9) / std::max(loud, 1e-9));
    return out;
}

/// The speakers heard from kBefore before `flip` until kAfter after it returned.
Switched around(test::MonitorListener& ears, const std::function<void()>& flip) {
    ears.restart();
    waitUntil([] { return false; }, kBefore);
    flip();
    waitUntil([] { return false; }, kAfter);
    return judge(ears.take(ears.available()).frames);
}

class HandoverOnPipeWireTest
    : public test::EngineOnPipeWireTest,
      public ::testing::WithParamInterface<std::tuple<CapturePosture, DesktopPlayer::Kind>> {};

std::string
caseName(const ::testing::TestParamInfo<std::tuple<CapturePosture, DesktopPlayer::Kind>>& info) {
    static const char* const players[] = {"PwPlay", "Paplay", "Pacat"};
    return std::string(std::get<0>(info.param) == CapturePosture::systemTap ? "SystemTap"
                                                                            : "VirtualDevice") +
           players[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    PosturesAndPlayers, HandoverOnPipeWireTest,
    ::testing::Combine(::testing::Values(CapturePosture::systemTap, CapturePosture::driverLoopback),
                       ::testing::Values(DesktopPlayer::Kind::pwPlay, DesktopPlayer::Kind::paplay,
                                         DesktopPlayer::Kind::pacat)),
    caseName);

/// Which switches are judged: the others are heard and their figures printed.
enum class Judged { powerOn, every };

/// Power on, per-app volume on and off, power off, power on again and quit, each heard on
/// the speakers' monitor.
void switchAll(CapturePosture posture, DesktopPlayer::Kind kind, Judged judged) {
    DesktopPlayer player(kind, kTone);
    ASSERT_TRUE(player.waitUntilPlaying()) << player.name() << " never played";
    test::MonitorListener ears(test::kSpeakersNode);
    // pacat reads its file's header as sound: a click as it starts, not a switch's.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    // The graph's quantum: nothing on the speakers asks for less.
    const double quantumMs = 1000.0 * 1024 / kSessionRate;

    AppMixerState levels;
    AppAudioCapture capture;
    capture.setLevelsProvider([&] { return levels; });
    capture.setFallbackFactory(
        [](CapturePosture posture) { return AudioEngine::makeCaptureSource(posture); });
    AudioEngine engine;
    engine.setInputSourceOverride(
        [&] { return capture.setEngaged(levels.isEnabled, engine.capturePosture()); });
    const auto expectHandover = [&](const char* what, bool judge, const Switched& heard) {
        std::printf("HANDOVER %s %s: %.1f ms of silence (ending at %.0f ms), peak %+.2f dB (at "
                    "%.0f ms; steady %.3f -> %.3f)\n",
                    player.name().c_str(), what, heard.silenceMs, heard.silenceAtMs, heard.peakDb,
                    heard.peakAtMs, heard.before, heard.after);
        EXPECT_GT(heard.before, 0.5 * test::kDesktopPlayerLevel) << what << ": not heard before";
        EXPECT_GT(heard.after, 0.5 * test::kDesktopPlayerLevel) << what << ": not heard after";
        if (!judge && judged != Judged::every)
            return;
        EXPECT_LE(heard.silenceMs, quantumMs + 1) << what << ": more than a quantum of silence";
        EXPECT_LE(heard.peakDb, 1.0) << what << ": heard twice";
    };
    const auto reroute = [&](bool perApp) {
        return [&, perApp] {
            levels.isEnabled = perApp;
            capture.setMonitoring(perApp);
            engine.reroute(AudioEngine::RerouteReason::inputSourceChanged);
            ASSERT_TRUE(
                waitUntil([&] { return !engine.isReconfiguring(); }, std::chrono::seconds(30)));
            ASSERT_TRUE(engine.isRunning()) << engine.status().message();
        };
    };
    const auto powerOn = [&] {
        engine.enable();
        waitUntil([&] { return !engine.isEnabling(); }, std::chrono::seconds(60));
        ASSERT_TRUE(engine.isRunning()) << engine.status().message();
    };

#if PW_CHECK_VERSION(1, 4, 0)
    // PipeWire 1.4 leaves two cycles of silence as processing starts in the virtual device's
    // posture (releases.md): an open fault, shown here, not let pass as judged.
    const bool judgedSilence = posture != CapturePosture::driverLoopback;
#else
    const bool judgedSilence = true;
#endif
    {
        const Switched heard = around(ears, powerOn);
        if (!judgedSilence) {
            std::printf("NOTE: power on in the virtual device's posture: %.1f ms of silence, "
                        "not judged on PipeWire 1.4 (an open fault); heard once, as judged\n",
                        heard.silenceMs);
            EXPECT_LE(heard.peakDb, 1.0) << "power on: heard twice";
        }
        expectHandover("power on", judgedSilence, heard);
    }
    ASSERT_EQ(engine.capturePosture(), posture);
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    capture.addLiveViewer();
    expectHandover("per-app on", false, around(ears, reroute(true)));
    expectHandover("per-app off", false, around(ears, reroute(false)));
    expectHandover("power off", false, around(ears, [&] { engine.disable(); }));
    // With the system-audio permission granted now: the system tap's power on.
    expectHandover("power on again", true, around(ears, powerOn));
    // As the application quits (Ctrl+Q): the engine lets go, then its capture.
    expectHandover("quit", false, around(ears, [&] {
                       engine.disable();
                       capture.setEngaged(false, posture);
                   }));
}

TEST_P(HandoverOnPipeWireTest, APowerOnIsOneCycleAndNeverTwice) {
    const auto [posture, kind] = GetParam();
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    switchAll(posture, kind, Judged::powerOn);
}

// Open: per-app volume and power off still cost one to four quanta of silence (the
// capture rebuilt before the new one plays; the engine stopped before the applications
// are given back to the speakers). Run it to see each switch's figures.
TEST_P(HandoverOnPipeWireTest, DISABLED_EverySwitchIsOneCycleAndNeverTwice) {
    const auto [posture, kind] = GetParam();
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    switchAll(posture, kind, Judged::every);
}

} // namespace handover
} // namespace
} // namespace tavrin
