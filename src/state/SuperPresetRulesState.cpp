/*
 * Implements edits on the ordered rule list, the lookup of device pins, and the JSON coding of
 * conditions, rules and the whole section. Each edit copies the state, changes the copy and
 * returns it, so the caller must store the result for it to take effect. List order is priority,
 * which is why replacing a rule or updating a pin works in place. Both make() and the section's
 * decoder drop rules whose condition is not valid, while decoding a single rule or condition does
 * not.
 */
#include "state/SuperPresetRulesState.h"

#include "state/ListMove.h"
#include "state/SuperPresetRulesStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {
namespace {

// One test shared by pinningDevice() and devicePin(), so the pin that is looked up is also the one
// that gets updated. An ordinary rule for the same device does not match, because isDevicePin must
// be set. The identifier must be non-empty, so an empty uid matches nothing.
bool isPinFor(const SuperPresetRule& rule, const QString& uid) {
    return rule.isDevicePin && rule.condition.kind() == RuleCondition::Case::outputDevice &&
           !rule.condition.identifier().isEmpty() && rule.condition.identifier() == uid;
}

} // namespace

SuperPresetRulesState SuperPresetRulesState::make(bool isEnabled, bool notifyOnSwitch,
                                                  std::vector<SuperPresetRule> rules) {
    // The remaining rules keep their relative order, and with it their priority.
    std::erase_if(rules, [](const SuperPresetRule& rule) { return !rule.condition.isValid(); });
    return {currentSchemaVersion, isEnabled, notifyOnSwitch, std::move(rules)};
}

SuperPresetRulesState SuperPresetRulesState::replacingRule(const SuperPresetRule& rule) const {
    SuperPresetRulesState result = *this;
    for (auto& existing : result.rules) {
        if (existing.id == rule.id) {
            existing = rule;
            // Stops at the first match, so a later rule with the same id would stay as it is.
            break;
        }
    }
    return result;
}

SuperPresetRulesState SuperPresetRulesState::movingRules(const std::set<int>& fromOffsets,
                                                         int toOffset) const {
    SuperPresetRulesState result = *this;
    result.rules = movingElements(rules, fromOffsets, toOffset);
    return result;
}

SuperPresetRulesState SuperPresetRulesState::pinningDevice(const QString& uid,
                                                           const QString& displayName,
                                                           const QUuid& presetID) const {
    // A pin without a uid would have an invalid condition: devicePin() could not find it and
    // decoding would drop it.
    if (uid.isEmpty())
        return *this;
    SuperPresetRulesState result = *this;
    for (auto& rule : result.rules) {
        if (isPinFor(rule, uid)) {
            rule.targetPresetID = presetID;
            // Rebuilt to take the new display name; the uid is the same. The rule's id and name
            // are left alone, so a name the user gave the pin survives.
            rule.condition = RuleCondition::outputDevice(uid, displayName);
            rule.isEnabled = true;
            return result;
        }
    }
    // The defaults supply a fresh id, an enabled rule and an empty name, so summary() describes
    // the pin by its device. Appending gives it the lowest priority: with three rules and no pin
    // for the uid, it lands at index 3.
    SuperPresetRule pin;
    pin.condition = RuleCondition::outputDevice(uid, displayName);
    pin.targetPresetID = presetID;
    pin.isDevicePin = true;
    result.rules.push_back(std::move(pin));
    return result;
}

std::optional<SuperPresetRule>
SuperPresetRulesState::devicePin(const QString& outputDeviceUID) const {
    for (const auto& rule : rules)
        if (isPinFor(rule, outputDeviceUID))
            return rule;
    return std::nullopt;
}

namespace json {

Json JsonValue<RuleCondition>::encode(const RuleCondition& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    switch (value.kind()) {
    case RuleCondition::Case::outputDevice:
        w.write("kind", std::string("outputDevice"));
        w.write("value", value.identifier());
        w.write("displayName", value.displayName());
        break;
    case RuleCondition::Case::activeApp:
        w.write("kind", std::string("activeApp"));
        w.write("value", value.identifier());
        w.write("displayName", value.displayName());
        break;
    case RuleCondition::Case::unsupported:
        // Only the kind word is kept for such a condition. {"kind": "x", "value": "y"} therefore
        // reads as unsupported "x" and is written back as {"kind": "x"}.
        w.write("kind", value.unsupportedKind());
        break;
    }
    return w.take();
}

std::optional<RuleCondition> JsonValue<RuleCondition>::decode(const Json& json,
                                                              const CodingOptions& options) {
    if (!json.is_object())
        return std::nullopt;
    const JsonObjectReader r(json, options);
    QString kind, value, displayName;
    r.read("kind", kind);
    r.read("value", value);
    r.readName("displayName", displayName);
    // These words must equal the ones encode() writes, including case. A known kind with an empty
    // value still yields a condition here, but isValid() is false for it.
    if (kind == QLatin1String("outputDevice"))
        return RuleCondition::outputDevice(value, displayName);
    if (kind == QLatin1String("activeApp"))
        return RuleCondition::activeApp(value, displayName);
    return RuleCondition::unsupported(kind);
}

Json JsonValue<SuperPresetRule>::encode(const SuperPresetRule& value,
                                        const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("id", value.id);
    w.write("name", value.name);
    w.write("isEnabled", value.isEnabled);
    w.write("condition", value.condition);
    w.write("targetPresetID", value.targetPresetID);
    w.write("isDevicePin", value.isDevicePin);
    return w.take();
}

std::optional<SuperPresetRule> JsonValue<SuperPresetRule>::decode(const Json& json,
                                                                  const CodingOptions& options) {
    return decodeRecord<SuperPresetRule>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("id", v.id);
        r.readName("name", v.name);
        r.read("isEnabled", v.isEnabled);
        // Validity is not tested at this level; the section's decoder filters the finished list.
        r.read("condition", v.condition);
        r.read("targetPresetID", v.targetPresetID);
        r.read("isDevicePin", v.isDevicePin);
    });
}

Json JsonValue<SuperPresetRulesState>::encode(const SuperPresetRulesState& value,
                                              const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("notifyOnSwitch", value.notifyOnSwitch);
    w.write("rules", value.rules);
    return w.take();
}

std::optional<SuperPresetRulesState>
JsonValue<SuperPresetRulesState>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<SuperPresetRulesState>(
        json, options, [](const JsonObjectReader& r, auto& v) {
            r.readSchemaVersion(v.schemaVersion);
            r.read("isEnabled", v.isEnabled);
            r.read("notifyOnSwitch", v.notifyOnSwitch);
            r.read("rules", v.rules);
            // Must run after "rules" has been read. Of three rules with kinds outputDevice (value
            // "a"), activeApp (empty value) and an unknown word, only the first remains. Saving
            // the section afterwards therefore writes the list without the dropped rules.
            std::erase_if(v.rules,
                          [](const SuperPresetRule& rule) { return !rule.condition.isValid(); });
        });
}

} // namespace json
} // namespace tavrin
