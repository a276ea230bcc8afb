/*
 * Checks the Biquad filter against a plain reference that runs one section after another. Most
 * tests feed identical noise to both and require identical bits, because the fused and vectorised
 * paths must not change even the rounding. A section moves from its active coefficients to its
 * target by a glide, snaps when it is close, and is skipped when it is an identity with empty
 * state; the tests cover each of these conditions and their mixtures. Others cover channel
 * layouts, bad input and a target that is changed from another thread.
 */
#include "engine/dsp/Biquad.h"

#include "support/EqTestSignals.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

using testsignals::bitIdentical;
using testsignals::noise;

// The filter written as plainly as possible, one section, one block at a time: the
// oracle for the fused and vectorised paths.
struct ReferenceSection {
    // The set used for the current frame; while gliding it moves towards `target` on every frame.
    BiquadCoefficients active;
    BiquadCoefficients target;
    // One pair of state values per filtered channel, in double precision, so the vectors need at
    // least `n` entries.
    std::vector<double> z1, z2;
    double smoothing = 0;

    // The buffer is interleaved with `stride` samples per frame, and channels `first` to `first +
    // n - 1` are filtered in place. State is indexed from 0 whatever `first` is, so a one-channel
    // section can work on the right channel.
    void process(float* buffer, std::int64_t frames, std::int64_t stride, std::int64_t first,
                 std::int64_t n) {
        // Close enough counts as arrived: the remaining difference is dropped in one step, so a
        // glide ends instead of creeping on forever.
        if (BiquadCoefficients::maxDifference(active, target) < 1e-4) {
            active = target;
            bool zero = true;
            for (std::int64_t c = 0; c < n; ++c) {
                zero = zero && z1[c] == 0 && z2[c] == 0;
            }
            // Both conditions are needed. An identity with leftover state must still run to emit
            // that state, and an idle one must not run, since even adding zero turns -0.0 into
            // +0.0 and changes bits.
            if (active == BiquadCoefficients::identity() && zero) {
                return;
            }
            // With fixed coefficients the channels are independent, so each can be filtered over
            // the whole block in turn.
            for (std::int64_t c = 0; c < n; ++c) {
                for (std::int64_t i = 0; i < frames; ++i) {
                    step(buffer[i * stride + first + c], z1[c], z2[c]);
                }
            }
            return;
        }
        // While gliding, frames form the outer loop, because all channels of a frame must use the
        // same coefficients.
        for (std::int64_t i = 0; i < frames; ++i) {
            auto g = [&](double& a, double t) {
                // The distance to the target shrinks by the factor `smoothing` on each frame. With
                // 0.5, a coefficient at 0 heading for 1 goes to 0.5 and then 0.75; with 0 it
                // arrives at once. The expression is written in the order the rounding has to
                // follow.
                a = t + (a - t) * smoothing;
            };
            g(active.b0, target.b0);
            g(active.b1, target.b1);
            g(active.b2, target.b2);
            g(active.a1, target.a1);
            g(active.a2, target.a2);
            for (std::int64_t c = 0; c < n; ++c) {
                step(buffer[i * stride + first + c], z1[c], z2[c]);
            }
        }
    }

    // Transposed direct form II. The first state needs the old second state, so it has to be
    // updated first. Only the output is rounded to float, and the parentheses fix the order of
    // additions that the other paths must reproduce bit for bit.
    void step(float& sample, double& s1, double& s2) const {
        const auto& k = active;
        const double x = sample;
        const double y = k.b0 * x + s1;
        s1 = (s2 + k.b1 * x) - k.a1 * y;
        s2 = k.b2 * x - k.a2 * y;
        sample = static_cast<float>(y);
    }
};

const BiquadCoefficients kBoost = BiquadCoefficients::peaking(1000, 1.41, 6, 48000);

TEST(BiquadTest, NewFilterDefaults) {
    Biquad f;
    EXPECT_EQ(f.channelCount(), 2);
    EXPECT_EQ(f.smoothing(), 0.0);
    EXPECT_EQ(f.sampleRate(), 48000.0);
    EXPECT_EQ(f.active(), BiquadCoefficients::identity());
    EXPECT_EQ(f.target(), BiquadCoefficients::identity());
    // Never prepared: a new target is reached within the first frame.
    f.setTarget(kBoost);
    std::vector<float> buf = noise(64);
    f.process(buf.data(), 32, 2);
    // Smoothing is 0 before prepare, so the glide covers the whole distance in one frame.
    EXPECT_EQ(f.active(), kBoost);
}

