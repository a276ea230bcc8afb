/*
 * Checks how stored routing is read from JSON, written back and brought into a valid shape.
 * Decoding is lenient: a missing or wrongly typed field falls back to its default, and levels are
 * clamped on the way in. normalized() then returns a repaired copy, settling widths, matrices,
 * unknown sources, driver slots and references to devices. Tests that concern only the second step
 * build their states with the small helpers and skip the JSON.
 */
#include "state/RoutingStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

// The arguments are stored as given, even a channel count or matrix that is out of range, so that
// normalized() gets to see the bad values.
RoutingSource source(RoutingSourceKind kind, int channels, ChannelMatrix routing) {
    RoutingSource s;
    s.kind = std::move(kind);
    s.channelCount = channels;
    s.routing = std::move(routing);
    return s;
}

VirtualDevice device(int channels, std::vector<RoutingSource> sources = {}) {
    VirtualDevice d;
    d.channelCount = channels;
    d.sources = std::move(sources);
    return d;
}

RoutingState stateOf(std::vector<VirtualDevice> devices) {
    RoutingState s;
    s.devices = std::move(devices);
    return s;
}

TEST(RoutingStateTest, EmptyObjectDecodesAndNormalisesToTheDefault) {
    const auto decoded = decodeText<RoutingState>("{}");
    ASSERT_TRUE(decoded);
    // A missing version reads as 0, so the decoded state is not yet a default one. Normalising has
    // to raise it to the version of a new RoutingState, or the equality below would fail.
    EXPECT_EQ(decoded->schemaVersion, 0);
    EXPECT_FALSE(decoded->isEnabled);
    EXPECT_TRUE(decoded->devices.empty());
    EXPECT_EQ(decoded->normalized(), RoutingState{});
}

TEST(RoutingStateTest, DeviceChannelCounts) {
    // Odd widths round up to the next even number and the result stays within 2 to 64: 5 becomes
    // 6, 63 becomes 64, while 0 and -3 become 2 and 1000 becomes 64.
    const std::pair<int, int> cases[] = {{5, 6},   {1, 2},   {-3, 2},    {0, 2},  {3, 4},
                                         {63, 64}, {65, 64}, {1000, 64}, {64, 64}};
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(stateOf({device(stored)}).normalized().devices[0].channelCount, expected)
            << stored;
}

TEST(RoutingStateTest, SourceMatrices) {
    struct Case {
        int deviceChannels;
        int channels;
        ChannelMatrix routing;
        int expectedChannels;
        ChannelMatrix expected;
    };
    // The source width is limited to 1 up to the device width, so 0 becomes 1 and 8 on a 4-channel
    // device becomes 4. Rows are then cut or filled to that count, a missing row i getting {i}.
    // Inside a row, duplicates and channels off the bus go and the rest is sorted: {1, 1, 7, -1,
    // 0} becomes {0, 1}. A row that is present but empty, or is emptied this way, stays empty.
    const Case cases[] = {
        {2, 0, {}, 1, {{0}}},
        {4, 8, {}, 4, {{0}, {1}, {2}, {3}}},
        {4, 2, {{1, 1, 7, -1, 0}}, 2, {{0, 1}, {1}}},
        {4, 2, {{0}, {1}, {2}, {3}, {0}}, 2, {{0}, {1}}},
        {2, 2, {{}, {5}}, 2, {{}, {}}},
        {2, 3, {}, 2, {{0}, {1}}},
    };
    for (const auto& c : cases) {
        const auto n =
            stateOf({device(c.deviceChannels,
                            {source(RoutingSourceKind::masterMix(), c.channels, c.routing)})})
                .normalized();
        // at(0) throws if normalising dropped the source, which fails the test instead of reading
        // past the end.
        const auto& s = n.devices[0].sources.at(0);
        EXPECT_EQ(s.channelCount, c.expectedChannels);
        EXPECT_EQ(s.routing, c.expected);
    }
}

