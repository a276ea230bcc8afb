/*
 * Checks the chain that turns a recorded sweep into a room curve: convolving the recording with
 * the sweep's inverse, cutting an impulse response around the peak, fading its tail, reading
 * magnitudes in dB on the 240-point grid, taking out the sweep's own response and shifting the
 * level. Expected values come from formulas or from signals with known delays and filters. The
 * take and the sweep's own response need the same length, pre-roll and fade, or the two would not
 * cancel. Smoothing and averaging are checked on their own.
 */
#include "features/measurement/RoomMeasurement.h"

#include "RoomSignals.h"
#include "support/TestValues.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <numeric>
#include <random>

namespace tavrin {
namespace {

namespace rm = RoomMeasurement;
using measurementtest::Tap;

using ::tavrin::test::kRate;

std::size_t peakIndex(const std::vector<float>& v) {
    // Ties keep the earlier index, as the comparison is strict. An empty input returns 0, so
    // callers must have at least one sample before indexing with it.
    std::size_t at = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (std::abs(v[i]) > std::abs(v[at]))
            at = i;
    return at;
}

TEST(RoomGrid, RunsLogarithmicallyFromTwentyHertzToTwentyKilohertz) {
    const auto& f = rm::frequencies();
    ASSERT_EQ(f.size(), 240u);
    EXPECT_EQ(f.front(), 20.0);
    EXPECT_NEAR(f[1], 20.5865, 1e-4);
    EXPECT_EQ(f.back(), 20000.0);
    // 239 equal steps span a factor of 1000, so neighbours differ by 1000^(1/239), about 1.029324.
    for (std::size_t j = 1; j < f.size(); ++j)
        EXPECT_NEAR(f[j] / f[j - 1], 1.029324, 1e-6);
    EXPECT_EQ(&f, &rm::frequencies());
}

TEST(Sweep, DeconvolvesIntoAnImpulseOfItsAmplitude) {
    const auto sweep = rm::makeSweep(kRate, 2.0, 20, 20000, -12);
    ASSERT_EQ(sweep.samples.size(), 96000u);
    ASSERT_EQ(sweep.inverse.size(), 96000u);
    EXPECT_LT(std::abs(sweep.samples.front()), 1e-6f);
    EXPECT_LT(std::abs(sweep.samples.back()), 1e-6f);
    // -12 dB is 10^(-12/20), about 0.2512, which is also the height the deconvolved peak must
    // have.
    EXPECT_NEAR(sweep.amplitude, 0.2512f, 1e-4f);

    const auto y = rm::convolve(sweep.samples, sweep.inverse);
    const std::size_t peak = peakIndex(y);
    EXPECT_NEAR(std::abs(y[peak]), 0.2512, 0.02);
    double total = 0, near = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double e = double(y[i]) * y[i];
        total += e;
        // Written as a sum because peak - 96 would wrap round in unsigned arithmetic for a peak
        // before sample 96. The window is 2 ms on either side at 48 kHz.
        if (i + 96 >= peak && i <= peak + 96)
            near += e;
    }
    EXPECT_GT(near / total, 0.9);
}

TEST(Sweep, RisesExponentiallyAndDeconvolvesFlat) {
    const auto sweep = rm::makeSweep(kRate, 2.0, 20, 20000, 0);
    // f(t) = 20 × 1000^(t/2): zero crossings in a window count twice the cycles in it.
    const double logRatio = std::log(1000.0);
    for (double t : {0.5, 1.0, 1.5}) {
        const double from = t - 0.05, to = t + 0.05;
        // The integral of f(t) over the window. At t = 1 the sweep is at about 632 Hz and the 0.1
        // s window holds about 63.6 cycles, so about 127 crossings are expected; the allowance of
        // 2 covers the partial cycles at its ends.
        const double cycles =
            20 * (2 / logRatio) * (std::exp(to * logRatio / 2) - std::exp(from * logRatio / 2));
        int crossings = 0;
        for (auto i = std::size_t(from * kRate); i < std::size_t(to * kRate); ++i)
            crossings += (sweep.samples[i] < 0) != (sweep.samples[i + 1] < 0);
        EXPECT_NEAR(crossings, 2 * cycles, 2) << t;
    }
    // The inverse's envelope evens out the time the sweep spends per octave.
    const auto own = rm::normalized(rm::sweepResponseDB(sweep, 0.5, 0.005, 0.25), 200, 2000);
    const auto& f = rm::frequencies();
    for (std::size_t j = 0; j < f.size(); ++j) {
        if (f[j] >= 100 && f[j] <= 16000) {
            EXPECT_NEAR(own[j], 0.0, 0.5) << f[j];
        }
    }
}

// Each end fades in over min(20 ms, a quarter of the sweep) by a raised cosine; the
// rest is the bare sweep.
TEST(Sweep, FadesEachEndOverTwentyMilliseconds) {
    // The first two take the 20 ms: 48000 × 0.02 = 960 and 44100 × 0.02 = 882. The last is 128
    // samples long, so a quarter of it, 32, is less than the 160 samples of 20 ms.
    const struct {
        double rate, duration;
        std::size_t fade;
    } cases[] = {{48000, 2.0, 960}, {44100, 1.0, 882}, {8000, 0.016, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.duration << " s");
        const auto s = rm::makeSweep(c.rate, c.duration, 20, 2000, 0);
        const std::size_t count = s.samples.size();
        const double logRatio = std::log(s.endHz / s.startHz);
        const double seconds = double(count) / c.rate;
        // Scales the phase so that its slope at the start is 2π × startHz; the exponential then
        // raises the frequency to endHz at the end.
        const double k = 2 * std::numbers::pi * s.startHz * seconds / logRatio;
        const auto bare = [&](std::size_t i) {
            return std::sin(k * (std::exp(double(i) / c.rate * logRatio / seconds) - 1));
        };
        const auto window = [&](std::size_t j) {
            return j < c.fade ? 0.5 - 0.5 * std::cos(double(j) * std::numbers::pi / double(c.fade))
                              : 1.0;
        };
        for (std::size_t i = 0; i < count; ++i) {
            const double want = bare(i) * window(i) * window(count - 1 - i);
            ASSERT_NEAR(s.samples[i], want, 2e-6) << "sample " << i << " of " << count;
        }
    }
}

TEST(Sweep, ClampsItsArguments) {
    struct Case {
        double rate, duration, start, end;
        double wantRate, wantStart, wantEnd;
        std::size_t wantCount;
    };
    // The end stays 1 Hz below half the rate: 8000 / 2 - 1 = 3999. A start of 0 would leave the
    // frequency ratio without a finite logarithm, so it becomes 1. The last row shows that 128 is
    // a minimum and not a rounding to powers of two, as 129 samples stay 129.
    const Case cases[] = {
        {4000, 1.0, 20, 20000, 8000, 20, 3999, 8000}, // rate raised, end below Nyquist
        {48000, 0.5, 20, 30000, 48000, 20, 23999, 24000},
        {48000, 0.5, 0, 20000, 48000, 1, 20000, 24000},
        {48000, 0.5, 20, 30, 48000, 20, 40, 24000},       // at least an octave
        {48000, 0.002, 20, 20000, 48000, 20, 20000, 128}, // 96 samples asked: 128
        {48000, 129.0 / 48000, 20, 20000, 48000, 20, 20000, 129},
    };
    for (const auto& c : cases) {
        const auto s = rm::makeSweep(c.rate, c.duration, c.start, c.end, 0);
        EXPECT_EQ(s.sampleRate, c.wantRate);
        EXPECT_EQ(s.startHz, c.wantStart);
        EXPECT_EQ(s.endHz, c.wantEnd);
        EXPECT_EQ(s.samples.size(), c.wantCount) << c.duration;
        EXPECT_EQ(s.amplitude, 1.0f);
    }
}

TEST(Convolve, IsTwiceTheLinearConvolution) {
    EXPECT_EQ(rm::convolve({1}, {1}), std::vector<float>({2}));
    // Lengths a and b give a + b - 1 samples: 0 + 3 - 1 = 2 zeros here. With both empty that sum
    // would go below zero, so the result has to be empty.
    EXPECT_EQ(rm::convolve({}, {1, 2, 3}), std::vector<float>({0, 0}));
    EXPECT_TRUE(rm::convolve({1}, {}).empty());
    EXPECT_TRUE(rm::convolve({}, {}).empty());
    const auto small = rm::convolve({1, 2}, {3, 4});
    ASSERT_EQ(small.size(), 3u);
    EXPECT_NEAR(small[0], 6, 1e-5);
    EXPECT_NEAR(small[1], 20, 1e-5);
    EXPECT_NEAR(small[2], 16, 1e-5);

    // Lengths that straddle a power of two catch a wrong padding or bin product.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1, 1);
    // 300 + 213 - 1 = 512, so the result exactly fills a power of two; a shorter transform would
    // wrap the tail onto the start.
    std::vector<float> a(300), b(213);
    for (auto& v : a)
        v = value(random);
    for (auto& v : b)
        v = value(random);
    const auto y = rm::convolve(a, b);
    ASSERT_EQ(y.size(), 512u);
    for (std::size_t n = 0; n < y.size(); ++n) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (n >= i && n - i < b.size())
                sum += double(a[i]) * b[n - i];
        EXPECT_NEAR(y[n], 2 * sum, 1e-4) << n;
    }
}