TEST(BiquadTest, IdentityWithZeroStateLeavesTheBufferBitIdentical) {
    Biquad f;
    f.prepare(2, 48000);
    std::vector<float> buf = noise(1024);
    // The smallest denormal float would show a path that flushes such values to zero.
    buf[3] = std::numeric_limits<float>::denorm_min();
    const std::vector<float> before = buf;
    f.process(buf.data(), 512, 2);
    EXPECT_TRUE(bitIdentical(buf, before));
}

TEST(BiquadTest, SettledIdentityAfterAGlideSkipsOnceTheStateHasDrained) {
    Biquad f;
    f.prepare(2, 48000);
    f.setTarget(kBoost);
    // reset makes the boost active at once, so the later change to identity starts from a fully
    // applied boost.
    f.reset();
    std::vector<float> buf = noise(1024);
    f.process(buf.data(), 512, 2);
    f.setTarget(BiquadCoefficients::identity());
    // Glide out, then an identity section flushes its state within two frames.
    for (int i = 0; i < 40; ++i) {
        buf = noise(1024, 100 + i);
        f.process(buf.data(), 512, 2);
    }
    EXPECT_EQ(f.active(), BiquadCoefficients::identity());
    // In an identity only b0 is nonzero, so the first frame moves the second state into the first
    // and clears the second, and the next frame clears the first.
    EXPECT_TRUE(f.stateIsZero(2));
    buf = noise(1024, 999);
    const std::vector<float> before = buf;
    f.process(buf.data(), 512, 2);
    EXPECT_TRUE(bitIdentical(buf, before));
}

TEST(BiquadTest, GlideFollowsTheTwelveMillisecondOnePole) {
    Biquad f;
    f.prepare(2, 48000);
    // After 12 ms, 576 frames at 48 kHz, the remaining distance is to be a factor of 1/e.
    EXPECT_DOUBLE_EQ(f.smoothing(), std::exp(-1.0 / (0.012 * 48000)));
    f.setTarget(kBoost);
    std::vector<float> buf = noise(576 * 2);
    f.process(buf.data(), 576, 2); // 12 ms
    const double left = BiquadCoefficients::maxDifference(f.active(), kBoost);
    const double start = BiquadCoefficients::maxDifference(BiquadCoefficients::identity(), kBoost);
    // Every coefficient shrinks by the same factor, so the largest difference does too: the
    // smoothing factor to the power of 576 is e^-1.
    EXPECT_NEAR(left / start, std::exp(-1.0), 1e-9);
    // Keeps gliding block after block until it settles within 1e-4 and snaps.
    int blocks = 0;
    // The limit of 100 blocks makes a glide that never settles fail the test instead of hanging
    // it.
    while (!(f.active() == kBoost) && blocks < 100) {
        buf = noise(512 * 2, blocks);
        f.process(buf.data(), 512, 2);
        ++blocks;
    }
    EXPECT_EQ(f.active(), kBoost);
    // From a distance of 2, ten time constants leave about 9e-5, which is below the snap limit.
    // That is 5760 frames, or some eleven blocks of 512.
    EXPECT_LT(blocks, 20);
}

TEST(BiquadTest, TinyTargetChangeTakesEffectInFullAtTheNextBlock) {
    Biquad f;
    f.prepare(2, 48000);
    f.setTarget(kBoost);
    f.reset();
    BiquadCoefficients nudged = kBoost;
    // Both changes stay below the snap limit of 1e-4, so the target is taken whole and no glide
    // starts.
    nudged.b0 += 5e-5;
    nudged.a2 -= 9e-5;
    f.setTarget(nudged);
    std::vector<float> buf = noise(64);
    f.process(buf.data(), 32, 2);
    EXPECT_EQ(f.active(), nudged);
}

TEST(BiquadTest, ResetFiltersWithTheTargetFromTheFirstFrame) {
    Biquad f;
    f.prepare(2, 48000);
    f.setTarget(kBoost);
    f.reset();
    EXPECT_EQ(f.active(), kBoost);
    // The reference starts from the same coefficients and empty state, so any difference comes
    // from the filtering itself.
    ReferenceSection ref{kBoost, kBoost, {0, 0}, {0, 0}, f.smoothing()};
    std::vector<float> a = noise(1024);
    std::vector<float> b = a;
    f.process(a.data(), 512, 2);
    ref.process(b.data(), 512, 2, 0, 2);
    EXPECT_TRUE(bitIdentical(a, b));
}

