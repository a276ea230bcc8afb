/*
 * Runs effect commands against a real AppState and checks where their values end up: the persisted
 * sections in memory, the state file and the matching stage of the audio engine. The fixture owns
 * the state and a virtual clock, so a deferred save reaches the disk only after a test moves time
 * on. Tests start either from make, which loads whatever file is there, or from makeFrom, which
 * writes a given state first so that construction has something to load. Signal counters are
 * connected after the setup, so they count just the calls under test.
 */
#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/StereoToolsEffect.h"
#include "support/TestValues.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using test::AppStateTest;
using test::countEmissions;

using ::tavrin::test::kInf;
using ::tavrin::test::kNaN;

/// A command, what the sections must then hold (in memory and in the file), and what
/// the engine's stage must then play.
struct EffectCase {
    const char* name;
    // Runs twice on the same state, so it must set a fixed value; a toggle would break the check
    // that a repeat changes nothing.
    std::function<void(AppState&)> command;
    // Gets both the state in memory and the one read back from the file, so one predicate proves
    // that the two agree.
    std::function<bool(const PersistedState&)> stored;
    // Reads the live stage. Comparing doubles with == is fine here because the expected values are
    // limits or values passed through unchanged.
    std::function<bool(AudioEngine&)> engine;
};

// Each row gets a fresh state and goes through command, memory, engine, file and a repeat of the
// command.
TEST_F(AppStateTest, EffectCommandsClampStoreReachTheirStageAndAreSaved) {
    const std::vector<EffectCase> cases = {
        {"stereo width above the range", [](AppState& a) { a.effects().setStereoWidth(3.0); },
         [](const PersistedState& s) { return s.stereoTools.width == 2.0; },
         [](AudioEngine& e) {
             // The stage must get the clamped 2.0, not the requested 3.0, or sound and file would
             // disagree.
             return e.stereoTools()->width == 2.0;
         }},
        {"stereo delay below the range", [](AppState& a) { a.effects().setStereoDelayMs(-25.0); },
         [](const PersistedState& s) { return s.stereoTools.delayMs == -10.0; },
         [](AudioEngine& e) {
             // The delay is signed, with its lower limit at -10 ms, so -25 ends there and not at
             // zero.
             return e.stereoTools()->delayMs == -10.0;
         }},
        {"stereo inversion", [](AppState& a) { a.effects().setStereoInvert(true, false); },
         [](const PersistedState& s) {
             // Different values for the two sides reveal a mix-up of left and right, which (true,
             // true) would hide.
             return s.stereoTools.invertLeft && !s.stereoTools.invertRight;
         },
         [](AudioEngine& e) {
             return e.stereoTools()->invertLeft && !e.stereoTools()->invertRight;
         }},
        {"room choice switches the room on",
         [](AppState& a) { a.effects().setSpatialEnvironment(SpatialEnvironment::hall); },
         [](const PersistedState& s) {
             // The command names only a room, yet the switch is expected on as well.
             return s.spatial.isEnabled && s.spatial.environment == SpatialEnvironment::hall;
         },
         [](AudioEngine& e) {
             return e.spatial()->isEnabled && e.spatial()->environment == SpatialEnvironment::hall;
         }},
        {"room intensity below the range",
         [](AppState& a) { a.effects().setSpatialIntensity(-0.5); },
         [](const PersistedState& s) { return s.spatial.intensity == 0.0; },
         [](AudioEngine& e) {
             return e.spatial()->intensity == 0.0;
         }},
        {"room intensity above the range",
         [](AppState& a) { a.effects().setSpatialIntensity(1.7); },
         [](const PersistedState& s) { return s.spatial.intensity == 1.0; },
         [](AudioEngine& e) {
             return e.spatial()->intensity == 1.0;
         }},
        {"crossfeed profile",
         [](AppState& a) { a.effects().applyCrossfeedProfile(CrossfeedProfile::janMeier); },
         [](const PersistedState& s) {
             // A profile is stored as plain numbers plus the switch; janMeier stands for 650 Hz
             // and 9.5 dB.
             return s.crossfeed.isEnabled && s.crossfeed.cutoffHz == 650.0 &&
                    s.crossfeed.feedDB == 9.5;
         },
         [](AudioEngine& e) {
             const CrossfeedEffect& c = e.crossfeedStage()->crossfeed();
             return c.isEnabled && c.cutoffHz == 650.0 && c.feedDB == 9.5;
         }},
        {"speaker geometry outside the range",
         [](AppState& a) { a.effects().setSpeakerGeometry(10.0, 0.1); },
         [](const PersistedState& s) {
             // Both arguments are out of range in opposite directions: the span 10.0 falls to 4.0
             // and the distance 0.1 rises to 0.3.
             return s.speakerXTC.spanMeters == 4.0 && s.speakerXTC.distanceMeters == 0.3;
         },
         [](AudioEngine& e) {
             // The stage is given a delay derived from the clamped geometry. Half of 4.0 over 0.3
             // gives an angle of about 1.42 rad and 0.000615 s, which is then held at 0.0004.
             return e.crossfeedStage()->speakerXTC().delaySeconds == 0.0004;
         }},
        {"speaker crosstalk strength", [](AppState& a) { a.effects().setSpeakerXTCStrength(0.25); },
         [](const PersistedState& s) { return s.speakerXTC.strength == 0.25; },
         [](AudioEngine& e) {
             return e.crossfeedStage()->speakerXTC().strength == 0.25;
         }},
        {"night mode on", [](AppState& a) { a.effects().setDynamicsEnabled(true); },
         [](const PersistedState& s) { return s.dynamics.isEnabled; },
         [](AudioEngine& e) {
             // Checks the switch and the mix the stage is heading for, since a switch alone would
             // not show that the processing was retargeted.
             return e.dynamics()->isEnabled() && e.dynamics()->targetMix() == 1.0f;
         }},
        {"night mode strength above the range",
         [](AppState& a) { a.effects().setDynamicsStrength(1.4); },
         [](const PersistedState& s) { return s.dynamics.strength == 1.0; },
         [](AudioEngine& e) {
             return e.dynamics()->strength() == 1.0;
         }},
    };
    for (const EffectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The old state goes before its file does, so that make starts without a saved file and no
        // row inherits values from the one before.
        state.reset();
        QFile::remove(statePath());
        AppState& app = make();
        c.command(app);
        // Memory and engine are checked before the clock moves: a command takes effect at once and
        // only the write is deferred.
        EXPECT_TRUE(c.stored(app.makePersistedState()));
        EXPECT_TRUE(c.engine(app.engine()));
        EXPECT_TRUE(app.hasPendingSave());
        // Virtual time passes the save delay, and the flush inside advance waits for the writer,
        // so the file is complete when it is read.
        advance(0.41);
        const auto disk = onDisk();
        // An ASSERT, because the next line dereferences the optional. A missing file ends the
        // whole test, not just this row.
        ASSERT_TRUE(disk.has_value());
        EXPECT_TRUE(c.stored(*disk));

        // The same request again changes nothing, so nothing is saved.
        c.command(app);
        EXPECT_FALSE(app.hasPendingSave());
    }
}