TEST(ImpulseResponse, RecoversAKnownRoomFromItsRecording) {
    const auto sweep = rm::makeSweep(kRate, 1.0, 20, 20000, -6);
    // Direct sound after 100 samples, a reflection of opposite sign 300 samples later.
    const auto recorded =
        measurementtest::throughTaps(sweep.samples, {{100, 0.5f}, {400, -0.25f}}, 24000);
    const auto ir = rm::impulseResponse(recorded, sweep.inverse, kRate, 0.1, 0.005);
    ASSERT_EQ(ir.size(), 4800u);
    // The cut puts the largest peak at the pre-roll, 0.005 × 48000 = 240, whatever the delay
    // before it, so the 100 samples ahead of the direct sound do not show.
    const std::size_t pre = 240; // 5 ms
    const float a = sweep.amplitude;
    EXPECT_EQ(peakIndex(ir), pre);
    EXPECT_NEAR(ir[pre], 0.5f * a, 0.02f * a);
    EXPECT_NEAR(ir[pre + 300], -0.25f * a, 0.02f * a);
    // Away from the two arrivals the response is quiet.
    for (std::size_t i : {std::size_t(20), pre + 150, pre + 1000, std::size_t(4000)})
        EXPECT_LT(std::abs(ir[i]), 0.02f * a) << i;
}