TEST(BiquadTest, ChannelCountsOfPrepareAndBufferDiffer) {
    Biquad mono;
    mono.prepare(1, 48000);
    mono.setTarget(kBoost);
    mono.reset();
    std::vector<float> buf = noise(1024);
    const std::vector<float> before = buf;
    mono.process(buf.data(), 512, 2);
    // A filter prepared for one channel handles only the first channel of a stereo buffer; the
    // other must pass through unchanged.
    bool leftChanged = false;
    for (std::size_t i = 0; i < 512; ++i) {
        leftChanged = leftChanged || buf[2 * i] != before[2 * i];
        ASSERT_EQ(buf[2 * i + 1], before[2 * i + 1]) << "right channel touched at " << i;
    }
    EXPECT_TRUE(leftChanged);

    Biquad stereo;
    stereo.prepare(2, 48000);
    stereo.setTarget(kBoost);
    stereo.reset();
    // The opposite case: prepared for two channels but given one, so the reference needs a single
    // state slot.
    ReferenceSection ref{kBoost, kBoost, {0}, {0}, stereo.smoothing()};
    std::vector<float> a = noise(300);
    std::vector<float> b = a;
    stereo.process(a.data(), 300, 1);
    ref.process(b.data(), 300, 1, 0, 1);
    EXPECT_TRUE(bitIdentical(a, b));

    // A channel count of zero or less is raised to one, so a filter is left with at least one
    // state slot.
    for (std::int64_t channels : {0, -3}) {
        Biquad f;
        f.prepare(channels, 44100);
        EXPECT_EQ(f.channelCount(), 1);
        EXPECT_EQ(f.sampleRate(), 44100);
    }
}

TEST(BiquadTest, SingleChannelProcessIgnoresBadIndexes) {
    Biquad f;
    f.prepare(1, 48000);
    f.setTarget(kBoost);
    f.reset();
    std::vector<float> buf = noise(1024);
    const std::vector<float> before = buf;
    // A channel index at or past the stride, a negative one, and a block of zero frames must each
    // leave the buffer as it was.
    f.process(buf.data(), 512, 2, 2);
    f.process(buf.data(), 512, 2, -1);
    f.process(buf.data(), 0, 2, 0);
    EXPECT_TRUE(bitIdentical(buf, before));
    // The index names a channel of the buffer, so 1 is valid although the filter was prepared for
    // a single channel. The left channel must not change.
    f.process(buf.data(), 512, 2, 1);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(buf[2 * i], before[2 * i]);
    }
}

// The fused cascade must equal one section after another, bit for bit, whatever mix of
// idle, settled and gliding sections and whatever channel layout.
TEST(BiquadTest, CascadeEqualsSectionAfterSectionBitForBit) {
    struct Layout {
        std::int64_t prepared, channels;
    };
    for (const Layout layout :
         {Layout{2, 2}, Layout{1, 2}, Layout{2, 1}, Layout{6, 6}, Layout{3, 4}, Layout{2, 6}}) {
        SCOPED_TRACE(testing::Message() << layout.prepared << " prepared, " << layout.channels);
        constexpr int kBands = 11;
        std::vector<std::unique_ptr<Biquad>> filters;
        std::vector<ReferenceSection> refs;
        std::vector<Biquad*> pointers;
        for (int k = 0; k < kBands; ++k) {
            filters.push_back(std::make_unique<Biquad>());
            Biquad& f = *filters.back();
            f.prepare(layout.prepared, 48000);
            // Bands 1, 5 and 9 get no gain and become identities. Other odd bands are boosts, such
            // as 4 + 3 = 7 for band 3, and even bands start as cuts, such as -7 + 2 = -5 for band
            // 2.
            const double gain = (k % 4 == 1) ? 0.0 : (k % 2 ? 4.0 : -7.0) + k;
            const auto design = gain == 0.0
                                    ? BiquadCoefficients::identity()
                                    : BiquadCoefficients::peaking(40.0 * (k + 1) * (k + 1),
                                                                  0.7 + 0.3 * k, gain, 48000);
            f.setTarget(design);
            // Bands 0, 3 and 6 glide in from identity. Band 9 is not snapped either, but its
            // target is the identity it already has, so it stays idle.
            if (k % 3 != 0) {
                f.snapToTarget(); // settled; k % 3 == 0 glides in
            }
            const auto n = static_cast<std::size_t>(f.channelCount());
            // Copied after the optional snap, so the reference begins with the same glide still to
            // run.
            refs.push_back({f.active(), f.target(), std::vector<double>(n), std::vector<double>(n),
                            f.smoothing()});
            pointers.push_back(&f);
        }
        for (int block = 0; block < 6; ++block) {
            // Lengths change from block to block, 480, 481, 482, 1, 484 and 485, so state and
            // glides must carry over uneven boundaries and a block of a single frame.
            const std::int64_t frames = block == 3 ? 1 : 480 + block;
            std::vector<float> a = noise(frames * layout.channels, 31 + block);
            std::vector<float> b = a;
            Biquad::processCascade(pointers.data(), pointers.size(), a.data(), frames,
                                   layout.channels);
            for (int k = 0; k < kBands; ++k) {
                // Only channels present in both the filter and the buffer are processed: with 2
                // prepared and 6 in the buffer, the last four stay untouched.
                refs[k].process(b.data(), frames, layout.channels, 0,
                                std::min(filters[k]->channelCount(), layout.channels));
            }
            ASSERT_TRUE(bitIdentical(a, b)) << "block " << block;
            if (block == 2) {
                // Retarget a few sections mid-stream.
                for (int k : {2, 5}) {
                    // Band 2 was a settled cut and band 5 was idle, so both start gliding in the
                    // one-frame block that comes next.
                    const auto d = BiquadCoefficients::peaking(3000, 2, 3, 48000);
                    filters[k]->setTarget(d);
                    refs[k].target = d;
                }
            }
        }
    }
}