// Non-finite values must be dropped, not clamped: an infinity pushed through a range check would
// otherwise land on a limit and be stored.
TEST_F(AppStateTest, NonFiniteArgumentsAreIgnored) {
    AppState& app = make();
    ConvolutionProfile profile;
    // Gives the gain call below an existing profile to aim at, so that it is refused for its value
    // and not for an unknown id.
    app.effects().appendConvolutionProfile(profile);
    // Lets the save caused by the append fall due, so that the pending check at the end speaks
    // only for the bad calls.
    clock.advance(Seconds(1.0));
    const PersistedState before = app.makePersistedState();
    for (const double bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        app.effects().setStereoWidth(bad);
        app.effects().setStereoDelayMs(bad);
        app.effects().setSpatialIntensity(bad);
        app.effects().setSpeakerXTCStrength(bad);
        // Each geometry argument is bad once while the other is valid, so storing the valid half
        // alone would show.
        app.effects().setSpeakerGeometry(bad, 1.0);
        app.effects().setSpeakerGeometry(1.0, bad);
        app.effects().setDynamicsStrength(bad);
        // The valid true must not be stored when the strength beside it is refused; the call
        // counts as a whole.
        app.effects().setDynamics(true, bad);
        app.effects().setSeparateLRPreamp(bad, SeparateLRChannel::left);
        app.effects().setSeparateLRChannel(SeparateLRChannel::right, {}, bad);
        app.effects().setConvolutionProfileGain(bad,
                                                app.effects().convolution().profiles.front().id);
    }
    // Comparing the whole state also catches a bad value that ends up in some other section.
    EXPECT_EQ(app.makePersistedState(), before);
    EXPECT_FALSE(app.hasPendingSave());
}

