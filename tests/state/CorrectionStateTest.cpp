/*
 * Pins the stored form of the correction curve and of the separate left and right equalizers. Both
 * hold band lists with a preamp, and in both a field that is missing or has the wrong type falls
 * back to its default without disturbing its neighbours. Limits on bands and gains apply when JSON
 * is decoded; a state built in code can exceed them until normalized is called.
 */
#include "state/CorrectionStateJson.h"
#include "state/SeparateLREQStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>
#include <string>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;
using test::withVersion;

// Each band asks for 40 dB, which is over the limit, and has its own frequency starting at 100, so
// a test can see both the clamping and which bands were kept.
std::string bandsJson(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text += std::string(i ? "," : "") + R"({"gainDB":40,"frequency":)" +
                std::to_string(100 + i) + "}";
    return text + "]";
}

TEST(CorrectionStateTest, DecodingTable) {
    EXPECT_EQ(decodeText<CorrectionState>("{}"), withVersion(CorrectionState{}, 0));
    const auto stranger = decodeText<CorrectionState>(
        R"({"schemaVersion":1,"isEnabled":true,"label":"Acme One","sourceID":"acme-one","applyDestination":"somewhereElse"})");
    ASSERT_TRUE(stranger);
    EXPECT_TRUE(stranger->isEnabled);
    EXPECT_EQ(stranger->label, "Acme One");
    EXPECT_EQ(stranger->sourceID, QString("acme-one"));
    // The destination is held as free text, so an unknown value is kept and written back unchanged
    // rather than replaced by a default.
    EXPECT_EQ(stranger->applyDestination, "somewhereElse");
    EXPECT_EQ(json::encodeJson(*stranger)["applyDestination"], "somewhereElse");

    const auto wrong = decodeText<CorrectionState>(
        R"({"schemaVersion":1,"label":5,"sourceID":7,"applyDestination":false,"params":[]})");
    EXPECT_EQ(wrong, CorrectionState{});

    const auto thirty =
        decodeText<CorrectionState>(R"({"params":{"bands":)" + bandsJson(30) + "}}");
    ASSERT_TRUE(thirty);
    ASSERT_EQ(thirty->params.bands.size(), 24u);
    // Thirty bands are cut to the first 24: index 23 has 100 + 23 = 123 Hz. The gain of 40 dB
    // comes down to 24.
    EXPECT_EQ(thirty->params.bands[23].frequency, 123);
    EXPECT_EQ(thirty->params.bands[0].gainDB, 24);
}

TEST(CorrectionStateTest, RoundTripAndNormalized) {
    CorrectionState state;
    state.isEnabled = true;
    state.label = "Room measurement, 1 Jan 2026";
    ParametricBand band;
    band.gainDB = -5;
    state.params = {{band}, -3};
    EXPECT_FALSE(json::encodeJson(state).contains("sourceID"));
    EXPECT_EQ(roundTrip(state), state);
    state.sourceID = "a/b";
    EXPECT_EQ(roundTrip(state), state);

    // Assigning fields directly bypasses the limits, so normalized has to apply them: preamp 100
    // becomes 24, 30 bands become 24, and version 0 becomes 1.
    CorrectionState wild = state;
    wild.schemaVersion = 0;
    wild.params.preampDB = 100;
    wild.params.bands = std::vector<ParametricBand>(30, band);
    const auto normalized = wild.normalized();
    EXPECT_EQ(normalized.schemaVersion, 1);
    EXPECT_EQ(normalized.params.preampDB, 24);
    EXPECT_EQ(normalized.params.bands.size(), 24u);
}

TEST(SeparateLREQStateTest, DecodingTable) {
    const auto onlyEnabled = decodeText<SeparateLREQState>(R"({"isEnabled":true})");
    ASSERT_TRUE(onlyEnabled);
    SeparateLREQState expected;
    expected.schemaVersion = 0;
    expected.isEnabled = true;
    EXPECT_EQ(*onlyEnabled, expected);

    const auto leftOnly = decodeText<SeparateLREQState>(
        R"({"schemaVersion":1,"isLinked":false,"left":{"bands":[{"gainDB":3}],"preampDB":-2}})");
    ASSERT_TRUE(leftOnly);
    EXPECT_FALSE(leftOnly->isLinked);
    ASSERT_EQ(leftOnly->left.bands.size(), 1u);
    EXPECT_EQ(leftOnly->left.bands[0].gainDB, 3);
    EXPECT_EQ(leftOnly->left.preampDB, -2);
    // A channel that was not stored is flat; it does not copy the other side.
    EXPECT_EQ(leftOnly->right, ExpertEQParams::flat());

    // An array in place of the left channel flattens that side only, and the right preamp and the
    // enabled flag are still read.
    const auto arrayLeft = decodeText<SeparateLREQState>(
        R"({"schemaVersion":1,"isEnabled":true,"left":[1],"right":{"preampDB":4}})");
    ASSERT_TRUE(arrayLeft);
    EXPECT_EQ(arrayLeft->left, ExpertEQParams::flat());
    EXPECT_EQ(arrayLeft->right.preampDB, 4);
    EXPECT_TRUE(arrayLeft->isEnabled);
}

TEST(SeparateLREQStateTest, RoundTripAndEquality) {
    SeparateLREQState state;
    state.isEnabled = true;
    state.isLinked = false;
    ParametricBand band;
    band.type = FilterType::highShelf;
    state.left = {{band}, 1};
    state.right = {{band, band}, -1};
    EXPECT_EQ(roundTrip(state), state);
    SeparateLREQState other = state;
    // Only the right preamp changes, by half a decibel, so equality has to look inside both
    // channels.
    other.right.preampDB = -1.5;
    EXPECT_NE(state, other);
}

} // namespace
} // namespace tavrin
