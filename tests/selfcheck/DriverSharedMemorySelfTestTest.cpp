/*
 * Checks the steps by which DriverSharedMemorySelfTest judges audio captured from the driver,
 * without a driver: synthetic captures are built from the reference signal. The reference starts
 * with a marker; findMarker gives a rough start in the capture, refineAlignment corrects it by
 * correlation, compare measures the samples from there and comparisonVerdict puts the result into
 * words. Other tests cover the WAV bytes, draining the ring, and the text of link states, failures
 * and tokens.
 */
#include "selfcheck/DriverSharedMemorySelfTest.h"

#include "engine/realtime/FrameRing.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

using Suite = DriverSharedMemorySelfTest;
using Link = DriverSharedMemoryLink;
constexpr double kRate = 48000;

// A capture: `lead` silent samples, then the reference changed by `change`, then `tail`
// silent samples.
std::vector<float> captureOf(const std::vector<float>& reference, std::size_t lead,
                             const std::function<float(float, std::size_t)>& change,
                             std::size_t tail = 0) {
    // The lead counts samples, not frames, so callers pass an even number to keep left and right
    // in their places.
    std::vector<float> captured(lead, 0.0f);
    for (std::size_t i = 0; i < reference.size(); ++i)
        captured.push_back(change(reference[i], i));
    captured.resize(captured.size() + tail, 0.0f);
    return captured;
}

TEST(DriverSharedMemorySelfTest, ReferenceIsMarkerThenBoundedNoiseTheSameOnEveryRun) {
    const auto reference = Suite::makeReference(kRate);
    // 64 marker frames and two seconds of noise, two channels each: 192128 samples.
    ASSERT_EQ(reference.size(), std::size_t(2 * (64 + 2 * 48000)));
    for (std::size_t f = 0; f < 64; ++f) {
        const float v = f < 32 ? 0.5f : -0.5f;
        EXPECT_EQ(reference[2 * f], v);
        EXPECT_EQ(reference[2 * f + 1], v);
    }
    float peak = 0;
    // Noise starts at sample 128, after the 64 marker frames. Its limit of 1/3 stays below the 0.4
    // that findMarker looks for, so noise cannot pass for the marker, whose first half is at 0.5.
    for (std::size_t i = 128; i < reference.size(); ++i)
        peak = std::max(peak, std::fabs(reference[i]));
    EXPECT_LE(peak, 1.0f / 3.0f);
    EXPECT_GT(peak, 0.3f);
    // Left and right take consecutive generator outputs: the channels differ.
    EXPECT_NE(reference[128], reference[129]);
    EXPECT_EQ(Suite::makeReference(kRate), reference);
}

TEST(DriverSharedMemorySelfTest, ReferenceFileIsFloatStereoWaveAtTheDeviceRate) {
    const std::vector<float> samples = {0.5f, -0.25f, 1.0f / 3.0f, 0.0f};
    const auto bytes = Suite::referenceWAVBytes(samples, 44100.7);
    ASSERT_EQ(bytes.size(), 44u + 16u);
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
               std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
    };
    const auto u16 = [&](std::size_t at) {
        return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
    };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first eight bytes: 44 + 16 - 8 = 52.
    EXPECT_EQ(u32(4), 16u + 36u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 3); // IEEE float
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), 44100u); // truncated
    // Eight bytes per frame, times the truncated rate: 352800. Taken from 44100.7 it would be
    // 352805 and disagree with the rate field.
    EXPECT_EQ(u32(28), 44100u * 8);
    EXPECT_EQ(u16(32), 8);
    EXPECT_EQ(u16(34), 32);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32(40), 16u);
    float second = 0;
    // The data starts at byte 44, so the second four-byte sample is at 48.
    const std::uint32_t bits = u32(48);
    std::memcpy(&second, &bits, 4);
    EXPECT_EQ(second, -0.25f);

    // A rate must be positive and fit the 32-bit header field; NaN and 1e12 have no valid form
    // there.
    for (const double bad : {0.0, -48000.0, std::nan(""), 1e12})
        EXPECT_THROW(Suite::referenceWAVBytes(samples, bad), std::runtime_error) << bad;
}

