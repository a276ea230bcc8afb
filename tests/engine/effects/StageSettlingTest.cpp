/*
 * Measures how long several audio stages keep gliding after a setting changes, and whether their
 * output recovers from samples that are not finite. A table of cases pairs a factory for a ready
 * stage with a change, a settled test and a stated time, and one loop runs them all on seeded
 * noise. Every stage is used through the AudioEffect base, with casts back to the concrete type
 * where its settings or gains are needed. The recovery test instead runs two equal stages side by
 * side and compares their last blocks.
 */
#include "engine/dsp/Smoother.h"
#include "engine/effects/CrossfeedEffect.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/SpeakerXTCEffect.h"
#include "engine/effects/StereoToolsEffect.h"
#include "support/TestValues.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using ::tavrin::test::kRate;
constexpr std::int64_t kBlock = 256;

// The generator is taken by reference, so successive calls continue one sequence and a fixed seed
// repeats the whole run.
std::vector<float> noiseBlock(std::mt19937& random) {
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(2 * kBlock);
    for (float& x : v)
        x = d(random);
    return v;
}

// One change to a stage, the test that the stage calls itself settled, and the time
// the stage states for it: T·ln(step / 1e-4) of its one-pole, plus what else glides.
struct SettleCase {
    std::string name;
    std::function<std::shared_ptr<AudioEffect>()> make; // prepared and reset
    std::function<void(AudioEffect&)> change;
    std::function<bool(const AudioEffect&)> settled;
    double statedSeconds;
};

// The cast is unchecked: T must be the type that the same case's maker built, or the behaviour is
// undefined.
template <typename T>
T& as(AudioEffect& e) {
    return static_cast<T&>(e);
}
template <typename T>
const T& as(const AudioEffect& e) {
    return static_cast<const T&>(e);
}

// Returns a factory, not a stage: each call builds a new, independent instance, which the recovery
// test needs for its two copies. The setup is captured by value, so it outlives the table's
// construction. It runs before prepare and reset, so the stage begins with those settings in place
// rather than gliding towards them.
template <typename T, typename Setup>
std::function<std::shared_ptr<AudioEffect>()> maker(Setup setup) {
    return [setup] {
        auto e = std::make_shared<T>();
        setup(*e);
        e->prepare(2, kRate, 4096);
        e->reset();
        return std::shared_ptr<AudioEffect>(e);
    };
}

// Solves step·exp(-t / seconds) = kSettleDistance for t. With a distance of 1e-4, a time constant
// of 0.005 s and a step of 1 take 0.005·ln(10000), about 0.046 s; a step of 2 adds only 0.0035 s.
double onePole(double seconds, double step) {
    return seconds * std::log(step / Smoother::kSettleDistance);
}

