/*
 * Turns the rules, presets, devices and applications read from the control into what the Super
 * Presets page shows, and turns page actions back into commands to the control. When the control
 * reports a change, the page model rebuilds its rows and then announces it, while the editor
 * announces it only if it holds a draft. Editing works on a draft: addRule or editRule opens one,
 * the setters change it, and save writes it to the control or cancel drops it. Pickers speak in
 * indexes with 0 for no choice, so list position and picker index differ by one. Rows are
 * translated to rule ids before a rule is switched or removed.
 */
#include "pages/superpresets/SuperPresetsViewModel.h"

#include <QCoreApplication>
#include <QSet>
#include <algorithm>

namespace tavrin::pages::superpresets {

namespace {

// The context equals the base name of SuperPresetsPage.qml, which is the context Qt gives qsTr in
// that file, so both share one set of translations. Text without a translation comes back as
// written.
QString pageText(const char* text) {
    return QCoreApplication::translate("SuperPresetsPage", text);
}

// Returns a pointer into the given vector, or null when no preset has the id. Use it at once: a
// change to the vector can leave it dangling.
const Preset* findPreset(const std::vector<Preset>& presets, const QUuid& id) {
    const auto it =
        std::find_if(presets.begin(), presets.end(), [&](const Preset& p) { return p.id == id; });
    return it == presets.end() ? nullptr : &*it;
}

} // namespace

// --- Editor ------------------------------------------------------------------------------

RuleEditorModel::RuleEditorModel(SuperPresetsViewModel& page, SuperPresetsControl& control)
    : QObject(&page)
    , page_(page)
    , control_(control) {
    // The pickers' options are computed from the control on each read, so an open editor has to
    // announce the control's changes, such as a device being unplugged. A closed one has no draft
    // to show and stays quiet.
    connect(&control_, &SuperPresetsControl::changed, this, [this] {
        if (draft_)
            Q_EMIT changed();
    });
}

// Replaces a draft that is already open without saving it. The same signal covers isOpen and all
// the fields.
void RuleEditorModel::open(RuleDraft draft) {
    draft_ = std::move(draft);
    Q_EMIT changed();
}

// A draft with editingRuleID set edits that rule and one without it makes a new rule; save()
// branches on the same test. A closed editor gives the texts for a new rule.
QString RuleEditorModel::title() const {
    return draft_ && draft_->editingRuleID ? pageText("Edit rule") : pageText("New rule");
}

QString RuleEditorModel::saveTitle() const {
    return draft_ && draft_->editingRuleID ? pageText("Save") : pageText("Add rule");
}

// Index 0 is the output device, also when the editor is closed, and 1 is the active app. The order
// must match kindTitles() and setKindIndex().
int RuleEditorModel::kindIndex() const {
    return draft_ && draft_->kind == RuleConditionKind::activeApp ? 1 : 0;
}

QStringList RuleEditorModel::kindTitles() const {
    return {pageText("Output Device"), pageText("Active App")};
}

// A rule may name a device that is not connected now. Without the extra entry the picker would
// fall back to "Choose…" although the draft still has its uid. The entry exists only while the
// draft names that device.
std::vector<DeviceChoice> RuleEditorModel::deviceOptions() const {
    std::vector<DeviceChoice> options = control_.outputDevices();
    if (draft_ && draft_->deviceUID) {
        const QString uid = *draft_->deviceUID;
        const bool listed = std::any_of(options.begin(), options.end(),
                                        [&](const DeviceChoice& d) { return d.uid == uid; });
        if (!listed)
            options.insert(options.begin(), {uid, pageText("%1 (not connected)").arg(uid)});
    }
    return options;
}

// Works like deviceOptions(), on the filtered and sorted applications. An identifier missing from
// that list has no known name, so appName() gives the identifier back and the label reads as the
// identifier followed by "(not running)".
std::vector<AppChoice> RuleEditorModel::appOptions() const {
    std::vector<AppChoice> options = page_.runningAppChoices();
    if (draft_ && draft_->appBundleID) {
        const QString id = *draft_->appBundleID;
        const bool listed = std::any_of(options.begin(), options.end(),
                                        [&](const AppChoice& a) { return a.bundleID == id; });
        if (!listed)
            options.insert(options.begin(),
                           {id, pageText("%1 (not running)").arg(page_.appName(id))});
    }
    return options;
}

// Must list the same entries in the same order as deviceOptions() or appOptions(), because
// subjectIndex() and setSubjectIndex() count in those lists and add or take away one for
// "Choose…".
QStringList RuleEditorModel::subjectOptions() const {
    QStringList labels{pageText("Choose…")};
    if (kindIndex() == 1) {
        for (const AppChoice& app : appOptions())
            labels.append(app.name);
    } else {
        for (const DeviceChoice& device : deviceOptions())
            labels.append(device.name);
    }
    return labels;
}

// Position of the draft's choice in subjectOptions(). With devices A and B connected and the draft
// naming B, B is at position 1 of the options and the result is 2. A stored device that is not
// connected heads the options, so it gives 1.
int RuleEditorModel::subjectIndex() const {
    if (!draft_)
        return 0;
    if (draft_->kind == RuleConditionKind::activeApp) {
        if (!draft_->appBundleID)
            return 0;
        const auto options = appOptions();
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (options[i].bundleID == *draft_->appBundleID)
                return static_cast<int>(i) + 1;
        }
        return 0;
    }
    if (!draft_->deviceUID)
        return 0;
    const auto options = deviceOptions();
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].uid == *draft_->deviceUID)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

