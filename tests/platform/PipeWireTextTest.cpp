#include "platform/audio/pipewire/PipeWireText.h"

#include <cmath>
#include <gtest/gtest.h>

namespace pw = tavrin::platform::audio::pipewire;

namespace {

TEST(PipeWireTextTest, OutsideNamesAreMadePlainText) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo"},
        {"  Spaced \t\n  out  ", "Spaced out"},
        {"Bell\x07 and \x1b[31mred", "Bell and [31mred"},
        {"Delete\x7f me", "Delete me"},
        // C1 controls and text-reordering marks hide what a name really says.
        {"Head\xc2\x85phones", "Headphones"},
        {"Speakers\xe2\x80\xae"
         "evil",
         "Speakersevil"},
        {"zero\xe2\x80\x8bwidth", "zerowidth"},
        // Broken UTF-8: a stray byte, a cut sequence, an overlong form, a surrogate.
        {"caf\xe9", "caf\xef\xbf\xbd"},
        {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"over\xc0\xaflong", "over\xef\xbf\xbd\xef\xbf\xbdlong"},
        {"sur\xed\xa0\x80gate", "sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdgate"},
        {"\xf0\x9f\x8e\xa7 Headset", "\xf0\x9f\x8e\xa7 Headset"},
        {"", ""},
        {"\x01\x02", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pw::sanitizeOutsideText(c.in), c.out) << c.in;
}

TEST(PipeWireTextTest, LongNamesAreCutOnACharacterWithAnEllipsis) {
    std::string name;
    for (int i = 0; i < 300; ++i)
        name += "\xc3\xa9"; // é, two bytes each
    const auto cut = pw::sanitizeOutsideText(name, 10);
    EXPECT_EQ(cut, std::string() + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                   "\xc3\xa9\xc3\xa9\xc3\xa9\xe2\x80\xa6");
    EXPECT_EQ(pw::sanitizeOutsideText(std::string(10, 'a'), 10), std::string(10, 'a'));
    EXPECT_EQ(pw::sanitizeOutsideText(std::string(100000, 'x')).size(),
              pw::kOutsideTextMaxCharacters - 1 + 3);
}

TEST(PipeWireTextTest, VolumeShownIsTheCubeRootOfTheLinearMean) {
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({1.0f, 1.0f}), 1.0f);
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({0.125f, 0.125f}), 0.5f);
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({0.0f, 0.25f}), 0.5f);
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({}), 0.0f);
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({NAN, -1.0f}), 0.0f);
    for (const float v : {0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 1.0f})
        EXPECT_NEAR(pw::cubicVolumeFromLinear({pw::linearFromCubicVolume(v)}), v, 1e-6f) << v;
    EXPECT_FLOAT_EQ(pw::linearFromCubicVolume(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(pw::linearFromCubicVolume(NAN), 0.0f);
}

TEST(PipeWireTextTest, DefaultNodeValuesReadAndWriteAsTheDesktopDoes) {
    EXPECT_EQ(pw::defaultNodeNameFromJSON(R"({"name":"alsa_output.pci-0000_00_1f.3"})"),
              "alsa_output.pci-0000_00_1f.3");
    EXPECT_EQ(pw::defaultNodeNameFromJSON(R"( { "name" : "a\"b" } )"), "a\"b");
    EXPECT_EQ(pw::defaultNodeNameFromJSON(R"({"other":"x"})"), std::nullopt);
    EXPECT_EQ(pw::defaultNodeNameFromJSON("alsa_output"), std::nullopt);
    EXPECT_EQ(pw::defaultNodeNameFromJSON(R"({"name":"unterminated})"), std::nullopt);
    EXPECT_EQ(pw::defaultNodeNameFromJSON(pw::defaultNodeJSON(R"(odd"name\)")), R"(odd"name\)");
    EXPECT_EQ(pw::numbersFromJSONArray("[ 44100, 48000 ]"), (std::vector<double>{44100, 48000}));
    EXPECT_EQ(pw::numbersFromJSONArray("[ 48000 96000 ]"), (std::vector<double>{48000, 96000}));
    EXPECT_TRUE(pw::numbersFromJSONArray("48000").empty());
}

} // namespace