// Switching either one on with its own switch turns the other off, both in the state and in the
// stage they share.
TEST_F(AppStateTest, CrossfeedAndSpeakerCrosstalkCancellationExcludeEachOther) {
    AppState& app = make();
    // Reads crossfeed first and the canceller second, afresh on every call.
    const auto both = [&] {
        return std::pair{app.effects().crossfeed().isEnabled, app.effects().speakerXTC().isEnabled};
    };

    app.effects().setSpeakerXTCEnabled(true);
    app.effects().setCrossfeedEnabled(true);
    EXPECT_EQ(both(), std::pair(true, false));
    // The canceller was switched off as a side effect, and that too has to reach the engine, or
    // both would be heard.
    EXPECT_FALSE(app.engine().crossfeedStage()->speakerXTC().isEnabled);
    EXPECT_TRUE(app.engine().crossfeedStage()->crossfeed().isEnabled);

    app.effects().setSpeakerXTCEnabled(true);
    EXPECT_EQ(both(), std::pair(false, true));

    // Turning one off, or off again, never touches the other.
    app.effects().setCrossfeedEnabled(false);
    EXPECT_EQ(both(), std::pair(false, true));
    app.effects().setSpeakerXTCEnabled(false);
    // Crossfeed is on and the canceller already off, so the next call is a repeated off seen from
    // the other side.
    app.effects().setCrossfeedEnabled(true);
    app.effects().setSpeakerXTCEnabled(false);
    EXPECT_EQ(both(), std::pair(true, false));

    // A profile turns crossfeed on without turning the canceller off.
    app.effects().setSpeakerXTCEnabled(true);
    // This differs from setCrossfeedProfile, which does turn the canceller off and is tested
    // further down.
    app.effects().applyCrossfeedProfile(CrossfeedProfile::janMeier);
    EXPECT_EQ(both(), std::pair(true, true));
}

// The delay is (θ + sin θ) · 0.0875 / 343, with θ the arctangent of half the span over the
// distance, and is held between 0.00002 and 0.0004 s.
TEST_F(AppStateTest, SpeakerCrosstalkDelayFollowsTheGeometryWithinItsLimits) {
    const struct {
        // Rows that end on a limit allow no tolerance; the others allow for the rounding of the
        // expected figure.
        double span, distance, delay, tolerance;
    } cases[] = {
        {2.0, 2.5, 0.000192, 5e-7},
        {4.0, 0.3, 0.0004, 0.0},       // 0.000615 s held at the top
        {0.2, 6.0, 0.00002, 0.0},      // 0.0000085 s raised to the bottom
        {0.01, 0.01, 0.0000634, 5e-8}, // floors: half span 0.025 m, distance 0.2 m
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        // The function is static, so no state has to be built. In the last row the floors give
        // atan(0.125), about 0.1244, and so 0.0000634 s; without the distance floor the result
        // would hit the upper limit instead.
        EXPECT_NEAR(EffectsController::speakerXTCDelaySeconds(c.span, c.distance), c.delay,
                    c.tolerance);
    }
    // θ for a 2 m span at 2.5 m.
    const double theta = std::atan(1.0 / 2.5);
    EXPECT_NEAR(theta, 0.3805, 1e-4);
    // Pins the formula and its constants to within a few units in the last place, much tighter
    // than the table.
    EXPECT_DOUBLE_EQ(EffectsController::speakerXTCDelaySeconds(2.0, 2.5),
                     (theta + std::sin(theta)) * 0.0875 / 343.0);
}

// setCrossfeed takes a whole section as it is; the limits are applied on the way to the stage,
// where 5000 Hz becomes 2000 and 0.2 dB becomes 1.0.
TEST_F(AppStateTest, OlderOutOfRangeCrossfeedIsPlayedInRangeButKeptAsStored) {
    AppState& app = make();
    CrossfeedState old;
    old.isEnabled = true;
    old.cutoffHz = 5000.0;
    old.feedDB = 0.2;
    app.effects().setCrossfeed(old);
    EXPECT_EQ(app.engine().crossfeedStage()->crossfeed().cutoffHz, 2000.0);
    EXPECT_EQ(app.engine().crossfeedStage()->crossfeed().feedDB, 1.0);
    // The limited value must not be written back, so the state still holds 5000.
    EXPECT_EQ(app.effects().crossfeed().cutoffHz, 5000.0);
}

