/*
 * Compares the partitioned convolution stage with direct sums, shifted inputs or known gains, and
 * exercises how responses are exchanged while audio runs. A response is set, rebuilt into
 * partitions and published to one of two slots; the processing calls then take it over and
 * crossfade. A publication that finds the render side still busy stays pending until the main
 * thread's event loop can complete it. Most tests start from a settled stage, so that its fades do
 * not disturb the comparison, and use fixed noise seeds.
 */
#include "engine/effects/ConvolutionEffect.h"

#include "engine/io/ImpulseResponseLoader.h"
#include "support/AudioFileFixtures.h"
#include "support/EqTestSignals.h"
#include "support/TestValues.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <thread>

namespace tavrin {
namespace {

using ::tavrin::test::kRate;

using Channels = std::vector<std::vector<float>>;

// Convolving with this delays the input by `at` frames and scales it by `value`; `at` must be
// below `length`.
std::vector<float> delta(std::size_t length, std::size_t at, float value = 1.0f) {
    std::vector<float> h(length, 0.0f);
    h[at] = value;
    return h;
}

/// A decaying noise burst: a response with energy in every partition it spans.
std::vector<float> decayingNoise(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> h(length);
    // The envelope falls to about e^(-3), 5 %, by the end. The + 1 keeps the divisor above zero
    // for lengths below 3, where length / 3 is 0.
    for (std::size_t i = 0; i < length; ++i)
        h[i] = 0.1f * gauss(random) * std::exp(-float(i) / float(length / 3 + 1));
    return h;
}

/// Interleaved noise with `channels` channels.
std::vector<float> convolutionNoise(std::size_t frames, std::int64_t channels, unsigned seed) {
    return testsignals::noise(std::int64_t(frames) * channels, seed);
}

std::vector<float> convolutionSine(std::size_t frames, double hz, float amplitude = 0.5f) {
    std::vector<float> x(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        x[2 * i] = x[2 * i + 1] =
            amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
    return x;
}

ImpulseResponse response(Channels channels, double rate = kRate) {
    return ImpulseResponse{std::move(channels), rate, "test"};
}

/// Enabled, published and settled: the next block is heard at full wet share.
std::unique_ptr<ConvolutionEffect> makeEffect(const ImpulseResponse& ir, double rate = kRate) {
    // The reset comes last so that it settles the stage on the mix that enabling has just asked
    // for. Without it the first frames would be part of a glide and could not be compared with an
    // exact result.
    auto effect = std::make_unique<ConvolutionEffect>();
    effect->prepare(2, rate, 4096);
    effect->setImpulse(ir);
    effect->rebuildImpulse();
    effect->setEnabled(true);
    effect->reset();
    return effect;
}

/// Processes `buffer` in calls of the given sizes, cycling through them.
void processInCalls(ConvolutionEffect& effect, std::vector<float>& buffer, std::int64_t channels,
                    const std::vector<std::int64_t>& sizes) {
    // The buffer's length must be a whole number of frames. `sizes` must not be empty, and at
    // least one size must be positive, or the loop would not advance.
    const auto frames = std::int64_t(buffer.size()) / channels;
    std::int64_t done = 0;
    for (std::size_t k = 0; done < frames; ++k) {
        // The final call is cut to the frames left, so a listed size may not be reached in full.
        const std::int64_t n = std::min(sizes[k % sizes.size()], frames - done);
        effect.process(buffer.data() + done * channels, n, channels);
        done += n;
    }
}

/// The exact linear convolution in double precision, through the paths a response of
/// this many channels drives (left→left, left→right, right→left, right→right).
std::vector<double> referenceConvolution(const Channels& h, const std::vector<float>& input,
                                         std::int64_t channels) {
    const std::size_t frames = input.size() / std::size_t(channels);
    const std::vector<float> none;
    // One response channel feeds both sides and two feed one side each. From four channels on the
    // order is left→left, left→right, right→left, right→right. The cross paths are empty below
    // four channels, so their loops add nothing.
    const auto& ll = h[0];
    const auto& rr = h.size() >= 2 ? h[1] : h[0];
    const auto& lr = h.size() >= 4 ? h[1] : none;
    const auto& rl = h.size() >= 4 ? h[2] : none;
    const auto& rrTrue = h.size() >= 4 ? h[3] : rr;
    std::vector<double> out(frames * 2, 0.0);
    const auto x = [&](std::size_t i, int c) {
        return double(input[i * std::size_t(channels) + c]);
    };
    // The bound m <= n treats input before the buffer as silence and keeps the index n − m from
    // going below zero. The cost is frames times taps, which is why the longest responses are
    // checked with a sparse sum instead.
    for (std::size_t n = 0; n < frames; ++n) {
        double left = 0, right = 0;
        for (std::size_t m = 0; m <= n && m < ll.size(); ++m)
            left += double(ll[m]) * x(n - m, 0);
        for (std::size_t m = 0; m <= n && m < rl.size(); ++m)
            left += double(rl[m]) * x(n - m, 1);
        for (std::size_t m = 0; m <= n && m < rrTrue.size(); ++m)
            right += double(rrTrue[m]) * x(n - m, 1);
        for (std::size_t m = 0; m <= n && m < lr.size(); ++m)
            right += double(lr[m]) * x(n - m, 0);
        out[2 * n] = left;
        out[2 * n + 1] = right;
    }
    return out;
}

// The reference is always stereo, while `out` may have more channels; those beyond the second are
// not compared here.
double worstError(const std::vector<float>& out, std::int64_t channels,
                  const std::vector<double>& reference) {
    double worst = 0;
    for (std::size_t n = 0; n < reference.size() / 2; ++n)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, std::fabs(double(out[n * std::size_t(channels) + c]) -
                                              reference[2 * n + c]));
    return worst;
}

// MARK: - Exact convolution

TEST(ConvolutionEffectTest, UnitImpulseAtZeroLeavesTheInputBitIdentical) {
    // A single tap of 1 needs no transformed partition, so not even round-off is allowed, and
    // comparing bytes would also reveal a changed sign of zero. The 9000 frames are split into
    // 100, 1000, 37, 4096 and a last call of 3767.
    auto effect = makeEffect(response({{1.0f}}));
    const auto input = convolutionNoise(9000, 2, 1);
    auto buffer = input;
    processInCalls(*effect, buffer, 2, {100, 1000, 37, 4096, 6000});
    EXPECT_EQ(std::memcmp(buffer.data(), input.data(), input.size() * sizeof(float)), 0);
}

TEST(ConvolutionEffectTest, ImpulseBeyondTheHeadDelaysByExactlyItsPosition) {
    // Tap 700 lies past the first 512, so it is computed by a tail partition and the comparison
    // needs a tolerance. Calls of 333 frames do not line up with the partition period.
    auto effect = makeEffect(response({delta(701, 700)}));
    const auto input = convolutionNoise(6000, 2, 2);
    auto buffer = input;
    processInCalls(*effect, buffer, 2, {333});
    for (std::size_t n = 0; n < 6000; ++n) {
        for (int c = 0; c < 2; ++c) {
            // Before frame 700 the delayed input has not begun, so silence is expected.
            const float expected = n < 700 ? 0.0f : input[2 * (n - 700) + c];
            ASSERT_NEAR(buffer[2 * n + c], expected, 1e-6) << "frame " << n;
        }
    }
}

TEST(ConvolutionEffectTest, TailPartitionsCoverWhatTheHeadLeaves) {
    struct Case {
        std::size_t length;
        int partitions;
    };
    // The first 512 taps belong to the head and the count is (length − 1) / 512 in whole numbers:
    // 512 gives 0, 513 gives 1, 1025 gives 2, and 5000 gives 9.
    for (const Case c : {Case{1, 0}, Case{300, 0}, Case{512, 0}, Case{513, 1}, Case{1024, 1},
                         Case{1025, 2}, Case{5000, 9}}) {
        const auto h = decayingNoise(c.length, unsigned(c.length));
        auto effect = makeEffect(response({h}));
        EXPECT_EQ(effect->partitionCount(effect->publishedSlot()), c.partitions)
            << c.length << " taps";
        auto buffer = convolutionNoise(6000, 2, 3);
        const auto reference = referenceConvolution({h}, buffer, 2);
        processInCalls(*effect, buffer, 2, {512, 100, 4096});
        EXPECT_LT(worstError(buffer, 2, reference), 2e-5) << c.length << " taps";
    }
}

// Sparse taps on both sides of every partition size's boundaries, up to the longest
// response: a tap taken twice, dropped or computed a period late shows at once. The
// shorter response leaves its tail past the third level's start in the level before.
TEST(ConvolutionEffectTest, PartitionsOfEverySizeJoinWithoutGapOverlapOrDelay) {
    // The list must stay in ascending order, because the loops below stop at the first tap that is
    // too large.
    const std::size_t taps[] = {0,     1,     63,    64,    65,    511,    512,
                                513,   4095,  4096,  4097,  16383, 16384,  16385,
                                32768, 49151, 65536, 98303, 98304, 114688, 131071};
    struct Case {
        const char* label;
        int responseChannels;
        std::size_t length;
    };
    for (const Case c : {Case{"stereo", 2, 131072}, Case{"trueStereo", 4, 131072},
                         Case{"stereo, tail in the third level", 2, 49152}}) {
        SCOPED_TRACE(c.label);
        Channels h(std::size_t(c.responseChannels), std::vector<float>(c.length, 0.0f));
        // Sign and size vary with the tap and the channel: tap 0 of channel 0 is 0.25, the next
        // −0.15. A tap taken from the wrong place or path therefore shifts the sum instead of
        // cancelling out.
        for (std::size_t k = 0; k < std::size(taps) && taps[k] < c.length; ++k)
            for (int ch = 0; ch < c.responseChannels; ++ch)
                h[std::size_t(ch)][taps[k]] = (k % 2 ? -0.3f : 0.25f) / float(1 + ch + k % 3);
        auto effect = makeEffect(response(h));
        // The last tap is at 131071, so 133000 frames leave 1929 in which even that one is heard.
        const std::size_t frames = 133000;
        auto buffer = convolutionNoise(frames, 2, 11);
        const auto input = buffer;
        processInCalls(*effect, buffer, 2, {1, 63, 64, 65, 511, 4096, 777, 512});
        // The reference, sparse: only the taps above are non-zero.
        double worst = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            for (int out = 0; out < 2; ++out) {
                double expected = 0;
                for (const std::size_t t : taps) {
                    // Taps later than frame n would reach before the start of the input, and those
                    // at or past the length were not placed in this response.
                    if (t > n || t >= c.length)
                        break;
                    for (int in = 0; in < 2; ++in) {
                        // With four channels the index is 2·in + out, so right→left is channel 2.
                        // With two, an input reaches its own side alone and −1 marks the absent
                        // cross path.
                        const int path = c.responseChannels >= 4 ? 2 * in + out
                                         : in == out             ? out
                                                                 : -1;
                        if (path >= 0)
                            expected += double(h[std::size_t(path)][t]) *
                                        double(input[2 * (n - t) + std::size_t(in)]);
                    }
                }
                worst =
                    std::max(worst, std::fabs(double(buffer[2 * n + std::size_t(out)]) - expected));
            }
        }
        EXPECT_LT(worst, 2e-5);
    }
}

// A dense response long enough to use every partition size, against the exact sum.
TEST(ConvolutionEffectTest, DenseLongResponseEqualsDirectConvolution) {
    Channels h = {decayingNoise(20000, 41), decayingNoise(20000, 42)};
    for (auto& channel : h) {
        // Dividing by the root of the summed squares gives each channel unit energy. The tolerance
        // below is absolute, so its meaning depends on the output level.
        double energy = 0;
        for (float v : channel)
            energy += double(v) * v;
        for (float& v : channel)
            v = float(v / std::sqrt(energy)); // output about as loud as the input
    }
    auto effect = makeEffect(response(h));
    auto buffer = convolutionNoise(21000, 2, 12);
    const auto reference = referenceConvolution(h, buffer, 2);
    processInCalls(*effect, buffer, 2, {512, 333, 4096, 64, 1, 2000});
    EXPECT_LT(worstError(buffer, 2, reference), 2e-5);
}

// No added latency: an impulse in the middle of a call is answered by the whole
// response starting at that very frame.
TEST(ConvolutionEffectTest, ImpulseIsAnsweredFromItsOwnFrame) {
    const auto h = decayingNoise(30000, 43);
    auto effect = makeEffect(response({h}));
    // The 32000 frames hold the whole answer, which ends at frame 777 + 29999 = 30776.
    std::vector<float> buffer(2 * 32000, 0.0f);
    // Frame 777 is in the second call of 512, 265 frames after its start, so an answer tied to
    // call or partition boundaries would come out shifted.
    const std::size_t at = 777;
    buffer[2 * at] = 1.0f;
    buffer[2 * at + 1] = -1.0f;
    processInCalls(*effect, buffer, 2, {512});
    // Nothing may sound before the impulse; the answer starts at frame 777 itself.
    for (std::size_t n = 0; n < at; ++n) // transform round-off only
        ASSERT_NEAR(buffer[2 * n], 0.0f, 1e-6) << "frame " << n;
    // The one response channel filters both sides, so the right side, fed with −1, gives the same
    // taps with the sign turned.
    for (std::size_t k = 0; k < h.size(); ++k) {
        ASSERT_NEAR(buffer[2 * (at + k)], h[k], 1e-6) << "tap " << k;
        ASSERT_NEAR(buffer[2 * (at + k) + 1], -h[k], 1e-6) << "tap " << k;
    }
}

// One response layout and whether the stage should treat it as having cross paths; the label also
// becomes part of the test's name.
struct LayoutCase {
    const char* label;
    int responseChannels;
    bool trueStereo;
};

class ConvolutionLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ConvolutionLayoutTest, EachPathFiltersAsTheLayoutSays) {
    const LayoutCase& layout = GetParam();
    Channels h;
    // Each channel gets its own seed, so a swapped path cannot produce the expected output.
    for (int c = 0; c < layout.responseChannels; ++c)
        h.push_back(decayingNoise(3000, unsigned(10 + c)));
    auto effect = makeEffect(response(h));
    EXPECT_EQ(effect->isTrueStereo(effect->publishedSlot()), layout.trueStereo);

