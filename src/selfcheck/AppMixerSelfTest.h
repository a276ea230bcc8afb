#pragma once

#include "platform/audio/MachineControl.h"
#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {
class AdvancedEQEffect;
class AppMixer;
struct AdvancedEQParams;
} // namespace tavrin

namespace tavrin::selfcheck {

class SelfTestAppState;

/// The two applications the live steps hear: each a looped tone of its own pitch, played
/// by a client of the audio server in a process of its own into the product's device
/// (where applications play while processing is on), so that only the engine carries
/// them to the speakers. They play while the object lives.
///
/// Threading: main thread.
class AppMixerTestPlayers {
public:
    struct Player {
        std::string name;
        std::string bundleID;
        double frequency = 0;
        platform::audio::TestClientID client = 0;
    };
    static constexpr float kAmplitude = 0.2f;

    AppMixerTestPlayers();
    ~AppMixerTestPlayers();
    AppMixerTestPlayers(const AppMixerTestPlayers&) = delete;
    AppMixerTestPlayers& operator=(const AppMixerTestPlayers&) = delete;

    /// Both clients play (the machine took them and they have not ended).
    bool playing() const;
    const Player& first() const { return players_[0]; }
    const Player& second() const { return players_[1]; }
    /// The server's process objects of the two, where it names them.
    std::vector<platform::audio::AudioObjectID> processObjects() const;

private:
    Player players_[2];
};

/// The app mixer's self-check ("--tavrin-appmixer-selftest"): the per-lane mix math and
/// its smoothing, each lane's ten-band equalizer, the stored per-application levels and
/// the commands that change them (steps 1 to 4, no sound), then the live steps on the
/// machine: the process list with its System / Other row, the per-application tap
/// source driving a real output, and two live sources kept on separate lanes.
///
/// A failing check never stops the run. Threading: main thread; the live steps wait in
/// a nested event loop while the capture and render threads run.
class AppMixerSelfTest : public SelfCheckSuite<AppMixerSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-appmixer-selftest";
    static constexpr const char* kReportFileName = "tavrin-appmixer-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    static void stepMixMath(SelfCheckReport& report);
    static void stepSmoothing(SelfCheckReport& report);
    static void stepLaneEQ(SelfCheckReport& report);
    static void stepStore(SelfCheckReport& report);
    static void stepIntents(SelfCheckReport& report);
    static void stepEnumeration(SelfCheckReport& report, const AppMixerTestPlayers& players);
    static void stepLiveRoute(SelfCheckReport& report, const AppMixerTestPlayers& players);
    static void stepLiveSeparation(SelfCheckReport& report, const AppMixerTestPlayers& players);

    /// Interleaved stereo: both channels of frame i hold float(sin(2π·f·i/48000))·amplitude.
    static std::vector<float> makeStereoSine(std::int64_t frames, float amplitude,
                                             double frequency);
    /// One mix of the lanes (absent lanes stay absent; present ones zero-padded or cut to
    /// `frames`) into a zeroed block of 2·frames samples.
    static std::vector<float> mixLanes(AppMixer& mixer,
                                       const std::vector<std::optional<std::vector<float>>>& lanes,
                                       std::int64_t frames);
    /// A lane equalizer as the tap source keeps it, settled on its targets (no glide).
    static std::unique_ptr<AdvancedEQEffect> makeLaneEQ(const std::vector<double>& gains,
                                                        double preampDB);
    /// Ten gains from (band, dB) pairs, the others 0 dB, normalised.
    static std::vector<double> laneGains(const std::vector<std::pair<int, double>>& bands);
    /// 20·log10(leftChannelRMS(from frame 16384) / RMS of a 0.2 sine); no floor.
    static double levelDB(const std::vector<float>& buffer);
    /// An isolated application state on a fresh state file and presets folder.
    static std::unique_ptr<SelfTestAppState> makeIsolatedState();
    /// The same, with its mixer switched on.
    static std::unique_ptr<SelfTestAppState> makeMixerState();
};

} // namespace tavrin::selfcheck
