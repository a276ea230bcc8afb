/*
 * Pins the stored form of the A/B equalizer pair, which records the active slot and, optionally,
 * the settings held in the inactive one. Unreadable slots fall back to a, and an unreadable
 * inactive part becomes absent. Both the outer state and the inner settings carry a version, and
 * normalized has to bring both up to date.
 */
#include "state/EQABStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

TEST(EQABStateTest, DecodingTable) {
    struct Case {
        const char* text;
        EQABState expected;
    };
    // An empty inactive object still counts as stored settings: all defaults, but with version 0
    // because none was given.
    EQState inactiveDefault;
    inactiveDefault.schemaVersion = 0;
    EQState inactiveTilted;
    // The table stores a bass tilt of 8 and expects 6 here, since decoding limits the tilt.
    inactiveTilted.tiltBassDB = 6;
    inactiveTilted.loudnessCompensation = true;
    // Slot names are case-sensitive, so "B" gives a. An array for inactive means no settings,
    // unlike the empty object in the next row.
    const Case cases[] = {
        {"{}", {0, EQABState::Slot::a, std::nullopt}},
        {R"({"schemaVersion":1,"activeSlot":"b"})", {1, EQABState::Slot::b, std::nullopt}},
        {R"({"schemaVersion":1,"activeSlot":"B","inactive":[]})",
         {1, EQABState::Slot::a, std::nullopt}},
        {R"({"schemaVersion":1,"activeSlot":null,"inactive":{}})",
         {1, EQABState::Slot::a, inactiveDefault}},
        {R"({"schemaVersion":1,"inactive":{"schemaVersion":1,"tiltBassDB":8,"loudnessCompensation":true}})",
         {1, EQABState::Slot::a, inactiveTilted}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeText<EQABState>(c.text), c.expected) << c.text;
}

TEST(EQABStateTest, NormalizedStampsVersionsAndKeepsTheLegacyFlag) {
    const auto decoded = decodeText<EQABState>(R"({"inactive":{"loudnessCompensation":true}})");
    ASSERT_TRUE(decoded);
    const auto normalized = decoded->normalized();
    EXPECT_EQ(normalized.schemaVersion, 1);
    ASSERT_TRUE(normalized.inactive);
    EXPECT_EQ(normalized.inactive->schemaVersion, 1);
    EXPECT_TRUE(normalized.inactive->loudnessCompensation);
    // Normalizing must not invent inactive settings: an empty record ends up equal to a new state.
    EXPECT_EQ(decodeText<EQABState>("{}")->normalized(), EQABState{});
}

TEST(EQABStateTest, RoundTripAndAbsentInactive) {
    EQABState state;
    EXPECT_FALSE(json::encodeJson(state).contains("inactive"));
    EXPECT_EQ(roundTrip(state), state);
    state.activeSlot = EQABState::Slot::b;
    state.inactive = EQState{};
    state.inactive->mode = EQMode::advanced;
    state.inactive->advanced.gainsDB[3] = -2;
    EXPECT_EQ(roundTrip(state), state);
    EXPECT_EQ(json::encodeJson(state)["activeSlot"], "b");
}

TEST(EQABStateTest, Equality) {
    EQABState a;
    a.inactive = EQState{};
    EQABState b = a;
    b.inactive->tiltTrebleDB = 1;
    EXPECT_NE(a, b);
    // Inactive settings that are present but all default are not the same as having none.
    EXPECT_NE(a, EQABState{});
}

} // namespace
} // namespace tavrin