TEST(RoutingStateTest, MonitorMatrices) {
    VirtualDevice d = device(4);
    // Monitors end up with two rows whatever the device width. The second one loses its third row,
    // has {3, 2} sorted, and keeps an empty row where 9 lay outside the 4 channels; the third one
    // has its missing row filled with {1}.
    d.monitors.resize(3);
    d.monitors[0].routing = {};
    d.monitors[1].routing = {{3, 2}, {9}, {0}};
    d.monitors[2].routing = {{0}};
    const auto n = stateOf({d}).normalized();
    EXPECT_EQ(n.devices[0].monitors[0].routing, (ChannelMatrix{{0}, {1}}));
    EXPECT_EQ(n.devices[0].monitors[1].routing, (ChannelMatrix{{2, 3}, {}}));
    EXPECT_EQ(n.devices[0].monitors[2].routing, (ChannelMatrix{{0}, {1}}));
}

TEST(RoutingStateTest, UnknownSourcesAreRemovedAndNeighboursStay) {
    const auto decoded = decodeText<RoutingState>(R"({"devices":[{"sources":[
        {"kind":{"type":"app","value":"com.example.player"}},
        {"kind":{"type":"app"}},
        {"kind":{"type":"app","value":""}},
        {"kind":{"type":"Weird"}},
        {"kind":"passThru"},
        {"kind":{"type":"inputDevice","value":"tavrin-vdev:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"}},
        {"kind":{"type":"systemOther","value":"ignored"}},
        {"kind":{"type":"masterMix"}},
        {"kind":{"type":"passThru"}}]}]})");
    ASSERT_TRUE(decoded);
    // Decoding keeps all nine entries and marks unreadable kinds as unknown; removal is left to
    // normalized(). That drops four: the app without a value, the app with an empty one, "Weird",
    // and the kind given as a bare string.
    ASSERT_EQ(decoded->devices[0].sources.size(), 9u);
    EXPECT_TRUE(decoded->devices[0].sources[1].kind.isUnknown());
    const auto n = decoded->normalized();
    const auto& sources = n.devices[0].sources;
    ASSERT_EQ(sources.size(), 5u);
    EXPECT_EQ(sources[0].kind, RoutingSourceKind::app("com.example.player"));
    EXPECT_EQ(sources[1].kind,
              RoutingSourceKind::inputDevice("tavrin-vdev:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_EQ(sources[2].kind, RoutingSourceKind::systemOther());
    EXPECT_EQ(sources[3].kind, RoutingSourceKind::masterMix());
    EXPECT_EQ(sources[4].kind, RoutingSourceKind::passThru());
}

TEST(RoutingStateTest, DriverSlots) {
    struct Case {
        std::vector<std::optional<int>> stored;
        std::vector<std::optional<int>> expected;
    };
    // Slots run from 0 to 3 and belong to one device each. In {2, 2, 9, none} the first device
    // keeps 2; the duplicate, the 9 and the empty one then take the lowest free slots 0, 1 and 3.
    // Once four are handed out, a fifth device gets none.
    const Case cases[] = {
        {{{}, {}, {}, {}, {}}, {0, 1, 2, 3, {}}},
        {{2, 2, 9, {}}, {2, 0, 1, 3}},
        {{-1, 3}, {0, 3}},
        {{1, 0, 3, 2, {}}, {1, 0, 3, 2, {}}},
    };
    for (const auto& c : cases) {
        RoutingState s;
        for (const auto slot : c.stored) {
            VirtualDevice d = device(2);
            d.driverSlot = slot;
            s.devices.push_back(d);
        }
        const auto n = s.normalized();
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(n.devices[i].driverSlot, c.expected[i]) << i;
    }
}

TEST(RoutingStateTest, VirtualOutputAndQuickSend) {
    // Six devices outnumber the four slots, so the last one stays without. It may still be the
    // virtual output, because that reference depends on the device existing and not on its slot.
    RoutingState s = stateOf({device(2), device(2), device(2), device(2), device(2), device(2)});
    s.devices[0].quickSendBundleID = "com.a";
    // An app can be the quick send of one device only, so the earlier device keeps "com.a" and
    // this one loses it.
    s.devices[1].quickSendBundleID = "com.a";
    s.devices[2].quickSendBundleID = "";
    s.devices[3].quickSendBundleID = "com.b";
    s.virtualOutputDeviceID = s.devices[5].id; // this device gets no slot
    auto n = s.normalized();
    EXPECT_EQ(n.devices[0].quickSendBundleID, QString("com.a"));
    EXPECT_FALSE(n.devices[1].quickSendBundleID);
    EXPECT_FALSE(n.devices[2].quickSendBundleID);
    EXPECT_EQ(n.devices[3].quickSendBundleID, QString("com.b"));
    EXPECT_FALSE(n.devices[5].driverSlot);
    EXPECT_EQ(n.virtualOutputDeviceID, s.devices[5].id);
    // A random id matches no device, so normalising clears the reference instead of leaving it
    // dangling.
    s.virtualOutputDeviceID = QUuid::createUuid();
    EXPECT_FALSE(s.normalized().virtualOutputDeviceID);
}

TEST(RoutingStateTest, NormalisingTwiceChangesNothing) {
    // The state needs many repairs at once: widths 5, -1 and 70, a source wider than its device,
    // unsorted and repeated routes, and slot 7. The first pass must settle them all, since a
    // second pass has to return an equal state.
    RoutingState s = stateOf({device(5, {source(RoutingSourceKind::app("x"), 9, {{7, 1}, {}})}),
                              device(-1), device(70)});
    s.devices[0].monitors.resize(1);
    s.devices[0].monitors[0].routing = {{5, 0, 0}};
    s.devices[1].driverSlot = 7;
    const auto once = s.normalized();
    EXPECT_EQ(once.normalized(), once);
    EXPECT_EQ(once.schemaVersion, 2);
}

TEST(RoutingStateTest, StoredChannelCountsBeyondThirtyTwoBitsClampLikeAnyOther) {
    // Large numbers must clamp by their real value and not wrap first. Cut to 32 bits, 3000000000
    // would turn into -1294967296 and end up as 2 instead of 64. The exponent forms cover numbers
    // read as floating point.
    const std::pair<const char*, int> cases[] = {
        {"3000000000", 64}, {"3e9", 64}, {"1e30", 64}, {"-3000000000", 2}, {"65", 64}};
    for (const auto& [text, expected] : cases) {
        const auto decoded = decodeText<RoutingState>(
            std::string(R"({"devices":[{"name":"Wide","channelCount":)") + text + "}]}");
        ASSERT_TRUE(decoded) << text;
        ASSERT_EQ(decoded->devices.size(), 1u) << text;
        EXPECT_EQ(decoded->normalized().devices[0].channelCount, expected) << text;
    }
}

TEST(RoutingStateTest, DecodingParticulars) {
    // Nearly every field has a wrong type or range. A bad scalar falls back alone, so the string
    // "4" leaves the width at 2 and slot 1.5 leaves no slot. A matrix is all or nothing: the 1.5
    // in [[0,1.5]] discards the valid 0 as well.
    const auto decoded = decodeText<RoutingState>(R"({"schemaVersion":2,"isEnabled":true,
        "virtualOutputDeviceID":"nope",
        "devices":[{"name":"Stream","channelCount":"4","driverSlot":1.5,"quickSendBundleID":3,
            "sources":[{"kind":{"type":"masterMix"},"volume":3,"eqBassDB":40,"eqTrebleDB":-40,"routing":[[0,1.5]]}],
            "monitors":[{"deviceUID":"spk","volume":-1,"eq":[],"routing":[["0"]]}]},
          {}, {}]})");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEnabled);
    EXPECT_FALSE(decoded->virtualOutputDeviceID);
    const auto& d = decoded->devices[0];
    EXPECT_EQ(d.name, "Stream");
    EXPECT_EQ(d.channelCount, 2);
    EXPECT_FALSE(d.driverSlot);
    EXPECT_FALSE(d.quickSendBundleID);
    // No normalized() call comes before these checks, so the clamping of volume and tones is the
    // decoder's own work.
    EXPECT_EQ(d.sources[0].volume, 1);
    EXPECT_EQ(d.sources[0].eqBassDB, 24);
    EXPECT_EQ(d.sources[0].eqTrebleDB, -24);
    EXPECT_TRUE(d.sources[0].routing.empty());
    EXPECT_EQ(d.monitors[0].volume, 0);
    EXPECT_FALSE(d.monitors[0].eq);
    EXPECT_TRUE(d.monitors[0].routing.empty());
    // Devices read without an id get distinct identities.
    EXPECT_NE(decoded->devices[1].id, decoded->devices[2].id);

    // An element that is not an object, here the 3, empties the whole list. A wrong type inside an
    // object costs just that field, so the second text keeps both sources.
    const auto badSources = decodeText<VirtualDevice>(R"({"sources":[{"volume":"x"}, 3]})");
    ASSERT_TRUE(badSources);
    EXPECT_TRUE(badSources->sources.empty());
    const auto wrongTyped = decodeText<VirtualDevice>(R"({"sources":[{"volume":"x"}, {}]})");
    ASSERT_TRUE(wrongTyped);
    EXPECT_EQ(wrongTyped->sources.size(), 2u);
}

