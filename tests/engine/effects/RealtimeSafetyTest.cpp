// Every real-time path of the engine, run under an allocation guard: the effect stages
// switched on with settings that make them work, the whole chain behind a render
// context, the drift resampler, the rings, the shared-memory region reader and the
// capture copy. Parameters change and tables are published on this (main) thread between
// blocks, outside the guard, as the application does; blocks carry bursts of NaN and
// infinities. Nothing may allocate, and what leaves the volume stage and the chain is
// finite.
#include "devices/CopyCapturedFrames.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "engine/effects/BasicEQEffect.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/CrossfeedEffect.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/ExpertEQEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/SpeakerXTCEffect.h"
#include "engine/effects/StereoToolsEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/DriftResampler.h"
#include "engine/realtime/DriverRegionReader.h"
#include "engine/realtime/EffectChain.h"
#include "engine/realtime/FrameRing.h"
#include "engine/realtime/RenderContext.h"
#include "features/pluginhost/AUHostEffect.h"
#include "platform/audio/AudioBuffers.h"
#include "platform/audio/DriverRegionWriter.h"
#include "platform/dispatch/Dispatch.h"
#include "support/BandTesting.h"
#include "support/RealtimeGuard.h"
#include "support/TestValues.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavrin;
using tavrin::test::RealtimeGuard;

