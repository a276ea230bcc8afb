/*
 * Tests how measurement settings and per-device settings are read from JSON, brought into range
 * and written back. A bad field costs only that field, which is clamped or returns to its default,
 * while a per-device entry that is not an object fails the whole map. Each table row states its
 * expected value as a difference from the defaults, so a change of a default reaches most rows by
 * itself.
 */
#include "state/MeasurementStateJson.h"
#include "state/PerDeviceSettingsJson.h"
#include "support/StateJsonTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;
using test::withVersion;

TEST(MeasurementStateTest, DecodingTable) {
    struct Case {
        const char* text;
        void (*edit)(MeasurementState&);
    };
    const Case cases[] = {
        {"{}",
         [](MeasurementState& m) {
             // A file without a version decodes as version 0, while a new state starts at the
             // current one; normalized() stamps it.
             m.schemaVersion = 0;
         }},
        {R"({"schemaVersion":1,"sweepSeconds":0.2,"levelDBFS":0,"maxCorrectionHz":50,"maxBands":0})",
         [](MeasurementState& m) {
             m.sweepSeconds = 1, m.levelDBFS = -3, m.maxCorrectionHz = 100, m.maxBands = 1;
         }},
        {R"({"schemaVersion":1,"sweepSeconds":99,"levelDBFS":-99,"maxCorrectionHz":1e6,"maxBands":40})",
         [](MeasurementState& m) {
             // Together with the row above this fixes both ends of each range: sweep 1 to 15 s,
             // level -30 to -3 dBFS, correction limit 100 to 20000 Hz and 1 to 24 bands.
             m.sweepSeconds = 15, m.levelDBFS = -30, m.maxCorrectionHz = 20000, m.maxBands = 24;
         }},
        // Sweep ranges the measurement cannot run are brought into its limits.
        {R"({"schemaVersion":1,"startHz":5,"endHz":30000})",
         [](MeasurementState& m) {
             m.startHz = 5, m.endHz = 24000;
         }},
        {R"({"schemaVersion":1,"startHz":0,"endHz":0})",
         [](MeasurementState& m) {
             // The start is raised to 1 Hz. An end that is not above the start is not clamped but
             // returns to its default, as with 500 and 400 below.
             m.startHz = 1;
         }},
        {R"({"schemaVersion":1,"startHz":500,"endHz":400})",
         [](MeasurementState& m) {
             m.startHz = 500;
         }},
        {R"({"schemaVersion":1,"startHz":90000,"endHz":100})",
         [](MeasurementState& m) {
             // The start is cut to 20000 Hz, and here the end goes to its upper limit of 24000 so
             // that the sweep still rises.
             m.startHz = 20000, m.endHz = 24000;
         }},
        {R"({"schemaVersion":1,"irSeconds":0,"smoothingFraction":0})",
         [](MeasurementState& m) {
             m.irSeconds = 0.05, m.smoothingFraction = 1;
         }},
        {R"({"schemaVersion":1,"irSeconds":60,"smoothingFraction":1000})",
         [](MeasurementState& m) {
             m.irSeconds = 10, m.smoothingFraction = 96;
         }},
        {R"({"schemaVersion":1,"target":"Flat","maxBands":4.5,"calibrationPath":3})",
         [](MeasurementState&) {
         }},
        {R"({"schemaVersion":1,"target":"custom","maxBands":12.0,"calibrationPath":"\/home\/me\/mic.txt"})",
         [](MeasurementState& m) {
             // 12.0 is a whole number and is accepted as 12, whereas the 4.5 of the row before
             // leaves the default. Target names are case-sensitive, so "Flat" was not recognised
             // there.
             m.target = RoomTarget::custom, m.maxBands = 12, m.calibrationPath = "/home/me/mic.txt";
         }},
    };
    for (const auto& c : cases) {
        MeasurementState expected;
        c.edit(expected);
        EXPECT_EQ(decodeText<MeasurementState>(c.text), expected) << c.text;
    }
}

