/*
 * Pins the stored form of per-application levels and, in the second half, of the audio source
 * choice. Decoding fills gaps with defaults and confines damage to one part of the state; encoding
 * leaves out what is absent or flat. Older tone keys are turned into an equalizer curve on reading
 * and are not written again. The recent-file list is tidied by pushRecentFilePath and normalized,
 * not by decoding.
 */
#include "state/AppMixerStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

TEST(AppMixerStateTest, DecodingTable) {
    const auto mixer = decodeText<AppMixerState>(
        R"({"isEnabled":true,"levels":{"com.example.player":{"volume":0.5}}})");
    ASSERT_TRUE(mixer);
    // A missing schemaVersion reads as 0 rather than the current version, which keeps unversioned
    // records recognisable until they are normalized.
    EXPECT_EQ(mixer->schemaVersion, 0);
    EXPECT_TRUE(mixer->isEnabled);
    EXPECT_TRUE(mixer->rememberLevels);
    ASSERT_EQ(mixer->levels.size(), 1u);
    const AppLevel& level = mixer->levels.at("com.example.player");
    EXPECT_EQ(level.volume, 0.5);
    EXPECT_FALSE(level.isMuted);
    EXPECT_EQ(level.eq, AdvancedEQParams{});

    const auto plain = decodeText<AppMixerState>(R"({"schemaVersion":1,"isEnabled":false})");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->rememberLevels);
    EXPECT_TRUE(plain->levels.empty());

    // One entry that is not an object empties the whole map, including the valid "a", while the
    // two flags beside it keep their stored values.
    const auto badMap = decodeText<AppMixerState>(
        R"({"isEnabled":true,"rememberLevels":false,"levels":{"a":{},"b":3}})");
    ASSERT_TRUE(badMap);
    EXPECT_TRUE(badMap->levels.empty());
    EXPECT_TRUE(badMap->isEnabled);
    EXPECT_FALSE(badMap->rememberLevels);
}