namespace {

using ::tavrin::test::kRate;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

/// Block sizes and how many blocks of each: a single frame, small, usual, large.
struct BlockPlan {
    std::int64_t frames;
    int blocks;
};
// Together the plans make 472 blocks and 77612 frames. The largest, 4096 frames, also sets the
// size of the block buffers below and the limit passed to prepare.
constexpr BlockPlan kPlans[] = {{1, 300}, {64, 120}, {512, 40}, {4096, 12}};

/// Two tones, loud enough to make the dynamics and the limiter work.
void fillProgramme(float* out, std::int64_t frames, std::int64_t channels, std::int64_t start) {
    for (std::int64_t f = 0; f < frames; ++f) {
        // `start` counts the frames played so far, so the tones run on across blocks and no jump
        // at a block edge adds to the test.
        const double t = double(f + start) / kRate;
        for (std::int64_t c = 0; c < channels; ++c)
            out[f * channels + c] =
                float((c ? 0.8 : 0.9) * std::sin(2 * std::numbers::pi * (c ? 331 : 220) * t));
    }
}

/// NaN and both infinities at frames that move from block to block.
void addBurst(float* out, std::int64_t frames, std::int64_t channels, int block) {
    // With 64 stereo frames, block 2 gets NaN at frame 2 and -infinity at frame 31 on the left,
    // and +infinity at frame 17 on the right. In a block of one frame all land on frame 0, where
    // -infinity replaces the NaN. `frames` must be above 0 because of the remainder.
    out[(block % frames) * channels] = kNaN;
    out[((block * 7 + 3) % frames) * channels + (channels - 1)] = kInf;
    out[((block * 13 + 5) % frames) * channels] = -kInf;
}

bool allFinite(const float* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}

using tavrin::test::eqBand;

// `shift` moves two band gains and the preamp, so different values give different curves and equal
// ones the same curve. A shift of 2 gives shelves of +8 and +2 dB and a preamp of -2 dB.
EQCurve busyCurve(double shift) {
    EQCurve p;
    p.bands = {
        eqBand(FilterType::lowShelf, 90, 6 + shift), eqBand(FilterType::peaking, 1000, -5, 2),
        eqBand(FilterType::highShelf, 9000, 4 - shift), eqBand(FilterType::peaking, 3000, 6)};
    // One dynamic band beside three static ones makes both kinds of processing run. The threshold
    // of -30 dB lies far below the test tones.
    p.bands[3].isDynamic = true;
    p.bands[3].dynThresholdDB = -30;
    p.preampDB = -4 + shift;
    return p;
}

ImpulseResponse decayingNoise(std::int64_t frames, int channels, std::uint32_t seed) {
    ImpulseResponse ir;
    ir.sampleRate = kRate;
    ir.channels.assign(std::size_t(channels), std::vector<float>(std::size_t(frames)));
    std::uint32_t s = seed;
    for (auto& ch : ir.channels)
        for (std::int64_t i = 0; i < frames; ++i) {
            // Unsigned arithmetic wraps by definition, so the same seed gives the same impulse on
            // each run.
            s = s * 1664525u + 1013904223u;
            // The shift leaves 23 bits, 0 to 8388607. Taking away 4194304 and dividing by it gives
            // noise from -1 to just under 1.
            const float noise = float(int(s >> 9) - (1 << 22)) / float(1 << 22);
            ch[std::size_t(i)] = noise * std::exp(-float(i) / 2000.0f) * 0.3f;
        }
    // A full-scale first sample gives the impulse a direct sound ahead of the quieter tail. It
    // needs at least one channel and one frame.
    ir.channels[0][0] = 1.0f;
    return ir;
}

/// A plug-in instance that does a little work per call.
class ScalingPlugin final : public PluginInstance {
public:
    std::int32_t setUp(double, std::int32_t) override { return 0; }
    void tearDown() override {}
    // Works in place and never touches the heap, so an allocation counted during this stage
    // belongs to the host code around it.
    std::int32_t render(float* left, float* right, std::int32_t frames) noexcept override {
        for (std::int32_t i = 0; i < frames; ++i) {
            left[i] *= 0.7f;
            right[i] *= 0.6f;
        }
        return 0;
    }
    double latencySeconds() const override { return 0.0; }
};

/// One stage under test: the stage, prepared and switched on, and what the owner does
/// between blocks (step counts up from 0).
struct Subject {
    // Shared with the `change` closures below, which hold the same stage and work on it.
    std::shared_ptr<AudioEffect> effect;
    // May allocate, since it is called outside the guard. In the threaded test at the end it runs
    // while another thread is inside process.
    std::function<void(int step)> change;
    bool outputFinite = false; ///< non-finite input must not leave the stage
};

template <typename T>
std::shared_ptr<T> prepared(std::shared_ptr<T> stage) {
    // The order matters: reset follows prepare so that the stage starts settled at its new rate.
    // What a caller sets afterwards is a change that may still glide.
    stage->prepare(2, kRate, 4096);
    stage->reset();
    return stage;
}

struct StageCase {
    // Also the key by which FullChain finds its stages, so a renamed entry has to be renamed there
    // too.
    const char* name;
    // Builds a new stage on each call, so no test inherits filter state, tables or settings from
    // another.
    std::function<Subject()> make;
};

// Each entry switches its stage on with settings that do real work and returns the changes for
// later steps. The steps mix different periods, such as step % 2 and step % 3, so that the
// settings meet in varying combinations.
const StageCase kStages[] = {
    {"GainEffect",
     [] {
         auto s = prepared(std::make_shared<GainEffect>());
         s->targetGain = 0.5f;
         return Subject{s, [s](int step) {
                            // Targets alternate by twos and the kind of ramp by threes, so within
                            // six steps both targets are met by both ramps. The ratio comes last
                            // because it depends on the target.
                            s->targetGain = step % 2 ? 1.8f : 0.4f;
                            s->isGeometric = step % 3 == 0;
                            s->updateRampRatio();
                        }};
     }},
    {"BasicEQEffect",
     [] {
         auto s = prepared(std::make_shared<BasicEQEffect>(6.0, -3.0, 4.0, false));
         return Subject{s, [s](int step) {
                            s->setGains(step % 2 ? 9.0 : -6.0, s->midsDB(), step % 3 ? 3.0 : -9.0);
                        }};
     }},
    {"AdvancedEQEffect",
     [] {
         auto s = prepared(std::make_shared<AdvancedEQEffect>(
             std::vector<double>{6, 4, 2, -3, -6, 0, 3, 5, -2, 8}, false, -3.0));
         return Subject{s, [s](int step) {
                            AdvancedEQEffect::Gains gains = s->gainsDB();
                            // Index and sign follow the same parity: even bands go to -10 dB and
                            // odd ones to +10 dB, one band per step, with the preamp alternating
                            // as well.
                            gains[std::size_t(step % 10)] = step % 2 ? 10.0 : -10.0;
                            s->setCurve(gains, step % 2 ? -6.0 : 2.0);
                        }};
     }},
    {"ExpertEQEffect",
     [] {
         auto s = prepared(std::make_shared<ExpertEQEffect>(busyCurve(0), false));
         // With the tap on, its ring write is part of the guarded path. Nobody reads it here, so
         // the write to a full ring is covered too.
         s->tapEnabled = true;
         return Subject{s, [s](int step) {
                            s->setParams(busyCurve(step % 4));
                        }};
     }},
    {"SeparateLREQEffect",
     [] {
         auto s = prepared(std::make_shared<SeparateLREQEffect>(busyCurve(0), busyCurve(2), true));
         s->applyParams();
         return Subject{s, [s](int step) {
                            // Steps 0, 1 and 2 give shifts of 0 and 3, 1 and 2, then 2 and 1, so
                            // the two ears always have different curves. They are plain fields and
                            // reach the filters through applyParams.
                            s->left = busyCurve(step % 3);
                            s->right = busyCurve(3 - step % 3);
                            s->applyParams();
                        }};
     }},
    {"StereoToolsEffect",
     [] {
         auto s = prepared(std::make_shared<StereoToolsEffect>());
         s->width = 1.6;
         s->delayMs = 3.0;
         s->invertLeft = true;
         s->updateTargets();
         return Subject{s, [s](int step) {
                            s->width = step % 2 ? 0.2 : 1.9;
                            // The delay changes sign between steps, so the delayed channel changes
                            // over as well as the length of the delay.
                            s->delayMs = step % 3 ? -7.5 : 12.0;
                            s->swapChannels = step % 2;
                            s->invertRight = step % 5 == 0;
                            s->updateTargets();
                        }};
     }},
    {"SpatialEffect",
     [] {
         auto s = prepared(std::make_shared<SpatialEffect>(true, SpatialEnvironment::hall, 0.7));
         s->updateTargets();
         return Subject{s, [s](int step) {
                            // Environment and intensity change on different periods, so a new room
                            // can come with or without a new level.
                            s->environment =
                                step % 2 ? SpatialEnvironment::smallRoom : SpatialEnvironment::hall;
                            s->intensity = step % 3 ? 0.9 : 0.3;
                            s->updateTargets();
                        }};
     }},
    {"CrossfeedEffect",
     [] {
         auto s = prepared(std::make_shared<CrossfeedEffect>());
         s->isEnabled = true;
         s->updateCoefficients();
         return Subject{s, [s](int step) {
                            s->cutoffHz = step % 2 ? 500.0 : 900.0;
                            s->feedDB = step % 3 ? 9.0 : 3.0;
                            // Off at steps 6, 13, 20 and so on, which takes the stage through
                            // switching off and on while audio runs.
                            s->isEnabled = step % 7 != 6;
                            s->updateCoefficients();
                        }};
     }},
    {"SpeakerXTCEffect",
     [] {
         auto s = prepared(std::make_shared<SpeakerXTCEffect>());
         s->isEnabled = true;
         s->strength = 0.8;
         s->delaySeconds = 0.00025;
         s->updateTargets();
         return Subject{s, [s](int step) {
                            s->strength = step % 2 ? 1.0 : 0.4;
                            // The delay jumps between 0.1 and 0.4 ms while the strength changes,
                            // so moving both targets at once is part of the test.
                            s->delaySeconds = step % 3 ? 0.0001 : 0.0004;
                            s->updateTargets();
                        }};
     }},
    {"CrossfeedStage",
     [] {
         auto s = prepared(std::make_shared<CrossfeedStage>());
         s->crossfeed().isEnabled = true;
         s->crossfeed().updateCoefficients();
         s->speakerXTC().isEnabled = true;
         s->speakerXTC().strength = 0.7;
         s->speakerXTC().delaySeconds = 0.0002;
         s->speakerXTC().updateTargets();
         return Subject{s, [s](int step) {
                            s->crossfeed().feedDB = step % 2 ? 8.0 : 2.0;
                            s->crossfeed().updateCoefficients();
                            s->speakerXTC().strength = step % 3 ? 0.9 : 0.3;
                            s->speakerXTC().updateTargets();
                        }};
     }},
    {"ConvolutionEffect",
     [] {
         auto s = prepared(std::make_shared<ConvolutionEffect>());
         s->setImpulse(decayingNoise(9000, 2, 1));
         s->rebuildImpulse();
         s->setEnabled(true);
         return Subject{s, [s](int step) {
                            // Length and channel count change together: step 0 gives 3000 frames
                            // in mono, step 3 gives 6000 in stereo and step 6 gives 4000 in mono.
                            if (step % 3 == 0) {
                                s->setImpulse(decayingNoise(3000 + 1000 * (step % 5), 1 + step % 2,
                                                            std::uint32_t(step)));
                                s->rebuildImpulse();
                            }
                            // Called on each step and not just after a rebuild, so it must also
                            // cope with having nothing new to publish.
                            s->publishPendingImpulse();
                            s->setTargetWetGain(step % 2 ? 0.5f : 1.0f);
                        }};
     }},
    {"AUHostEffect",
     [] {
         // The deleter keeps the scheduler alive until the stage is gone.
         auto scheduler = std::make_shared<platform::dispatch::VirtualTimeScheduler>();
         std::shared_ptr<AUHostEffect> s(
             new AUHostEffect(scheduler.get(), [](const std::string&) {}),
             [scheduler](AUHostEffect* p) { delete p; });
         // The return value is not needed, since the helper prepares the very object that `s`
         // points to.
         prepared(s);
         auto plugin = std::make_shared<ScalingPlugin>();
         // The four ids stay the same from step to step while flags change, so a reload meets
         // known entries with new settings. The plug-in instance is shared by all these lists too.
         auto entries = [plugin](int step) {
             return std::vector<AUHostEntry>{
                 {QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000001}")),
                  AURenderSource::testGain(1.5f), step % 4 == 1},
                 {QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000002}")),
                  AURenderSource::unit(plugin), false},
                 {QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000003}")),
                  AURenderSource::testClip(0.8f), step % 3 == 2},
                 {QUuid(QStringLiteral("{00000000-0000-0000-0000-000000000004}")),
                  AURenderSource::faultNaN(), step % 2 == 0},
             };
         };
         s->load(entries(0), true);
         return Subject{s, [s, scheduler, entries](int step) {
                            s->load(entries(step), step % 6 != 5);
                            // The virtual clock is moved by hand, 0.05 s a step, so work the host
                            // has scheduled for later can come due.
                            scheduler->advance(platform::dispatch::Seconds(0.05));
                        }};
     }},
    {"DynamicsEffect",
     [] {
         auto s = prepared(std::make_shared<DynamicsEffect>());
         s->setEnabled(true);
         s->setStrength(0.8);
         s->rebuildTable();
         return Subject{s, [s](int step) {
                            // The strength is an input to the table, so the rebuild has to follow
                            // it for the new value to be heard.
                            s->setStrength(step % 2 ? 1.0 : 0.3);
                            s->rebuildTable();
                        }};
     }},
    {"LoudnessEffect",
     [] {
         auto s = prepared(std::make_shared<LoudnessEffect>());
         s->bassDB = 9.0;
         s->trebleDB = 4.0;
         s->updateCoefficients();
         return Subject{s, [s](int step) {
                            s->bassDB = step % 2 ? 12.0 : 3.0;
                            // The treble goes below 0 as well, so the shelf is rebuilt as a cut
                            // and glides through flat on its way.
                            s->trebleDB = step % 3 ? -3.0 : 6.0;
                            s->updateCoefficients();
                        }};
     }},
    {"VolumeEffect",
     [] {
         auto s = prepared(std::make_shared<VolumeEffect>(1.6f, 0.2f));
         // All taps are switched on, so each block also goes through the ring writes inside the
         // guard.
         s->setMeterTapEnabled(true);
         s->setRecordTapEnabled(true);
         s->setScopeTapEnabled(true);
         for (int i = 0; i < VolumeEffect::kVirtualTapCount; ++i)
             s->setVirtualTapEnabled(true, i);
         return Subject{s,
                        [s](int step) {
                            s->setVolume(step % 2 ? 2.0f : 0.3f);
                            s->setBalance(step % 3 ? -0.5f : 0.4f);
                            // The mode holds for two steps and then changes for two, so it meets
                            // both volumes in either state.
                            s->setTruePeakMode(step % 4 < 2);
                            // The readers keep the taps from filling up.
                            std::vector<float> drain(VolumeEffect::kRecordCapacity * 2);
                            for (FrameRing* r : {s->meterRing(), s->recordRing(), s->scopeRing(),
                                                 s->virtualRing(0)})
                                ringBufferRead(r, drain.data(), ringBufferAvailableFrames(r));
                        },
                        true};
     }},
    {"EQStage",
     [] {
         // The stage starts in expert mode with correction, system tone, match trim and tap all in
         // use, so the first blocks already run a full path.
         auto s = prepared(std::make_shared<EQStage>(EQMode::expert, false));
         s->setExpert(busyCurve(1));
         s->setCorrection(busyCurve(-2), true);
         s->setSystemTone(6.0, -4.0);
         s->setMatchTrimDB(-3.0);
         s->postTapEnabled = true;
         return Subject{
             s, [s](int step) {
                 const EQMode modes[] = {EQMode::basic, EQMode::advanced, EQMode::expert};
                 // The mode moves on each step, while the curves of all three modes are updated
                 // whichever is playing. A mode change therefore often meets a curve that changed
                 // at the same time.
                 s->setMode(modes[step % 3]);
                 s->setBasic(step % 2 ? 8.0 : -8.0, s->basic().midsDB(), s->basic().trebleDB());
                 AdvancedEQEffect::Gains gains = s->advanced().gainsDB();
                 gains[std::size_t(step % 10)] = step % 2 ? 6.0 : -6.0;
                 s->setAdvanced(gains, s->advanced().preampDB());
                 s->setExpert(busyCurve(step % 4));
                 // Keeps the same correction curve and just switches it, off at steps 4, 9, 14 and
                 // so on.
                 s->setCorrection(s->correction().params(), step % 5 != 4);
                 s->setMatchTrimDB(step % 3 ? -1.5 : 0.0);
                 s->setSystemTone(step % 2 ? 3.0 : -3.0, s->systemTrebleDB());
                 // Emptying the tap on each step leaves it room, so rendering goes on writing real
                 // frames to it.
                 std::vector<float> drain(EQStage::kPostTapFrames);
                 ringBufferRead(s->postTapRing, drain.data(),
                                ringBufferAvailableFrames(s->postTapRing));
             }};
     }},
    {"EQStage linear phase",
     [] {
         auto s = prepared(std::make_shared<EQStage>(EQMode::basic, false));
         s->setBasic(6.0, s->basic().midsDB(), s->basic().trebleDB());
         s->setPhaseMode(EQPhaseMode::linear);
         auto taps = [](int step) {
             // The lengths are 2049, 3073 and 4097, all odd, so there is one middle tap and the
             // delay is a whole number of frames.
             std::vector<float> t(2049 + 1024 * std::size_t(step % 3), 0.0f);
             t[t.size() / 2] = 0.9f;
             // A small tap beside the middle tells one filter from the next. At step 4 there are
             // 3073 taps, with 0.9 at index 1536 and 0.1 at 1541.
             t[t.size() / 2 + 1 + std::size_t(step % 7)] = 0.1f;
             return t;
         };
         s->setLinearPhaseFIR(taps(0), kRate);
         return Subject{s, [s, taps](int step) {
                            if (step % 4 == 0)
                                s->setLinearPhaseFIR(taps(step), kRate);
                            // Committing and publishing run on each step, while a new filter comes
                            // every fourth. A filter that was not ready at one step can be taken
                            // up at a later one.
                            s->commitLinearPhaseIfReady();
                            s->publishPendingLinearPhaseFIR();
                        }};
     }},
};

