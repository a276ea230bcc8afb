/*
 * Decodes small JSON texts into the effect states and compares each result with an expected value,
 * then checks round trips, normalization and the matching of crossfeed settings to named profiles.
 * Each table row builds its expectation from a default state plus the few fields that the text
 * should change, so a field that wrongly moves away from its default also fails the row. Across
 * the tables, values of the wrong type keep the default, numbers outside a limit stop at that
 * limit, and an absent version reads as 0. Because expectations share the defaults of the code
 * under test, a few separate checks pin defaults to literal numbers.
 */
#include "state/CrossfeedProfile.h"
#include "state/CrossfeedStateJson.h"
#include "state/DynamicsStateJson.h"
#include "state/LoudnessStateJson.h"
#include "state/SpatialStateJson.h"
#include "state/SpeakerXTCStateJson.h"
#include "state/StereoToolsStateJson.h"
#include "support/StateJsonTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;
using test::withVersion;

template <class T>
struct DecodeCase {
    // The JSON is kept as text, so a row can hold input such as 1e400 that no double can
    // represent.
    const char* text;
    T expected;
};

// Decodes each row and compares whole states. The text is printed on failure because all rows
// share one assertion, and a failed row does not stop the later ones.
template <class T>
void expectDecodes(const std::vector<DecodeCase<T>>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(decodeText<T>(c.text), c.expected) << c.text;
}

// Builds a state in a single expression by letting the callable edit a default one. T cannot be
// deduced and has to be named by the caller; the edit must take its argument by reference, or the
// changes are lost with the copy.
template <class T>
T make(auto&& edit) {
    T value;
    edit(value);
    return value;
}

TEST(EffectStatesTest, CrossfeedDecodesAndClamps) {
    using S = CrossfeedState;
    // A cutoff of 250 is raised to 300 and a feed of 20 lowered to 15. In the last row version 7
    // is kept as read, and the overflowing 1e400 leaves the feed at its default instead of
    // stopping at 15.
    expectDecodes<S>({
        {"{}", withVersion(S{}, 0)},
        {R"({"schemaVersion":1,"isEnabled":true,"cutoffHz":250,"feedDB":20})",
         make<S>([](S& s) { s.isEnabled = true, s.cutoffHz = 300, s.feedDB = 15; })},
        {R"({"schemaVersion":1,"cutoffHz":"700","feedDB":null,"isEnabled":1})", S{}},
        {R"({"schemaVersion":7,"cutoffHz":1000.5,"feedDB":1e400})",
         make<S>([](S& s) { s.schemaVersion = 7, s.cutoffHz = 1000.5; })},
    });
    // Bad fields are tolerated, but a top level that is not an object yields no state at all.
    EXPECT_FALSE(json::decodeJson<S>(json::Json::array()).has_value());
}

TEST(EffectStatesTest, SpatialDecodesAndClamps) {
    using S = SpatialState;
    // Environment names are case sensitive: "Hall" is not recognised and leaves the default, while
    // the intensity beside it is still read and limited from 1.7 to 1.
    expectDecodes<S>({
        {"{}", withVersion(S{}, 0)},
        {R"({"schemaVersion":1,"environment":"Hall","intensity":1.7})",
         make<S>([](S& s) { s.intensity = 1; })},
        {R"({"schemaVersion":1,"environment":3,"isEnabled":true})",
         make<S>([](S& s) { s.isEnabled = true; })},
        {R"({"schemaVersion":1,"environment":"cathedral","intensity":-2})",
         make<S>([](S& s) { s.environment = SpatialEnvironment::cathedral, s.intensity = 0; })},
    });
}

TEST(EffectStatesTest, SpeakerStereoDynamicsLoudnessDecodeAndClamp) {
    expectDecodes<SpeakerXTCState>({
        {"{}", withVersion(SpeakerXTCState{}, 0)},
        {R"({"schemaVersion":1,"spanMeters":0.1,"distanceMeters":10,"strength":2})",
         make<SpeakerXTCState>(
             [](auto& s) { s.spanMeters = 0.2, s.distanceMeters = 6, s.strength = 1; })},
    });
    // The delay is signed and limited on both sides, so 25 becomes 10 and -25 becomes -10, whereas
    // a negative width stops at 0.
    expectDecodes<StereoToolsState>({
        {"{}", withVersion(StereoToolsState{}, 0)},
        {R"({"schemaVersion":1,"width":-1,"delayMs":25,"swapChannels":true})",
         make<StereoToolsState>(
             [](auto& s) { s.width = 0, s.delayMs = 10, s.swapChannels = true; })},
        {R"({"schemaVersion":1,"delayMs":-25,"invertLeft":true,"invertRight":"yes"})",
         make<StereoToolsState>([](auto& s) { s.delayMs = -10, s.invertLeft = true; })},
    });
    expectDecodes<DynamicsState>({
        {"{}", withVersion(DynamicsState{}, 0)},
        {R"({"schemaVersion":1,"isEnabled":true})",
         make<DynamicsState>([](auto& s) { s.isEnabled = true; })},
    });
    // The rows above would still pass if the default strength changed, since both sides would
    // change together; this literal catches it.
    EXPECT_EQ(decodeText<DynamicsState>("{}")->strength, 0.5);
    expectDecodes<LoudnessState>({
        {"{}", withVersion(LoudnessState{}, 0)},
        {R"({"schemaVersion":1,"strength":-0.5})",
         make<LoudnessState>([](auto& s) { s.strength = 0; })},
    });
    EXPECT_EQ(decodeText<LoudnessState>("{}")->strength, 1.0);
}