// Volume is held between 0 and 1, and a missing or non-numeric value means full volume rather than
// silence.
TEST(AppMixerStateTest, LevelVolumeClamps) {
    const std::pair<const char*, double> cases[] = {
        {R"({"volume":-0.2})", 0}, {R"({"volume":3})", 1}, {R"({"volume":"x"})", 1}, {"{}", 1}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(decodeText<AppLevel>(text)->volume, expected) << text;
    EXPECT_EQ(decodeText<AppLevel>("{}"), AppLevel::defaultLevel());
}

TEST(AppMixerStateTest, LegacyToneKeysSeedTheCurve) {
    const auto legacy = decodeText<AppLevel>(R"({"eqBassDB":6})");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->eq, AdvancedEQParams::seededFromBasic(6, 0, 0));
    // The bass seed has to lift the lowest band clearly, by more than 3 of the 6 dB, and leave the
    // highest band almost untouched.
    EXPECT_GT(legacy->eq.gainsDB[0], 3);
    EXPECT_LT(std::fabs(legacy->eq.gainsDB[9]), 0.5);
    const auto written = json::encodeJson(*legacy);
    EXPECT_TRUE(written.contains("eq"));
    EXPECT_FALSE(written.contains("eqBassDB"));

    // When both forms are present, eq wins and the bass key is ignored. The one stored gain is
    // padded with zeros to ten bands.
    const auto both = decodeText<AppLevel>(R"({"eqBassDB":6,"eq":{"gainsDB":[1]}})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->eq.gainsDB, (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // An eq value of the wrong type counts as absent, so the older keys still seed the curve.
    const auto unreadableEq = decodeText<AppLevel>(R"({"eqTrebleDB":-3,"eq":"flat"})");
    EXPECT_EQ(unreadableEq->eq, AdvancedEQParams::seededFromBasic(0, 0, -3));
}

TEST(AppMixerStateTest, SeededFromBasic) {
    EXPECT_EQ(AdvancedEQParams::seededFromBasic(0, 0, 0), AdvancedEQParams{});
    // Input gain is limited before the curve is built: 30 dB gives the same curve as 24 dB.
    EXPECT_EQ(AdvancedEQParams::seededFromBasic(30, 0, 0),
              AdvancedEQParams::seededFromBasic(24, 0, 0));
    EXPECT_EQ(AdvancedEQParams::seededFromBasic(5, -3, 7).preampDB, 0);
    EXPECT_EQ(AdvancedEQParams::seededFromBasic(5, -3, 7).gainsDB.size(), 10u);
}

TEST(AppMixerStateTest, FlatLevelIsWrittenWithoutEq) {
    AppLevel level;
    level.volume = 0.25;
    EXPECT_FALSE(json::encodeJson(level).contains("eq"));
    EXPECT_EQ(roundTrip(level), level);
    // A preamp of 1 dB with all gains at zero is no longer flat, so eq must now be written or the
    // round trip would lose it.
    level.eq.preampDB = 1;
    EXPECT_TRUE(json::encodeJson(level).contains("eq"));
    EXPECT_EQ(roundTrip(level), level);

    AppMixerState mixer;
    mixer.isEnabled = true;
    mixer.levels[AppMixerState::systemOtherKey] = level;
    mixer.levels["com.example/a"].isMuted = true;
    EXPECT_EQ(roundTrip(mixer), mixer);
}

// A pushed path goes to the front, every earlier copy of it goes away, and the list stays at five.
// Pushing "c" only reorders the list, while the new "f" drops "e" from the end. An empty path is
// accepted like any other.
TEST(AudioSourcesStateTest, PushRecentFilePath) {
    AudioSourcesState s;
    s.recentFilePaths = {"a", "b", "c", "d", "e"};
    AudioSourcesState t = s;
    t.pushRecentFilePath("c");
    EXPECT_EQ(t.recentFilePaths, (std::vector<QString>{"c", "a", "b", "d", "e"}));
    t = s;
    t.pushRecentFilePath("f");
    EXPECT_EQ(t.recentFilePaths, (std::vector<QString>{"f", "a", "b", "c", "d"}));
    t.recentFilePaths = {"x", "x"};
    t.pushRecentFilePath("x");
    EXPECT_EQ(t.recentFilePaths, (std::vector<QString>{"x"}));
    t.pushRecentFilePath("");
    EXPECT_EQ(t.recentFilePaths, (std::vector<QString>{"", "x"}));
}

TEST(AudioSourcesStateTest, DecodingAndNormalising) {
    const auto seven =
        decodeText<AudioSourcesState>(R"({"recentFilePaths":["1","2","3","4","5","6","1"]})");
    ASSERT_TRUE(seven);
    // Decoding keeps all seven entries, the repeated "1" included. Calling normalized then removes
    // the repeat, leaving six, cuts those to five and sets the version to 1.
    EXPECT_EQ(seven->recentFilePaths.size(), 7u);
    const auto normalized = seven->normalized();
    EXPECT_EQ(normalized.recentFilePaths, (std::vector<QString>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(normalized.schemaVersion, 1);

    struct Case {
        const char* text;
        AudioSourceKind kind;
        InputChannelMode mode;
    };
    // Names match by exact case: "File" falls back to system, and the unknown "mono" falls back to
    // stereo.
    const Case cases[] = {
        {R"({"kind":"File","inputChannelMode":"mono"})", AudioSourceKind::system,
         InputChannelMode::stereo},
        {R"({"kind":"inputDevice","inputChannelMode":"monoMix"})", AudioSourceKind::inputDevice,
         InputChannelMode::monoMix},
        {R"({"kind":"file","inputChannelMode":"right"})", AudioSourceKind::file,
         InputChannelMode::right},
    };
    for (const auto& c : cases) {
        const auto s = decodeText<AudioSourcesState>(c.text);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->kind, c.kind) << c.text;
        EXPECT_EQ(s->inputChannelMode, c.mode) << c.text;
        EXPECT_FALSE(s->filePath);
        EXPECT_TRUE(s->fileLoops);
    }
}

// Optional strings are left out when unset instead of being written as null or empty, so reading
// them back gives an unset value again.
TEST(AudioSourcesStateTest, RoundTripOmitsAbsentPaths) {
    AudioSourcesState s;
    const auto written = json::encodeJson(s);
    EXPECT_FALSE(written.contains("inputDeviceUID"));
    EXPECT_FALSE(written.contains("filePath"));
    EXPECT_EQ(roundTrip(s), s);
    s.kind = AudioSourceKind::file;
    s.filePath = "/music/a.flac";
    s.inputDeviceUID = "usb-mic";
    s.inputChannelMode = InputChannelMode::left;
    s.fileLoops = false;
    s.recentFilePaths = {"/music/a.flac", "/music/b.wav"};
    EXPECT_EQ(roundTrip(s), s);
}

} // namespace
} // namespace tavrin