/// Runs every block plan through `process`, changing the parameters every third block
/// and putting a burst in every fifth. Returns the allocations and frees seen inside.
struct Counts {
    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;
};

Counts runStage(Subject& subject, const char* name) {
    Counts counts;
    // Made once for the largest plan and outside the guard, so the test's own memory does not
    // enter the counts.
    std::vector<float> block(4096 * 2);
    std::int64_t t = 0;
    int step = 0;
    for (const BlockPlan& plan : kPlans) {
        // `t` is not reset between plans, so the tones stay continuous when the block size
        // changes. `b` is, so each plan gets its own changes and bursts.
        for (int b = 0; b < plan.blocks; ++b, t += plan.frames) {
            fillProgramme(block.data(), plan.frames, 2, t);
            // Bursts fall on blocks 2, 7, 12 and changes on 1, 4, 7, so block 7 has both: new
            // parameters and non-finite input meet in one call.
            if (b % 5 == 2)
                addBurst(block.data(), plan.frames, 2, b);
            if (b % 3 == 1)
                subject.change(step++);
            {
                // The scope holds the process call and reading the counts, nothing else. Changing
                // parameters, filling the block and the checks may all allocate and must stay
                // outside.
                RealtimeGuard guard;
                subject.effect->process(block.data(), plan.frames, 2);
                counts.allocations += guard.allocations();
                counts.deallocations += guard.deallocations();
            }
            // Most stages may pass a bad sample on, as the volume stage at the end of the chain
            // has to stop it. The check is therefore limited to stages that set the flag.
            if (subject.outputFinite) {
                EXPECT_TRUE(allFinite(block.data(), std::size_t(plan.frames) * 2))
                    << name << ", " << plan.frames << " frames, block " << b;
            }
        }
    }
    return counts;
}

} // namespace