TEST(ImpulseResponse, CutsAroundTheFirstLargestPeak) {
    EXPECT_TRUE(rm::impulseResponse({}, {1}, kRate, 1, 0).empty());
    // With an inverse of [1] the convolution is twice the recording.
    std::vector<float> recorded(1000, 0.0f);
    recorded[300] = 1;
    recorded[700] = -1; // as large: the earlier one is the peak
    // The pre-roll is 0.1 × 1000 = 100 samples, so the cut runs from 200 to 455: the peak at 300
    // lands at index 100 and the one at 700 falls outside.
    auto ir = rm::impulseResponse(recorded, {1}, 1000, 0.0, 0.1);
    ASSERT_EQ(ir.size(), 256u); // length 0 is raised to 256 samples
    EXPECT_FLOAT_EQ(ir[100], 2.0f);
    // An exact tie (a four-point transform adds and subtracts only): the first one wins.
    ir = rm::impulseResponse({0.0f, 0.5f, 0.0f, -0.5f}, {1}, 1000, 0.0, 0.001);
    // One sample of pre-roll before the peak at index 1 keeps the whole recording, doubled.
    // Picking the later peak would start the cut at index 2.
    EXPECT_EQ(ir, (std::vector<float>{0.0f, 1.0f, 0.0f, -1.0f}));
    // Less than 256 samples after the peak: cut at the end of the convolution.
    recorded.assign(1000, 0.0f);
    recorded[900] = 1;
    ir = rm::impulseResponse(recorded, {1}, 1000, 0.0, 0.0);
    EXPECT_EQ(ir.size(), 100u);
    EXPECT_FLOAT_EQ(ir[0], 2.0f);
}