TEST_F(AppStateTest, SpatialEnvironmentSwitchesTheRoomOnOnce) {
    AppState& app = make();
    const auto spy = countEmissions(app.effects(), &EffectsController::spatialChanged);
    app.effects().setSpatialEnvironment(SpatialEnvironment::hall);
    app.effects().setSpatialEnvironment(SpatialEnvironment::hall);
    // The first call changes both room and switch but signals once; the identical second call adds
    // nothing.
    EXPECT_EQ(*spy, 1);
    app.effects().setSpatialEnabled(false);
    app.effects().setSpatialEnvironment(SpatialEnvironment::hall);
    EXPECT_TRUE(app.effects().spatial().isEnabled);
    // One signal for switching off and one for switching on again make three. The last call counts
    // although the room is still hall, because the switch changed.
    EXPECT_EQ(*spy, 3);
}

TEST_F(AppStateTest, ChoosingARoomOnItsOwnLeavesTheSwitchAndWritesOnlyAChange) {
    AppState& app = make();
    const auto spy = countEmissions(app.effects(), &EffectsController::spatialChanged);
    app.effects().selectSpatialEnvironment(SpatialEnvironment::cathedral);
    EXPECT_FALSE(app.effects().spatial().isEnabled);
    // The room reaches the stage even while the effect is off, ready for when it is switched on.
    EXPECT_EQ(app.engine().spatial()->environment, SpatialEnvironment::cathedral);
    app.effects().selectSpatialEnvironment(SpatialEnvironment::cathedral);
    EXPECT_EQ(*spy, 1);
    EXPECT_FALSE(app.engine().spatial()->isEnabled);
}

TEST_F(AppStateTest, ACrossfeedProfileSwitchesCancellationOffAndRepeatsWriteNothing) {
    AppState& app = make();
    // The canceller must be on beforehand, or finding it off after the profile would prove
    // nothing.
    app.effects().setSpeakerXTCEnabled(true);
    app.effects().setCrossfeedProfile(CrossfeedProfile::chuMoy);
    EXPECT_FALSE(app.effects().speakerXTC().isEnabled);
    EXPECT_TRUE(app.effects().crossfeed().isEnabled);
    EXPECT_EQ(app.effects().crossfeed().cutoffHz, 700.0);
    EXPECT_EQ(app.effects().crossfeed().feedDB, 6.0);
    EXPECT_EQ(app.engine().crossfeedStage()->crossfeed().feedDB, 6.0);
    // Connected after the first use of the profile, so only the repeat is counted.
    const auto spy = countEmissions(app.effects(), &EffectsController::crossfeedChanged);
    app.effects().setCrossfeedProfile(CrossfeedProfile::chuMoy);
    EXPECT_EQ(*spy, 0);
    // Off with the same values: the profile switches it on again.
    app.effects().setCrossfeedEnabled(false);
    // The test for "nothing to do" has to include the switch and not just cutoff and feed.
    app.effects().setCrossfeedProfile(CrossfeedProfile::chuMoy);
    EXPECT_TRUE(app.effects().crossfeed().isEnabled);
}

TEST_F(AppStateTest, SetDynamicsStoresSchemaOneAndRunsTheHandlerEvenWhenEqual) {
    PersistedState saved;
    // The saved section matches the coming request in version, switch and strength, so
    // setDynamics(true, 0.3) finds nothing to change.
    saved.dynamics.schemaVersion = 1;
    saved.dynamics.isEnabled = true;
    saved.dynamics.strength = 0.3;
    AppState& app = makeFrom(saved);
    const auto spy = countEmissions(app.effects(), &EffectsController::dynamicsChanged);
    app.effects().setDynamics(true, 0.3);
    EXPECT_EQ(*spy, 0);
    EXPECT_FALSE(app.hasPendingSave());
    app.effects().setDynamics(false, 2.0);
    // Switch and strength change together but give one signal; the strength 2.0 is stored as 1.0.
    EXPECT_EQ(*spy, 1);
    EXPECT_EQ(app.effects().dynamics().schemaVersion, 1);
    EXPECT_EQ(app.effects().dynamics().strength, 1.0);
    EXPECT_FALSE(app.engine().dynamics()->isEnabled());
}

