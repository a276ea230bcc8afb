/*
 * Checks the JSON form of the expert curve and its bands against a golden file, then the rules for
 * reading incomplete or wrong input. One fixed curve serves the golden, round trip and write
 * tests, so editing it means updating the golden file as well. Reading works on two levels: a bad
 * field inside a band falls back or is clamped alone, while an entry that is not an object costs
 * the curve its whole band list. Ids need care throughout, because a band read without one gets a
 * new id each time.
 */
#include "state/ExpertEQParamsJson.h"

#include "state/ParametricBandJson.h"
#include "support/BandTesting.h"
#include "support/StateJsonTesting.h"

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

using tavrin::test::band;

/// The curve of the golden file.
ExpertEQParams goldenParams() {
    // The ids are fixed because tests compare the results of separate calls. The three bands cover
    // different ground: the first has no color, the second sets the optional fields, and the third
    // is disabled and sits on the limits of 20000 Hz and Q 0.1.
    ExpertEQParams params;
    auto low = band(FilterType::lowShelf, 105, 4.5, 0.707);
    low.id = QUuid("{0f8e3a52-7b1c-4d2e-9a6f-3c5b8d1e2f40}");
    auto mid = band(FilterType::peaking, 2718.5, -3.25, 1.41);
    mid.id = QUuid("{a1b2c3d4-e5f6-4718-9a0b-c1d2e3f4a5b6}");
    mid.bandwidthUnit = BandwidthUnit::octaves;
    mid.isSoloed = true;
    mid.isDynamic = true;
    mid.dynThresholdDB = -30.5;
    mid.color = RGBAColor{1.0, 0.5, 0.25, 0.8};
    auto high = band(FilterType::highpass, 20000, 0, 0.1);
    high.id = QUuid("{ffffffff-0000-4000-8000-000000000001}");
    high.isEnabled = false;
    params.bands = {low, mid, high};
    params.preampDB = -6.1;
    return params;
}