TEST(FadeOut, FadesTheTailByAHalfCosine) {
    const std::vector<float> eight(8, 1.0f);
    // Eight samples are too few to fade: they come back unchanged even with half of them asked
    // for.
    EXPECT_EQ(rm::fadeOut(eight, 0.5), eight);
    const std::vector<float> ones(16, 1.0f);
    EXPECT_EQ(rm::fadeOut(ones, 0.0), ones);
    // A quarter of 16 is 4 samples, with gain 0.5 + 0.5 cos(πk/4) for k = 0 to 3. The fade
    // therefore begins at full level at index 12, and the last sample is about 0.146, not zero.
    const auto faded = rm::fadeOut(ones, 0.25);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(faded[i], 1.0f);
    EXPECT_FLOAT_EQ(faded[12], 1.0f);
    EXPECT_NEAR(faded[13], 0.853553, 1e-6);
    EXPECT_NEAR(faded[14], 0.5, 1e-6);
    EXPECT_NEAR(faded[15], 0.146447, 1e-6);
    EXPECT_EQ(rm::fadeOut(ones, 7.0)[0], 1.0f); // fraction clamped to the whole
}

TEST(MagnitudeDB, ReadsImpulsesSilenceAndTheBandEdge) {
    std::vector<float> impulse(100, 0.0f);
    impulse[37] = 0.5f; // a delay changes nothing of the magnitude
    for (double v : rm::magnitudeDB(impulse, kRate))
        EXPECT_NEAR(v, -6.0206, 1e-3);
    for (double v : rm::magnitudeDB({1.0f}, kRate))
        EXPECT_NEAR(v, 0.0, 1e-4);
    for (double v : rm::magnitudeDB(std::vector<float>(64, 0.0f), kRate))
        EXPECT_EQ(v, -120.0);
    EXPECT_EQ(rm::magnitudeDB({}, kRate), std::vector<double>(240, 0.0));

    // At 8 kHz the grid passes half the rate at index 184: index 183 is about 3964 Hz and 184
    // about 4080 Hz. The 240 - 184 = 56 points above 4000 Hz read the floor.
    const auto low = rm::magnitudeDB({1.0f}, 8000);
    const auto top = std::count(low.begin(), low.end(), -120.0);
    EXPECT_EQ(top, 56);
    EXPECT_EQ(low[184], -120.0);
    EXPECT_NEAR(low[183], 0.0, 1e-4);
    EXPECT_NEAR(rm::frequencies()[184], 4080, 10);
}

TEST(MagnitudeDB, InterpolatesBetweenBinsAtEveryGridFrequency) {
    // A direct sound and a half-level echo 500 samples later: a comb of 96 Hz period
    // whose analytic magnitude is |1 + 0.5 e^(−jωD)|.
    std::vector<float> ir(501, 0.0f);
    ir[0] = 1;
    ir[500] = 0.5f;
    const auto m = rm::magnitudeDB(ir, kRate);
    const auto& f = rm::frequencies();
    for (std::size_t j = 0; j < f.size(); ++j) {
        // The echo's phase at f[j]. The comb swings between 20 log10(1.5), about 3.5 dB, and 20
        // log10(0.5), about -6 dB, so reading the wrong frequency shows up in the level.
        const double w = 2 * std::numbers::pi * f[j] / kRate * 500;
        const double want =
            20 *
            std::log10(std::abs(std::complex<double>(1 + 0.5 * std::cos(w), -0.5 * std::sin(w))));
        EXPECT_NEAR(m[j], want, 0.15) << f[j];
    }
}

