/*
 * Runs MeasurementSession from start to answer against a simulated audio server, a virtual clock
 * and a fake host, so no sound hardware is needed. Typically a test adds an input device, installs
 * a room callback and calls measure; the session publishes its sweep to the host and asks for a
 * reroute, and the callback then adds an audio client that feeds the room's response to the
 * microphone. Main-queue work, device cycles and virtual time are stepped in turn until the
 * completion callback sets the answer. The takes, failure, log and host state are then checked
 * against what went in.
 */
#include "features/measurement/MeasurementSession.h"

#include "RoomSignals.h"
#include "features/measurement/MeasurementHost.h"
#include "features/measurement/SweepPlaybackSource.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace tavrin {
namespace {

using namespace platform::audio;
namespace dispatch = platform::dispatch;
namespace permissions = platform::permissions;
using Kind = MeasurementFailure::Kind;

using ::tavrin::test::kRate;
// Frames in one device cycle. The simulated microphones and the cycle arithmetic in
// runUntilAnswered must use the same value, or audio and virtual time drift apart.
constexpr std::uint32_t kBuffer = 512;

/// The engine and application state as a measurement sees them. A reroute with the
/// sweep published makes the "room" answer: a client plays the room's response to the
/// sweep into the microphone, as speakers and a room would.
class FakeHost final : public MeasurementHost {
public:
    bool isEngineRunning() const override { return running; }
    bool engineOwnsUserAudio() const override { return owns; }
    double chainSampleRate() const override { return kRate; }
    bool isComparing() const override { return comparing; }
    void setComparing(bool on) override {
        comparing = on;
        // Keeps the order of the calls, so a test can tell "switched on, then restored" from
        // "never touched", which the final flag alone would not show.
        comparingLog.push_back(on);
    }
    void setMeasurementPlaybackSource(std::shared_ptr<EngineInputSource> s) override {
        source = std::move(s);
    }
    void rerouteForInputSourceChange() override {
        ++reroutes;
        // The cast gives null once the session has withdrawn its source, so a callback is also
        // called with null on the second reroute and has to check for it.
        if (onReroute)
            onReroute(dynamic_cast<SweepPlaybackSource*>(source.get()));
    }

    bool running = true;
    bool owns = true;
    bool comparing = false;
    std::vector<bool> comparingLog;
    std::shared_ptr<EngineInputSource> source;
    int reroutes = 0;
    std::function<void(SweepPlaybackSource*)> onReroute;
};

class MeasurementSessionTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so the main queue can already be given the
    // virtual clock. Permission starts as authorized; tests about permission override it.
    MeasurementSessionTest() {
        dispatch::mainQueue().setScheduler(&time);
        permissions::resetSimulated();
        permissions::setState(permissions::PermissionKind::microphone,
                              permissions::PermissionState::authorized);
        // At 50 ms a step, a one-second sweep spans 20 steps of the virtual clock.
        settings.sweepSeconds = 1.0;
        settings.irSeconds = 0.3;
    }
    // The scheduler is detached here because this body runs before the members are destroyed;
    // later, the main queue would still point at a dead clock.
    ~MeasurementSessionTest() override {
        permissions::resetSimulated();
        dispatch::mainQueue().setScheduler(nullptr);
    }