TEST(RealtimeGuardTest, SeesAnAllocationAndAFreeOnItsOwnThreadOnly) {
    std::vector<int> grown;
    // Filled before the guard exists, so releasing it gives a free with no allocation of its own
    // to match.
    std::vector<int> released(16, 1);
    RealtimeGuard guard;
    grown.push_back(1);
    released = {};
    // Assigning an empty list may leave the vector its storage. Swapping with a temporary gives
    // the storage away and frees it at the end of the statement.
    std::vector<int>().swap(released);
    EXPECT_GE(guard.allocations(), 1u);
    EXPECT_GE(guard.deallocations(), 1u);
    {
        // A nested guard counts from its own start: exactly one allocation here, although the
        // outer guard has already seen some.
        RealtimeGuard inner;
        auto boxed = std::make_unique<double>(2.0);
        EXPECT_EQ(inner.allocations(), 1u);
    }
    const auto before = guard.allocations();
    std::thread([] {
        std::vector<int>(100, 3).swap(*std::make_unique<std::vector<int>>());
    }).join();
    // Only the thread object's own bookkeeping on this thread may count, never the
    // other thread's vectors.
    EXPECT_LE(guard.allocations() - before, 1u);
    // A type aligned to 64 bytes goes through the aligned form of operator new, which the guard
    // has to count as well as the plain one.
    struct alignas(64) Wide {
        float v[16];
    };
    auto wide = std::make_unique<Wide>();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 64, 0u);
    // Two allocations since `before`: the one for starting the thread and this one.
    EXPECT_GE(guard.allocations() - before, 2u);
}

