/*
 * Feeds short JSON texts to migratePresetData and checks what comes back, either as parsed JSON
 * through migrated() or byte for byte. Some texts then go through PresetStore::decodePreset, which
 * shows that the migrated form is one the decoder reads. Together the cases fix which inputs are
 * rebuilt from the flat layout, which keep their payload, and which pass through untouched.
 */
#include "state/presets/PresetMigration.h"

#include "platform/log/Log.h"
#include "state/json/JsonText.h"
#include "state/presets/PresetStore.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Comparing parsed JSON makes spacing and key order irrelevant. EXPECT_TRUE records a failure but
// does not leave the function, so the return has to test ok() again before it dereferences the
// value.
json::Json migrated(const char* text) {
    const QByteArray out = migratePresetData(QByteArray(text));
    const auto parsed = json::parseJsonText(out.toStdString());
    EXPECT_TRUE(parsed.ok()) << out.toStdString();
    return parsed.ok() ? *parsed.value : json::Json();
}

TEST(PresetMigrationTest, CurrentAndNewerLayoutsPassUnchanged) {
    for (const char* text :
         {R"({"schemaVersion":2,"name":"x","payload":{"eq":{"mode":"expert"}},"extra":[1]})",
          R"({"schemaVersion":5,"payload":{"future":1}})"}) {
        EXPECT_EQ(migrated(text), json::Json::parse(text)) << text;
    }
}

TEST(PresetMigrationTest, NotAnObjectComesBackByteForByte) {
    // These skip migrated(), where "not json" would fail to parse. The uneven blanks in "[1, 2
    // ,3]" and "  42 " would be lost if the text were parsed and written out again.
    for (const char* text : {"[1, 2 ,3]", "not json", "  42 "})
        EXPECT_EQ(migratePresetData(QByteArray(text)), QByteArray(text));
}

TEST(PresetMigrationTest, FlatLayoutIsRebuilt) {
    const json::Json j = migrated(R"({"gainsDB": [1, 2], "volume": 0.5, "junk": true})");
    EXPECT_EQ(j.at("schemaVersion"), 2);
    EXPECT_FALSE(j.contains("junk"));
    const json::Json expectedEQ = {{"schemaVersion", 1},
                                   {"mode", "advanced"},
                                   {"isBypassed", false},
                                   {"advanced", {{"gainsDB", {1, 2}}}}};
    EXPECT_EQ(j.at("payload").at("eq"), expectedEQ);
    // The file gives a volume without a balance, so the missing half is filled with 0.
    EXPECT_EQ(j.at("payload").at("volume"), (json::Json{{"volume", 0.5}, {"balance", 0}}));
    // UUID text without braces is 32 hex digits and 4 hyphens, so 36 characters.
    EXPECT_EQ(j.at("id").get<std::string>().size(), 36u);
    EXPECT_EQ(j.at("name"), "");
}

TEST(PresetMigrationTest, ModeOnlyAndDates) {
    const json::Json j = migrated(R"({"eqMode": "expert", "createdAt": 100})");
    EXPECT_EQ(j.at("payload").at("eq").at("mode"), "expert");
    EXPECT_FALSE(j.at("payload").at("eq").contains("basic"));
    EXPECT_FALSE(j.at("payload").at("eq").contains("advanced"));
    EXPECT_FALSE(j.at("payload").contains("volume"));
    // With no modification date in the file, the creation date 100 stands in for it.
    EXPECT_EQ(j.at("modifiedAt"), 100);
}

TEST(PresetMigrationTest, WhichFilesCountAsVersionOne) {
    // An explicit 1 (or a version that is not an integer) rebuilds and drops the payload.
    for (const char* text :
         {R"({"schemaVersion": 1, "payload": {"loudness": {}}, "eqMode": "basic"})",
          R"({"schemaVersion": "2", "payload": {"loudness": {}}, "eqMode": "basic"})"}) {
        const json::Json j = migrated(text);
        EXPECT_FALSE(j.at("payload").contains("loudness")) << text;
        // The mode comes from the top-level eqMode key, which shows that the section was rebuilt
        // and not merely that the old payload was dropped.
        EXPECT_EQ(j.at("payload").at("eq").at("mode"), "basic") << text;
    }
    // A current file that lost its number keeps its payload.
    const json::Json kept =
        migrated(R"({"name": "n", "payload": {"loudness": {"strength": 0.5}}})");
    EXPECT_EQ(kept.at("payload"), (json::Json{{"loudness", {{"strength", 0.5}}}}));
    const auto preset =
        PresetStore::decodePreset(R"({"payload": {"loudness": {"strength": 0.5}}})");
    ASSERT_TRUE(preset && preset->payload.loudness);
    EXPECT_EQ(preset->payload.loudness->strength, 0.5);
}

TEST(PresetMigrationTest, VersionZeroOrBelowIsLoggedAndLeftForTheDecoder) {
    // Created before the migration runs, so that its message is captured.
    platform::log::CapturingSink log;
    const json::Json j = migrated(R"({"schemaVersion": -1, "name": "n"})");
    EXPECT_EQ(j, (json::Json{{"schemaVersion", -1}, {"name", "n"}}));
    EXPECT_EQ(log.messages("preset-migration"),
              std::vector<std::string>{
                  "No preset migration step from v-1; leaving as-is for tolerant decode"});
}

TEST(PresetMigrationTest, AnEmptyFlatFileBecomesADecodablePreset) {
    const auto preset = PresetStore::decodePreset("{}");
    ASSERT_TRUE(preset);
    // "{}" has no payload to keep, so it is rebuilt as a flat file and leaves with version 2 and
    // an equalizer section.
    EXPECT_EQ(preset->schemaVersion, 2);
    ASSERT_TRUE(preset->payload.eq);
    EXPECT_EQ(preset->payload.eq->mode, EQMode::advanced);
    EXPECT_EQ(preset->modifiedAt, preset->createdAt);
}

TEST(PresetMigrationTest, FlatEqualizerValuesReachTheDecodedPreset) {
    const auto preset = PresetStore::decodePreset(
        R"({"schemaVersion": 1, "id": "6F1C2A3B-4D5E-4F60-8172-839405A6B7C8", "name": "Old",
            "eqBypassed": true, "gainsDB": [3, -2], "preampDB": -4, "balance": 0.5})");
    ASSERT_TRUE(preset && preset->payload.eq && preset->payload.volume);
    EXPECT_EQ(preset->name, QStringLiteral("Old"));
    EXPECT_TRUE(preset->payload.eq->isBypassed);
    EXPECT_EQ(preset->payload.eq->advanced.gainsDB.at(0), 3);
    EXPECT_EQ(preset->payload.eq->advanced.gainsDB.at(1), -2);
    EXPECT_EQ(preset->payload.eq->advanced.preampDB, -4);
    // Only the balance is in the file; the volume falls back to 1.0.
    EXPECT_EQ(*preset->payload.volume, (VolumeBalanceState{1.0, 0.5}));
}

} // namespace
} // namespace tavrin
