/*
 * Checks how a Preset is written, how tolerantly it is read, and how its payload names and
 * compares its sections. everySectionPreset supplies the full sample for the golden file, the
 * module names and the comparisons. Whole files go through PresetStore, while decodeText and
 * decodeJson reach the decoder more directly. The two routes differ for an incomplete file: "{}"
 * keeps version 0 here, but comes out of PresetStore::decodePreset as version 2.
 */
#include "state/presets/Preset.h"

#include "platform/dispatch/Dispatch.h"
#include "state/AUChainStateJson.h"
#include "state/presets/PresetJson.h"
#include "state/presets/PresetStore.h"
#include "support/BandTesting.h"
#include "support/StateJsonTesting.h"

#include <QFile>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Pads n with zeros to twelve digits, so fixedId(3) ends in 000000000003. Fixed ids keep the
// encoded bytes the same in every run.
QUuid fixedId(int n) {
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

/// A preset carrying every section, each away from its defaults, with fixed identities.
Preset everySectionPreset() {
    Preset p;
    p.id = QUuid(QStringLiteral("6F1C2A3B-4D5E-4F60-8172-839405A6B7C8"));
    p.name = QStringLiteral("Studio / Late Night");
    // Fractions such as .25 and .5 are exact in binary, so the dates can be compared for equality
    // after a round trip.
    p.createdAt = 1700000000.25;
    p.modifiedAt = 1700000123.5;

    EQState eq;
    eq.mode = EQMode::expert;
    eq.isBypassed = true;
    ParametricBand b = test::band(FilterType::lowShelf, 105, 5.5, 0.7);
    // The id must be replaced, as with the other band, the profile and the node below, because the
    // golden file is compared byte for byte.
    b.id = fixedId(1);
    eq.expert.bands = {b};
    eq.expert.preampDB = -6.5;
    eq.tiltBassDB = 1.5;
    p.payload.eq = eq;
    p.payload.volume = VolumeBalanceState{0.8, -0.25};
    CorrectionState correction;
    correction.isEnabled = true;
    correction.label = QStringLiteral("Sennheiser HD 650");
    correction.sourceID = QStringLiteral("oratory1990|over-ear|Sennheiser HD 650");
    ParametricBand c = test::band(FilterType::peaking, 1000, -2, 1.41);
    c.id = fixedId(2);
    correction.params.bands = {c};
    p.payload.correction = correction;
    SeparateLREQState lr;
    lr.isEnabled = true;
    lr.isLinked = false;
    // Only the left side is changed, so swapping the two channels while writing or reading would
    // show.
    lr.left.preampDB = -1;
    p.payload.separateLR = lr;
    StereoToolsState stereo;
    stereo.swapChannels = true;
    stereo.width = 1.25;
    stereo.delayMs = -2.5;
    p.payload.stereoTools = stereo;
    SpatialState spatial;
    spatial.isEnabled = true;
    spatial.intensity = 0.75;
    p.payload.spatial = spatial;
    CrossfeedState crossfeed;
    crossfeed.isEnabled = true;
    crossfeed.cutoffHz = 650;
    p.payload.crossfeed = crossfeed;
    SpeakerXTCState xtc;
    xtc.strength = 0.3;
    p.payload.speakerXTC = xtc;
    ConvolutionState convolution;
    convolution.isEnabled = true;
    ConvolutionProfile profile;
    profile.id = fixedId(3);
    profile.displayName = QStringLiteral("Room");
    profile.fileName = QStringLiteral("room.wav");
    profile.gainDB = -3;
    convolution.profiles = {profile};
    convolution.activeProfileID = profile.id;
    p.payload.convolution = convolution;
    AUChainState chain;
    chain.isEnabled = true;
    AUNodeState node;
    node.id = fixedId(4);
    node.component.name = QStringLiteral("Delay");
    // Seven bytes are the five letters and two control bytes, so the saved state has to survive as
    // binary data and not just as text.
    node.fullState = QByteArray("state\x01\x02", 7);
    chain.nodes = {node};
    p.payload.auChain = chain;
    DynamicsState dynamics;
    dynamics.isEnabled = true;
    dynamics.strength = 0.9;
    p.payload.dynamics = dynamics;
    LoudnessState loudness;
    loudness.isEnabled = true;
    loudness.strength = 0.4;
    p.payload.loudness = loudness;
    return p;
}

std::optional<Preset> decodeFile(const QByteArray& bytes) {
    return PresetStore::decodePreset(bytes);
}

TEST(PresetFileTest, EverySectionMatchesTheGoldenFileAndReadsBack) {
    const Preset preset = everySectionPreset();
    const QByteArray written = PresetStore::encode(preset);
    QFile golden(QStringLiteral(TAVRIN_TEST_DATA_DIR "/presets/everySection.tavrinpreset"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QByteArray expected = golden.readAll();
    // On a mismatch the new bytes are left in the working directory, where they can be compared
    // with the golden file.
    if (written != expected) {
        QFile actual(QStringLiteral("everySection.actual.tavrinpreset"));
        if (actual.open(QIODevice::WriteOnly))
            actual.write(written);
    }
    EXPECT_EQ(written.toStdString(), expected.toStdString());
    // Reads the stored file and not the bytes just written, so a format change made in both the
    // writer and the reader would still be noticed.
    EXPECT_EQ(decodeFile(expected), preset);
}

TEST(PresetFileTest, OnlyPresentSectionsAreWrittenAndSurviveTwoRoundTrips) {
    Preset preset;
    preset.name = QStringLiteral("EQ only");
    preset.payload.eq = EQState{};
    const auto parsed = json::parseJsonText(PresetStore::encode(preset).toStdString());
    ASSERT_TRUE(parsed.ok());
    // Absent sections must be left out altogether, not written as null, so the payload has exactly
    // one key.
    ASSERT_EQ(parsed.value->at("payload").size(), 1u);
    EXPECT_TRUE(parsed.value->at("payload").contains("eq"));
    for (const char* key : {"createdAt", "id", "modifiedAt", "name", "payload", "schemaVersion"})
        EXPECT_TRUE(parsed.value->contains(key)) << key;
    const auto once = decodeFile(PresetStore::encode(preset));
    ASSERT_TRUE(once);
    // Equal bytes mean that the id and dates came from the file; freshly made ones would differ.
    EXPECT_EQ(PresetStore::encode(*once), PresetStore::encode(preset));
}

TEST(PresetFileTest, NonObjectsFailAndAnEmptyObjectTakesEveryFallback) {
    for (const char* text : {"[]", "5", "not json", "\"x\""})
        EXPECT_FALSE(PresetStore::decodePreset(text)) << text;
    // Taken before decoding, because a missing creation date is filled from the clock and so can't
    // be earlier than this.
    const double before = platform::dispatch::Clock::wallNow();
    const auto a = test::decodeText<Preset>("{}");
    const auto b = test::decodeText<Preset>("{}");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->schemaVersion, 0);
    EXPECT_FALSE(a->id.isNull());
    // Two decodings of the same text get different ids, so the fallback is a new id each time and
    // not a constant.
    EXPECT_NE(a->id, b->id);
    EXPECT_TRUE(a->name.isEmpty());
    EXPECT_GE(a->createdAt, before);
    EXPECT_EQ(a->modifiedAt, a->createdAt);
    EXPECT_TRUE(a->payload.isEmpty());
}

TEST(PresetFileTest, SectionsDecodeOnTheirOwnAndAreNormalised) {
    const auto p = test::decodeText<Preset>(R"({"id": "6f1c2a3b-4d5e-4f60-8172-839405a6b7c8",
        "createdAt": 10, "payload": {
        "eq": 5,
        "loudness": {"isEnabled": true, "strength": 3},
        "crossfeed": {"cutoffHz": 100, "feedDB": 40},
        "convolution": {"schemaVersion": 1},
        "volume": {"volume": 3, "balance": -2},
        "dynamics": null,
        "futureSection": {"x": 1}}})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, QUuid(QStringLiteral("6F1C2A3B-4D5E-4F60-8172-839405A6B7C8")));
    EXPECT_EQ(p->modifiedAt, 10);
    const PresetPayload& s = p->payload;
    // A number or a null in place of a section drops that section alone; the others in the same
    // payload are still read.
    EXPECT_FALSE(s.eq);
    EXPECT_FALSE(s.dynamics);
    ASSERT_TRUE(s.loudness && s.crossfeed && s.convolution && s.volume);
    // Values out of range are moved to the nearest limit: the strength of 3 becomes 1, the cutoff
    // of 100 becomes 300 and the feed of 40 becomes 15.
    EXPECT_EQ(s.loudness->strength, 1.0);
    EXPECT_EQ(s.loudness->schemaVersion, 1);
    EXPECT_EQ(s.crossfeed->cutoffHz, 300);
    EXPECT_EQ(s.crossfeed->feedDB, 15);
    // The section is marked as version 1 in the file and is raised to 2 while decoding.
    EXPECT_EQ(s.convolution->schemaVersion, 2);
    EXPECT_EQ(*s.volume, (VolumeBalanceState{2.0, -1.0}));
    EXPECT_EQ(test::decodeText<VolumeBalanceState>("{}"), VolumeBalanceState{});
}