std::vector<SettleCase> settleCases() {
    // Serves both as a setup, before prepare, and as the change in the first case, so it has to
    // call updateTargets itself.
    const auto spatialOn = [](SpatialEffect& e) {
        e.isEnabled = true;
        e.environment = SpatialEnvironment::mediumRoom;
        e.intensity = 1.0;
        e.updateTargets();
    };
    const auto spatialSettled = [](const AudioEffect& e) {
        return as<SpatialEffect>(e).isSettled();
    };
    const double preDelayGlide = 46.0 / 1000.0; // one sample per frame, at most 46 ms
    const auto stereoSettled = [](const AudioEffect& e) {
        return as<StereoToolsEffect>(e).isSettled();
    };
    // The expected mix comes from the switch, 1 when on and 0 when off. Like the other gain tests
    // here it compares exactly, so a glide that stops just short of its target counts as
    // unsettled.
    const auto crossfeedSettled = [](const AudioEffect& e) {
        const auto& c = as<CrossfeedEffect>(e);
        return c.currentMix() == (c.isEnabled ? 1.0f : 0.0f);
    };
    const auto dynamicsSettled = [](const AudioEffect& e) {
        const auto& d = as<DynamicsEffect>(e);
        return d.currentMix() == d.targetMix();
    };
    const auto xtcSettled = [](const AudioEffect& e) {
        const auto& x = as<SpeakerXTCEffect>(e);
        return x.currentGain() == x.targetGain();
    };
    const auto gainSettled = [](const AudioEffect& e) {
        const auto& g = as<GainEffect>(e);
        return g.currentGain.load() == g.targetGain.load();
    };
    return {
        {"spatial switched on", maker<SpatialEffect>([](SpatialEffect&) {}),
         [=](AudioEffect& e) { spatialOn(as<SpatialEffect>(e)); }, spatialSettled,
         onePole(0.02, 1.0) + preDelayGlide},
        {"spatial switched off", maker<SpatialEffect>(spatialOn),
         [](AudioEffect& e) {
             as<SpatialEffect>(e).isEnabled = false;
             as<SpatialEffect>(e).updateTargets();
         },
         spatialSettled, onePole(0.02, 1.0)},
        {"spatial room changed", maker<SpatialEffect>(spatialOn),
         [](AudioEffect& e) {
             // The stated time takes 0.1 as the largest step of the room's gains and adds the
             // pre-delay glide, because a different room can also move the delay.
             as<SpatialEffect>(e).environment = SpatialEnvironment::largeRoom;
             as<SpatialEffect>(e).updateTargets();
         },
         spatialSettled, onePole(0.02, 0.1) + preDelayGlide},
        {"spatial intensity changed", maker<SpatialEffect>(spatialOn),
         [](AudioEffect& e) {
             // The intensity falls from 1.0 to 0.3, hence the step of 0.7. The room stays the
             // same, so no pre-delay glide is added.
             as<SpatialEffect>(e).intensity = 0.3;
             as<SpatialEffect>(e).updateTargets();
         },
         spatialSettled, onePole(0.02, 0.7)},
        {"stereo tools inverted and swapped", maker<StereoToolsEffect>([](StereoToolsEffect&) {}),
         [](AudioEffect& e) {
             // Inverting takes a gain from 1 to -1, so the stated time uses a step of 2 instead of
             // 1.
             auto& s = as<StereoToolsEffect>(e);
             s.invertLeft = true;
             s.swapChannels = true;
             s.updateTargets();
         },
         stereoSettled, onePole(0.005, 2.0)},
        {"stereo tools width and delay", maker<StereoToolsEffect>([](StereoToolsEffect&) {}),
         [](AudioEffect& e) {
             auto& s = as<StereoToolsEffect>(e);
             s.width = 1.9;
             s.delayMs = 3.0;
             s.updateTargets();
         },
         stereoSettled, onePole(0.005, 1.0)},
        {"crossfeed switched on", maker<CrossfeedEffect>([](CrossfeedEffect&) {}),
         [](AudioEffect& e) {
             as<CrossfeedEffect>(e).isEnabled = true;
             as<CrossfeedEffect>(e).updateCoefficients();
         },
         crossfeedSettled, onePole(0.005, 1.0)},
        {"crossfeed switched off", maker<CrossfeedEffect>([](CrossfeedEffect& c) {
             c.isEnabled = true;
             c.updateCoefficients();
         }),
         [](AudioEffect& e) {
             as<CrossfeedEffect>(e).isEnabled = false;
             as<CrossfeedEffect>(e).updateCoefficients();
         },
         crossfeedSettled, onePole(0.005, 1.0)},
        {"dynamics switched on",
         maker<DynamicsEffect>([](DynamicsEffect& d) { d.setStrength(0.5); }),
         [](AudioEffect& e) {
             // The strength is already set by the setup, so the change is the switch alone,
             // followed by the table rebuild.
             as<DynamicsEffect>(e).setEnabled(true);
             as<DynamicsEffect>(e).rebuildTable();
         },
         dynamicsSettled, onePole(DynamicsEffect::kMixSeconds, 1.0)},
        {"speaker cancellation switched on", maker<SpeakerXTCEffect>([](SpeakerXTCEffect&) {}),
         [](AudioEffect& e) {
             auto& x = as<SpeakerXTCEffect>(e);
             x.isEnabled = true;
             x.strength = 1.0;
             x.delaySeconds = 0.0002;
             x.updateTargets();
         },
         xtcSettled, onePole(0.005, 1.0)},
        {"gain, one-pole", maker<GainEffect>([](GainEffect&) {}),
         [](AudioEffect& e) { as<GainEffect>(e).targetGain = 0.25f; }, gainSettled,
         onePole(0.005, 0.75)},
        {"gain, geometric", maker<GainEffect>([](GainEffect& g) { g.useGeometricRamp(0.012); }),
         [](AudioEffect& e) { as<GainEffect>(e).setTargetDB(-24.0); }, gainSettled, 0.012},
    };
}