    AudioObjectID addInput(const std::string& uid, std::uint32_t transport = kTransportUSB,
                           std::optional<float> volume = std::nullopt) {
        DeviceDescription d;
        d.uid = uid;
        // The name equals the uid, so tests can look up the device and check the displayed
        // microphone name with one string.
        d.name = uid;
        d.transport = transport;
        d.inputChannels = 2;
        d.outputVolumeElements = {};
        d.hasMute = false;
        d.bufferFrames = kBuffer;
        // Without a volume the description keeps its default input volume elements; with one,
        // element 0 carries it.
        if (volume) {
            d.inputVolumeElements = {0};
            d.volume = *volume;
        }
        return server->addDevice(d);
    }
    void setDefaultInput(AudioObjectID device) {
        // A failed ASSERT in a helper leaves only the helper: the calling test is marked failed
        // but carries on.
        ASSERT_EQ(server->setProperty(kSystemObject,
                                      {kPropertyDefaultInputDevice, kScopeGlobal, kElementMain},
                                      PropertyValue::u32(device)),
                  0);
    }
    /// The room answers the sweep on `mic`: `room` turns the sweep into what the
    /// microphone hears, on the channel(s) given.
    void roomOn(const std::string& micUID,
                std::function<std::vector<float>(const std::vector<float>&)> room, bool left = true,
                bool right = true) {
        host.onReroute = [this, micUID, room, left, right](SweepPlaybackSource* sweep) {
            // The reroute that follows the sweep's removal arrives with null; there is nothing to
            // answer then.
            if (sweep == nullptr)
                return;
            const auto heard = room(sweep->sweep().samples);
            ClientDescription c;
            c.pid = test::simulatedPID(900);
            c.name = "room";
            c.signal = ClientDescription::Signal::buffer;
            // The response is heard once. Looping would add a second copy of the sweep to the
            // recording.
            c.loops = false;
            c.deviceUID = micUID;
            c.feedsInput = true;
            // The frames are interleaved, two values per sample. A channel switched off still gets
            // a zero, otherwise left and right would slip against each other.
            for (float v : heard) {
                c.frames.push_back(left ? v : 0.0f);
                c.frames.push_back(right ? v : 0.0f);
            }
            server->addClient(c);
        };
    }

    /// Starts a measurement; the answer lands in `answer`.
    void start() {
        // Clears the previous run's answer first; runUntilAnswered would otherwise return at once
        // with the old one.
        answer.reset();
        session.measure(host, settings, calibration, [this](bool took) { answer = took; });
    }
    /// Runs the machine in 50 ms steps (microphone cycles and main-queue time) until
    /// the measurement answers.
    bool runUntilAnswered(AudioObjectID mic) {
        // The limit is real time, while the measurement runs on virtual time, so a measurement
        // that never answers fails the test after a minute instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        double owed = 0;
        while (!answer) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            time.runPending();
            // A step is rarely a whole number of cycles, so the fraction is carried over. At 48000
            // Hz it is 0.05 * 48000 / 512 = 4.6875 cycles: the first step ticks 4 and keeps
            // 0.6875, the second has 5.375, ticks 5 and keeps 0.375.
            owed += 0.05 * kRate / kBuffer;
            const auto cycles = static_cast<std::uint32_t>(owed);
            owed -= cycles;
            if (mic != 0 && cycles > 0)
                server->tick(mic, cycles);
            time.advance(dispatch::Seconds(0.05));
            // Once recording has ended, advancing the virtual clock does not speed up the
            // analysis, so each step gives it a millisecond of real time rather than spinning.
            if (!session.isMeasuring() && !answer)
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // analysis runs
        }
        return true;
    }

    dispatch::VirtualTimeScheduler time;
    test::ScopedAudioServer server;
    FakeHost host;
    // Declared after the clock, the server and the host, so it is destroyed before them; measure
    // takes the host by reference.
    MeasurementSession session;
    MeasurementState settings;
    std::optional<MicCalibration> calibration;
    // Three states: empty means no answer yet, true a take was made, false the run failed or was
    // refused. EXPECT_FALSE(answer) checks for empty, while EXPECT_EQ(answer, false) needs a real
    // false, so a missing answer fails it.
    std::optional<bool> answer;
};

TEST_F(MeasurementSessionTest, ChoosesARealMicrophone) {
    EXPECT_FALSE(MeasurementSession::measurementInput());
    const auto loop = addInput("Loopback Audio", kTransportVirtual);
    setDefaultInput(loop);
    EXPECT_FALSE(MeasurementSession::measurementInput()); // virtual devices do not count
    // The default input is still the virtual device, so the choice falls to the first real one
    // added, not the latest.
    const auto first = addInput("USB Mic");
    const auto second = addInput("Studio Mic");
    EXPECT_EQ(MeasurementSession::measurementInput(),
              (MeasurementSession::Input{first, QStringLiteral("USB Mic")}));
    // A real default input wins over the earlier device.
    setDefaultInput(second);
    EXPECT_EQ(MeasurementSession::measurementInput()->id, second);
}