TEST(PresetFileTest, AChainKeepsItsFirstEightNodes) {
    json::Json nodes = json::Json::array();
    // Numbers the nodes from 1 to 10, so the last id kept, 8, shows that the surplus is cut from
    // the end.
    for (int i = 0; i < 10; ++i) {
        AUNodeState node;
        node.id = fixedId(i + 1);
        nodes.push_back(json::encodeJson(node));
    }
    json::Json file = {{"schemaVersion", 2}, {"payload", {{"auChain", {{"nodes", nodes}}}}}};
    const auto p = json::decodeJson<Preset>(file);
    ASSERT_TRUE(p && p->payload.auChain);
    ASSERT_EQ(p->payload.auChain->nodes.size(), 8u);
    EXPECT_EQ(p->payload.auChain->nodes.back().id, fixedId(8));
}

TEST(PresetTest, DisplayNameAndModuleNames) {
    Preset p;
    p.name = QStringLiteral("  Night\n");
    EXPECT_EQ(p.displayName(), QStringLiteral("Night"));
    for (const char* blank : {"", "   ", " \t\n"}) {
        p.name = QString::fromUtf8(blank);
        EXPECT_EQ(p.displayName(), QStringLiteral("Untitled Preset"));
    }
    PresetPayload payload;
    EXPECT_TRUE(payload.capturedModuleNames().isEmpty());
    payload.volume = VolumeBalanceState{};
    payload.eq = EQState{};
    payload.convolution = ConvolutionState{};
    // The order is fixed and does not follow the assignments: volume was set first and is listed
    // last.
    EXPECT_EQ(payload.capturedModuleNames(),
              (QStringList{"Equalizer", "Sound Correction", "Volume & Balance"}));
    // Twelve is the number of sections everySectionPreset fills, so a section without a module
    // name would make this fail.
    EXPECT_EQ(everySectionPreset().payload.capturedModuleNames().size(), 12);
}

