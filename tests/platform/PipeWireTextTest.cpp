/*
 * Covers what happens to text and values that other programs put into the audio graph. Names for
 * display are repaired, while identifiers are accepted whole or refused, since a repaired one
 * would no longer match its node. The rest checks the conversion between linear and shown volume,
 * and the JSON that holds the default node's name.
 */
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
    // Only the control character itself goes: after the escape is dropped, "[31m" stays as
    // harmless-looking text. Runs of blanks become one space and the ends are trimmed. Broken
    // UTF-8 gives one replacement character per bad byte, so the three bytes of the surrogate
    // become three. The literal before "evil" is split because its "e" would otherwise be read as
    // part of the hex escape.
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

// Every character that reorders, joins or hides text without showing goes, wherever it
// stands in a name.
TEST(PipeWireTextTest, CharactersThatHideTextAreRemoved) {
    const char32_t hidden[] = {
        0x00AD, 0x034F, 0x061C, 0x115F, 0x1160, 0x180E,  0x200B,  0x202E,  0x2066,  0x3164,
        0xFEFF, 0xFFA0, 0xFFF9, 0xFFFA, 0xFFFB, 0x1D173, 0x1D17A, 0xE0001, 0xE0041, 0xE007F,
    };
    // Encodes a code point from 0x80 up: the lead byte depends on the range, and the last six bits
    // are added at the end for every length. For 0x200B that gives E2, 80 and 8B, the same bytes
    // as in the "zerowidth" case above.
    const auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
        }
        if (c >= 0x80)
            out += char(0x80 | (c & 0x3F));
        return out;
    };
    for (const char32_t c : hidden) {
        const std::string name = "Spea" + utf8(c) + "kers" + utf8(c);
        EXPECT_EQ(pw::sanitizeOutsideText(name), "Speakers") << std::hex << std::uint32_t(c);
        // The same mark that is dropped from a shown name makes an identifier invalid.
        EXPECT_FALSE(pw::isOutsideIdentifier(name)) << std::hex << std::uint32_t(c);
    }
    // What shows stays: a variation selector of an emoji, accents, a Hangul syllable.
    for (const std::string kept : {"\xe2\x9d\xa4\xef\xb8\x8f", "e\xcc\x81", "\xea\xb0\x80"})
        EXPECT_EQ(pw::sanitizeOutsideText(kept), kept);
}

TEST(PipeWireTextTest, LongNamesAreCutOnACharacterWithAnEllipsis) {
    std::string name;
    for (int i = 0; i < 300; ++i)
        name += "\xc3\xa9"; // é, two bytes each
    // The limit counts characters, not bytes, and the ellipsis is one of them: a limit of 10
    // leaves nine two-byte letters and the ellipsis.
    const auto cut = pw::sanitizeOutsideText(name, 10);
    EXPECT_EQ(cut, std::string() + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                   "\xc3\xa9\xc3\xa9\xc3\xa9\xe2\x80\xa6");
    // A text exactly as long as the limit is not cut.
    EXPECT_EQ(pw::sanitizeOutsideText(std::string(10, 'a'), 10), std::string(10, 'a'));
    // One character of the default limit goes to the ellipsis, which takes 3 bytes in UTF-8.
    EXPECT_EQ(pw::sanitizeOutsideText(std::string(100000, 'x')).size(),
              pw::kOutsideTextMaxCharacters - 1 + 3);
}

TEST(PipeWireTextTest, VolumeShownIsTheCubeRootOfTheLinearMean) {
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({1.0f, 1.0f}), 1.0f);
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({0.125f, 0.125f}), 0.5f);
    // The mean is taken first: 0 and 0.25 average 0.125, whose cube root is 0.5. Averaging the
    // cube roots would give about 0.31.
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({0.0f, 0.25f}), 0.5f);
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({}), 0.0f);
    // Values that are not numbers or are negative must not reach the result, or NaN would spread
    // through the mean.
    EXPECT_FLOAT_EQ(pw::cubicVolumeFromLinear({NAN, -1.0f}), 0.0f);
    for (const float v : {0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 1.0f})
        EXPECT_NEAR(pw::cubicVolumeFromLinear({pw::linearFromCubicVolume(v)}), v, 1e-6f) << v;
    // Input above 1 is held at 1; cubing it unchecked would give a gain of 8.
    EXPECT_FLOAT_EQ(pw::linearFromCubicVolume(2.0f), 1.0f);
    EXPECT_FLOAT_EQ(pw::linearFromCubicVolume(NAN), 0.0f);
}

TEST(PipeWireTextTest, DefaultNodeValuesReadAndWriteAsTheDesktopDoes) {
    EXPECT_EQ(pw::defaultNodeNameFromJSON(R"({"name":"alsa_output.pci-0000_00_1f.3"})"),
              "alsa_output.pci-0000_00_1f.3");
    EXPECT_EQ(pw::defaultNodeNameFromJSON(R"( { "name" : "a\"b" } )"), "a\"b");
    // Written, then read back: the name, whatever of JSON's own characters it holds.
    for (const std::string name : {R"(odd"name\)", R"("\")", R"(\\")", R"(a\u0041b)", "x"})
        EXPECT_EQ(pw::defaultNodeNameFromJSON(pw::defaultNodeJSON(name)), name) << name;
    // Anyone may write the metadata: the name is the object's own "name", and a name no
    // node could carry is no name.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"x":"name","name":"real"})", "real"},
        {R"({"other":"x"})", std::nullopt},
        {"alsa_output", std::nullopt},
        {R"({"name":"unterminated})", std::nullopt},
        {R"({"name":42})", std::nullopt},
        {R"(["name","x"])", std::nullopt},
        {R"({"name":"bell\u0007"})", std::nullopt},
        {R"({"name":"line\nend"})", std::nullopt},
        {R"({"name":""})", std::nullopt},
        {"{\"name\":\"" + std::string(1 << 20, 'a') + "\"}", std::nullopt},
        {"{\"name\":\"" + std::string(pw::kOutsideIdentifierMaxBytes, 'a') + "\"}",
         std::string(pw::kOutsideIdentifierMaxBytes, 'a')},
    };
    // The message shows just the first 60 characters, as one case is over a megabyte long.
    for (const auto& [json, name] : cases)
        EXPECT_EQ(pw::defaultNodeNameFromJSON(json), name) << json.substr(0, 60);
    // Commas and plain blanks both separate numbers, but a bare number without brackets is no
    // array and gives an empty list.
    EXPECT_EQ(pw::numbersFromJSONArray("[ 44100, 48000 ]"), (std::vector<double>{44100, 48000}));
    EXPECT_EQ(pw::numbersFromJSONArray("[ 48000 96000 ]"), (std::vector<double>{48000, 96000}));
    EXPECT_TRUE(pw::numbersFromJSONArray("48000").empty());
}

} // namespace