TEST(RoutingStateTest, RoundTripAndOmittedOptionals) {
    VirtualDevice d = device(4, {source(RoutingSourceKind::app("com.example"), 2, {{0, 1}, {}})});
    d.name = "Mix/1";
    d.monitors.resize(1);
    d.monitors[0].deviceUID = "BuiltInSpeakers";
    d.monitors[0].routing = {{0}, {1}};
    // Encoding happens before the optionals are set, to show that their keys are left out and not
    // written as null.
    const auto written = json::encodeJson(d);
    EXPECT_FALSE(written.contains("driverSlot"));
    EXPECT_FALSE(written.contains("quickSendBundleID"));
    EXPECT_FALSE(written["monitors"][0].contains("eq"));
    EXPECT_EQ(written["sources"][0]["kind"],
              json::Json({{"type", "app"}, {"value", "com.example"}}));
    // Filling the optionals now makes the round trip cover them too. The id used for the virtual
    // output belongs to the device copied into the state.
    d.driverSlot = 3;
    d.quickSendBundleID = "com.example";
    d.monitors[0].eq = ExpertEQParams{{ParametricBand{}}, -2};
    RoutingState s = stateOf({d});
    s.isEnabled = true;
    s.virtualOutputDeviceID = d.id;
    EXPECT_EQ(roundTrip(s), s);
    EXPECT_EQ(json::encodeJson(RoutingSourceKind::passThru()), json::Json({{"type", "passThru"}}));
}