TEST(PresetTest, EqualityCoversDatesAndSectionPresence) {
    Preset a = everySectionPreset();
    Preset b = a;
    b.modifiedAt += 1;
    EXPECT_NE(a, b);
    PresetPayload x;
    PresetPayload y;
    // A section that is present with default values is not the same as an absent one.
    y.dynamics = DynamicsState{};
    EXPECT_NE(x, y);
}

TEST(PresetTest, DiffersLooksOnlyAtTheSectionsThePresetCarries) {
    PresetPayload mine;
    mine.eq = EQState{};
    // The live side carries all twelve sections while mine has only the equalizer, so the eleven
    // others must be ignored.
    PresetPayload live = everySectionPreset().payload;
    live.eq = EQState{};
    EXPECT_FALSE(mine.differs(live));
    live.eq->isBypassed = true;
    EXPECT_TRUE(mine.differs(live));
    mine.volume = VolumeBalanceState{};
    // The equalizers are made equal again, so the missing volume is the only thing left that can
    // differ. A section the preset carries and the live state lacks counts as a difference.
    live.eq = EQState{};
    live.volume.reset();
    EXPECT_TRUE(mine.differs(live));
    EXPECT_FALSE(PresetPayload{}.differs(PresetPayload{}));
    // A preset without sections has nothing to compare, so it differs from no live state, however
    // full.
    EXPECT_FALSE(PresetPayload{}.differs(live));
}

} // namespace
} // namespace tavrin