    // Three channels in the buffer: the third passes through untouched.
    auto buffer = convolutionNoise(7000, 3, 4);
    const auto input = buffer;
    // A response's third channel is ignored, as the reference's table does.
    const auto reference = referenceConvolution(h, buffer, 3);
    processInCalls(*effect, buffer, 3, {256, 4096, 1000});
    EXPECT_LT(worstError(buffer, 3, reference), 2e-5);
    for (std::size_t n = 0; n < 7000; ++n)
        ASSERT_EQ(buffer[3 * n + 2], input[3 * n + 2]);
}

// GoogleTest accepts letters, digits and underscores in these names, which rules out spaces or
// hyphens in the labels. Three channels are treated as stereo and six as true stereo with the last
// two ignored.
INSTANTIATE_TEST_SUITE_P(Layouts, ConvolutionLayoutTest,
                         ::testing::Values(LayoutCase{"mono", 1, false},
                                           LayoutCase{"stereo", 2, false},
                                           LayoutCase{"threeChannels", 3, false},
                                           LayoutCase{"trueStereo", 4, true},
                                           LayoutCase{"sixChannels", 6, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ConvolutionEffectTest, OneLongCallEqualsTheSameFramesInTwoCalls) {
    Channels h;
    for (int c = 0; c < 4; ++c)
        h.push_back(decayingNoise(5000, unsigned(20 + c)));
    auto once = makeEffect(response(h));
    auto twice = makeEffect(response(h));
    const auto input = convolutionNoise(6000, 2, 5);
    auto a = input;
    auto b = input;
    // 6000 frames exceed the 4096 given to prepare. The comparison is exact, so a long call may
    // not merely come close to the split one, 4096 + 1904.
    once->process(a.data(), 6000, 2);
    twice->process(b.data(), 4096, 2);
    twice->process(b.data() + 2 * 4096, 1904, 2);
    EXPECT_EQ(a, b);
}

TEST(ConvolutionEffectTest, ResponseAtAnotherRateIsConvertedBeforePartitioning) {
    const auto h = delta(2000, 441); // 10 ms at 44.1 kHz
    auto effect = makeEffect(response({h}, 44100.0));
    // The stage hands back the response as it was given, at its own rate; the conversion affects
    // the partitions alone.
    EXPECT_EQ(effect->impulse()->sampleRate, 44100.0);
    EXPECT_EQ(effect->impulse()->channels.front(), h);

    const auto converted = ImpulseResponseLoader::resample(h, 44100.0, kRate);
    // The count follows the converted length, which is longer than the original 2000 taps at 48
    // kHz.
    EXPECT_EQ(effect->partitionCount(effect->publishedSlot()), int((converted.size() - 1) / 512));
    std::vector<float> buffer(2 * 3000, 0.0f);
    buffer[0] = buffer[1] = 1.0f;
    const auto reference = referenceConvolution({converted}, buffer, 2);
    processInCalls(*effect, buffer, 2, {512});
    EXPECT_LT(worstError(buffer, 2, reference), 1e-5);
    // The index runs over interleaved samples, so halving it gives the frame.
    const auto peak = std::max_element(buffer.begin(), buffer.end()) - buffer.begin();
    EXPECT_EQ(peak / 2, 480); // 10 ms at 48 kHz
}

TEST(ConvolutionEffectTest, ResponsesAreCutAtTheLongestUsableLength) {
    // The usable length is 131072 taps: 131071 is the last kept and 131072 the first dropped. That
    // gives (131072 − 1) / 512 = 255 tail partitions.
    std::vector<float> h(200000, 0.0f);
    h[131071] = 1.0f;
    h[131072] = 1.0f;
    h[150000] = 1.0f;
    auto effect = makeEffect(response({h}));
    EXPECT_EQ(effect->partitionCount(effect->publishedSlot()), 255);
    // The buffer reaches beyond frame 150000, so a tap kept by mistake would be heard within it.
    std::vector<float> buffer(2 * 151000, 0.0f);
    buffer[0] = buffer[1] = 1.0f;
    processInCalls(*effect, buffer, 2, {4096});
    EXPECT_NEAR(buffer[2 * 131071], 1.0f, 1e-5);
    EXPECT_NEAR(buffer[2 * 131072], 0.0f, 1e-5);
    EXPECT_NEAR(buffer[2 * 150000], 0.0f, 1e-5);
}

// MARK: - Switching responses

TEST(ConvolutionEffectTest, NewResponseHoldsUntilTheBoundaryThenCrossfadesWithoutClicks) {
    const Channels a = {delta(1, 0)};
    const Channels b = {delta(601, 600, -1.0f)}; // inverted and delayed: beyond the head
    const auto input = convolutionSine(6000, 440.0);

    // Each response is also rendered alone from the first frame, giving the exact signals expected
    // before and after the change.
    auto referenceA = makeEffect(response(a));
    auto referenceB = makeEffect(response(b));
    auto outA = input;
    auto outB = input;
    referenceA->process(outA.data(), 6000, 2);
    referenceB->process(outB.data(), 6000, 2);

    auto effect = makeEffect(response(a));
    auto out = input;
    // Stopping at frame 1000 puts the change inside a 512-frame period, 24 frames before its end.
    effect->process(out.data(), 1000, 2);
    effect->setImpulse(response(b));
    effect->rebuildImpulse();
    // Nothing else is in transition, so the response is published at once instead of being held
    // back.
    EXPECT_FALSE(effect->hasPendingImpulse());
    effect->process(out.data() + 2 * 1000, 5000, 2);

    // Old response alone until the next 512-frame boundary (frame 1024).
    for (std::size_t n = 0; n < 1024 * 2; ++n)
        ASSERT_EQ(out[n], outA[n]) << "sample " << n;
    // The new response alone once 0.005 × rate frames have passed.
    for (std::size_t n = 2 * (1024 + 241); n < out.size(); ++n)
        ASSERT_NEAR(out[n], outB[n], 1e-5) << "sample " << n;
    // No click: no step larger than the sine's own plus the fade's.
    float largestStep = 0;
    for (std::size_t n = 1; n < 6000; ++n)
        largestStep = std::max(largestStep, std::fabs(out[2 * n] - out[2 * (n - 1)]));
    // The sine moves at most 0.5·2π·440 / 48000, about 0.029 a frame. A fade over 240 frames
    // between signals up to 1 apart adds about 0.004, which leaves 0.04 as a close bound.
    EXPECT_LT(largestStep, 0.04f);
}

TEST(ConvolutionEffectTest, SecondPublicationWaitsUntilTheRenderSideHasSettled) {
    const auto c = decayingNoise(2000, 30);
    auto effect = makeEffect(response({delta(1, 0)}));
    std::vector<float> buffer(2 * 4096, 0.1f);

    // The count is read after this publication, so that only the next one can change it.
    effect->setImpulse(response({delta(10, 9)}));
    effect->rebuildImpulse();
    const auto published = effect->publishCount();
    effect->process(buffer.data(), 100, 2); // takes the response, starts its crossfade

    // One slot holds the old response and the other the one being faded in, so neither may be
    // overwritten. The new response stays pending, the count does not move, and even a direct
    // request to publish is refused.
    effect->setImpulse(response({c}));
    effect->rebuildImpulse();
    EXPECT_TRUE(effect->hasPendingImpulse());
    EXPECT_EQ(effect->publishCount(), published);
    EXPECT_FALSE(effect->publishPendingImpulse());

    // The fade starts at frame 512 and ends near 752, well inside the 1100 frames rendered by now.
    effect->process(buffer.data(), 1000, 2); // boundary, then 240 frames of crossfade
    // The main thread's event loop publishes it once the render side acknowledges.
    QElapsedTimer timer;
    timer.start();
    // Processing frees the slot but does not publish, so the event loop has to run here. The time
    // limit keeps a lost notification from hanging the test.
    while (effect->hasPendingImpulse() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(effect->hasPendingImpulse());
    EXPECT_EQ(effect->publishCount(), published + 1);
    // 1999 / 512 gives 3, so it is the 2000-tap response that now occupies the published slot.
    EXPECT_EQ(effect->partitionCount(effect->publishedSlot()), 3);
}

TEST(ConvolutionEffectTest, RapidPublicationsWhileRenderingNeverTearATable) {
    // Every response has a DC gain of 1 and the input is DC, so once the input has
    // filled the longest response, any response and any crossfade between two of them
    // gives 1. A table rewritten while the render thread reads it would not.
    auto effect = makeEffect(response({delta(1, 0)}));
    // These three values are the test's own link between its threads. `worst` and `rendered` are
    // written by the render thread alone, so a separate load and store cannot lose an update.
    std::atomic<bool> running{true};
    std::atomic<float> worst{0.0f};
    std::atomic<std::int64_t> rendered{0};
    std::thread render([&] {
        std::vector<float> block(2 * 256);
        std::int64_t frames = 0;
        while (running.load()) {
            // Processing overwrites the block, so the constant input has to be restored each time.
            std::fill(block.begin(), block.end(), 1.0f);
            effect->process(block.data(), 256, 2);
            frames += 256;
            // The longest response has 6001 taps. Until that many frames have gone in, a delayed
            // tap can still reach the silence before the start and give less than 1.
            if (frames > 8192) {
                float deviation = 0;
                for (float y : block)
                    deviation = std::max(deviation, std::fabs(y - 1.0f));
                if (deviation > worst.load())
                    worst.store(deviation);
            }
            rendered.store(frames);
        }
    });

    std::mt19937 random(40);
    std::uniform_int_distribution<int> position(0, 6000);
    const auto start = effect->publishCount();
    ImpulseResponse last;
    for (int i = 0; i < 200; ++i) {
        Channels h;
        // The layouts alternate between one, two and four channels, so consecutive tables differ
        // in which paths they use.
        switch (i % 3) {
        case 0:
            h = {delta(6001, std::size_t(position(random)))};
            break;
        case 1:
            h = {delta(6001, std::size_t(position(random))),
                 delta(6001, std::size_t(position(random)))};
            break;
        default:
            // Each output sums two paths here, so each carries 0.5 to keep the total at 1.
            for (int c = 0; c < 4; ++c)
                h.push_back(delta(6001, std::size_t(position(random)), 0.5f));
        }
        last = response(h);
        // The loop does not wait for earlier responses to be taken. A newer one may replace one
        // still pending, so the test later requires that the count has grown, not that it grew by
        // 200.
        effect->setImpulse(last);
        effect->rebuildImpulse();
        QCoreApplication::processEvents();
    }
    QElapsedTimer timer;
    timer.start();
    while (effect->hasPendingImpulse() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Another 48000 frames are awaited after the last publication, so that the final response is
    // also taken, faded in and measured.
    const std::int64_t after = rendered.load();
    while (rendered.load() < after + 48000 && timer.elapsed() < 20000)
        std::this_thread::yield();
    // The thread uses `effect` and the atomics by reference, so it must be joined before they go
    // out of scope, and before `worst` is read for the final result.
    running.store(false);
    render.join();

    EXPECT_FALSE(effect->hasPendingImpulse());
    EXPECT_GT(effect->publishCount(), start);
    // Whatever was skipped on the way, the response reported at the end is the last one set.
    EXPECT_EQ(*effect->impulse(), last);
    EXPECT_LT(worst.load(), 1e-4f);
}

// MARK: - Wet share, wet gain, removal, warm-up

TEST(ConvolutionEffectTest, WetGainScalesTheConvolvedSignal) {
    auto effect = makeEffect(response({delta(1, 0)}));
    effect->setTargetWetGain(0.5f);
    // The reset applies the new gain at once; without it the first frames would glide and miss the
    // factor 0.5.
    effect->reset();
    const auto input = convolutionNoise(1000, 2, 6);
    auto buffer = input;
    effect->process(buffer.data(), 1000, 2);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_NEAR(buffer[i], 0.5f * input[i], 1e-7);
}

TEST(ConvolutionEffectTest, RemovingTheResponseFadesOutThenPassesAudioUntouched) {
    // The tap at 999 means earlier input is still waiting in the stage when the response is
    // removed.
    auto effect = makeEffect(response({delta(1000, 999)}));
    auto buffer = convolutionNoise(4800, 2, 7);
    effect->process(buffer.data(), 4800, 2);

    effect->setImpulse(std::nullopt);
    effect->rebuildImpulse();
    // Neither slot may still report a response, and the mix is aimed at zero although the stage
    // remains enabled.
    EXPECT_FALSE(effect->hasResponse(0));
    EXPECT_FALSE(effect->hasResponse(1));
    EXPECT_EQ(effect->targetMix(), 0.0f);
    for (int block = 0; block < 20; ++block) // 20 × 512 frames: well past 5 ms glides
        effect->process(buffer.data(), 512, 2);
    // The mix has to reach exactly zero; a tiny remainder would break the sample-for-sample
    // equality checked next.
    EXPECT_EQ(effect->currentMix(), 0.0f);
    const auto input = convolutionNoise(512, 2, 8);
    buffer = input;
    effect->process(buffer.data(), 512, 2);
    EXPECT_EQ(buffer, input);
}

TEST(ConvolutionEffectTest, MonoAndEmptyBuffersAreUntouched) {
    auto effect = makeEffect(response({delta(10, 3)}));
    // The stage is enabled with a delaying response, so any processing would be visible.
    // One-channel buffers and calls of zero frames must both return unchanged.
    const auto input = convolutionNoise(256, 1, 9);
    auto buffer = input;
    effect->process(buffer.data(), 256, 1);
    EXPECT_EQ(buffer, input);
    buffer = convolutionNoise(256, 2, 9);
    const auto stereo = buffer;
    effect->process(buffer.data(), 0, 2);
    EXPECT_EQ(buffer, stereo);
}

TEST(ConvolutionEffectTest, WarmUpRunsSilentlyUntilThePeakHasPassed) {
    auto effect = std::make_unique<ConvolutionEffect>();
    effect->prepare(2, kRate, 4096);
    effect->setImpulse(response({delta(4000, 3000)}));
    effect->rebuildImpulse();
    // The target is the position of the largest tap, 3000, not the response's length of 4000.
    EXPECT_EQ(effect->warmupTargetFrames(), 3000);
    effect->startWarmup();
    EXPECT_TRUE(effect->isWarmingUp());
    EXPECT_EQ(effect->targetMix(), 0.0f);

    std::int64_t frames = 0;
    // Progress comes in blocks of 512: five blocks are 2560, still short of 3000, and the sixth
    // reaches 3072. The assertion inside also stops the loop if warm-up never finishes.
    while (!effect->isWarmedUp()) {
        const auto input = convolutionNoise(512, 2, unsigned(frames));
        auto buffer = input;
        effect->process(buffer.data(), 512, 2);
        ASSERT_EQ(buffer, input) << "heard while warming up";
        frames += 512;
        ASSERT_LE(frames, 3072);
    }
    EXPECT_EQ(frames, 3072);

    // Enabling ends the warming state and aims the mix at full, so no separate command is needed.
    effect->setEnabled(true);
    EXPECT_FALSE(effect->isWarmingUp());
    EXPECT_EQ(effect->targetMix(), 1.0f);
}

TEST(ConvolutionEffectTest, WarmUpCommandsFromTheMainThreadHoldUntilTheRenderSideAppliesThem) {
    auto effect = std::make_unique<ConvolutionEffect>();
    effect->prepare(2, kRate, 4096);
    effect->setImpulse(response({delta(4000, 3000)}));
    effect->rebuildImpulse();
    effect->startWarmup();
    std::vector<float> buffer(2 * 512, 0.25f);
    effect->process(buffer.data(), 512, 2);
    EXPECT_EQ(effect->warmedFrames(), 512);

    // Forced to the end with the render side idle: seen at once, applied on its next call.
    effect->finishWarmup();
    // The getters must reflect the command at once, before any further processing call.
    EXPECT_FALSE(effect->isWarmingUp());
    EXPECT_GE(effect->warmedFrames(), 3000);
    effect->setEnabled(true);
    // The render side had counted 512 frames itself. If it carried on from there it would report
    // 1024 and undo the forced finish, so the count is checked again after this call.
    effect->process(buffer.data(), 512, 2);
    EXPECT_GE(effect->warmedFrames(), 3000);

    // Cancelling reads as zero at once. The next block must then count from zero and give 512,
    // without adding to the earlier progress.
    effect->cancelWarmup();
    EXPECT_EQ(effect->warmedFrames(), 0);
    effect->startWarmup();
    effect->process(buffer.data(), 512, 2);
    EXPECT_EQ(effect->warmedFrames(), 512);
}

// A response file with one sample that is not a number, or one huge finite sample (1e37,
// which overflows the convolution), once loaded "successfully" and then silenced every
// output. The loader refuses it; the same file without that sample plays through the
// stage.
TEST(ConvolutionEffectTest, AResponseFileWithAnUnusableSampleIsRefusedAndAGoodOnePlays) {
    const auto folder = test::freshFolder("nonfinite-ir");
    Channels channels(2, std::vector<float>(512, 0.0f));
    channels[0][0] = channels[1][0] = 0.5f; // half-level pass-through
    test::writeWav(folder / "good.wav", channels, kRate, test::WavEncoding::float32);
    // The negative value shows that magnitude is tested, not just an upper bound, and the last one
    // lies 1 % above the permitted maximum.
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1e37f,
          ImpulseResponse::kMaxSampleMagnitude * 1.01f}) {
        SCOPED_TRACE(bad);
        // The right channel's sample 300 patched in the file's bytes (the writer clamps).
        std::string bytes;
        {
            // The inner scope closes the file before the patched copy is written.
            std::ifstream in(folder / "good.wav", std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const std::size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        // The 8 skips the chunk's four-byte name and four-byte size. Samples are interleaved, so
        // the right one of frame 300 is number 601, which starts 2404 bytes into the data.
        std::memcpy(bytes.data() + data + 8 + (300 * 2 + 1) * sizeof(float), &bad, sizeof bad);
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before the loader opens it.
        std::ofstream(folder / "bad.wav", std::ios::binary) << bytes;
        try {
            ImpulseResponseLoader::load(folder / "bad.wav");
            // This records a failure without leaving the test, so the remaining values are still
            // tried.
            ADD_FAILURE() << "a response with a non-finite sample loaded";
        } catch (const ImpulseResponseLoader::LoadError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The impulse response could not be read: it holds samples that are not "
                      "finite numbers or are too large to use");
        }
    }

    auto effect = makeEffect(ImpulseResponseLoader::load(folder / "good.wav"));
    auto buffer = convolutionSine(8192, 1000);
    const auto input = buffer;
    processInCalls(*effect, buffer, 2, {512});
    double worst = 0;
    // Index 4096 is frame 2048 because the two channels are interleaved.
    for (std::size_t i = 4096; i < buffer.size(); ++i) {
        ASSERT_TRUE(std::isfinite(buffer[i]));
        worst = std::max(worst, std::abs(double(buffer[i]) - 0.5 * input[i]));
    }
    EXPECT_LT(worst, 1e-4);
}

// A response that reaches the stage some other way than through the loader with such a
// sample is not used: the stage passes its input through, finite, instead of overflowing.
TEST(ConvolutionEffectTest, AnImpulseWithAnUnusableSampleIsNotUsedAndTheInputPasses) {
    for (float bad : {1e37f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        Channels channels(2, std::vector<float>(512, 0.0f));
        channels[0][0] = channels[1][0] = 0.5f;
        // One sample in the right channel is enough to refuse the whole response; the left side
        // must pass unchanged as well.
        channels[1][300] = bad;
        auto effect = makeEffect(response(channels));
        auto buffer = convolutionSine(8192, 1000);
        const auto input = buffer;
        // The stage is enabled and was given a response, yet the output has to equal the input
        // exactly. A NaN would fail that comparison too, since it equals nothing.
        processInCalls(*effect, buffer, 2, {512});
        for (std::size_t i = 0; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], input[i]) << i;
    }
}

} // namespace
} // namespace tavrin