QString RuleEditorModel::subjectLabel() const {
    return kindIndex() == 1 ? pageText("Active app") : pageText("Output device");
}

QStringList RuleEditorModel::presetOptions() const {
    QStringList labels{pageText("Choose…")};
    for (const Preset& preset : control_.presets())
        labels.append(preset.displayName());
    return labels;
}

// Presets have no extra entry for a missing one, so an id that is not in the store gives 0.
int RuleEditorModel::presetIndex() const {
    if (!draft_ || !draft_->targetPresetID)
        return 0;
    const auto& presets = control_.presets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        if (presets[i].id == *draft_->targetPresetID)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// Builds the condition from the identifier of the current kind only; the other kind's choice may
// be set too and is ignored. The name is looked up now, and the identifier takes its place when
// the device or application is not there. save() relies on that to tell whether the name is known.
std::optional<RuleCondition> RuleEditorModel::draftCondition() const {
    if (!draft_)
        return std::nullopt;
    if (draft_->kind == RuleConditionKind::activeApp && draft_->appBundleID)
        return RuleCondition::activeApp(*draft_->appBundleID, page_.appName(*draft_->appBundleID));
    if (draft_->kind == RuleConditionKind::outputDevice && draft_->deviceUID) {
        const QString uid = *draft_->deviceUID;
        QString name = uid;
        for (const DeviceChoice& device : control_.outputDevices()) {
            if (device.uid == uid) {
                name = device.name;
                break;
            }
        }
        return RuleCondition::outputDevice(uid, name);
    }
    return std::nullopt;
}

QString RuleEditorModel::namePlaceholder() const {
    const auto condition = draftCondition();
    if (!condition)
        return pageText("Rule");
    // Only the condition is filled in, so the placeholder is the summary of a rule that the user
    // has not named.
    SuperPresetRule rule;
    rule.condition = *condition;
    return rule.summary();
}

// Needs a preset and a choice for the current kind. The name is not checked, so a rule can be
// saved without one.
bool RuleEditorModel::canSave() const {
    if (!draft_ || !draft_->targetPresetID)
        return false;
    return draft_->kind == RuleConditionKind::activeApp ? draft_->appBundleID.has_value()
                                                        : draft_->deviceUID.has_value();
}

void RuleEditorModel::setKindIndex(int index) {
    if (!draft_ || index < 0 || index > 1)
        return;
    // Only the kind changes. The device and the application chosen so far both stay in the draft,
    // so switching to the other kind and back brings the earlier choice back.
    draft_->kind = index == 1 ? RuleConditionKind::activeApp : RuleConditionKind::outputDevice;
    Q_EMIT changed();
}

// The index counts in the options as they are before the change, and the choice can change them.
// Say the draft names X, not connected, and A and B are connected: the options are X, A, B, and
// index 2 picks A. X then drops out of the list and subjectIndex() gives 1. An index of 0 or
// beyond the end clears the choice.
void RuleEditorModel::setSubjectIndex(int index) {
    if (!draft_)
        return;
    if (draft_->kind == RuleConditionKind::activeApp) {
        const auto options = appOptions();
        if (index <= 0 || index > static_cast<int>(options.size()))
            draft_->appBundleID.reset();
        else
            draft_->appBundleID = options[static_cast<std::size_t>(index - 1)].bundleID;
    } else {
        const auto options = deviceOptions();
        if (index <= 0 || index > static_cast<int>(options.size()))
            draft_->deviceUID.reset();
        else
            draft_->deviceUID = options[static_cast<std::size_t>(index - 1)].uid;
    }
    Q_EMIT changed();
}

// Index 1 is the first preset in the store's order. An index outside the list clears the choice,
// which makes canSave() false.
void RuleEditorModel::setPresetIndex(int index) {
    if (!draft_)
        return;
    const auto& presets = control_.presets();
    if (index <= 0 || index > static_cast<int>(presets.size()))
        draft_->targetPresetID.reset();
    else
        draft_->targetPresetID = presets[static_cast<std::size_t>(index - 1)].id;
    Q_EMIT changed();
}

void RuleEditorModel::setName(const QString& name) {
    // Returning on an equal name keeps a text field that writes back the value it was just given
    // from causing another round of signals.
    if (!draft_ || draft_->name == name)
        return;
    draft_->name = name;
    Q_EMIT changed();
}

void RuleEditorModel::setEnabled(bool enabled) {
    if (!draft_ || draft_->isEnabled == enabled)
        return;
    draft_->isEnabled = enabled;
    Q_EMIT changed();
}

bool RuleEditorModel::save() {
    if (!draft_ || !canSave())
        return false;
    const auto condition = draftCondition();
    if (!condition)
        return false;
    // A copy, so the values used below do not depend on draft_ while the control's commands run
    // and their signals reach listeners.
    const RuleDraft draft = *draft_;
    if (!draft.editingRuleID) {
        if (condition->isValid()) {
            // The control takes the section as a whole, so a copy of it is extended and handed
            // back with the other rules and switches unchanged. The new rule goes to the end,
            // after all existing rules in priority.
            SuperPresetRulesState next = control_.superPresets();
            SuperPresetRule rule;
            rule.name = draft.name.trimmed();
            rule.isEnabled = draft.isEnabled;
            rule.condition = *condition;
            rule.targetPresetID = *draft.targetPresetID;
            next.rules.push_back(std::move(rule));
            control_.setSuperPresets(std::move(next));
        }
    } else {
        // A reference into the control's own list, and `original` points into it. editedRule()
        // builds the changed rule from it before saveRule() is entered; do not use either after
        // that call, since the list may have changed.
        const auto& rules = control_.superPresets().rules;
        const auto original =
            std::find_if(rules.begin(), rules.end(),
                         [&](const SuperPresetRule& r) { return r.id == *draft.editingRuleID; });
        if (original != rules.end()) {
            // The editor only offers what it can name: a condition it had to label by its
            // bare identifier keeps the name the rule was saved with, and a device pin
            // stays a pin while it names the same device.
            const std::vector<DeviceChoice> devices = control_.outputDevices();
            // For an application, a name equal to the identifier means that none was found. For a
            // device, being connected decides, so a device whose name happens to equal its uid
            // still counts as known. Example: a rule saved for a headset that is now unplugged
            // gets its uid as name from draftCondition(), no device matches, and nameKnown is
            // false.
            const bool nameKnown =
                condition->kind() == RuleCondition::Case::activeApp
                    ? condition->displayName() != condition->identifier()
                    : std::any_of(devices.begin(), devices.end(), [&](const DeviceChoice& d) {
                          return d.uid == condition->identifier();
                      });
            RuleEdit edit{*condition, nameKnown, draft.name, draft.isEnabled,
                          *draft.targetPresetID};
            control_.saveRule(editedRule(*original, edit));
        }
    }
    // The draft goes before the signal, so listeners that read isOpen on `changed` already find
    // the editor closed.
    draft_.reset();
    Q_EMIT changed();
    return true;
}

void RuleEditorModel::cancel() {
    if (!draft_)
        return;
    draft_.reset();
    Q_EMIT changed();
}

// --- Page --------------------------------------------------------------------------------

SuperPresetsViewModel::SuperPresetsViewModel(SuperPresetsControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , editor_(*this, control) {
    // The editor is a member and connected to the same signal earlier, so it announces a change
    // before the rows are rebuilt. That works because it reads the control and never the rows. The
    // direct call to refresh() fills the rows for the first time, before any signal has come.
    connect(&control_, &SuperPresetsControl::changed, this, &SuperPresetsViewModel::refresh);
    refresh();
}

// Resolves every rule's preset again, since a preset can be renamed or deleted without any rule
// changing. A rule whose preset is gone keeps its row, marked as missing and named "Deleted
// preset". The rows are updated before `changed` is emitted because ruleCount is read from them.
void SuperPresetsViewModel::refresh() {
    std::vector<RuleRowData> rows;
    for (const SuperPresetRule& rule : control_.superPresets().rules) {
        const bool missing = findPreset(control_.presets(), rule.targetPresetID) == nullptr;
        rows.push_back({rule, presetName(rule.targetPresetID), missing});
    }
    rows_.update(std::move(rows));
    Q_EMIT changed();
    Q_EMIT deleteChanged();
}

void SuperPresetsViewModel::setEnabled(bool enabled) {
    if (enabled == isEnabled())
        return;
    // Changes one field in a copy of the whole section, so the rules and the notify switch are
    // written back as they were.
    SuperPresetRulesState next = control_.superPresets();
    next.isEnabled = enabled;
    control_.setSuperPresets(std::move(next));
}

void SuperPresetsViewModel::setNotifyOnSwitch(bool notify) {
    control_.setNotifyOnSwitch(notify);
}

QString SuperPresetsViewModel::addHelp() const {
    return hasPresets() ? pageText("Create an auto-switch rule")
                        : pageText("Save a preset first: a rule switches to a preset");
}

QString SuperPresetsViewModel::emptyBlurb() const {
    return hasPresets() ? pageText("Add a rule to switch presets automatically. For example, when "
                                   "output is Headphones, apply Studio.")
                        : pageText("Save a preset first (in Presets), then come back to make it "
                                   "switch automatically.");
}

// Like the other notice texts, reads the last activation from the control each time and is empty
// when there is none. The names come from the activation itself, not from the current rules or
// presets.
QString SuperPresetsViewModel::noticeTitle() const {
    const auto activation = control_.lastActivation();
    return activation ? pageText("Rule fired: switched to “%1”").arg(activation->presetName)
                      : QString();
}

QString SuperPresetsViewModel::noticeDetail() const {
    const auto activation = control_.lastActivation();
    return activation ? activation->ruleName + QStringLiteral(" · ") +
                            activationReasonLabel(activation->reason)
                      : QString();
}

QString SuperPresetsViewModel::noticeLabel() const {
    const auto activation = control_.lastActivation();
    return activation ? QStringLiteral("Switched to preset ") + activation->presetName +
                            QStringLiteral(" because ") +
                            activationReasonLabel(activation->reason) + QLatin1Char('.')
                      : QString();
}

QString SuperPresetsViewModel::deleteTitle() const {
    return pageText("Delete “%1”?")
        .arg(ruleAwaitingDelete_ ? ruleAwaitingDelete_->summary() : QString());
}

QString SuperPresetsViewModel::presetName(const QUuid& id) const {
    if (const Preset* preset = findPreset(control_.presets(), id))
        return preset->displayName();
    return pageText("Deleted preset");
}

// Takes the first entry for each identifier and drops empty identifiers. An empty name is replaced
// by the identifier before sorting, so it sorts by what is shown. Given (a.x, Zed), (a.y, no name)
// and (a.x, Other), the result is a.y and then Zed.
std::vector<AppChoice> SuperPresetsViewModel::runningAppChoices() const {
    const QString own = control_.ownBundleID();
    QSet<QString> taken;
    std::vector<AppChoice> choices;
    for (const AppChoice& app : control_.runningApplications()) {
        if (app.bundleID.isEmpty() || (!own.isEmpty() && app.bundleID == own) ||
            taken.contains(app.bundleID))
            continue;
        taken.insert(app.bundleID);
        choices.push_back({app.bundleID, app.name.isEmpty() ? app.bundleID : app.name});
    }
    // The stable sort keeps applications with equal names in the order the control listed them, so
    // they do not swap places between two reads of the same list.
    std::stable_sort(choices.begin(), choices.end(), [](const AppChoice& a, const AppChoice& b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    return choices;
}

QString SuperPresetsViewModel::appName(const QString& bundleID) const {
    for (const AppChoice& app : runningAppChoices()) {
        if (app.bundleID == bundleID)
            return app.name;
    }
    return bundleID;
}

// The kind keeps its default, the output device, so with an active output and at least one preset
// the draft can be saved as it is. Without an active output the device is left unchosen.
RuleDraft SuperPresetsViewModel::newRuleDraft() const {
    RuleDraft draft;
    draft.deviceUID = control_.activeOutputUID();
    if (!control_.presets().empty())
        draft.targetPresetID = control_.presets().front().id;
    return draft;
}

// Fills only the field of the rule's own kind. An unsupported condition opens as an output device
// with nothing chosen, so it cannot be saved until the user picks a subject.
RuleDraft SuperPresetsViewModel::editDraft(const SuperPresetRule& rule) {
    RuleDraft draft;
    draft.editingRuleID = rule.id;
    switch (rule.condition.kind()) {
    case RuleCondition::Case::outputDevice:
        draft.deviceUID = rule.condition.identifier();
        break;
    case RuleCondition::Case::activeApp:
        draft.kind = RuleConditionKind::activeApp;
        draft.appBundleID = rule.condition.identifier();
        break;
    case RuleCondition::Case::unsupported:
        break;
    }
    draft.targetPresetID = rule.targetPresetID;
    draft.name = rule.name;
    draft.isEnabled = rule.isEnabled;
    return draft;
}

// Checks the row against the control's rules and returns a copy, which callers can keep while a
// command changes the list. A row out of range gives nothing, and the callers then do nothing or
// clear their request.
std::optional<SuperPresetRule> SuperPresetsViewModel::ruleAt(int row) const {
    const auto& rules = control_.superPresets().rules;
    if (row < 0 || row >= static_cast<int>(rules.size()))
        return std::nullopt;
    return rules[static_cast<std::size_t>(row)];
}

void SuperPresetsViewModel::addRule() {
    if (hasPresets())
        editor_.open(newRuleDraft());
}

void SuperPresetsViewModel::editRule(int row) {
    if (const auto rule = ruleAt(row))
        editor_.open(editDraft(*rule));
}

void SuperPresetsViewModel::setRuleEnabled(int row, bool enabled) {
    if (const auto rule = ruleAt(row))
        control_.setRuleEnabled(enabled, rule->id);
}

void SuperPresetsViewModel::requestDelete(int row) {
    // Holds a copy of the rule and not its row, so the confirmation keeps its title and removes
    // the same rule by id even if the list is reordered while it is open. A row out of range
    // leaves nothing to confirm.
    ruleAwaitingDelete_ = ruleAt(row);
    Q_EMIT deleteChanged();
}

void SuperPresetsViewModel::confirmDelete() {
    // The id is passed by reference out of the waiting rule, so the rule is removed first and the
    // request cleared afterwards.
    if (ruleAwaitingDelete_)
        control_.removeRule(ruleAwaitingDelete_->id);
    cancelDelete();
}

void SuperPresetsViewModel::cancelDelete() {
    ruleAwaitingDelete_.reset();
    Q_EMIT deleteChanged();
}

void SuperPresetsViewModel::raise(int row) {
    moveBy(row, -1);
}

// Steps past either end are stopped in move(): raising row 0 asks for position -1 and does
// nothing.
void SuperPresetsViewModel::moveBy(int row, int offset) {
    move(row, row + offset);
}

// With rules A, B, C, D, moving from 0 to 2 passes offset 3, before D, and gives B, C, A, D.
// Moving from 2 to 0 passes offset 0 and gives C, A, B, D. The bounds are taken from the control's
// rules, not from the rows.
void SuperPresetsViewModel::move(int from, int to) {
    const int count = static_cast<int>(control_.superPresets().rules.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    // The list's move takes the offset before which the rule lands, counted in the
    // list as it was.
    control_.moveRules({from}, to > from ? to + 1 : to);
}

void SuperPresetsViewModel::dismissNotice() {
    control_.clearLastActivation();
}

// A name of nothing but spaces counts as empty. savePreset() applies the same test itself, so a
// caller that skips this check cannot store a blank name.
bool SuperPresetsViewModel::canSavePresetName(const QString& name) const {
    return !name.trimmed().isEmpty();
}

void SuperPresetsViewModel::savePreset(const QString& name) {
    if (canSavePresetName(name))
        control_.savePreset(name);
}

} // namespace tavrin::pages::superpresets

#include "moc_SuperPresetsViewModel.cpp"
