#include "state/EQStateJson.h"
#include "state/ParametricRangeFit.h"
#include "support/StateJsonTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;
using test::withVersion;

EQState sampleState() {
    EQState s;
    s.mode = EQMode::expert;
    s.isBypassed = true;
    s.basic = {3, -2.5, 7};
    s.advanced.gainsDB = {1, 2, 3, 4, 5, -6, -7, -8, -9, 10.25};
    s.advanced.preampDB = -4;
    ParametricBand band;
    band.id = QUuid("{11111111-2222-4333-8444-555555555555}");
    band.frequency = 440;
    band.gainDB = 3;
    s.expert = {{band}, -1.5};
    s.matchLoudness = true;
    s.headroomGuard = true;
    s.loudnessCompensation = true;
    s.tiltBassDB = 2;
    s.tiltTrebleDB = -1;
    s.phaseMode = EQPhaseMode::linear;
    return s;
}

TEST(EQStateTest, RoundTripKeepsAllTwelveFields) {
    EXPECT_EQ(roundTrip(sampleState()), sampleState());
    EXPECT_EQ(roundTrip(EQState{}), EQState{});
    const auto written = json::encodeJson(sampleState());
    EXPECT_EQ(written.size(), 12u);
    EXPECT_EQ(written["mode"], "expert");
    EXPECT_EQ(written["phaseMode"], "linear");
}

TEST(EQStateTest, DecodingTable) {
    struct Case {
        const char* text;
        void (*edit)(EQState&);
    };
    const Case cases[] = {
        {"{}",
         [](EQState& s) {
             s.schemaVersion = 0;
         }},
        {R"({"schemaVersion":1,"mode":"Expert","phaseMode":"linearPhase"})",
         [](EQState&) {
         }},
        {R"({"schemaVersion":1,"mode":"advanced","tiltBassDB":9,"tiltTrebleDB":-10})",
         [](EQState& s) {
             s.mode = EQMode::advanced, s.tiltBassDB = 6, s.tiltTrebleDB = -6;
         }},
        {R"({"schemaVersion":1,"advanced":{"gainsDB":[1,2,3,4,5,6,7,8,9,10,11,12]}})",
         [](EQState& s) {
             s.advanced.gainsDB = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
         }},
        {R"({"schemaVersion":1,"advanced":{"gainsDB":[3],"preampDB":20}})",
         [](EQState& s) {
             s.advanced.gainsDB = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, s.advanced.preampDB = 12;
         }},
        {R"({"schemaVersion":1,"advanced":{"gainsDB":[3,"x",1],"preampDB":-3}})",
         [](EQState& s) {
             s.advanced.preampDB = -3;
         }},
        {R"({"schemaVersion":1,"advanced":{"gainsDB":[99,-99]}})",
         [](EQState& s) {
             s.advanced.gainsDB[0] = 24, s.advanced.gainsDB[1] = -24;
         }},
        {R"({"schemaVersion":1,"basic":{"bassDB":40,"midsDB":"3"}})",
         [](EQState& s) {
             s.basic.bassDB = 24;
         }},
        {R"({"schemaVersion":1,"basic":5,"advanced":[],"expert":"flat"})",
         [](EQState&) {
         }},
        {R"({"schemaVersion":1,"expert":{"preampDB":-30}})",
         [](EQState& s) {
             s.expert.preampDB = -24;
         }},
        {R"({"schemaVersion":1,"isBypassed":true,"matchLoudness":"yes","loudnessCompensation":true})",
         [](EQState& s) {
             s.isBypassed = true, s.loudnessCompensation = true;
         }},
    };
    for (const auto& c : cases) {
        EQState expected;
        c.edit(expected);
        EXPECT_EQ(decodeText<EQState>(c.text), expected) << c.text;
    }
    EXPECT_FALSE(decodeText<EQState>("[]").has_value());
}