TEST(BiquadTest, ChannelPairsEqualLeftThenRightBitForBit) {
    constexpr int kBands = 7;
    std::vector<std::unique_ptr<Biquad>> left, right;
    std::vector<Biquad*> lp, rp;
    std::vector<ReferenceSection> lref, rref;
    for (int k = 0; k < kBands; ++k) {
        for (bool isLeft : {true, false}) {
            auto f = std::make_unique<Biquad>();
            f->prepare(1, 48000);
            // Different counts of idle sections per side exercise the unpaired tail.
            const bool idle = isLeft ? (k == 2) : (k >= 4);
            f->setTarget(
                idle ? BiquadCoefficients::identity()
                     : BiquadCoefficients::peaking(isLeft ? 200.0 * (k + 1) : 90.0 * (k + 2), 1.0,
                                                   isLeft ? 5.0 : -4.0, 48000));
            f->snapToTarget();
            ReferenceSection r{f->active(), f->target(), {0}, {0}, f->smoothing()};
            (isLeft ? lp : rp).push_back(f.get());
            (isLeft ? lref : rref).push_back(r);
            (isLeft ? left : right).push_back(std::move(f));
        }
    }
    for (int block = 0; block < 4; ++block) {
        if (block == 2) {
            // Only the right side starts to glide here, so a gliding section has to run next to
            // settled ones on the left.
            const auto d = BiquadCoefficients::peaking(5000, 3, 6, 48000);
            rp[1]->setTarget(d);
            rref[1].target = d;
        }
        // The buffer has three channels, and comparing all of it also proves that the third is
        // left alone.
        std::vector<float> a = noise(512 * 3, 50 + block);
        std::vector<float> b = a;
        Biquad::processChannelPairs(lp.data(), rp.data(), kBands, a.data(), 512, 3);
        for (int k = 0; k < kBands; ++k) {
            lref[k].process(b.data(), 512, 3, 0, 1);
        }
        for (int k = 0; k < kBands; ++k) {
            rref[k].process(b.data(), 512, 3, 1, 1);
        }
        ASSERT_TRUE(bitIdentical(a, b)) << "block " << block;
    }
}