TEST(MeasurementStateTest, NormalizedMapsNaNAndStampsTheVersion) {
    MeasurementState m;
    m.schemaVersion = 0;
    // NaN compares false with every limit, so clamping alone could let it through; it is replaced
    // by a fixed value instead. Minus infinity does compare and ends at the lower limit, 1.
    m.sweepSeconds = std::nan("");
    m.startHz = std::nan("");
    m.endHz = std::nan("");
    m.smoothingFraction = -INFINITY;
    const auto n = m.normalized();
    EXPECT_EQ(n.schemaVersion, 1);
    EXPECT_EQ(n.sweepSeconds, 3);
    EXPECT_EQ(n.startHz, 20);
    EXPECT_EQ(n.endHz, 20000);
    EXPECT_EQ(n.smoothingFraction, 1);
    // Normalising the defaults must change nothing, or a fresh state would differ from itself
    // after a save and load.
    EXPECT_EQ(MeasurementState::defaults().normalized(), MeasurementState::defaults());
}

TEST(MeasurementStateTest, RoundTripAndAbsentPath) {
    MeasurementState m;
    EXPECT_FALSE(json::encodeJson(m).contains("calibrationPath"));
    EXPECT_EQ(roundTrip(m), m);
    m.target = RoomTarget::flat;
    m.startHz = 30.5;
    m.endHz = 16000;
    m.maxBands = 3;
    m.calibrationPath = "/tmp/x";
    EXPECT_EQ(roundTrip(m), m);
}

TEST(PerDeviceSettingsTest, DecodingTable) {
    struct Case {
        const char* text;
        PerDeviceSettings expected;
    };
    // Expected values are given in the order volume, balance, preset ID, selection time, loudness
    // reference. Volume stops at 2, balance at -1 and the reference at 0 and 2; a value of the
    // wrong type reads as if it were absent.
    const Case cases[] = {
        {"{}", {}},
        {R"({"volume":3,"balance":-2})", {2, -1, {}, {}, {}}},
        {R"({"balance":0.5,"loudnessReferenceVolume":5})", {1, 0.5, {}, {}, 2.0}},
        {R"({"volume":0.5,"lastSelectedAt":"yesterday","lastPresetID":"ABC"})",
         {0.5, 0, QString("ABC"), {}, {}}},
        {R"({"volume":"1","lastSelectedAt":1700000000,"loudnessReferenceVolume":-1})",
         {1, 0, {}, 1700000000.0, 0.0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeText<PerDeviceSettings>(c.text), c.expected) << c.text;
}

TEST(PerDeviceSettingsTest, MapFailsAsAWholeOnANonObjectEntry) {
    using Map = std::map<QString, PerDeviceSettings>;
    // The entry "b" is no object, so the valid "a" is lost with it. Below, a wrong type inside an
    // object resets just that volume to 1.
    EXPECT_FALSE(decodeText<Map>(R"({"a":{"volume":0.5},"b":3})").has_value());
    const auto map = decodeText<Map>(R"({"a":{"volume":0.5},"b":{"volume":"x"}})");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("a").volume, 0.5);
    EXPECT_EQ(map->at("b").volume, 1.0);
}

TEST(PerDeviceSettingsTest, RoundTripWritesOnlyPresentOptionals) {
    PerDeviceSettings s;
    // Volume and balance are written in any case; the three optionals add a key only when set.
    EXPECT_EQ(json::encodeJson(s).size(), 2u);
    EXPECT_EQ(roundTrip(s), s);
    s = {1.5, -0.25, QString("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"), 1700000123.0, 0.75};
    EXPECT_EQ(roundTrip(s), s);
    // Counted from 1970 in every file.
    EXPECT_EQ(roundTrip(s, {json::DateEpoch::reference2001})->lastSelectedAt, 1700000123.0);
    // The round trip alone would not show a shift, because reading would undo what writing did.
    // The encoded number is therefore checked too: shifted to 2001 it would be 721692923.
    EXPECT_EQ(json::encodeJson(s, {json::DateEpoch::reference2001})["lastSelectedAt"],
              1700000123.0);
}

} // namespace
} // namespace tavrin