TEST(DriverSharedMemorySelfTest, DrainReadsEverythingTheRingHoldsAndItsPeak) {
    detail::RingPtr ring{ringBufferCreate(32768, 2)};
    ASSERT_TRUE(ring);
    std::vector<float> frames(2 * 20000);
    // Sample 777 becomes 0.385 - 0.9 = -0.515, while the others reach at most 0.495. The peak must
    // therefore use magnitude, and since this sample falls in the first of three reads (8192 +
    // 8192 + 3616 frames), it must also survive the later ones.
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = float(i % 100) / 200.0f - (i == 777 ? 0.9f : 0.0f);
    ASSERT_EQ(ringBufferWrite(ring.get(), frames.data(), 20000), 20000u);
    const auto drained = Suite::drainRing(ring.get());
    EXPECT_EQ(drained.samples, frames); // more than one 8192-frame read, in order
    EXPECT_FLOAT_EQ(drained.peak, std::fabs(float(777 % 100) / 200.0f - 0.9f));
    EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 0u);
    EXPECT_EQ(Suite::drainRing(ring.get()).peak, 0.0f);
}

TEST(DriverSharedMemorySelfTest, MarkerIsTheLeftSampleOfItsFrame) {
    // 0.39 is under the threshold and -0.5 does not count, as the test is on the signed value.
    EXPECT_FALSE(Suite::findMarker({0.1f, 0.39f, -0.5f}));
    EXPECT_EQ(Suite::findMarker({0, 0, 0, 0.4f}), 2); // right channel → its frame's left
    EXPECT_EQ(Suite::findMarker({0, 0, 0.45f, 0.45f}), 2);
}