// Every value lies within its limits, so clamping cannot hide a loss. Equality is exact, and
// numbers such as 0.1 and -3.3 have no exact binary form, so no digits may be dropped on the way.
TEST(EffectStatesTest, RoundTripsKeepEveryField) {
    const auto crossfeed = make<CrossfeedState>(
        [](auto& s) { s.isEnabled = true, s.cutoffHz = 650.25, s.feedDB = 9.5; });
    EXPECT_EQ(roundTrip(crossfeed), crossfeed);
    const auto spatial = make<SpatialState>([](auto& s) {
        s.isEnabled = true, s.environment = SpatialEnvironment::hall, s.intensity = 0.1;
    });
    EXPECT_EQ(roundTrip(spatial), spatial);
    const auto xtc = make<SpeakerXTCState>([](auto& s) {
        s.isEnabled = true, s.strength = 0.3, s.spanMeters = 2.5, s.distanceMeters = 0.3;
    });
    EXPECT_EQ(roundTrip(xtc), xtc);
    const auto tools = make<StereoToolsState>([](auto& s) {
        s.invertLeft = s.invertRight = s.swapChannels = true, s.width = 1.7, s.delayMs = -3.3;
    });
    EXPECT_EQ(roundTrip(tools), tools);
    const auto dynamics =
        make<DynamicsState>([](auto& s) { s.isEnabled = true, s.strength = 0.01; });
    EXPECT_EQ(roundTrip(dynamics), dynamics);
    const auto loudness =
        make<LoudnessState>([](auto& s) { s.isEnabled = true, s.strength = 0.75; });
    EXPECT_EQ(roundTrip(loudness), loudness);
    const auto written = json::encodeJson(spatial);
    EXPECT_EQ(written["environment"], "hall");
    // The version, the enabled flag, the environment and the intensity: a new key has to be
    // counted here.
    EXPECT_EQ(written.size(), 4u);
}

// NaN has no nearest limit and so becomes the default, a width of 1.0, while negative infinity
// does have one and becomes -10. Version 0 is raised to 1.
TEST(EffectStatesTest, NormalizedStampsVersionAndMapsNaNToTheDefault) {
    auto s = make<StereoToolsState>([](auto& s) {
        s.schemaVersion = 0, s.width = std::nan(""),
        s.delayMs = -std::numeric_limits<double>::infinity();
    });
    const auto n = s.normalized();
    EXPECT_EQ(n.schemaVersion, 1);
    EXPECT_EQ(n.width, 1.0);
    EXPECT_EQ(n.delayMs, -10.0);
    auto c = make<CrossfeedState>([](auto& s) { s.cutoffHz = std::nan(""); });
    EXPECT_EQ(c.normalized().cutoffHz, 700.0);
    // Normalizing returned a new value and left c alone, so c still holds NaN and cannot be
    // written as JSON.
    EXPECT_FALSE(json::writeJsonText(json::encodeJson(c)).ok());
}

TEST(EffectStatesTest, CrossfeedProfileMatching) {
    struct Case {
        double cutoff;
        double feed;
        std::optional<CrossfeedProfile> expected;
    };
    // Both numbers must fit the same profile, within a small tolerance: 699.6 still counts as 700
    // but 699.4 does not. The rows 650 with 4.5 and 700 with 9.5 pair one profile's cutoff with
    // another's feed and match nothing.
    const Case cases[] = {
        {699.6, 4.53, CrossfeedProfile::bauer},
        {699.4, 4.5, std::nullopt},
        {700, 5.0, std::nullopt},
        {700.4, 5.96, CrossfeedProfile::chuMoy},
        {650, 9.5, CrossfeedProfile::janMeier},
        {650, 4.5, std::nullopt},
        {700, 9.5, std::nullopt},
        {std::nan(""), 4.5, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crossfeedProfileMatching(c.cutoff, c.feed), c.expected)
            << c.cutoff << " " << c.feed;
    // This also shows that the profiles are distinct, since two with the same settings could not
    // both be found again.
    for (const auto profile : allCrossfeedProfiles)
        EXPECT_EQ(crossfeedProfileMatching(crossfeedProfileCutoffHz(profile),
                                           crossfeedProfileFeedDB(profile)),
                  profile);
    const CrossfeedState defaults;
    EXPECT_EQ(crossfeedProfileMatching(defaults.cutoffHz, defaults.feedDB),
              CrossfeedProfile::bauer);
}

} // namespace
} // namespace tavrin