QByteArray readGolden() {
    QFile file(QStringLiteral(TAVRIN_TEST_DATA_DIR "/state/ExpertEQParams.golden.json"));
    // A fatal assertion cannot be used in a function that returns a value. If the file does not
    // open, the result is empty and the callers' comparisons fail too.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

// Comparing bytes fixes key order, number format and whitespace, not just meaning. The file is
// opened without text translation, so its line endings count as well.
TEST(ExpertEQParamsJsonTest, WritesTheGoldenFileByteForByte) {
    const auto text = json::writeJsonText(json::encodeJson(goldenParams()));
    ASSERT_TRUE(text.ok()) << text.error;
    EXPECT_EQ(*text.text, readGolden().toStdString());
}

TEST(ExpertEQParamsJsonTest, ReadsTheGoldenFile) {
    EXPECT_EQ(decodeText<ExpertEQParams>(readGolden().toStdString()), goldenParams());
}

TEST(ExpertEQParamsJsonTest, RoundTripKeepsIdsColorsAndFlags) {
    EXPECT_EQ(roundTrip(goldenParams()), goldenParams());
    EXPECT_EQ(roundTrip(ExpertEQParams::flat()), ExpertEQParams::flat());
}

TEST(ExpertEQParamsJsonTest, AbsentColorWritesNoKey) {
    const auto written = json::encodeJson(goldenParams());
    EXPECT_FALSE(written["bands"][0].contains("color"));
    EXPECT_TRUE(written["bands"][1].contains("color"));
    // The id was given in lower case with braces but is written in upper case without them.
    EXPECT_EQ(written["bands"][0]["id"], "0F8E3A52-7B1C-4D2E-9A6F-3C5B8D1E2F40");
}

// Decoding twice shows that the id is made anew and is not a constant. It is then copied into the
// expectation, so that one comparison can cover the remaining fields.
TEST(ExpertEQParamsJsonTest, EmptyBandObjectLoadsTheDefaultBandWithAFreshId) {
    const auto first = decodeText<ParametricBand>("{}");
    const auto second = decodeText<ParametricBand>("{}");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_FALSE(first->id.isNull());
    ParametricBand expected;
    expected.id = first->id;
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(first->type, FilterType::peaking);
    EXPECT_EQ(first->frequency, 1000);
    EXPECT_EQ(first->q, 1.0);
    EXPECT_EQ(first->dynThresholdDB, -24);
    EXPECT_TRUE(first->isEnabled);
    EXPECT_FALSE(first->color);
}

TEST(ExpertEQParamsJsonTest, BandFieldsFallBackAndClamp) {
    // A fixed id keeps the decoder from generating one, which would make every comparison below
    // fail.
    const char* id = R"("id":"0F8E3A52-7B1C-4D2E-9A6F-3C5B8D1E2F40")";
    struct Case {
        std::string fields;
        void (*edit)(ParametricBand&);
    };
    // Out of range numbers are limited, so 5 Hz becomes 20 and a Q of 99 becomes 24, but 1e400
    // overflows and leaves the default frequency. A color is taken whole or not at all: it must be
    // an object with four numeric components, and one missing or wrong component drops it, while
    // an extra key does no harm.
    const Case cases[] = {
        {R"("frequency":5,"gainDB":30,"q":0,"dynThresholdDB":10)",
         [](ParametricBand& b) {
             b.frequency = 20, b.gainDB = 24, b.q = 0.1, b.dynThresholdDB = 0;
         }},
        {R"("frequency":1e9,"gainDB":-99,"q":99,"dynThresholdDB":-99)",
         [](ParametricBand& b) {
             b.frequency = 20000, b.gainDB = -24, b.q = 24, b.dynThresholdDB = -60;
         }},
        {R"("type":"bell","bandwidthUnit":"Q")",
         [](ParametricBand&) {
         }},
        {R"("type":"notch","bandwidthUnit":"octaves")",
         [](ParametricBand& b) {
             b.type = FilterType::notch, b.bandwidthUnit = BandwidthUnit::octaves;
         }},
        {R"("frequency":"100","isEnabled":0,"isSoloed":null,"isDynamic":"true")",
         [](ParametricBand&) {
         }},
        {R"("color":{"r":1,"g":0,"b":0})",
         [](ParametricBand&) {
         }},
        {R"("color":{"r":1,"g":0,"b":0,"a":"x"})",
         [](ParametricBand&) {
         }},
        {R"("color":[1,0,0,1])",
         [](ParametricBand&) {
         }},
        {R"("color":{"r":0,"g":0.5,"b":1,"a":1,"extra":2})",
         [](ParametricBand& b) {
             b.color = RGBAColor{0, 0.5, 1, 1};
         }},
        {R"("frequency":1e400)",
         [](ParametricBand&) {
         }},
    };
    for (const auto& c : cases) {
        const std::string text = "{" + std::string(id) + "," + c.fields + "}";
        ParametricBand expected;
        expected.id = QUuid("{0f8e3a52-7b1c-4d2e-9a6f-3c5b8d1e2f40}");
        c.edit(expected);
        EXPECT_EQ(decodeText<ParametricBand>(text), expected) << text;
    }
    EXPECT_FALSE(decodeText<ParametricBand>("[]").has_value());
    EXPECT_FALSE(decodeText<ParametricBand>("null").has_value());
}

// Gives band i the frequency 100 + i, so a test can tell from the frequency which bands were kept
// and in what order.
std::string bandsText(int count) {
    std::string text = R"({"preampDB":-3,"bands":[)";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + std::string(R"({"frequency":)") + std::to_string(100 + i) + "}";
    return text + "]}";
}

// Of thirty bands the first 24 remain, so the last frequency is 100 + 23 = 123.
TEST(ExpertEQParamsJsonTest, BandListRules) {
    const auto thirty = decodeText<ExpertEQParams>(bandsText(30));
    ASSERT_TRUE(thirty);
    ASSERT_EQ(thirty->bands.size(), 24u);
    EXPECT_EQ(thirty->bands.front().frequency, 100);
    EXPECT_EQ(thirty->bands.back().frequency, 123);
    EXPECT_EQ(thirty->preampDB, -3);

    struct Case {
        const char* text;
        std::size_t bands;
        double preampDB;
    };
    // A number among the bands empties the list, even though the entry before it is good. Objects
    // whose fields are all wrong still count as two default bands. The preamp is read
    // independently of the list.
    const Case cases[] = {
        {"{}", 0, 0},
        {R"({"bands":[{}, 3],"preampDB":2})", 0, 2},
        {R"({"bands":{},"preampDB":"2"})", 0, 0},
        {R"({"bands":null,"preampDB":99})", 0, 24},
        {R"({"bands":[{"gainDB":"x"},{"type":7}],"preampDB":-99})", 2, -24},
    };
    for (const auto& c : cases) {
        const auto params = decodeText<ExpertEQParams>(c.text);
        ASSERT_TRUE(params) << c.text;
        EXPECT_EQ(params->bands.size(), c.bands) << c.text;
        EXPECT_EQ(params->preampDB, c.preampDB) << c.text;
    }
    EXPECT_FALSE(decodeText<ExpertEQParams>("[]").has_value());
}

// Encoding accepts the NaN; the failure is reported only when the text is written, so callers must
// check that result.
TEST(ExpertEQParamsJsonTest, NonFiniteBandValueFailsTheWrite) {
    auto params = goldenParams();
    params.bands[1].q = std::nan("");
    EXPECT_FALSE(json::writeJsonText(json::encodeJson(params)).ok());
}

} // namespace
} // namespace tavrin