// Every cascade kernel the CPU runs must give the plain section-after-section samples
// and state bit for bit, for every number of sections (one pass, a part-filled last
// register, several balanced passes, beyond one fused run), every block length (shorter
// than the wavefront's fill included) and every channel layout (stereo, a pair and a
// lone channel, three pairs, per-channel pairs). Long noisy runs with big boosts make
// any reordered operation show up in the low bits.
TEST(BiquadTest, EveryCascadeKernelMatchesThePlainSectionsBitForBit) {
    struct Case {
        int sections;
        std::int64_t frames;
    };
    const Case cases[] = {{1, 512},  {2, 1},    {3, 2},    {4, 512},  {5, 7},   {7, 512},
                          {8, 512},  {9, 3},    {10, 512}, {12, 480}, {13, 15}, {16, 5},
                          {17, 512}, {24, 512}, {25, 33},  {31, 512}, {32, 15}, {33, 480}};
    // Frequencies stay well below Nyquist; the highest is 41 * 28 * 7 = 8036 Hz, for section 27.
    // No gain comes out as zero, so a section is idle only when a bank makes it so.
    const auto design = [](int k, int side) {
        return BiquadCoefficients::peaking((side == 0 ? 35.0 : 41.0) * (1 + k) * (1 + k % 7),
                                           0.8 + 0.15 * (k % 6), (k % 2 ? 9.0 : -8.0) + 0.3 * k,
                                           48000);
    };
    // Filters under test and their plain references, all fed the same blocks.
    struct Bank {
        // The filters live on the heap, so the raw pointers beside them stay valid while the
        // vector grows.
        std::vector<std::unique_ptr<Biquad>> filters;
        std::vector<Biquad*> pointers;
        std::vector<ReferenceSection> refs;
        Bank(int n, std::int64_t channels, int side,
             const std::function<BiquadCoefficients(int, int)>& d) {
            for (int k = 0; k < n; ++k) {
                filters.push_back(std::make_unique<Biquad>());
                Biquad& f = *filters.back();
                f.prepare(channels, 48000);
                // Per-channel pairs: the right side leaves its last sections idle, so
                // the unpaired tail runs too.
                const bool idle = side == 2 && k >= n - n / 3;
                f.setTarget(idle ? BiquadCoefficients::identity() : d(k, side));
                f.reset();
                const auto slots = static_cast<std::size_t>(f.channelCount());
                refs.push_back({f.active(), f.target(), std::vector<double>(slots),
                                std::vector<double>(slots), f.smoothing()});
                pointers.push_back(&f);
            }
        }
        // Compares in double precision, with exact equality, the state that later blocks will
        // depend on.
        void expectStateOf(const Biquad& f, const ReferenceSection& r, std::int64_t slots) const {
            for (std::int64_t c = 0; c < slots; ++c) {
                ASSERT_EQ(f.z1(c), r.z1[static_cast<std::size_t>(c)]) << "channel " << c;
                ASSERT_EQ(f.z2(c), r.z2[static_cast<std::size_t>(c)]) << "channel " << c;
            }
        }
    };
    // The kernel choice is shared by all filters, so the previous one is kept and put back at the
    // end.
    const auto restore = Biquad::cascadeKernelInUse();
    for (const auto kernel : {Biquad::CascadeKernel::baseline, Biquad::CascadeKernel::avx2,
                              Biquad::CascadeKernel::avx512}) {
        Biquad::useCascadeKernel(kernel);
        // Asking for a kernel the processor lacks leaves another in use, so the choice is read
        // back before it is tested.
        if (Biquad::cascadeKernelInUse() != kernel) {
            std::cout << "SKIP: cascade kernel " << int(kernel) << " not on this CPU\n";
            continue;
        }
        for (const Case c : cases) {
            for (const std::int64_t channels : {2, 3, 6}) {
                SCOPED_TRACE(testing::Message()
                             << "kernel " << int(kernel) << ", " << c.sections << " sections, "
                             << c.frames << " frames, " << channels << " channels");
                // Despite its name this bank is prepared for all 2, 3 or 6 channels. The other two
                // have one channel each and serve the pairs test.
                Bank stereo(c.sections, channels, 0, design);
                Bank left(c.sections, 1, 1, design);
                Bank right(c.sections, 1, 2, design);
                // The banks live through all three blocks, so an error in state left by one block
                // also shows in the next.
                for (int block = 0; block < 3; ++block) {
                    const std::vector<float> input = noise(c.frames * channels, 70 + block);
                    std::vector<float> a1 = input, b1 = input, a2 = input, b2 = input;
                    Biquad::processCascade(stereo.pointers.data(), stereo.pointers.size(),
                                           a1.data(), c.frames, channels);
                    for (auto& r : stereo.refs) {
                        r.process(b1.data(), c.frames, channels, 0, channels);
                    }
                    ASSERT_TRUE(bitIdentical(a1, b1)) << "cascade, block " << block;
                    // The separate left and right banks are run only when the buffer holds exactly
                    // those two channels.
                    if (channels == 2) {
                        Biquad::processChannelPairs(left.pointers.data(), right.pointers.data(),
                                                    left.pointers.size(), a2.data(), c.frames,
                                                    channels);
                        for (auto& r : left.refs) {
                            r.process(b2.data(), c.frames, channels, 0, 1);
                        }
                        for (auto& r : right.refs) {
                            r.process(b2.data(), c.frames, channels, 1, 1);
                        }
                        ASSERT_TRUE(bitIdentical(a2, b2)) << "channel pairs, block " << block;
                    }
                }
                // The output is rounded to float and can hide a small error, so the state is
                // compared as well.
                for (int k = 0; k < c.sections; ++k) {
                    SCOPED_TRACE(testing::Message() << "section " << k);
                    stereo.expectStateOf(*stereo.filters[k], stereo.refs[k], channels);
                    if (channels == 2) {
                        left.expectStateOf(*left.filters[k], left.refs[k], 1);
                        right.expectStateOf(*right.filters[k], right.refs[k], 1);
                    }
                }
            }
        }
    }
    Biquad::useCascadeKernel(restore);
}