TEST(EQStateTest, NormalizedGains) {
    const std::vector<double> ten(10, 0.0);
    EXPECT_EQ(AdvancedEQParams::normalizedGains({}), ten);
    EXPECT_EQ(AdvancedEQParams::normalizedGains(
                  {std::nan(""), 30, -std::numeric_limits<double>::infinity()}),
              (std::vector<double>{0, 24, -24, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(AdvancedEQParams{}.gainsDB, ten);
}

TEST(EQStateTest, AdvancedCurve) {
    AdvancedEQParams flat;
    flat.preampDB = -3;
    const auto flatResponse = flat.magnitudeResponse(48000);
    for (const double f : {20.0, 1000.0, 19000.0})
        EXPECT_EQ(flatResponse(f), -3.0);
    AdvancedEQParams boosted = flat;
    boosted.gainsDB[5] = 6;
    EXPECT_NEAR(boosted.magnitudeResponse(48000)(1000), 3.0, 1e-9);
    EXPECT_NEAR(AdvancedEQParams::magnitudeDB(boosted.gainsDB, 1000, 48000, -3), 3.0, 1e-9);
    EXPECT_EQ(AdvancedEQParams::magnitudeDB(boosted.gainsDB, 1000, 0, -3), -3.0);
    // At 16 kHz sampling the top band sits at 7999 Hz, where it peaks.
    AdvancedEQParams top;
    top.gainsDB[9] = 6;
    EXPECT_NEAR(top.magnitudeResponse(16000)(7999), 6.0, 1e-6);
}

TEST(EQStateTest, BasicCurve) {
    EQState s;
    s.basic.bassDB = 6;
    const auto values = s.basicMagnitudesDB({1, 100, 1000, 5000, 20000}, 48000);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_NEAR(values[0], 6.0, 1e-3);
    EXPECT_NEAR(values[1], 3.0, 1e-3);
    for (std::size_t i = 2; i < values.size(); ++i)
        EXPECT_LT(std::fabs(values[i]), 0.001) << i;
    EXPECT_TRUE(s.basicMagnitudesDB({}, 48000).empty());
    s.basic = {1e-10, -1e-10, 5e-10};
    for (const double v : s.basicMagnitudesDB({20, 1000, 15000}, 48000))
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(BasicEQParams::magnitudeDB(1000, 0, 6, 6, 6), 0.0);
    // At 16 kHz sampling the treble shelf's corner is 7999 Hz: half its gain there.
    EXPECT_NEAR(BasicEQParams::magnitudeDB(7999, 16000, 0, 0, 6), 3.0, 1e-3);
}

TEST(EQStateTest, ExpertFromBasicReproducesTheBasicCurve) {
    EQState s;
    s.basic = {5, 2, -4};
    s.advanced.preampDB = -20; // out of the advanced range on purpose: clamped to ±24 only
    const auto expert = s.expertParamsFromBasic();
    ASSERT_EQ(expert.bands.size(), 3u);
    EXPECT_EQ(expert.bands[0].type, FilterType::lowShelf);
    EXPECT_EQ(expert.bands[0].gainDB, 5);
    EXPECT_EQ(expert.bands[1].gainDB, 2);
    EXPECT_EQ(expert.bands[1].q, 0.9);
    EXPECT_EQ(expert.bands[2].type, FilterType::highShelf);
    EXPECT_EQ(expert.bands[2].gainDB, -4);
    EXPECT_EQ(expert.preampDB, -20);
    for (const double fs : {44100.0, 48000.0, 96000.0})
        for (const double f : {20.0, 100.0, 700.0, 1000.0, 4000.0, 10000.0, 18000.0})
            EXPECT_NEAR(ExpertEQParams::magnitudeDB(expert.bands, f, fs, 0),
                        BasicEQParams::magnitudeDB(f, fs, 5, 2, -4), 1e-9)
                << f << " at " << fs;
    s.basic.bassDB = 30;
    EXPECT_EQ(s.expertParamsFromBasic().bands[0].gainDB, 24);
}

TEST(EQStateTest, ExpertFromAdvancedAndBack) {
    EQState s;
    s.advanced.gainsDB = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    s.advanced.preampDB = -5;
    const auto expert = s.expertParamsFromAdvanced();
    ASSERT_EQ(expert.bands.size(), 10u);
    EXPECT_EQ(expert.bands[0].frequency, 31);
    EXPECT_EQ(expert.bands[1].frequency, 62);
    EXPECT_EQ(expert.bands[9].gainDB, 10);
    EXPECT_EQ(expert.bands[9].q, 1.41);
    EXPECT_EQ(expert.preampDB, -5);
    EXPECT_NE(expert.bands[0].id, expert.bands[1].id);

    ParametricBand peak;
    peak.frequency = 1000;
    peak.gainDB = 24;
    const auto seeded = AdvancedEQParams::seededFromExpert({{peak}, 20}, 48000);
    EXPECT_NEAR(seeded.gainsDB[5], 24, 1e-9);
    EXPECT_EQ(seeded.preampDB, 12);
    EXPECT_EQ(seeded.gainsDB.size(), 10u);
}

// How a converted curve sits against the advanced one, on a 96th-of-an-octave grid at
// one rate (both curves drawn at it). Where the advanced curve leaves ±24 dB the converted one can
// at best be held at the limit, and the corner that makes cannot be followed by second-order
// sections: a third of an octave either side of each corner is left out.
struct CurveFollowing {
    double peakDB = 0;             // largest |converted| anywhere
    double inRangeDeviationDB = 0; // largest |converted - advanced| where advanced is in range
    double heldShortfallDB = 0;    // largest distance below the limit where advanced is beyond
};

CurveFollowing followingOf(const std::vector<double>& gains,
                           const std::vector<ParametricBand>& bands, double fs = 48000) {
    std::vector<double> grid, advanced, converted;
    for (double f = 20; f <= 20000; f *= std::exp2(1.0 / 96)) {
        grid.push_back(f);
        advanced.push_back(AdvancedEQParams::magnitudeDB(gains, f, fs, 0));
        converted.push_back(ExpertEQParams::magnitudeDB(bands, f, fs, 0));
    }
    const auto beyond = [&](std::size_t k) {
        return std::fabs(advanced[k]) > 24;
    };
    CurveFollowing result;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        result.peakDB = std::max(result.peakDB, std::fabs(converted[k]));
        bool nearCorner = false;
        for (std::size_t j = 0; j < grid.size() && !nearCorner; ++j)
            nearCorner =
                beyond(j) != beyond(k) && std::fabs(std::log2(grid[j] / grid[k])) <= 1.0 / 3 + 1e-9;
        if (nearCorner)
            continue;
        if (beyond(k))
            result.heldShortfallDB = std::max(result.heldShortfallDB, 24 - std::fabs(converted[k]));
        else
            result.inRangeDeviationDB =
                std::max(result.inRangeDeviationDB, std::fabs(converted[k] - advanced[k]));
    }
    return result;
}

// The rates an output device commonly runs at; a converted curve is played at any.
constexpr double kDeviceRates[] = {44100, 48000, 96000};

bool advancedCurveInRange(const std::vector<double>& gains) {
    for (const double fs : kDeviceRates)
        for (double f = 20; f <= 20000; f *= std::exp2(1.0 / 96))
            if (std::fabs(AdvancedEQParams::magnitudeDB(gains, f, fs, 0)) > 24)
                return false;
    return true;
}

// A value as the Expert page shows it (whole hertz, a tenth of a decibel, Q to two
// decimals) reads back as the value itself.
bool onPageSteps(double value, double stepsPerUnit) {
    return std::round(value * stepsPerUnit) / stepsPerUnit == value;
}

// Neighbouring advanced bands overlap, so their sum can leave the parametric range
// although every slider is within it. The converted bands never draw beyond ±24 dB, at
// whichever rate the device runs; a curve in range converts exactly, and one beyond it
// is held at the limit there and followed everywhere else. The top octave's sections
// differ most between rates, so the treble cases are where a curve held at one rate
// passes the limit at another. What the conversion adds or changes reads as a band
// typed in on the page.
TEST(EQStateTest, ExpertFromAdvancedStaysInRangeAndKeepsTheCurve) {
    struct Case {
        const char* name;
        std::vector<double> gains;
        bool inRange; // the advanced curve itself stays within ±24 dB
    };
    const std::vector<Case> cases = {
        {"flat", std::vector<double>(10, 0.0), true},
        {"rising", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        {"smile", {6, 4, 0, -3, -5, -3, 0, 3, 5, 6}, true},
        {"one band at the top", {0, 0, 0, 0, 0, 24, 0, 0, 0, 0}, true},
        {"alternating ±24", {24, -24, 24, -24, 24, -24, 24, -24, 24, -24}, true},
        {"lowest band at the top", {24, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {"highest band at the bottom", {0, 0, 0, 0, 0, 0, 0, 0, 0, -24}, true},
        {"one band over range in the middle", {0, 0, 0, 0, 8, 24, 8, 0, 0, 0}, false},
        {"two neighbours at +24", {0, 0, 0, 24, 24, 0, 0, 0, 0, 0}, false},
        {"two lowest at +24", {24, 24, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"two highest at +24", {0, 0, 0, 0, 0, 0, 0, 0, 24, 24}, false},
        {"three highest at +24", {0, 0, 0, 0, 0, 0, 0, 24, 24, 24}, false},
        {"treble lift", {0, 0, 0, 0, 0, 0, 12, 24, 24, 24}, false},
        {"two highest at -24", {0, 0, 0, 0, 0, 0, 0, 0, -24, -24}, false},
        {"bass block", {24, 24, 24, 0, 0, 0, 0, 0, 0, 0}, false},
        {"treble cut", {0, 0, 0, 0, 0, 0, -24, -24, -24, -24}, false},
        {"alternating pairs", {24, 24, -24, -24, 24, 24, -24, -24, 24, 24}, false},
        {"all +24", std::vector<double>(10, 24.0), false},
        {"all -24", std::vector<double>(10, -24.0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(advancedCurveInRange(c.gains), c.inRange);
        EQState s;
        s.advanced.gainsDB = c.gains;
        s.advanced.preampDB = -3;
        const auto converted = s.expertFromAdvanced();
        const auto& expert = converted.params;
        EXPECT_EQ(expert.preampDB, -3);
        ASSERT_GE(expert.bands.size(), 10u);
        ASSERT_LE(expert.bands.size(), ExpertEQParams::maxBands);
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(expert.bands[i].frequency, AdvancedEQParams::centerFrequencies[i]);
            EXPECT_EQ(expert.bands[i].q, AdvancedEQParams::bandQ);
        }
        for (std::size_t i = 0; i < expert.bands.size(); ++i) {
            const auto& band = expert.bands[i];
            EXPECT_EQ(band.type, FilterType::peaking);
            EXPECT_EQ(ExpertEQParams::clampedBands({band}).front(), band) << "within the limits";
            if (i < 10 && band.gainDB == c.gains[i])
                continue; // a slider kept as it was
            EXPECT_TRUE(onPageSteps(band.frequency, 1)) << i << ": " << band.frequency << " Hz";
            EXPECT_TRUE(onPageSteps(band.gainDB, 10)) << i << ": " << band.gainDB << " dB";
            EXPECT_TRUE(onPageSteps(band.q, 100)) << i << ": Q " << band.q;
        }
        EXPECT_TRUE(converted.keepsCurve);
        for (const double fs : kDeviceRates) {
            SCOPED_TRACE(fs);
            const CurveFollowing following = followingOf(c.gains, expert.bands, fs);
            EXPECT_LE(following.peakDB, 24.0 + 1e-9);
            EXPECT_LE(following.inRangeDeviationDB, 0.5);
            // Just below 20 kHz the rates' sections differ too much for one band list to
            // sit at the limit at all of them: it is held firmly at 48 kHz.
            EXPECT_LE(following.heldShortfallDB, fs == 48000 ? 1.5 : 2.5)
                << "held near the limit where it cannot follow";
        }
        if (c.inRange) {
            EXPECT_EQ(expert.bands.size(), 10u) << "a curve in range needs no more bands";
            for (std::size_t i = 0; i < 10; ++i)
                EXPECT_EQ(expert.bands[i].gainDB, c.gains[i]) << "the bands are the sliders";
        }
    }
}

// With fewer bands than a curve needs, the fit says it does not keep the curve, says
// by how much, and still stays in range.
TEST(EQStateTest, ARangeFitShortOfBandsSaysSo) {
    const std::vector<double> gains = {0, 0, 0, 24, 24, 0, 0, 0, 0, 0};
    std::vector<ParametricBand> sliders(10);
    for (std::size_t i = 0; i < 10; ++i) {
        sliders[i].frequency = AdvancedEQParams::centerFrequencies[i];
        sliders[i].q = AdvancedEQParams::bandQ;
        sliders[i].gainDB = gains[i];
    }
    const auto fit = fitWithinParametricRange(sliders, 10);
    ASSERT_EQ(fit.bands.size(), 10u);
    double deviationDB = 0;
    for (const double fs : kDeviceRates) {
        const CurveFollowing following = followingOf(gains, fit.bands, fs);
        EXPECT_LE(following.peakDB, 24.0 + 1e-9) << fs;
        deviationDB = std::max(deviationDB, following.inRangeDeviationDB);
    }
    EXPECT_FALSE(fit.keepsCurve);
    EXPECT_GT(deviationDB, ParametricRangeFit::toleranceDB);
    EXPECT_NEAR(fit.deviationDB, deviationDB, 0.01) << "the worst of the rates";
}

TEST(EQStateTest, EqualityComparesNestedCurves) {
    EQState a = sampleState();
    EQState b = a;
    b.expert.bands[0].color = RGBAColor{};
    EXPECT_NE(a, b);
    b = a;
    b.advanced.gainsDB[9] = 0;
    EXPECT_NE(a, b);
    b = a;
    b.tiltBassDB = std::nan("");
    EXPECT_NE(b, b);
    EXPECT_FALSE(json::writeJsonText(json::encodeJson(b)).ok());
}

} // namespace
} // namespace tavrin