TEST_F(MeasurementSessionTest, RefusesBeforeTouchingAnything) {
    struct Case {
        const char* name;
        bool engineRunning;
        permissions::PermissionState permission;
        bool realMic;
        Kind failure;
    };
    // Each row breaks one condition and leaves the ones checked before it in order. The engine row
    // keeps permission undetermined, so a prompt would show up as a changed state.
    const Case cases[] = {
        {"engine off", false, permissions::PermissionState::notDetermined, true,
         Kind::engineNotRunning},
        {"denied", true, permissions::PermissionState::denied, true, Kind::microphoneDenied},
        {"restricted", true, permissions::PermissionState::restricted, true,
         Kind::microphoneDenied},
        {"no microphone", true, permissions::PermissionState::authorized, false,
         Kind::noInputDevice},
    };
    for (const auto& c : cases) {
        // A fresh server for each row, so the microphone of an earlier row cannot satisfy "no
        // microphone".
        test::ScopedAudioServer machine;
        if (c.realMic) {
            DeviceDescription d;
            d.uid = "mic";
            d.inputChannels = 2;
            machine->addDevice(d);
        }
        permissions::setState(permissions::PermissionKind::microphone, c.permission);
        // Resets the reroute count and comparing log too, since the checks below expect them
        // untouched.
        host = FakeHost{};
        host.running = c.engineRunning;
        start();
        time.runPending();
        ASSERT_EQ(answer, false) << c.name;
        EXPECT_EQ(session.lastFailure(), MeasurementFailure::of(c.failure)) << c.name;
        EXPECT_FALSE(session.isMeasuring());
        EXPECT_TRUE(host.comparingLog.empty()) << c.name;
        EXPECT_EQ(host.reroutes, 0);
        // A stopped engine does not even ask for the microphone.
        EXPECT_EQ(permissions::state(permissions::PermissionKind::microphone), c.permission);
    }
}

TEST_F(MeasurementSessionTest, MeasuresAKnownRoomAndPutsEverythingBack) {
    const auto mic = addInput("USB Mic");
    const auto mode = BiquadCoefficients::peaking(60, 4, 9, kRate);
    roomOn("USB Mic", [&](const std::vector<float>& sweep) {
        auto heard = measurementtest::throughBiquad(sweep, mode, 24000);
        heard.insert(heard.begin(), 1200, 0.0f); // 25 ms of flight
        return heard;
    });
    platform::log::CapturingSink log;
    start();
    // Already true before the main queue has run once.
    EXPECT_TRUE(session.isMeasuring());
    ASSERT_TRUE(runUntilAnswered(mic));
    ASSERT_EQ(answer, true) << (session.lastFailure()
                                    ? session.lastFailure()->message().toStdString()
                                    : "");
    ASSERT_EQ(session.takes().size(), 1u);
    const auto& take = session.takes()[0];
    EXPECT_EQ(take.label, QStringLiteral("Position 1"));
    EXPECT_EQ(take.sampleRate, kRate);
    EXPECT_EQ(take.decayMaps.size(), 2u);
    EXPECT_EQ(session.microphoneName(), QStringLiteral("USB Mic"));

    // The +9 dB mode at 60 Hz is found within 1 dB, at its frequency within 5 %.
    const auto& f = RoomMeasurement::frequencies();
    // Finds the loudest of the first 240 points below 200 Hz, where the mode should stand out.
    std::size_t top = 0;
    for (std::size_t j = 0; j < 240; ++j)
        if (f[j] < 200 && take.magnitudeDB[j] > take.magnitudeDB[top])
            top = j;
    EXPECT_NEAR(f[top], 60, 3);
    // Taking the difference to point 150 cancels the overall level, leaving just the height of the
    // mode above the rest of the curve.
    EXPECT_NEAR(take.magnitudeDB[top] - take.magnitudeDB[150], 9, 1);
    // Both channels carry the same samples here, and the tie goes to input 1.
    EXPECT_TRUE(log.contains("measurement", "measurement: take 1 captured on input 1, peak " +
                                                fmt::format("{:f}", take.recordedPeak)));

    EXPECT_FALSE(session.isMeasuring());
    EXPECT_EQ(session.progress(), 0);
    EXPECT_EQ(host.source, nullptr);
    // One reroute brings the sweep in and one takes it out again.
    EXPECT_EQ(host.reroutes, 2);
    EXPECT_EQ(host.comparingLog, (std::vector<bool>{true, false}));
    EXPECT_FALSE(session.lastFailure());
    // With a single take the average is that take itself, normalized over 200 to 2000 Hz.
    EXPECT_EQ(session.averagedMagnitudeDB(),
              RoomMeasurement::normalized(take.magnitudeDB, 200, 2000));
    EXPECT_EQ(session.latestDecayMap(RoomMeasurement::DecayPreset::modes),
              take.decayMaps.at(RoomMeasurement::DecayPreset::modes));
}

