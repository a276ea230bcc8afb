/*
 * Covers the rules that tie a preset to an output device or an active app, from decoding and
 * encoding to summaries and list edits. Decoding drops rules whose condition can't be used. Edits
 * such as movingRules, pinningDevice and replacingRule return a changed copy and leave the
 * original alone, so tests have to read the returned state. Device pins sit in the same list as
 * hand-made rules and differ by their isDevicePin flag.
 */
#include "state/ListMove.h"
#include "state/SuperPresetRulesStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

// Each call draws a random target preset, so two rules built from equal arguments still differ.
SuperPresetRule rule(QString name, RuleCondition condition) {
    SuperPresetRule r;
    r.name = std::move(name);
    r.condition = std::move(condition);
    r.targetPresetID = QUuid::createUuid();
    return r;
}

std::size_t ruleCount(const char* rulesJson) {
    // Both flags are false here while their default is true. Reading them back as false shows that
    // a bad rules value does not throw away the rest of the state.
    const auto s = decodeText<SuperPresetRulesState>(
        std::string(R"({"isEnabled":false,"notifyOnSwitch":false,"rules":)") + rulesJson + "}");
    EXPECT_TRUE(s);
    EXPECT_FALSE(s->isEnabled);
    EXPECT_FALSE(s->notifyOnSwitch);
    return s ? s->rules.size() : 99;
}

TEST(SuperPresetRulesStateTest, DecodingDropsRulesWithoutAValidCondition) {
    // One unusable condition removes just its own rule, so the timeOfDay case still counts 1. An
    // element that is not an object empties the list: the trailing 3 takes the valid "com.a" rule
    // with it. Kinds are case-sensitive, and a value must be present and not empty. Wrong types in
    // displayName or isEnabled merely fall back to defaults.
    const std::pair<const char*, std::size_t> cases[] = {
        {R"([{"condition":{"kind":"timeOfDay","value":"evening","displayName":"Evening"}},
             {"condition":{"kind":"outputDevice","value":"usb-dac"}}])",
         1},
        {R"([{"condition":{"kind":"OutputDevice","value":"x"}}])", 0},
        {R"([{"condition":{"kind":"","value":"x"}}])", 0},
        {R"([{"condition":{"kind":"outputDevice","value":""}}])", 0},
        {R"([{"condition":{"kind":"activeApp"}}])", 0},
        {R"([{"name":"no condition"}])", 0},
        {R"([{"condition":"outputDevice"}])", 0},
        {R"({"a":{}})", 0},
        {R"([{"condition":{"kind":"activeApp","value":"com.a"}}, 3])", 0},
        {R"([{"condition":{"kind":"activeApp","value":"com.a","displayName":7},"isEnabled":"no"}])",
         1},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ruleCount(text), expected) << text;
}