// Each stage is run on its own with stereo blocks, so a failure names the stage at once instead of
// pointing at the whole chain.
TEST(RealtimeSafetyTest, StagesNeitherAllocateNorLetNonFiniteSamplesOutOfTheVolumeStage) {
    for (const StageCase& c : kStages) {
        SCOPED_TRACE(c.name);
        Subject subject = c.make();
        const Counts counts = runStage(subject, c.name);
        EXPECT_EQ(counts.allocations, 0u) << c.name;
        EXPECT_EQ(counts.deallocations, 0u) << c.name;
    }
}

namespace {

struct RingDeleter {
    // A ring made by ringBufferCreate must go back through ringBufferDestroy. Plain delete would
    // not match how it was made.
    void operator()(FrameRing* ring) const { ringBufferDestroy(ring); }
};
using RingPtr = std::unique_ptr<FrameRing, RingDeleter>;

/// The engine's chain: every stage in its slot, switched on, with the owner's changes.
struct FullChain {
    EffectChain chain;
    // In slot order, the first being in slot 1. They keep the stages and their `change` closures
    // for as long as the chain is in use.
    std::vector<Subject> subjects;

    FullChain() {
        // Slot 0 stays empty; slots 1 to 10 as the engine fills them.
        const char* order[] = {"EQStage",       "SeparateLREQEffect", "StereoToolsEffect",
                               "SpatialEffect", "CrossfeedStage",     "ConvolutionEffect",
                               "AUHostEffect",  "DynamicsEffect",     "LoudnessEffect",
                               "VolumeEffect"};
        std::uint8_t slot = 1;
        // Each name must match exactly one entry of the stage table, because the slot below takes
        // whichever subject was added last.
        for (const char* name : order) {
            for (const StageCase& c : kStages)
                if (std::string(c.name) == name)
                    subjects.push_back(c.make());
            chain.setSlot(subjects.back().effect, slot++);
        }
        // Done once, after all the slots are filled and before the first render, so the list the
        // audio side walks holds every stage.
        chain.rebuildRealtimeNodes();
    }
    void change(int step) {
        // All ten stages change in the same gap between two blocks, so the next render picks up
        // all the new settings at once.
        for (Subject& s : subjects)
            s.change(step);
    }
};

} // namespace