TEST_F(MeasurementSessionTest, BelowTheSweepsStartTheTakeShowsNoResponse) {
    const auto mic = addInput("USB Mic");
    settings.startHz = 50;
    roomOn("USB Mic", [](const std::vector<float>& sweep) { return sweep; });
    start();
    ASSERT_TRUE(runUntilAnswered(mic));
    ASSERT_EQ(answer, true);
    const auto& take = session.takes()[0];
    const auto& f = RoomMeasurement::frequencies();
    // The points between 32 and 100 Hz, around the 50 Hz start, and those above 10 kHz are left
    // unchecked.
    for (std::size_t j = 0; j < 240; ++j) {
        if (f[j] <= 32) {
            EXPECT_LT(take.magnitudeDB[j], -10) << f[j] << " Hz: the sweep never played it";
        } else if (f[j] >= 100 && f[j] <= 10000) {
            EXPECT_NEAR(take.magnitudeDB[j], 0, 1) << f[j] << " Hz";
        }
    }
}

TEST_F(MeasurementSessionTest, AnalysesTheLouderChannelEvenWhenFaint) {
    const auto mic = addInput("USB Mic");
    // A peak of about 0.003: faint, but above the too-quiet line of 0.002.
    roomOn(
        "USB Mic",
        [](const std::vector<float>& sweep) {
            std::vector<float> faint(sweep);
            for (float& v : faint)
                v *= 0.012f;
            return faint;
        },
        false, true);
    platform::log::CapturingSink log;
    start();
    ASSERT_TRUE(runUntilAnswered(mic));
    ASSERT_EQ(answer, true);
    // The left channel was silent, so this small peak, and input 2 in the log, show that the right
    // one was picked.
    EXPECT_LT(session.takes()[0].recordedPeak, 0.004f);
    EXPECT_TRUE(
        log.contains("measurement", "measurement: take 1 captured on input 2, peak " +
                                        fmt::format("{:f}", session.takes()[0].recordedPeak)));
}