TEST(MagnitudeDB, OfADeconvolvedRoomMatchesTheRoom) {
    const auto sweep = rm::makeSweep(kRate, 2.0, 20, 20000, -12);
    struct Room {
        const char* name;
        std::vector<float> recorded;
        BiquadCoefficients mode;
        double toleranceDB;
    };
    const auto mode = BiquadCoefficients::peaking(60, 4, 9, kRate);
    const Room rooms[] = {
        {"loopback", measurementtest::throughTaps(sweep.samples, {{480, 1.0f}}, 48000),
         BiquadCoefficients::identity(), 0.5},
        // The short pre-roll cuts part of the mode's own ringing: within 1 dB.
        {"mode at 60 Hz", measurementtest::throughBiquad(sweep.samples, mode, 48000), mode, 1.0},
    };
    const auto& f = rm::frequencies();
    for (const auto& room : rooms) {
        const auto ir =
            rm::fadeOut(rm::impulseResponse(room.recorded, sweep.inverse, kRate, 0.5, 0.005), 0.25);
        const auto own = rm::sweepResponseDB(sweep, 0.5, 0.005, 0.25);
        // Normalising comes last and removes the overall level. The truth is normalised over the
        // same band, so a constant offset between the two drops out.
        const auto measured = rm::normalized(
            rm::withoutSweepResponse(rm::magnitudeDB(ir, kRate), own, sweep.startHz, sweep.endHz),
            200, 2000);
        std::vector<double> truth(240);
        for (std::size_t j = 0; j < 240; ++j)
            truth[j] = measurementtest::biquadDB(room.mode, f[j], kRate);
        truth = rm::normalized(truth, 200, 2000);
        for (std::size_t j = 0; j < 240; ++j)
            if (f[j] >= 30 && f[j] <= 16000) {
                EXPECT_NEAR(measured[j], truth[j], room.toleranceDB)
                    << room.name << " at " << f[j] << " Hz";
            }
    }
}

// Outside the band a sweep covers it carried no energy: the take keeps what it read there
// (low, as the loopback really gives) instead of a flat 0 dB from dividing by near-silence.
TEST(MagnitudeDB, TheSweepsOwnResponseComesOutOnlyWithinItsBand) {
    const struct {
        double startHz, endHz;
    } sweeps[] = {{50, 20000}, {20, 5000}};
    const auto& f = rm::frequencies();
    for (const auto& band : sweeps) {
        SCOPED_TRACE(testing::Message() << band.startHz << " to " << band.endHz << " Hz");
        const auto sweep = rm::makeSweep(kRate, 2.0, band.startHz, band.endHz, -12);
        const auto recorded = measurementtest::throughTaps(sweep.samples, {{480, 1.0f}}, 48000);
        const auto ir =
            rm::fadeOut(rm::impulseResponse(recorded, sweep.inverse, kRate, 0.5, 0.005), 0.25);
        const auto read = rm::magnitudeDB(ir, kRate);
        const auto own = rm::sweepResponseDB(sweep, 0.5, 0.005, 0.25);
        const auto measured = rm::withoutSweepResponse(read, own, sweep.startHz, sweep.endHz);
        // Normalised copies serve the level checks. The exact comparison outside the band uses the
        // raw curves, as each copy is shifted by its own mean.
        const auto inBand = rm::normalized(measured, 200, 2000);
        const auto readInBand = rm::normalized(read, 200, 2000);
        int outside = 0;
        for (std::size_t j = 0; j < f.size(); ++j) {
            if (f[j] < band.startHz || f[j] > band.endHz) {
                ++outside;
                EXPECT_EQ(measured[j], read[j]) << f[j] << " Hz";
                if (f[j] < 0.8 * band.startHz || f[j] > 1.25 * band.endHz) {
                    EXPECT_LT(readInBand[j], -6.0) << f[j] << " Hz: the sweep left it empty";
                }
            } else if (f[j] >= 1.5 * band.startHz && f[j] <= band.endHz / 1.25) {
                EXPECT_NEAR(inBand[j], 0.0, 0.5) << f[j] << " Hz";
            }
        }
        // Keeps the checks outside the band from passing for lack of points: a start of 50 Hz
        // leaves 32 grid points below it, an end of 5000 Hz leaves 48 above.
        EXPECT_GT(outside, 30);
    }
}