TEST(RealtimeSafetyTest, RenderContextWithTheFullChainNeitherAllocatesNorPlaysNonFiniteSamples) {
    struct Case {
        double deviceRate;
        bool interleaved;
    } cases[] = {{48000, true}, {48000, false}, {44100, true}, {96000, false}};
    // One chain serves all rates and block sizes, so its stages carry filter state and settings
    // over from one case to the next, as on a change of device.
    FullChain full;
    for (const Case& c : cases) {
        for (const BlockPlan& plan : kPlans) {
            SCOPED_TRACE(::testing::Message() << c.deviceRate << " Hz, " << plan.frames
                                              << " frames, interleaved " << c.interleaved);
            // Declared before the context, which gets a plain pointer to it, and so destroyed
            // after it.
            RingPtr ring(ringBufferCreate(32768, 2));
            RenderContext context(ring.get(), &full.chain, 2, kRate, c.deviceRate, plan.frames,
                                  1024);
            // Gives the reader 2048 frames in hand, so that it does not run dry on the very first
            // block.
            context.primeSilence(2048);
            std::vector<float> produced(8192 * 2);
            std::vector<float> left(4096), right(4096), both(4096 * 2);
            platform::audio::AudioBuffer buffers[2];
            if (c.interleaved)
                buffers[0] = {2, std::uint32_t(plan.frames * 8), both.data()};
            else {
                // Sizes are in bytes: 4 for each frame of a single-channel buffer, against 8 in
                // the interleaved one, which holds two floats per frame.
                buffers[0] = {1, std::uint32_t(plan.frames * 4), left.data()};
                buffers[1] = {1, std::uint32_t(plan.frames * 4), right.data()};
            }
            // The list just points at `buffers`, so it needs them filled first and alive for the
            // whole run. It counts one interleaved buffer or two separate ones.
            platform::audio::AudioBufferList list{c.interleaved ? 1u : 2u, buffers};

            std::uint64_t allocations = 0, deallocations = 0;
            std::int64_t t = 0;
            int step = 0;
            // Twice the plan, because render and pull take turns: each of the two gets as many
            // calls as the plan has blocks.
            for (int b = 0; b < plan.blocks * 2; ++b) {
                // The capture side: in step on average, starving for a while mid-run.
                const bool starving = b >= plan.blocks / 2 && b < plan.blocks / 2 + 8;
                if (!starving) {
                    // Converts device frames into frames at the engine's rate. The one added makes
                    // up for the fraction cut off, so equal rates and 512 frames give 513.
                    const auto n = std::int64_t(double(plan.frames) * kRate / c.deviceRate) + 1;
                    fillProgramme(produced.data(), n, 2, t);
                    if (b % 5 == 2)
                        addBurst(produced.data(), n, 2, b);
                    // Advances by what the ring reports as written, not by n, so frames it did not
                    // take do not break the phase of the tones.
                    t += ringBufferWrite(ring.get(), produced.data(), std::uint32_t(n));
                }
                if (b % 3 == 1)
                    full.change(step++);
                {
                    RealtimeGuard guard;
                    // Odd blocks go out through the buffer list and even ones through the plain
                    // interleaved call, in one context and so with shared state.
                    if (b % 2)
                        context.render(&list);
                    else
                        context.pull(both.data(), plan.frames);
                    allocations += guard.allocations();
                    deallocations += guard.deallocations();
                }
                // The samples are in `left` and `right` only after a render into separate buffers.
                // The interleaved list points at `both`, which is also where pull writes.
                const bool viaList = b % 2 && !c.interleaved;
                EXPECT_TRUE(viaList ? allFinite(left.data(), std::size_t(plan.frames)) &&
                                          allFinite(right.data(), std::size_t(plan.frames))
                                    : allFinite(both.data(), std::size_t(plan.frames) * 2))
                    << "block " << b;
            }
            // Checked once per plan. The counts cover the starving blocks and bursts too, so the
            // paths for missing input are held to the same rule.
            EXPECT_EQ(allocations, 0u);
            EXPECT_EQ(deallocations, 0u);
        }
    }
}