TEST(BiquadTest, NonFiniteInputDoesNotPoisonTheFilterForever) {
    Biquad f;
    f.prepare(2, 48000);
    f.setTarget(kBoost);
    f.reset();
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> buf = noise(1024);
        // Samples 100 and 101 are the left and right channels of frame 50, so both channels are
        // hit in mid-block.
        buf[100] = bad;
        buf[101] = -bad;
        f.process(buf.data(), 512, 2);
        // The output feeds back into the state, so one bad value left there would spoil every
        // later sample.
        EXPECT_TRUE(std::isfinite(f.z1(0)) && std::isfinite(f.z2(1)));
        buf = noise(1024, 3);
        f.process(buf.data(), 512, 2);
        // The next clean block must be finite from its first sample, with no reset in between.
        for (float x : buf) {
            ASSERT_TRUE(std::isfinite(x));
        }
    }
}

TEST(BiquadTest, NonFiniteTargetIsRefused) {
    Biquad f;
    BiquadCoefficients bad = kBoost;
    bad.a1 = std::numeric_limits<double>::quiet_NaN();
    f.setTarget(bad);
    // A refused target leaves the earlier one in place, which for a new filter is the identity.
    EXPECT_EQ(f.target(), BiquadCoefficients::identity());
}

// Designs published while the render thread filters arrive whole: with no glide (not
// prepared, so each block takes the target it reads) the coefficients a block used are
// always one of the two designs, never a1 of one with a2 of the other.
TEST(BiquadTest, RenderThreadNeverSeesAMixOfTwoDesigns) {
    // The two designs differ in every field, so a set mixed from both equals neither and is
    // counted.
    const BiquadCoefficients a{0.1, 0.2, 0.3, 0.4, 0.5};
    const BiquadCoefficients b{-0.5, -0.4, -0.3, -0.2, -0.1};
    Biquad filter;
    // Done before the thread starts, so the first coefficients seen are already one of the two
    // designs.
    filter.setTarget(a);
    filter.snapToTarget();
    std::atomic<bool> done{false};
    std::thread designer([&] {
        for (std::uint64_t i = 0; !done.load(std::memory_order_relaxed); ++i)
            filter.setTarget(i % 2 == 0 ? b : a);
    });
    int mixed = 0;
    int changes = 0;
    BiquadCoefficients last = a;
    // Silence through empty state stays silent, so the designs can be arbitrary numbers without
    // the output growing.
    float sample[2] = {0.0f, 0.0f};
    // Runs until the designs have reached this thread often (a generous deadline, not a
    // fixed wait, for a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int block = 0; changes < 2000 && std::chrono::steady_clock::now() < deadline; ++block) {
        // One frame is enough: with smoothing at 0, the active set afterwards is exactly the
        // target that was read.
        filter.process(sample, 1, 2);
        const BiquadCoefficients used = filter.active();
        if (!(used == a) && !(used == b))
            ++mixed;
        if (!(used == last))
            ++changes;
        last = used;
    }
    // The designer loops until it sees this flag, and it must be joined before the filter and the
    // flag it uses go out of scope.
    done = true;
    designer.join();
    EXPECT_EQ(mixed, 0);
    // Guards against an empty pass: without changes seen here, finding no mixture would prove
    // nothing.
    EXPECT_GT(changes, 10); // the designs did reach the render thread
}

} // namespace
} // namespace tavrin