TEST(SuperPresetRulesStateTest, RuleFieldDefaults) {
    const auto s = decodeText<SuperPresetRulesState>(
        R"({"rules":[{"condition":{"kind":"outputDevice","value":"dac"}}]})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->schemaVersion, 0);
    EXPECT_TRUE(s->isEnabled);
    EXPECT_TRUE(s->notifyOnSwitch);
    ASSERT_EQ(s->rules.size(), 1u);
    const auto& r = s->rules[0];
    EXPECT_TRUE(r.isEnabled);
    EXPECT_FALSE(r.isDevicePin);
    // The two ids are treated differently when absent: the target stays null, while the rule gets
    // an id of its own.
    EXPECT_TRUE(r.targetPresetID.isNull());
    EXPECT_EQ(r.condition, RuleCondition::outputDevice("dac", ""));
    EXPECT_FALSE(r.id.isNull());
    // A null target is still written, as the all-zero UUID text, and not left out.
    EXPECT_EQ(json::encodeJson(r)["targetPresetID"], "00000000-0000-0000-0000-000000000000");
}

TEST(SuperPresetRulesStateTest, RoundTrip) {
    SuperPresetRulesState s;
    s.notifyOnSwitch = false;
    s.rules = {rule("Desk", RuleCondition::outputDevice("usb-dac", "USB DAC")),
               rule("", RuleCondition::activeApp("com.example.music", "Music"))};
    // Flipping both flags away from their defaults lets the round trip notice if either were lost.
    s.rules[1].isDevicePin = true;
    s.rules[1].isEnabled = false;
    EXPECT_EQ(roundTrip(s), s);
    const auto condition = json::encodeJson(s.rules[0].condition);
    EXPECT_EQ(
        condition,
        json::Json({{"kind", "outputDevice"}, {"value", "usb-dac"}, {"displayName", "USB DAC"}}));
    // An unsupported condition keeps its kind text when written and carries neither value nor
    // displayName.
    EXPECT_EQ(json::encodeJson(RuleCondition::unsupported("timeOfDay")),
              json::Json({{"kind", "timeOfDay"}}));
}

TEST(SuperPresetRulesStateTest, Summary) {
    struct Case {
        QString name;
        RuleCondition condition;
        QString expected;
    };
    // The name is trimmed first, and if nothing is left the summary is built from the condition.
    // That text uses the display name and not the value, so the "dac" rule with an empty display
    // name ends after "is ".
    const Case cases[] = {
        {"  Evening \n", RuleCondition::activeApp("a", "A"), "Evening"},
        {" ", RuleCondition::activeApp("com.music", "Music"), "When Music is active"},
        {"", RuleCondition::outputDevice("dac", ""), "When output is "},
        {"", RuleCondition::outputDevice("dac", "DAC"), "When output is DAC"},
        {"", RuleCondition::unsupported("x"), "Unsupported rule"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule(c.name, c.condition).summary(), c.expected);
}

TEST(SuperPresetRulesStateTest, MovingRules) {
    struct Case {
        std::set<int> from;
        int to;
        std::vector<char> expected;
    };
    // The target index counts positions in the list before anything is taken out. Moving {0, 2} to
    // 1 takes out A and C; A lay before the target, so it shifts to 0 and the pair lands ahead of
    // B. That is also why moving B to 1 or to 2 changes nothing, and 99 is limited to the end.
    const Case cases[] = {
        {{0}, 3, {'B', 'C', 'A'}}, {{2}, 0, {'C', 'A', 'B'}}, {{0, 2}, 1, {'A', 'C', 'B'}},
        {{1}, 1, {'A', 'B', 'C'}}, {{1}, 2, {'A', 'B', 'C'}}, {{0, 1}, 99, {'C', 'A', 'B'}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(movingElements(std::vector<char>{'A', 'B', 'C'}, c.from, c.to), c.expected)
            << c.to;

    SuperPresetRulesState s;
    s.rules = {rule("A", RuleCondition::activeApp("a", "")),
               rule("B", RuleCondition::activeApp("b", "")),
               rule("C", RuleCondition::activeApp("c", ""))};
    const auto moved = s.movingRules({0}, 3);
    EXPECT_EQ(moved.rules[0].name, "B");
    EXPECT_EQ(moved.rules[2].name, "A");
}

TEST(SuperPresetRulesStateTest, DevicePins) {
    SuperPresetRulesState s;
    s.rules = {rule("hand", RuleCondition::outputDevice("dac", "DAC"))};
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    // The hand-made rule for the same device does not count as a pin, so a second rule is appended
    // after it.
    auto pinned = s.pinningDevice("dac", "DAC", first);
    ASSERT_EQ(pinned.rules.size(), 2u);
    EXPECT_EQ(pinned.rules[0].name, "hand");
    EXPECT_TRUE(pinned.rules[1].isDevicePin);
    EXPECT_EQ(pinned.rules[1].summary(), "When output is DAC");
    const QUuid pinID = pinned.rules[1].id;
    pinned.rules[1].isEnabled = false;
    // A disabled pin is still found, which lets the next call reuse it instead of adding another.
    EXPECT_EQ(pinned.devicePin("dac")->id, pinID);
    // Pinning again updates the existing pin: it keeps its id and place, takes the new target and
    // name, and is switched back on.
    auto again = pinned.pinningDevice("dac", "Renamed DAC", second);
    ASSERT_EQ(again.rules.size(), 2u);
    EXPECT_EQ(again.rules[1].id, pinID);
    EXPECT_EQ(again.rules[1].targetPresetID, second);
    EXPECT_EQ(again.rules[1].condition.displayName(), "Renamed DAC");
    EXPECT_TRUE(again.rules[1].isEnabled);
    // An empty device value can't be matched to an output, so the state comes back unchanged.
    EXPECT_EQ(s.pinningDevice("", "x", first), s);
    EXPECT_FALSE(s.devicePin("dac")); // a hand-made rule is not a pin
}

TEST(SuperPresetRulesStateTest, ReplacingAndMake) {
    SuperPresetRulesState s;
    s.rules = {rule("A", RuleCondition::activeApp("a", "")),
               rule("B", RuleCondition::activeApp("b", ""))};
    SuperPresetRule changed = s.rules[1];
    changed.name = "B2";
    // The copy kept its id, and that is how the rule to replace is found; the name plays no part.
    EXPECT_EQ(s.replacingRule(changed).rules[1].name, "B2");
    // A rule with an unknown id is not appended; the state stays equal.
    EXPECT_EQ(s.replacingRule(rule("X", RuleCondition::activeApp("x", ""))), s);
    // make filters its input as decoding does: of the two rules passed, the unsupported one is
    // dropped and "A" remains.
    const auto made = SuperPresetRulesState::make(
        false, true, {rule("bad", RuleCondition::unsupported("k")), s.rules[0]});
    EXPECT_EQ(made.schemaVersion, 1);
    EXPECT_FALSE(made.isEnabled);
    ASSERT_EQ(made.rules.size(), 1u);
    EXPECT_EQ(made.rules[0].name, "A");
}

} // namespace
} // namespace tavrin