TEST(RealtimeSafetyTest, DriftResamplerAndRingsNeverAllocate) {
    RingPtr ring(ringBufferCreate(16384, 2));
    DriftResampler resampler(ring.get(), 2, 4096, 1.01);
    RingPtr mono(ringBufferCreate(4096, 1));
    // A second resampler with one channel, so that code for a channel count other than two is run
    // as well.
    DriftResampler anyChannels(mono.get(), 1, 4096, 1.01);
    std::vector<float> in(8192 * 2), out(4096 * 2);
    // NaN and -1 are no usable ratios and must be handled without touching the heap. The last
    // value equals the one given to the constructors.
    const double ratios[] = {1.0, 1.0007, 0.9993, std::nan(""), -1.0, 1.01};
    std::uint64_t allocations = 0;
    std::int64_t t = 0;
    int b = 0;
    for (const BlockPlan& plan : kPlans) {
        for (int i = 0; i < plan.blocks; ++i, ++b) {
            // Writes 0 to 2 frames more than are read, so the fill level of the ring keeps moving.
            const auto n = std::uint32_t(plan.frames + (b % 3));
            fillProgramme(in.data(), n, 2, t);
            if (b % 5 == 2)
                addBurst(in.data(), n, 2, b);
            t += n;
            RealtimeGuard guard;
            ringBufferWrite(ring.get(), in.data(), n);
            // The mono ring takes the first n samples of the interleaved block. What they sound
            // like does not matter here, just that they are new input.
            ringBufferWrite(mono.get(), in.data(), n);
            // The two resamplers are one entry apart in the table, so each gets all six ratios but
            // never the same one in the same block.
            resampler.read(out.data(), plan.frames, ratios[b % 6]);
            anyChannels.read(out.data(), plan.frames, ratios[(b + 1) % 6]);
            // Takes 0 to 3 frames from behind the resampler's back, which makes the level jump in
            // a way the ratio does not explain.
            ringBufferRead(ring.get(), out.data(), std::uint32_t(b % 4)); // steals a little
            allocations += guard.allocations();
        }
        ASSERT_TRUE(allFinite(out.data(), std::size_t(plan.frames)));
    }
    // Overrun and underrun paths.
    RealtimeGuard guard;
    // Offers 65536 frames to a ring of 16384, so most of these writes find it full.
    for (int i = 0; i < 8; ++i)
        ringBufferWrite(ring.get(), in.data(), 8192);
    // Asks for 32768 frames, twice what the ring can hold, so the later reads come up short.
    for (int i = 0; i < 8; ++i)
        ringBufferRead(ring.get(), out.data(), 4096);
    EXPECT_EQ(allocations + guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
}

TEST(RealtimeSafetyTest, DriverRegionReadsNeverAllocate) {
    // The process id keeps test runs going on at the same time from opening each other's region.
    const std::string name = "/tavrin-test-" + std::to_string(getpid()) + "-realtime";
    int error = 0;
    auto writer = platform::audio::DriverRegionWriter::create(
        name, kRate, 7, platform::audio::DriverRegionWriter::Fault::none, error);
    // The checks here and below stop the test at once, since the rest would use a null pointer.
    // The errno or status text tells why it failed.
    ASSERT_TRUE(writer) << "errno " << error;
    int status = -1;
    DriverRegionReader* reader = driverRegionOpen(name.c_str(), 256, &status);
    ASSERT_NE(reader, nullptr) << driverRegionStatusText(status);
    std::vector<float> in(4096 * 2), out(4096 * 2);
    std::uint64_t allocations = 0;
    std::int64_t t = 0;
    int b = 0;
    for (const BlockPlan& plan : kPlans) {
        for (int i = 0; i < plan.blocks; ++i, ++b) {
            // Sometimes behind, sometimes ahead, once restarted: every read path.
            const auto n = std::uint32_t(b % 7 == 3 ? 0 : plan.frames);
            fillProgramme(in.data(), n, 2, t);
            writer->write(in.data(), n, 2);
            t += n;
            // Block 200 comes during the plan with single frames, so the restart meets a reader
            // that has been running for a while and goes on afterwards.
            if (b == 200)
                writer->restart(8);
            // Starts after the write and the restart, so the counts cover the reader alone.
            RealtimeGuard guard;
            driverRegionRead(reader, out.data(), std::uint32_t(plan.frames));
            driverRegionProducerRunning(reader);
            allocations += guard.allocations();
        }
    }
    EXPECT_EQ(allocations, 0u);
    // The reader is a plain pointer with no owner, so it has to be closed by hand.
    driverRegionClose(reader);
}

TEST(RealtimeSafetyTest, CapturedFramesCopyNeverAllocates) {
    std::vector<float> interleaved(4096 * 6, 0.25f), first(4096, 0.5f), second(4096, -0.5f);
    std::vector<float> out(4096 * 2);
    // One interleaved buffer of 4096 frames with six channels, more than the two of the output.
    // Its size is given in bytes, at 4 per float.
    platform::audio::AudioBuffer one[1] = {
        {6, std::uint32_t(interleaved.size() * 4), interleaved.data()}};
    // The middle buffer has a size but no data, as a stream may present it. The list with two
    // buffers ends on it, and the last list has none at all.
    platform::audio::AudioBuffer split[3] = {{1, std::uint32_t(first.size() * 4), first.data()},
                                             {1, std::uint32_t(second.size() * 4), nullptr},
                                             {1, std::uint32_t(second.size() * 4), second.data()}};
    const platform::audio::AudioBufferList lists[] = {{1, one}, {3, split}, {2, split}, {0, split}};
    RealtimeGuard guard;
    // Four lists, four modes and four block sizes make 64 copies under one guard. The test judges
    // the heap and not the samples copied.
    for (const auto& list : lists)
        for (auto mode : {InputChannelMode::stereo, InputChannelMode::left, InputChannelMode::right,
                          InputChannelMode::monoMix})
            for (const BlockPlan& plan : kPlans)
                copyCapturedFrames(list, out.data(), std::uint32_t(plan.frames), mode);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
}

// The same stages with the render walk on a thread of its own while this thread keeps
// changing the parameters and publishing tables: under ThreadSanitizer this shows every
// value that crosses between the two threads without an atomic or a publication.
TEST(RealtimeSafetyTest, StagesTakeParameterChangesWhileRenderingOnAnotherThread) {
    for (const StageCase& c : kStages) {
        SCOPED_TRACE(c.name);
        Subject subject = c.make();
        // Everything the two threads share in this test is atomic, so a race reported here comes
        // from the stage and not from the test.
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::atomic<bool> finite{true};
        std::atomic<std::uint64_t> allocations{0};
        std::thread render([&] {
            std::vector<float> block(512 * 2);
            std::int64_t t = 0;
            // Runs until told to stop but for at least four blocks, the third of which carries a
            // burst.
            for (int b = 0; !stop.load() || b < 4; ++b) {
                // Alternating 64 and 512 frames makes the block size change on each call, on top
                // of the parameters.
                const std::int64_t frames = b % 2 ? 512 : 64;
                fillProgramme(block.data(), frames, 2, t);
                t += frames;
                if (b % 5 == 2)
                    addBurst(block.data(), frames, 2, b);
                // The guard counts its own thread alone, so what the changes allocate on the other
                // thread at the same moment does not add to it.
                RealtimeGuard guard;
                subject.effect->process(block.data(), frames, 2);
                allocations += guard.allocations();
                // Recorded in a flag and checked after the join, which leaves the assertions to
                // the main thread.
                if (subject.outputFinite && !allFinite(block.data(), std::size_t(frames) * 2))
                    finite = false;
                // Counted after process returns, so a higher number means that a whole block is
                // done.
                blocks.fetch_add(1);
            }
        });
        for (int step = 0; step < 40; ++step) {
            subject.change(step);
            // Let the render thread run a block or two between changes.
            const int seen = blocks.load();
            platform::dispatch::waitUntil([&] { return blocks.load() > seen; },
                                          std::chrono::seconds(20));
        }
        stop = true;
        // The join comes before the results are read and before the subject goes out of scope,
        // since the thread uses both by reference.
        render.join();
        EXPECT_EQ(allocations.load(), 0u);
        EXPECT_TRUE(finite.load());
    }
}
