/*
 * Pins the stored form of the application settings and of the recording settings with their list
 * of recent recordings. Unreadable settings fall back one by one to their defaults, but one
 * incomplete recording empties the list. Dates are seconds that may be written from a different
 * epoch, so the same coding options must be used for writing and reading. The list limit is
 * applied when a recording is pushed, not when the list is decoded.
 */
#include "state/AppSettingsStateJson.h"
#include "state/RecordingSettingsStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;
using test::withVersion;

TEST(AppSettingsStateTest, Decoding) {
    EXPECT_EQ(decodeText<AppSettingsState>("{}"), withVersion(AppSettingsState{}, 0));
    // An unknown channel, a numeric mode, a text date and an array for hotkeys each fall back
    // alone, so the three valid flags after and between them still take effect.
    const auto s = decodeText<AppSettingsState>(
        R"({"schemaVersion":1,"updateChannel":"nightly","captureMode":1,"lowLatencyMode":true,
            "diagnosticsEnabled":false,"lastUpdateCheck":"soon","hotkeys":[],"volumeKeyCapture":true})");
    ASSERT_TRUE(s);
    AppSettingsState expected;
    expected.lowLatencyMode = true;
    expected.diagnosticsEnabled = false;
    expected.volumeKeyCapture = true;
    EXPECT_EQ(*s, expected);
}

TEST(AppSettingsStateTest, RoundTripWithAndWithoutDates) {
    AppSettingsState s;
    const auto written = json::encodeJson(s);
    EXPECT_FALSE(written.contains("lastUpdateCheck"));
    EXPECT_FALSE(written.contains("firstLaunchAt"));
    // Counts the keys written while both dates are unset. A new setting that is always written has
    // to raise this number.
    EXPECT_EQ(written.size(), 12u);
    EXPECT_EQ(roundTrip(s), s);
    s.updateChannel = UpdateChannel::beta;
    s.captureMode = CaptureMode::audiophile;
    s.lastUpdateCheck = 1'765'000'000.25;
    s.firstLaunchAt = 1'700'000'000.0;
    s.hotkeys = s.hotkeys.settingBinding(HotkeyBinding{14, HotkeyBinding::commandKey},
                                         HotkeyAction::toggleEQ);
    const json::CodingOptions stateFile{json::DateEpoch::reference2001};
    EXPECT_EQ(roundTrip(s, stateFile), s);
    // Under the 2001 epoch the stored number is the in-memory time less 978307200, so 1700000000
    // is written as 721692800.
    EXPECT_EQ(json::encodeJson(s, stateFile)["firstLaunchAt"].get<double>(),
              1'700'000'000.0 - 978'307'200.0);
}

TEST(AppSettingsStateTest, EqualityAndTexts) {
    AppSettingsState a;
    AppSettingsState b;
    b.hotkeys.isEnabled = false;
    EXPECT_NE(a, b);
    b = a;
    // A date of 0 is a real value and differs from no date at all.
    b.lastUpdateCheck = 0;
    EXPECT_NE(a, b);
    // These are lengths in UTF-8 bytes, not characters, so rewording either text means updating
    // its number.
    EXPECT_EQ(captureModeDetail(CaptureMode::automatic).toUtf8().size(), 89);
    EXPECT_EQ(captureModeDetail(CaptureMode::audiophile).toUtf8().size(), 137);
    EXPECT_EQ(updateChannelDisplayName(UpdateChannel::beta), "Beta (pre-release)");
    EXPECT_EQ(AppSettingsState::defaults(), AppSettingsState{});
}

// Fixes length and format, so that entries made here differ only in path and finish time, the two
// parts of the id.
RecentRecording recording(const char* path, double finishedAt) {
    return {path, finishedAt, 12.5, "flac"};
}

TEST(RecordingSettingsStateTest, PushRecentRecording) {
    RecordingSettingsState s;
    for (int i = 0; i < 5; ++i)
        s.pushRecentRecording(recording("/r/a", 1000 + i));
    ASSERT_EQ(s.recentRecordings.size(), 5u);
    // Newest comes first, so index 2 is the entry finished at 1002. It is copied because the push
    // below rearranges the list.
    const auto third = s.recentRecordings[2];
    s.pushRecentRecording(third);
    EXPECT_EQ(s.recentRecordings.size(), 5u);
    EXPECT_EQ(s.recentRecordings[0], third);
    // The same path with another finish time is another recording, so the list grows to six.
    s.pushRecentRecording(recording("/r/a", 1000.5));
    EXPECT_EQ(s.recentRecordings.size(), 6u);
    for (int i = 0; i < 10; ++i)
        s.pushRecentRecording(recording("/r/b", i));
    EXPECT_EQ(s.recentRecordings.size(), 10u);
    // Ten pushes with times 0 to 9 fill the list to its limit and drive out every "/r/a" entry,
    // leaving time 0 as the oldest.
    EXPECT_EQ(s.recentRecordings.back().finishedAt, 0);
    EXPECT_EQ(recording("/p", 0.1).id(), QString("/p") + QChar(0x1F) + "0.1");
}

TEST(RecordingSettingsStateTest, Decoding) {
    const auto s = decodeText<RecordingSettingsState>(
        R"({"format":"ogg","destinationPath":"\/music","recentRecordings":[{"path":"a","finishedAt":1,"seconds":2,"formatRaw":"opus"}]})");
    ASSERT_TRUE(s);
    // An unknown format setting becomes aac, whereas formatRaw in a past recording is plain text
    // and keeps "opus" through reading and writing.
    EXPECT_EQ(s->format, RecordingFormat::aac);
    EXPECT_EQ(s->destinationPath, QString("/music"));
    ASSERT_EQ(s->recentRecordings.size(), 1u);
    EXPECT_EQ(s->recentRecordings[0].formatRaw, "opus");
    EXPECT_EQ(json::encodeJson(*s)["recentRecordings"][0]["formatRaw"], "opus");

    // The second entry has no seconds, so the valid first one is dropped too, while the format
    // beside the list survives.
    const auto missing = decodeText<RecordingSettingsState>(
        R"({"format":"wav","recentRecordings":[{"path":"a","finishedAt":1,"seconds":2,"formatRaw":"wav"},{"path":"b","finishedAt":1,"formatRaw":"wav"}]})");
    EXPECT_TRUE(missing->recentRecordings.empty());
    EXPECT_EQ(missing->format, RecordingFormat::wav);

    std::string twelve = R"({"recentRecordings":[)";
    for (int i = 0; i < 12; ++i)
        twelve += std::string(i ? "," : "") + R"({"path":"p","finishedAt":)" + std::to_string(i) +
                  R"(,"seconds":1,"formatRaw":"aac"})";
    EXPECT_EQ(decodeText<RecordingSettingsState>(twelve + "]}")->recentRecordings.size(), 12u);
}

TEST(RecordingSettingsStateTest, RoundTrip) {
    RecordingSettingsState s;
    EXPECT_FALSE(json::encodeJson(s).contains("destinationPath"));
    s.format = RecordingFormat::aiff;
    s.destinationPath = "/home/me/Recordings";
    s.pushRecentRecording(recording("/home/me/Recordings/a.flac", 1'765'000'000.125));
    EXPECT_EQ(roundTrip(s), s);
    EXPECT_EQ(roundTrip(s, {json::DateEpoch::reference2001}), s);
}

} // namespace
} // namespace tavrin