TEST_F(MeasurementSessionTest, LevelChecksRejectTheRecordingWithTheirSentence) {
    struct Case {
        const char* name;
        float gain;                  ///< of the room; 0: silence
        std::optional<float> volume; ///< the microphone's input volume
        MeasurementFailure failure;
        const char* sentence;
    };
    settings.levelDBFS = -3;
    // The linear peak of a -3 dBFS sweep, about 0.708. The clipped row plays it back at 1 / 0.708
    // = 1.41 times, which brings the peak to 1.0.
    const float level = std::pow(10.0f, -3.0f / 20);
    // The volume rows fix the low-input line: 0.24 blames the input level, 0.25 does not. 0.125 is
    // 12.5 % and is reported as 13. A null sentence leaves the wording unchecked.
    const Case cases[] = {
        {"clipped", 1.0f / level, std::nullopt, MeasurementFailure::clipped(0.99f),
         "The recording clipped (peak 1.00). Move the microphone further away or turn the volume "
         "down, then measure again."},
        {"quiet", 0.0f, std::nullopt, MeasurementFailure::tooQuiet(0.0f),
         "The recording was too quiet (peak 0.0000). Check that a microphone is actually "
         "connected to this input and hearing the room, then turn the volume up or move it "
         "closer and measure again."},
        {"low input", 0.0f, 0.24f, MeasurementFailure::inputGainLow("USB Mic", 24),
         "The recording was too quiet because the input level for USB Mic is set to 24% in "
         "the sound settings. Raise the input level there and measure again."},
        {"rounded", 0.0f, 0.125f, MeasurementFailure::inputGainLow("USB Mic", 13), nullptr},
        {"volume fine", 0.0f, 0.25f, MeasurementFailure::tooQuiet(0.0f), nullptr},
    };
    for (const auto& c : cases) {
        test::ScopedAudioServer machine;
        DeviceDescription d;
        // emplace returns the stored string, so this sets the name and the uid together.
        d.uid = d.name.emplace("USB Mic");
        d.inputChannels = 2;
        d.outputVolumeElements = {};
        d.bufferFrames = kBuffer;
        if (c.volume) {
            d.inputVolumeElements = {0};
            d.volume = *c.volume;
        }
        const auto mic = machine->addDevice(d);
        host = FakeHost{};
        host.comparing = true; // on before: stays on
        const float gain = c.gain;
        host.onReroute = [&machine, gain](SweepPlaybackSource* sweep) {
            // A gain of 0 adds no client at all, so the microphone records plain silence.
            if (sweep == nullptr || gain == 0)
                return;
            ClientDescription client;
            client.pid = test::simulatedPID(900);
            client.signal = ClientDescription::Signal::buffer;
            client.loops = false;
            client.deviceUID = "USB Mic";
            client.feedsInput = true;
            for (float v : sweep->sweep().samples) {
                client.frames.push_back(v * gain);
                client.frames.push_back(v * gain);
            }
            machine->addClient(client);
        };
        answer.reset();
        session.measure(host, settings, std::nullopt, [this](bool took) { answer = took; });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            time.runPending();
            // Five cycles are 2560 frames, a little more than the 2400 that 50 ms hold at 48000
            // Hz, so the recording keeps ahead of the clock.
            machine->tick(mic, 5);
            time.advance(dispatch::Seconds(0.05));
        }
        ASSERT_EQ(answer, false) << c.name;
        ASSERT_TRUE(session.lastFailure()) << c.name;
        // The exact clipped peak depends on the recording, so only its kind and lower limit are
        // checked; the other failures must match in full.
        if (c.failure.kind == Kind::clipped) {
            EXPECT_EQ(session.lastFailure()->kind, Kind::clipped);
            EXPECT_GE(session.lastFailure()->peak, 0.95f);
        } else {
            EXPECT_EQ(*session.lastFailure(), c.failure) << c.name;
        }
        if (c.sentence) {
            EXPECT_EQ(session.lastFailure()->message().toStdString(), c.sentence);
        }
        EXPECT_TRUE(session.takes().empty());
        EXPECT_EQ(host.source, nullptr);
        // A rejected recording withdraws the sweep just as a successful one does.
        EXPECT_EQ(host.reroutes, 2);
        EXPECT_TRUE(host.comparing) << c.name;
    }
}

// The level lines are exact: a recorded peak of 0.95 clips and one just below is
// analysed; a peak of 0.002 is too quiet and one just above is analysed.
TEST_F(MeasurementSessionTest, TheLevelLinesSitAtTheirPeaks) {
    const struct {
        float peak;
        std::optional<Kind> failure;
    } cases[] = {{0.95f, Kind::clipped},
                 {0.949f, std::nullopt},
                 {0.002f, Kind::tooQuiet},
                 {0.0021f, std::nullopt}};
    const auto mic = addInput("USB Mic");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        const float peak = c.peak;
        // The sweep at half the peak, and one sample at exactly the peak.
        roomOn("USB Mic", [peak](const std::vector<float>& sweep) {
            // The loudest sample of the sweep is the divisor below, which makes the result
            // independent of the sweep's own level.
            float loudest = 0;
            for (float v : sweep)
                loudest = std::max(loudest, std::abs(v));
            std::vector<float> heard(sweep);
            for (float& v : heard)
                v *= 0.5f * peak / loudest;
            // Written after the scaling, so the value is exactly the float in the table and the
            // peak can be compared with plain equality.
            heard[2000] = peak;
            return heard;
        });
        // Takes of earlier rows would break the size and emptiness checks below.
        session.clearTakes();
        start();
        ASSERT_TRUE(runUntilAnswered(mic));
        if (c.failure) {
            EXPECT_EQ(answer, false);
            ASSERT_TRUE(session.lastFailure());
            EXPECT_EQ(session.lastFailure()->kind, *c.failure);
            EXPECT_EQ(session.lastFailure()->peak, c.peak);
            EXPECT_TRUE(session.takes().empty());
        } else {
            EXPECT_EQ(answer, true)
                << (session.lastFailure() ? session.lastFailure()->message().toStdString() : "");
            ASSERT_EQ(session.takes().size(), 1u);
            EXPECT_EQ(session.takes()[0].recordedPeak, c.peak);
        }
    }
}