TEST(Smooth, AveragesOverTheHalfWidthOfItsFraction) {
    struct Case {
        double n;
        int w;
    };
    // An octave is about 24 grid points, so 1/N octave reaches 12/N points to each side, rounded
    // down: N = 3 gives 4, a mean over 9 points, and N = 24 gives half a point, hence none.
    const Case cases[] = {{1, 12}, {2, 6}, {3, 4}, {6, 2}, {12, 1}, {24, 0}, {48, 0}};
    for (const auto& c : cases) {
        std::vector<double> spike(240, 0.0);
        spike[120] = 1;
        const auto out = rm::smooth(spike, c.n);
        for (int j = 0; j < 240; ++j) {
            const double want = std::abs(j - 120) <= c.w ? 1.0 / (2 * c.w + 1) : 0.0;
            EXPECT_DOUBLE_EQ(out[std::size_t(j)], want) << "N " << c.n << " point " << j;
        }
    }
    std::vector<double> ramp(240);
    std::iota(ramp.begin(), ramp.end(), 0.0);
    for (auto& v : ramp)
        v = v * v; // not linear, so a centred mean differs from the point
    const auto out = rm::smooth(ramp, 6);
    // At the ends the window shrinks to the points that exist: 0, 1 and 2 here, divided by 3 and
    // not 5.
    EXPECT_DOUBLE_EQ(out[0], (0 + 1 + 4) / 3.0);
    EXPECT_DOUBLE_EQ(out[100], (98.0 * 98 + 99 * 99 + 100 * 100 + 101 * 101 + 102 * 102) / 5);
    EXPECT_DOUBLE_EQ(out[239], (237.0 * 237 + 238 * 238 + 239 * 239) / 3);
    EXPECT_EQ(rm::smooth({1, 2, 3}, 6), std::vector<double>({1, 2, 3}));
    EXPECT_EQ(rm::smooth(ramp, 0), ramp);
}

TEST(Normalized, ShiftsTheBandMeanToZero) {
    EXPECT_EQ(rm::normalized(std::vector<double>(240, 5.0), 200, 2000),
              std::vector<double>(240, 0.0));
    std::vector<double> curve(240);
    std::iota(curve.begin(), curve.end(), 0.0);
    // 201.94 Hz (index 80) to 1980.82 Hz (index 159): mean index 119.5.
    const auto out = rm::normalized(curve, 200, 2000);
    EXPECT_DOUBLE_EQ(out[0], -119.5);
    EXPECT_DOUBLE_EQ(out[239], 239 - 119.5);
    // A band between two neighbouring grid points holds none.
    EXPECT_EQ(rm::normalized(curve, 1000.1, 1000.2), curve);
    EXPECT_EQ(rm::normalized({1, 2}, 200, 2000), std::vector<double>({1, 2}));
}

TEST(Average, TakesThePointwiseMeanOfFullCurves) {
    EXPECT_EQ(rm::average({}), std::vector<double>(240, 0.0));
    EXPECT_EQ(rm::average({{1, 2, 3}}), std::vector<double>(240, 0.0));
    // The short curve is left out of both the sum and the count: (1 + 4) / 2 = 2.5, where counting
    // it as a third curve would give 5 / 3.
    const auto out =
        rm::average({std::vector<double>(240, 1.0), {7, 7}, std::vector<double>(240, 4.0)});
    EXPECT_EQ(out, std::vector<double>(240, 2.5));
}

} // namespace
} // namespace tavrin
