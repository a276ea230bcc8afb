/*
 * Pins how a stored chain of nodes survives decoding, encoding and display. JSON text goes through
 * decodeText to check defaults and repairs, while states built in code go through roundTrip and
 * must come back equal. Damage is contained at two levels: a bad code or name costs one field, but
 * a node whose component is missing or not an object costs the whole list.
 */
#include "state/AUChainStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>
#include <string>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

// Gives each node its index as subType, so a test can tell which nodes were kept. The extra text
// follows the last node directly and must bring its own leading comma.
std::string nodesJson(int count, const char* extra = "") {
    std::string text = R"({"isEnabled":true,"nodes":[)";
    for (int i = 0; i < count; ++i)
        text += std::string(i ? "," : "") + R"({"component":{"type":1635083896,"subType":)" +
                std::to_string(i) + R"(,"manufacturer":1,"name":"N","manufacturerName":"M"}})";
    return text + extra + "]}";
}

TEST(AUChainStateTest, DecodingTable) {
    const auto ten = decodeText<AUChainState>(nodesJson(10));
    ASSERT_TRUE(ten);
    // Ten nodes go in and the first eight stay: index 7 still carries subType 7, so the surplus is
    // cut from the end.
    ASSERT_EQ(ten->nodes.size(), 8u);
    EXPECT_EQ(ten->nodes[7].component.subType, 7u);
    EXPECT_EQ(ten->schemaVersion, 0);
    EXPECT_TRUE(ten->isEnabled);

    const auto missingComponent = decodeText<AUChainState>(nodesJson(2, R"(,{"isBypassed":true})"));
    ASSERT_TRUE(missingComponent);
    EXPECT_TRUE(missingComponent->nodes.empty());
    EXPECT_TRUE(missingComponent->isEnabled);
    EXPECT_TRUE(decodeText<AUChainState>(nodesJson(1, R"(,{"component":[]})"))->nodes.empty());

    const auto emptyComponent = decodeText<AUChainState>(R"({"nodes":[{"component":{}}]})");
    ASSERT_EQ(emptyComponent->nodes.size(), 1u);
    EXPECT_EQ(emptyComponent->nodes[0].component, AUComponentID{});

    // A code must be a whole number that fits 32 unsigned bits: -1, 1.5 and 4294967296, one past
    // the maximum, each become 0 without spoiling the readable manufacturerName.
    const auto codes = decodeText<AUComponentID>(
        R"({"type":-1,"subType":1.5,"manufacturer":4294967296,"name":3,"manufacturerName":"Acme"})");
    EXPECT_EQ(codes, (AUComponentID{0, 0, 0, "", "Acme", {}}));
    EXPECT_EQ(decodeText<AUComponentID>(R"({"type":4294967295})")->type, 4294967295u);

    // A node stored without an id gets a fresh one at each decoding, so the same text read twice
    // gives different ids.
    const auto twice = decodeText<AUChainState>(R"({"nodes":[{"component":{}}]})");
    EXPECT_NE(twice->nodes[0].id, emptyComponent->nodes[0].id);
}

TEST(AUChainStateTest, RoundTripAndLimit) {
    AUNodeState node;
    node.component = {0x61756678, 0x65716c7a, 0x41636d65, "Equalizer/Pro", "Acme", {}};
    node.isBypassed = true;
    EXPECT_FALSE(json::encodeJson(node).contains("fullState"));
    // The explicit length is needed because the data starts with a zero byte, where a C string
    // would end: 3 bytes plus 5 letters make 8.
    node.fullState = QByteArray("\x00\x01\x02plist", 8);
    AUChainState chain = AUChainState::make(1, true, std::vector<AUNodeState>(3, node));
    EXPECT_EQ(roundTrip(chain), chain);
    EXPECT_EQ(json::encodeJson(node)["component"]["type"], 0x61756678);
    EXPECT_EQ(AUChainState::make(1, false, std::vector<AUNodeState>(12, node)).nodes.size(), 8u);

    // An LV2 component is identified by its URI; components without one write none.
    EXPECT_FALSE(json::encodeJson(node.component).contains("uri"));
    node.component.uri = "http://example.org/plugins#eq";
    EXPECT_EQ(roundTrip(node)->component.uri, node.component.uri);
}

TEST(AUChainStateTest, ANodesMixIsKeptAndBroughtIntoRange) {
    struct Case {
        const char* json;
        double mix;
    } cases[] = {
        {R"({"component":{}})", 1.0}, // a record from before the mix: fully wet
        {R"({"component":{},"mix":0.3})", 0.3},
        {R"({"component":{},"mix":0})", 0.0},
        {R"({"component":{},"mix":2.5})", 1.0},
        {R"({"component":{},"mix":-1})", 0.0},
        {R"({"component":{},"mix":"half"})", 1.0},
    };
    for (const auto& c : cases) {
        const auto node = decodeText<AUNodeState>(c.json);
        ASSERT_TRUE(node) << c.json;
        EXPECT_EQ(node->mix, c.mix) << c.json;
    }
    AUNodeState node;
    node.mix = 0.4;
    EXPECT_EQ(roundTrip(node)->mix, 0.4);
}

TEST(AUChainStateTest, DisplayNames) {
    AUComponentID c;
    c.name = "   ";
    c.subType = ('e' << 24) | ('q' << 16) | ('l' << 8) | 'z';
    EXPECT_EQ(c.displayName(), "eqlz");
    c.subType = 0;
    EXPECT_EQ(c.displayName(), QString(4, QChar(0x00B7)));
    // With a blank name the URI is shown instead of the four dots that subType 0 gives; the
    // trimmed name set next wins over both.
    c.uri = "urn:example:eq";
    EXPECT_EQ(c.displayName(), "urn:example:eq");
    c.name = " Reverb \n";
    EXPECT_EQ(c.displayName(), "Reverb");
    EXPECT_EQ(fourCCString(('A' << 24) | ('B' << 16) | (0x0A << 8) | 0x7F),
              QString("AB") + QChar(0x00B7) + QChar(0x00B7));
}

} // namespace
} // namespace tavrin