// The verdicts an exact copy, a volume stage in front of the export, another
// conversion and too short a capture must get.
TEST(DriverSharedMemorySelfTest, ComparisonTellsExactCopyFromGainFromConversion) {
    const auto reference = Suite::makeReference(kRate);
    struct Case {
        const char* name;
        std::vector<float> captured;
        bool exact;
        const char* verdictStart;
    };
    // A gain of 0.9 leaves the marker at 0.45, still high enough to be found. The dithered case
    // adds offsets from -3e-4 to 3e-4 that do not follow the signal, so no single gain can explain
    // them.
    const Case cases[] = {
        {"exact copy, late", captureOf(reference, 2 * 300, [](float v, std::size_t) { return v; }),
         true, "the export delivers the producer's samples BIT-EXACTLY"},
        {"volume stage",
         captureOf(reference, 2 * 17, [](float v, std::size_t) { return v * 0.9f; }), false,
         "not bit-exact, but a pure constant gain (0.900000)"},
        {"dithered",
         captureOf(reference, 2 * 17,
                   [](float v, std::size_t i) { return v + float(int(i % 7) - 3) * 1e-4f; }),
         false, "not bit-exact and not a constant gain (residual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto marker = Suite::findMarker(c.captured);
        ASSERT_TRUE(marker);
        const auto start = Suite::refineAlignment(reference, c.captured, *marker);
        // These captures have no tail, so the size difference is the silent lead: 600 samples for
        // the 300-frame case.
        EXPECT_EQ(start, c.captured.size() - reference.size());
        const auto comparison = Suite::compare(reference, c.captured, start, kRate);
        // The comparison leaves out 24000 samples of a full-length capture: 192128 - 24000 =
        // 168128.
        EXPECT_EQ(comparison.count, std::int64_t(reference.size()) - 2 * 12000);
        const auto [exact, text] = Suite::comparisonVerdict(comparison);
        EXPECT_EQ(exact, c.exact);
        // Searching backwards from position 0 can match only at the start of the text, so the
        // numbers that follow are free to vary.
        EXPECT_EQ(text.rfind(c.verdictStart, 0), 0u) << text;
    }
}

TEST(DriverSharedMemorySelfTest, AnExactCopyPrintsItsPerfectNumbers) {
    const auto reference = Suite::makeReference(kRate);
    const auto comparison = Suite::compare(reference, reference, 0, kRate);
    // A zero residual has no finite decibel value, so the line shows -300.0 instead of minus
    // infinity.
    EXPECT_EQ(Suite::comparisonLine(comparison),
              "  compared 168128 samples · exact 100.0000% · max|Δ| 0.000e+00 · best-fit gain "
              "1.000000 · residual after gain -300.0 dB");
}

TEST(DriverSharedMemorySelfTest, AlignmentFindsTheCopyWhenTheMarkerIsSmeared) {
    const auto reference = Suite::makeReference(kRate);
    // A copy 40 frames late whose marker was softened, so the first sample ≥ 0.4 comes
    // 6 frames early: correlation must move the start to the real copy.
    auto captured = captureOf(reference, 2 * 40, [](float v, std::size_t) { return v; });
    captured[2 * 34] = 0.41f;
    // Sample 68 is in the silent lead and is the first to cross the threshold; the copy itself
    // begins at sample 80.
    const auto marker = Suite::findMarker(captured);
    ASSERT_EQ(marker, 2 * 34);
    EXPECT_EQ(Suite::refineAlignment(reference, captured, *marker), 2 * 40);
}

TEST(DriverSharedMemorySelfTest, TooShortACaptureLeavesNoCandidateAndNoSamplesToJudge) {
    const auto reference = Suite::makeReference(kRate);
    // 3000 samples are fewer than the comparison skips, so nothing is left to judge. With no
    // candidate position, alignment returns the marker it was given, and the verdict must not be
    // exact.
    const std::vector<float> captured(reference.begin(), reference.begin() + 3000);
    EXPECT_EQ(Suite::refineAlignment(reference, captured, 0), 0);
    const auto comparison = Suite::compare(reference, captured, 0, kRate);
    EXPECT_LE(comparison.count, 0); // negative: the capture ends before the skipped start
    EXPECT_FALSE(Suite::comparisonVerdict(comparison).first);
}

TEST(DriverSharedMemorySelfTest, LinkStatesAndFailuresPrintTheirCaseAndPayload) {
    using State = Link::State;
    using Failure = Link::Failure;
    const std::pair<State, std::string> states[] = {
        {{State::Kind::off, 0, {}}, "off"},
        {{State::Kind::on, 0, {}}, "on"},
        {{State::Kind::error, -5, {}}, "error(-5)"},
        {{State::Kind::unknown, 0, "weird"}, "unknown(\"weird\")"},
    };
    for (const auto& [state, text] : states)
        EXPECT_EQ(Suite::stateText(state), text);
    // The kind selects which payload is printed: a status number, the nested state's text, a
    // quoted message or nothing.
    const std::pair<Failure, std::string> failures[] = {
        {{Failure::Kind::refused, 1852797029, {}, {}}, "refused(1852797029)"},
        {{Failure::Kind::neverLinked, 0, {State::Kind::off, 0, {}}, {}}, "neverLinked(off)"},
        {{Failure::Kind::mapFailed, 0, {}, "bad magic"}, "mapFailed(\"bad magic\")"},
        {{Failure::Kind::neverUnlinked, 0, {State::Kind::linked, 0, {}}, {}},
         "neverUnlinked(linked)"},
        {{Failure::Kind::driverMissing, 0, {}, {}}, "driverMissing"},
        {{Failure::Kind::propertyUnsupported, 0, {}, {}}, "propertyUnsupported"},
    };
    for (const auto& [failure, text] : failures)
        EXPECT_EQ(Suite::failureText(failure), text);
    EXPECT_EQ(Suite::optionalFailureText(std::nullopt), "nil");
    // Index 4 is the driverMissing row, so reordering the table above breaks this check.
    EXPECT_EQ(Suite::optionalFailureText(failures[4].first), "Optional(driverMissing)");
}

TEST(DriverSharedMemorySelfTest, OnlyFreshLowercaseHexTokensPassTheShapeCheck) {
    // A token is exactly 16 characters from 0-9 and a-f; the bad ones are upper case, one short,
    // one long, holding a g, and empty.
    const std::pair<std::string, bool> tokens[] = {
        {"0123456789abcdef", true},   {"0123456789ABCDEF", false}, {"0123456789abcde", false},
        {"0123456789abcdef0", false}, {"0123456789abcdeg", false}, {"", false},
    };
    for (const auto& [token, ok] : tokens)
        EXPECT_EQ(Suite::isFreshTokenShape(token), ok) << token;
    // Ties the generator to the check: a token from makeToken must pass it.
    EXPECT_TRUE(Suite::isFreshTokenShape(Link::makeToken()));
}

} // namespace
} // namespace tavrin::selfcheck
