/*
 * Pins the stored form of the convolution profiles and the titles shown for them. A record with a
 * single irFileName is converted to a one-profile list on reading and written back in the list
 * layout. A usable, non-empty profile list takes precedence over that older key. The active
 * profile is stored as an id, which may match nothing, so looking it up can come back empty.
 */
#include "state/ConvolutionStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

TEST(ConvolutionStateTest, OlderSingleFileLayout) {
    const auto legacy =
        decodeText<ConvolutionState>(R"({"isEnabled":true,"irFileName":"Hall.wav"})");
    ASSERT_TRUE(legacy);
    ASSERT_EQ(legacy->profiles.size(), 1u);
    const auto& p = legacy->profiles[0];
    EXPECT_EQ(p.displayName, "Hall.wav");
    EXPECT_EQ(p.fileName, "Hall.wav");
    EXPECT_EQ(p.gainDB, 0);
    EXPECT_FALSE(p.normalize);
    // The converted profile gets a new id and becomes the active one, so the older record keeps
    // using its file.
    EXPECT_EQ(legacy->activeProfileID, p.id);
    const auto written = json::encodeJson(*legacy);
    EXPECT_FALSE(written.contains("irFileName"));
    EXPECT_TRUE(written.contains("activeProfileID"));

    // An empty profile list counts as none, so the file name is used. An irDisplayName that is
    // present but empty is kept; only a missing one is replaced by the file name.
    const auto named =
        decodeText<ConvolutionState>(R"({"profiles":[],"irFileName":"a.wav","irDisplayName":""})");
    EXPECT_EQ(named->profiles.at(0).displayName, "");
    const auto badList = decodeText<ConvolutionState>(R"({"profiles":[3],"irFileName":"b.wav"})");
    EXPECT_EQ(badList->profiles.at(0).fileName, "b.wav");
    const auto both = decodeText<ConvolutionState>(
        R"({"profiles":[{"fileName":"c.wav"}],"irFileName":"b.wav","activeProfileID":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"})");
    ASSERT_EQ(both->profiles.size(), 1u);
    EXPECT_EQ(both->profiles[0].fileName, "c.wav");
    EXPECT_EQ(both->activeProfileID, QUuid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"));
    // The stored id is kept as read although the profile, saved without an id, was given another
    // one, so the lookup finds nothing.
    EXPECT_FALSE(both->activeProfile());
    // With neither a list nor a usable file name there are no profiles, and the stored active id
    // is dropped with them.
    const auto nothing = decodeText<ConvolutionState>(
        R"({"irFileName":5,"activeProfileID":"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"})");
    EXPECT_TRUE(nothing->profiles.empty());
    EXPECT_FALSE(nothing->activeProfileID);
}

TEST(ConvolutionStateTest, ProfileFields) {
    const auto s =
        decodeText<ConvolutionState>(R"({"profiles":[{"gainDB":30},{"gainDB":"x"},{}]})");
    ASSERT_EQ(s->profiles.size(), 3u);
    // Gain is limited to 24 dB, so 30 becomes 24; an unreadable gain means 0 and does not cost the
    // profile.
    EXPECT_EQ(s->profiles[0].gainDB, 24);
    EXPECT_EQ(s->profiles[1].gainDB, 0);
    EXPECT_NE(s->profiles[0].id, s->profiles[1].id);
}

TEST(ConvolutionStateTest, RoundTripAndActiveProfile) {
    ConvolutionState s;
    s.isEnabled = true;
    ConvolutionProfile a;
    a.displayName = "Room";
    a.fileName = "room.wav";
    a.gainDB = -3.5;
    a.normalize = true;
    ConvolutionProfile b;
    b.fileName = "b.wav";
    s.profiles = {a, b};
    EXPECT_FALSE(json::encodeJson(s).contains("activeProfileID"));
    s.activeProfileID = b.id;
    EXPECT_EQ(roundTrip(s), s);
    EXPECT_EQ(s.activeProfile(), b);
}

TEST(ConvolutionStateTest, Titles) {
    // The first case shows the steps together: the extension and sample rate go, the repeated
    // model name is written once, the phase moves into brackets, and the word after "results_"
    // becomes a capitalised prefix. Names without that start keep their underscores.
    const std::pair<const char*, const char*> fromFile[] = {
        {"results_lab_over-ear_Alpha X1_Alpha X1 minimum phase 48000Hz.wav",
         "Lab: Alpha X1 (minimum phase)"},
        {"Studio IR.wav", "Studio IR"},
        {"my_room_ir.wav", "my_room_ir"},
        {"results_src_over-ear.wav", "Src: "},
        {"results_x_in-ear_Model.wav", "X: Model"},
        {"Model 1 Model 1 lin phase 44.1kHz.wav", "Model 1 (linear phase)"},
        {"Hall 48kHz.aiff", "Hall"},
        {"noext", "noext"},
    };
    for (const auto& [input, expected] : fromFile)
        EXPECT_EQ(ConvolutionProfile::titleFromFileName(input), expected) << input;

    ConvolutionProfile p;
    p.fileName = "results_x_in-ear_Model.wav";
    EXPECT_EQ(p.displayTitle(), "X: Model");
    // A display name wins over the file name. Its .wav ending is removed whatever the case, but
    // .flac stays.
    p.displayName = "Room.WAV";
    EXPECT_EQ(p.displayTitle(), "Room");
    p.displayName = "Room.flac";
    EXPECT_EQ(p.displayTitle(), "Room.flac");
}

} // namespace
} // namespace tavrin
