/*
 * Holds the Super Presets section and leads its edits to one observed setter. Most edits build a
 * changed copy and hand it to commitSuperPresets(), which drops a copy equal to the stored one.
 * setSuperPresets() stores the value, signals it, and asks the rule engine for an evaluation and
 * the host for a save, unless the host is applying external state. load() stands outside this
 * path: it assigns the section with no signal, evaluation or save.
 */
#include "appstate/RulesController.h"

#include "appstate/ObservedSetter.h"
#include "features/rules/RuleEngine.h"
#include "state/presets/PresetStore.h"

#include <algorithm>

namespace tavrin {

namespace {
// Both the pin flag and an output-device condition must hold, so an ordinary rule on the same
// device does not match. An empty identifier matches nothing, not even an empty uid.
bool isPinOf(const SuperPresetRule& rule, const QString& uid) {
    return rule.isDevicePin && rule.condition.kind() == RuleCondition::Case::outputDevice &&
           !rule.condition.identifier().isEmpty() && rule.condition.identifier() == uid;
}
} // namespace

RulesController::RulesController(ControllerHost& host, const PresetStore& presets, QObject* parent)
    : QObject(parent)
    , host_(host)
    , presets_(presets)
    , ruleEngine_(std::make_unique<RuleEngine>()) {}

RulesController::~RulesController() = default;

void RulesController::load(const PersistedState& saved) {
    superPresets_ = saved.superPresets;
}

void RulesController::save(PersistedState& snapshot) const {
    snapshot.superPresets = superPresets_;
}

void RulesController::setSuperPresets(SuperPresetRulesState value) {
    assignObserved<SetterKind::section>(
        superPresets_, std::move(value), [this] { Q_EMIT superPresetsChanged(); },
        [this](const SuperPresetRulesState& previous) {
            // Runs with the value already in place. While the host applies external state the new
            // rules are kept, but they are neither evaluated nor saved from here.
            if (previous == superPresets_ || host_.isApplyingExternalState())
                return;
            ruleEngine_->scheduleEvaluation(ActivationReason::rulesChanged);
            host_.scheduleSave();
        });
}

// --- Super Presets -------------------------------------------------------------------------

void RulesController::commitSuperPresets(SuperPresetRulesState edited) {
    if (edited == superPresets_)
        return;
    setSuperPresets(std::move(edited));
}

void RulesController::pinDevice(const QString& uid, const QString& displayName,
                                const QUuid& presetID) {
    if (uid.isEmpty() || !presets_.contains(presetID))
        return;
    commitSuperPresets(superPresets_.pinningDevice(uid, displayName, presetID));
}

std::optional<Preset> RulesController::pinnedPreset(const QString& deviceUID) const {
    const auto pin = superPresets_.devicePin(deviceUID);
    if (!pin)
        return std::nullopt;
    return presets_.preset(pin->targetPresetID);
}

bool RulesController::isDevicePinPaused(const QString& uid) const {
    const auto pin = superPresets_.devicePin(uid);
    if (!pin)
        return false;
    return !pin->isEnabled || !superPresets_.isEnabled;
}

void RulesController::unpinDevice(const QString& uid) {
    // The edit is made on a copy, because commitSuperPresets() needs the stored section unchanged
    // to tell whether anything was removed. A device without a pin therefore causes no signal and
    // no save.
    SuperPresetRulesState edited = superPresets_;
    std::erase_if(edited.rules, [&](const SuperPresetRule& rule) { return isPinOf(rule, uid); });
    commitSuperPresets(std::move(edited));
}

void RulesController::removeRule(const QUuid& id) {
    SuperPresetRulesState edited = superPresets_;
    std::erase_if(edited.rules, [&](const SuperPresetRule& rule) { return rule.id == id; });
    commitSuperPresets(std::move(edited));
}

void RulesController::moveRules(const std::set<int>& fromOffsets, int toOffset) {
    commitSuperPresets(superPresets_.movingRules(fromOffsets, toOffset));
}

void RulesController::setRuleEnabled(bool enabled, const QUuid& id) {
    const auto it = std::find_if(superPresets_.rules.begin(), superPresets_.rules.end(),
                                 [&](const SuperPresetRule& rule) { return rule.id == id; });
    if (it == superPresets_.rules.end() || it->isEnabled == enabled)
        return;
    // Copied out of the list, since `it` points into superPresets_, which saveRule() replaces.
    SuperPresetRule rule = *it;
    rule.isEnabled = enabled;
    saveRule(rule);
}

void RulesController::setNotifyOnSwitch(bool notify) {
    if (superPresets_.notifyOnSwitch == notify)
        return;
    SuperPresetRulesState edited = superPresets_;
    edited.notifyOnSwitch = notify;
    // Goes straight to the setter: the check above has already shown that the section differs.
    setSuperPresets(std::move(edited));
    // No notice of an earlier switch stays on screen once notices are off.
    if (!notify)
        ruleEngine_->setLastActivation(std::nullopt);
}

void RulesController::saveRule(const SuperPresetRule& rule) {
    commitSuperPresets(superPresets_.replacingRule(rule));
}

} // namespace tavrin

#include "moc_RulesController.cpp"