TEST(RoutingStateTest, MatrixHelpers) {
    VirtualDevice d;
    d.channelCount = 6;
    // Channels are paired in order, and an odd last one stands alone, as {4} does for width 5. The
    // field is set directly, so no rounding to an even width takes place.
    EXPECT_EQ(d.channelPairs(), (ChannelMatrix{{0, 1}, {2, 3}, {4, 5}}));
    d.channelCount = 5;
    EXPECT_EQ(d.channelPairs(), (ChannelMatrix{{0, 1}, {2, 3}, {4}}));
    d.channelCount = 0;
    EXPECT_TRUE(d.channelPairs().empty());
    // Row i feeds bus channel i while the bus has one, so row 2 of three stays empty on a
    // 2-channel bus. A row count of zero or less gives an empty matrix.
    EXPECT_EQ(RoutingSource::defaultRouting(3, 2), (ChannelMatrix{{0}, {1}, {}}));
    EXPECT_TRUE(RoutingSource::defaultRouting(0, 2).empty());
    EXPECT_TRUE(RoutingSource::defaultRouting(-1, 2).empty());
}

TEST(RoutingStateTest, KindEquality) {
    EXPECT_EQ(RoutingSourceKind::app("a"), RoutingSourceKind::app("a"));
    EXPECT_NE(RoutingSourceKind::app("a"), RoutingSourceKind::app("b"));
    // The same text under another type is a different kind, so type and value both have to match.
    EXPECT_NE(RoutingSourceKind::app("a"), RoutingSourceKind::inputDevice("a"));
    EXPECT_EQ(RoutingSourceKind::masterMix(), RoutingSourceKind::masterMix());
}

} // namespace
} // namespace tavrin