TEST_F(MeasurementSessionTest, RefusesAnOverlappingMeasurement) {
    const auto mic = addInput("USB Mic");
    // Waiting for the permission answer already counts as measuring.
    permissions::setState(permissions::PermissionKind::microphone,
                          permissions::PermissionState::notDetermined);
    session.clearTakes();
    start();
    EXPECT_FALSE(answer);
    std::optional<bool> second;
    session.measure(host, settings, std::nullopt, [&](bool took) { second = took; });
    // The refusal comes inside the call itself, before the main queue runs.
    EXPECT_EQ(second, false);
    time.runPending(); // the permission answer: granted
    EXPECT_TRUE(session.isMeasuring());

    // While it runs, a second call is refused and leaves the failure alone.
    second.reset();
    session.measure(host, settings, std::nullopt, [&](bool took) { second = took; });
    EXPECT_EQ(second, false);
    EXPECT_FALSE(session.lastFailure());
    session.cancel();
    // Cancelling still ends through the completion callback, so the run is stepped until the
    // answer arrives.
    ASSERT_TRUE(runUntilAnswered(mic));
    EXPECT_EQ(answer, false);
    EXPECT_EQ(session.lastFailure(), MeasurementFailure::of(Kind::cancelled));
    EXPECT_EQ(session.lastFailure()->message(), QStringLiteral("Measurement stopped."));
    EXPECT_EQ(host.source, nullptr);
    EXPECT_EQ(host.comparingLog, (std::vector<bool>{true, false}));
    // Clears the last failure as well, even with no takes to remove.
    session.clearTakes();
    EXPECT_FALSE(session.lastFailure());
}

TEST_F(MeasurementSessionTest, DoesNotRerouteAnEngineThatDoesNotOwnTheAudio) {
    const auto mic = addInput("USB Mic");
    host.owns = false;
    bool published = false;
    // Stays uncalled here, since the fake host calls it only on a reroute.
    host.onReroute = [&](SweepPlaybackSource*) {
        published = true;
    };
    start();
    time.runPending();
    EXPECT_NE(host.source, nullptr); // published, but nobody plays it
    ASSERT_TRUE(runUntilAnswered(mic));
    EXPECT_EQ(host.reroutes, 0);
    EXPECT_FALSE(published);
    // Without a reroute no room answers, so the recording is silent and fails as too quiet with a
    // peak of 0.
    EXPECT_EQ(session.lastFailure(), MeasurementFailure::tooQuiet(0.0f));
}

TEST_F(MeasurementSessionTest, RemovesAndClearsTakesByIdentity) {
    const auto mic = addInput("USB Mic");
    roomOn("USB Mic", [](const std::vector<float>& sweep) { return sweep; });
    for (int i = 0; i < 2; ++i) {
        start();
        ASSERT_TRUE(runUntilAnswered(mic));
        ASSERT_EQ(answer, true);
    }
    ASSERT_EQ(session.takes().size(), 2u);
    // Copied, because removing the take changes the list it comes from.
    const auto first = session.takes()[0].id;
    session.removeTake(first);
    ASSERT_EQ(session.takes().size(), 1u);
    EXPECT_EQ(session.takes()[0].label, QStringLiteral("Position 2"));
    // One take is left, labelled "Position 2", and the next gets the same label. Labels are
    // therefore not unique, and removal has to go by id.
    start();
    ASSERT_TRUE(runUntilAnswered(mic));
    EXPECT_EQ(session.takes().back().label, QStringLiteral("Position 2")); // numbers repeat
    session.clearTakes();
    EXPECT_TRUE(session.takes().empty());
    // Without takes there is no average or decay map, rather than a flat or stale one.
    EXPECT_FALSE(session.averagedMagnitudeDB());
    EXPECT_FALSE(session.latestDecayMap(RoomMeasurement::DecayPreset::detail));
}

} // namespace
} // namespace tavrin