TEST(StageSettling, EveryStageSettlesWithinItsStatedTimeAfterEveryKindOfChange) {
    for (const SettleCase& c : settleCases()) {
        std::mt19937 random(3);
        auto stage = c.make();
        // Twenty blocks are 5120 frames, about 0.107 s at 48000 Hz. The filters and delays hold
        // real signal when the change arrives.
        for (int i = 0; i < 20; ++i) { // a steady state before the change
            auto v = noiseBlock(random);
            stage->process(v.data(), kBlock, 2);
        }
        ASSERT_TRUE(c.settled(*stage)) << c.name << ": not settled before the change";
        c.change(*stage);
        std::int64_t frames = 0;
        const std::int64_t limit = std::int64_t(20.0 * kRate);
        // Records that the stage was seen unsettled at the end of some block. Without it, a change
        // that had no effect would look settled at once and pass the time limit.
        bool left = false;
        while (frames < limit) {
            auto v = noiseBlock(random);
            stage->process(v.data(), kBlock, 2);
            frames += kBlock;
            left = left || !c.settled(*stage);
            if (c.settled(*stage))
                break;
        }
        EXPECT_TRUE(left) << c.name << ": the change did not move the stage";
        EXPECT_TRUE(c.settled(*stage)) << c.name << ": still gliding after 20 s";
        // Settling is seen only at block ends, so one block of slack is allowed. For 0.046 s at
        // 48000 Hz the limit is about 2210 + 256 = 2466 frames: settling after nine blocks, 2304
        // frames, passes and after ten, 2560, fails.
        EXPECT_LE(double(frames), c.statedSeconds * kRate + kBlock) << c.name;
    }
}

// A room whose shape changed while it played, then switched off, must stop reporting
// itself active: a float glide stalled short of the new feedback and kept it "moving".
TEST(StageSettling, RoomChangedThenSwitchedOffBecomesInactive) {
    SpatialEffect e(true, SpatialEnvironment::mediumRoom, 0.5);
    e.prepare(2, kRate, 4096);
    e.reset();
    // The block is never refilled. Each call works in place on the previous call's output.
    std::vector<float> block(2 * kBlock, 0.1f);
    e.environment = SpatialEnvironment::largeRoom;
    e.updateTargets();
    for (int i = 0; i < 200; ++i)
        e.process(block.data(), kBlock, 2);
    e.isEnabled = false;
    e.updateTargets();
    int blocks = 0;
    // The cap of 20 s, 3750 blocks at 48000 Hz, turns a stage that never becomes inactive into a
    // failed test instead of an endless loop.
    while (e.isActive() && blocks < int(20 * kRate / kBlock)) {
        e.process(block.data(), kBlock, 2);
        ++blocks;
    }
    EXPECT_FALSE(e.isActive());
    // Only the one-pole fade counts here, with no pre-delay time. At 48000 Hz that is 8841 + 256 =
    // 9097 frames, so at most 35 blocks.
    EXPECT_LE(blocks * kBlock, std::int64_t(onePole(0.02, 1.0) * kRate) + kBlock);
}

// After a burst of samples that are not finite, each stage's output returns to within
// 1e-4 of a clean copy of it fed the same signal with the burst's frames silenced.
TEST(StageRecovery, OutputReturnsToACleanCopyAfterANonFiniteBurst) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<AudioEffect>()> make;
    } cases[] = {
        {"loudness", maker<LoudnessEffect>([](LoudnessEffect& e) {
             e.bassDB = 8;
             e.trebleDB = 4;
         })},
        {"stereo tools", maker<StereoToolsEffect>([](StereoToolsEffect& e) {
             e.delayMs = 5.0;
             e.width = 1.5;
             e.invertRight = true;
         })},
        {"spatial", maker<SpatialEffect>([](SpatialEffect& e) {
             e.isEnabled = true;
             e.environment = SpatialEnvironment::cathedral;
             e.intensity = 1.0;
         })},
        {"crossfeed", maker<CrossfeedEffect>([](CrossfeedEffect& e) {
             e.isEnabled = true;
             e.cutoffHz = 700;
             e.feedDB = 4.5;
         })},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& c : cases) {
        auto faulty = c.make();
        auto clean = c.make();
        std::mt19937 random(11);
        std::vector<float> a, b;
        // The burst comes in block 10, after the stages have built up history, and 189 blocks
        // follow it, about one second at 48000 Hz. Both vectors are overwritten on each pass, so
        // the comparison after the loop sees only the last block.
        for (int block = 0; block < 200; ++block) {
            a = noiseBlock(random);
            // The copy is taken before the burst is written, so the clean stage never receives a
            // bad sample.
            b = a;
            if (block == 10) {
                // The frames cover the block's first and last and two neighbours. Even frames get
                // NaN and odd ones infinity on the left; only frame 4 is bad on the right too. The
                // clean copy is silenced in both channels even where just the left was bad.
                for (const std::size_t frame : {0u, 3u, 4u, 100u, 255u}) {
                    a[2 * frame] = frame % 2 == 0 ? nan : inf;
                    a[2 * frame + 1] = frame == 4 ? -inf : a[2 * frame + 1];
                    b[2 * frame] = b[2 * frame + 1] = 0.0f;
                }
            }
            faulty->process(a.data(), kBlock, 2);
            clean->process(b.data(), kBlock, 2);
        }
        // A NaN left in the output fails this check as well, since its difference from any number
        // is never within the tolerance.
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 1e-4f) << c.name << " sample " << i;
    }
}

} // namespace
} // namespace tavrin