// Loading alone must bring the engine in line with the file, without any command being called.
TEST_F(AppStateTest, ConstructionPushesTheSavedEffectSectionsIntoTheirStages) {
    PersistedState saved;
    saved.spatial.isEnabled = true;
    saved.spatial.environment = SpatialEnvironment::cathedral;
    saved.spatial.intensity = 0.7;
    saved.stereoTools.swapChannels = true;
    saved.stereoTools.width = 1.5;
    saved.stereoTools.delayMs = 2.0;
    saved.crossfeed.isEnabled = true;
    saved.crossfeed.cutoffHz = 800.0;
    saved.crossfeed.feedDB = 6.0;
    // The canceller's switch is not set here, yet its strength and geometry still have to arrive.
    saved.speakerXTC.strength = 0.8;
    saved.speakerXTC.spanMeters = 2.0;
    saved.speakerXTC.distanceMeters = 2.5;
    saved.dynamics.isEnabled = true;
    saved.dynamics.strength = 0.9;
    AppState& app = makeFrom(saved);
    AudioEngine& engine = app.engine();

    EXPECT_TRUE(engine.spatial()->isEnabled);
    EXPECT_EQ(engine.spatial()->environment, SpatialEnvironment::cathedral);
    EXPECT_EQ(engine.spatial()->intensity, 0.7);
    // Only the sign is checked, as the exact level depends on the room's own tuning.
    EXPECT_GT(engine.spatial()->targetWet1(), 0.0f) << "the room's targets were published";
    EXPECT_TRUE(engine.stereoTools()->swapChannels);
    EXPECT_EQ(engine.stereoTools()->width, 1.5);
    EXPECT_EQ(engine.stereoTools()->delayMs, 2.0);
    EXPECT_NE(engine.stereoTools()->targetDelayRight(), 0);
    const CrossfeedEffect& crossfeed = engine.crossfeedStage()->crossfeed();
    EXPECT_TRUE(crossfeed.isEnabled);
    EXPECT_EQ(crossfeed.cutoffHz, 800.0);
    EXPECT_EQ(crossfeed.feedDB, 6.0);
    EXPECT_GT(crossfeed.targets().mix, 0.0f);
    const SpeakerXTCEffect& xtc = engine.crossfeedStage()->speakerXTC();
    EXPECT_FALSE(xtc.isEnabled);
    EXPECT_EQ(xtc.strength, 0.8);
    // The delay is derived from the geometry even while the canceller is off: 2 m at 2.5 m gives
    // about 0.000192 s, as in the geometry test.
    EXPECT_NEAR(xtc.delaySeconds, 0.000192, 5e-7);
    EXPECT_TRUE(engine.dynamics()->isEnabled());
    EXPECT_EQ(engine.dynamics()->strength(), 0.9);
    EXPECT_FALSE(app.hasPendingSave()) << "loading is no edit";
}

TEST_F(AppStateTest, CompareLeavesEveryEffectStageOffOrNeutralAndRestoresThem) {
    PersistedState saved;
    saved.spatial.isEnabled = true;
    saved.stereoTools.invertRight = true;
    saved.stereoTools.width = 0.5;
    saved.crossfeed.isEnabled = true;
    // Both crossfeed and the canceller are saved as on. Loading keeps the pair, since the
    // exclusion belongs to the commands.
    saved.speakerXTC.isEnabled = true;
    saved.dynamics.isEnabled = true;
    AppState& app = makeFrom(saved);
    AudioEngine& engine = app.engine();
    // Six flags, each true while its stage alters the sound. Width has no switch, so it counts as
    // active when it differs from the neutral 1.0.
    const auto processing = [&] {
        return std::vector<bool>{engine.spatial()->isEnabled,
                                 engine.stereoTools()->invertRight,
                                 engine.stereoTools()->width != 1.0,
                                 engine.crossfeedStage()->crossfeed().isEnabled,
                                 engine.crossfeedStage()->speakerXTC().isEnabled,
                                 engine.dynamics()->isEnabled()};
    };
    // Without this starting point, six flags found off during the comparison would prove nothing.
    EXPECT_EQ(processing(), std::vector<bool>(6, true));
    app.setComparing(true);
    EXPECT_EQ(processing(), std::vector<bool>(6, false));
    EXPECT_EQ(engine.stereoTools()->width, 1.0);
    EXPECT_EQ(engine.stereoTools()->delayMs, 0.0);
    // An edit while comparing is stored but stays unheard.
    app.effects().setStereoWidth(1.8);
    EXPECT_EQ(engine.stereoTools()->width, 1.0);
    app.setComparing(false);
    EXPECT_EQ(processing(), std::vector<bool>(6, true));
    // The width comes back as the edited 1.8 and not the 0.5 from before the comparison, so
    // restoring must read the current state and not a snapshot.
    EXPECT_EQ(engine.stereoTools()->width, 1.8);
}

} // namespace
} // namespace tavrin
