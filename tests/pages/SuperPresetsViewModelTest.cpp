/*
 * Tests the view model and its rule editor against an in-memory control, with no page or rule
 * engine. A test writes the control's fields directly and emits changed() where the model has to
 * hear of it, then calls the model as the page would. It checks both sides: the rows and texts the
 * model offers, and the rules that ended up in the control. The editor belongs to the model and is
 * opened by addRule() or editRule(), and its save() writes the draft back through the control.
 */
#include "pages/superpresets/SuperPresetsViewModel.h"

#include <gtest/gtest.h>

namespace tavrin::pages::superpresets {
namespace {

// The rules page's decisions over a control that stores what it is given, as the rules
// controller does (its own behaviour is tested with it).
class FakeRulesControl final : public SuperPresetsControl {
public:
    SuperPresetRulesState state;
    std::vector<Preset> presetList;
    std::optional<QString> output;
    std::vector<DeviceChoice> devices;
    std::vector<AppChoice> apps;
    std::optional<RuleActivation> activation;
    // Counts calls of setSuperPresets() and saveRule() only; the other setters change the state
    // without adding to it.
    int stores = 0;

    const SuperPresetRulesState& superPresets() const override { return state; }
    // The state is replaced before changed() goes out, so a listener that reads back at once gets
    // the new rules.
    void setSuperPresets(SuperPresetRulesState value) override {
        ++stores;
        state = std::move(value);
        Q_EMIT changed();
    }
    // Replaces the rule with the same id in its place. An unknown id adds nothing, though the call
    // is still counted and announced, so a new rule can enter the list only through
    // setSuperPresets().
    void saveRule(const SuperPresetRule& rule) override {
        for (auto& r : state.rules)
            if (r.id == rule.id)
                r = rule;
        ++stores;
        Q_EMIT changed();
    }
    void setRuleEnabled(bool enabled, const QUuid& id) override {
        for (auto& r : state.rules)
            if (r.id == id)
                r.isEnabled = enabled;
        Q_EMIT changed();
    }
    void removeRule(const QUuid& id) override {
        std::erase_if(state.rules, [&](const SuperPresetRule& r) { return r.id == id; });
        Q_EMIT changed();
    }
    // The target is a gap in the list as it was before the move, from 0 to the number of rules.
    // The set must not be empty and its index must be in range.
    void moveRules(const std::set<int>& from, int to) override {
        // One rule at a time is all the page moves.
        const int f = *from.begin();
        // Copied out first, because erase() destroys the element and shifts those after it.
        SuperPresetRule moved = state.rules[static_cast<std::size_t>(f)];
        state.rules.erase(state.rules.begin() + f);
        // Taking the rule out moves later gaps down by one. With three rules, from 0 to 3 inserts
        // at 2, the end of the two that remain; from 2 to 0 needs no correction.
        state.rules.insert(state.rules.begin() + (to > f ? to - 1 : to), moved);
        Q_EMIT changed();
    }
    void setNotifyOnSwitch(bool notify) override {
        state.notifyOnSwitch = notify;
        // Turning the notice off also drops the one on show, before changed() is sent, so the
        // model finds it gone.
        if (!notify)
            activation.reset();
        Q_EMIT changed();
    }
    const std::vector<Preset>& presets() const override { return presetList; }
    // Stores the trimmed name, so " Studio " becomes "Studio". It accepts whatever it is given;
    // refusing a blank name is left to the model.
    bool savePreset(const QString& name) override {
        Preset p;
        p.name = name.trimmed();
        presetList.push_back(p);
        Q_EMIT changed();
        return true;
    }
    std::optional<QString> activeOutputUID() const override { return output; }
    std::vector<DeviceChoice> outputDevices() const override { return devices; }
    std::vector<AppChoice> runningApplications() const override { return apps; }
    // The running application with this identifier is the one the model must leave out of its
    // choices.
    QString ownBundleID() const override { return QStringLiteral("com.tavrin.app"); }
    std::optional<RuleActivation> lastActivation() const override { return activation; }
    void clearLastActivation() override {
        activation.reset();
        Q_EMIT changed();
    }
};

Preset preset(const char* name) {
    Preset p;
    p.name = QString::fromUtf8(name);
    return p;
}

// Without a ruleName the rule has an empty name, and its summary is then made from the condition,
// as in "When output is B".
SuperPresetRule deviceRule(const char* uid, const char* name, const QUuid& target,
                           const char* ruleName = "") {
    SuperPresetRule r;
    r.condition = RuleCondition::outputDevice(QString::fromUtf8(uid), QString::fromUtf8(name));
    r.targetPresetID = target;
    r.name = QString::fromUtf8(ruleName);
    return r;
}

class SuperPresetsViewModelTest : public ::testing::Test {
protected:
    // The model member is already built when this body runs, and no changed() follows, so the
    // editor has to read presets, devices and output when it opens. The current output is the
    // second device on purpose: a model that just took the first one would be caught.
    SuperPresetsViewModelTest() {
        control.presetList = {preset("Studio"), preset("Movie")};
        control.devices = {{QStringLiteral("spk"), QStringLiteral("Speakers")},
                           {QStringLiteral("hp"), QStringLiteral("Headphones")}};
        control.output = QStringLiteral("hp");
    }
    // The order as the model's rows show it, to be compared with the order stored in the control.
    QStringList titles() const {
        QStringList out;
        for (const auto& row : model.ruleRows().rows())
            out.append(row.rule.summary());
        return out;
    }

    // Declared before the model, which is constructed with it, and therefore also destroyed after
    // it.
    FakeRulesControl control;
    SuperPresetsViewModel model{control};
};

TEST_F(SuperPresetsViewModelTest, AnAddedRuleTargetsTheFirstPresetAndTheCurrentOutputAndGoesLast) {
    // One rule is there beforehand, so that going last can be told from going first.
    control.state.rules = {deviceRule("spk", "Speakers", control.presetList[1].id, "First")};
    Q_EMIT control.changed();

    model.addRule();
    RuleEditorModel& editor = *model.editor();
    ASSERT_TRUE(editor.isOpen());
    EXPECT_EQ(editor.title(), QStringLiteral("New rule"));
    EXPECT_EQ(editor.saveTitle(), QStringLiteral("Add rule"));
    // Row 0 of the preset picker stands for no preset, so the store's presets start at row 1.
    EXPECT_EQ(editor.presetIndex(), 1) << "the first preset of the store";
    EXPECT_EQ(editor.subjectOptions().at(editor.subjectIndex()), QStringLiteral("Headphones"));
    EXPECT_EQ(editor.namePlaceholder(), QStringLiteral("When output is Headphones"));
    EXPECT_TRUE(editor.canSave());

    editor.setName(QStringLiteral("   "));
    ASSERT_TRUE(editor.save());
    EXPECT_FALSE(editor.isOpen());
    ASSERT_EQ(control.state.rules.size(), 2u);
    const SuperPresetRule& added = control.state.rules.back();
    EXPECT_EQ(added.condition,
              RuleCondition::outputDevice(QStringLiteral("hp"), QStringLiteral("Headphones")));
    EXPECT_EQ(added.targetPresetID, control.presetList[0].id);
    EXPECT_TRUE(added.name.isEmpty()) << "a name of spaces is no name";
    EXPECT_FALSE(added.isDevicePin);
    EXPECT_EQ(titles(),
              (QStringList{QStringLiteral("First"), QStringLiteral("When output is Headphones")}));
}

TEST_F(SuperPresetsViewModelTest, TheEditorCanSaveOnlyWithASubjectForItsKindAndAPreset) {
    // With no current output a new rule has no device to start from, while its preset is still
    // filled in. The missing device is thus the only thing that holds back the save.
    control.output.reset();
    model.addRule();
    RuleEditorModel& editor = *model.editor();
    EXPECT_FALSE(editor.canSave()) << "no device chosen";
    EXPECT_EQ(editor.namePlaceholder(), QStringLiteral("Rule"));
    // Row 0 is the "Choose…" entry, so 1 is Speakers.
    editor.setSubjectIndex(1);
    EXPECT_TRUE(editor.canSave());
    // Each kind keeps its own chosen subject: going to applications finds none chosen, and going
    // back finds the device again.
    editor.setKindIndex(1);
    EXPECT_FALSE(editor.canSave()) << "an application must be chosen for the app kind";
    editor.setKindIndex(0);
    EXPECT_TRUE(editor.canSave()) << "the device is still chosen";
    editor.setPresetIndex(0);
    EXPECT_FALSE(editor.canSave());
    EXPECT_FALSE(editor.save());
    EXPECT_TRUE(editor.isOpen()) << "a refused save keeps the sheet open";
    editor.cancel();
    EXPECT_FALSE(editor.isOpen());
    EXPECT_TRUE(control.state.rules.empty());
}

TEST_F(SuperPresetsViewModelTest, EditingKeepsPositionIdentityNameAndPin) {
    // "usb" is not among the control's devices, which makes this rule's device a disconnected one.
    // It sits between two others so that a save that moved it would show.
    SuperPresetRule pin = deviceRule("usb", "USB DAC", control.presetList[0].id);
    pin.isDevicePin = true;
    control.state.rules = {deviceRule("spk", "Speakers", control.presetList[0].id, "A"), pin,
                           deviceRule("hp", "Headphones", control.presetList[0].id, "C")};
    Q_EMIT control.changed();

    // The pinned device is not connected: it is offered by its identifier, on top.
    model.editRule(1);
    RuleEditorModel& editor = *model.editor();
    EXPECT_EQ(editor.title(), QStringLiteral("Edit rule"));
    EXPECT_EQ(editor.subjectOptions().at(1), QStringLiteral("usb (not connected)"));
    EXPECT_EQ(editor.subjectIndex(), 1);
    // Picker row 2 is presetList[1], because row 0 is the empty choice.
    editor.setPresetIndex(2);
    ASSERT_TRUE(editor.save());

    ASSERT_EQ(control.state.rules.size(), 3u);
    const SuperPresetRule& saved = control.state.rules[1];
    EXPECT_EQ(saved.id, pin.id);
    EXPECT_EQ(saved.targetPresetID, control.presetList[1].id);
    EXPECT_EQ(saved.condition.displayName(), QStringLiteral("USB DAC"))
        << "a device the editor could not name keeps its saved name";
    EXPECT_TRUE(saved.isDevicePin) << "changing only the preset keeps the pin";

    // Moving the rule to another device makes it an ordinary rule.
    model.editRule(1);
    ASSERT_EQ(editor.subjectOptions().at(3), QStringLiteral("Headphones"));
    editor.setSubjectIndex(3); // after "Choose…" and the missing device: Speakers, Headphones
    // The list is now "Choose…", Speakers, Headphones, so Headphones has gone from row 3 to row 2.
    // The save below must still store "hp", which a row number kept from the longer list would
    // miss.
    EXPECT_EQ(editor.subjectOptions().size(), 3)
        << "the missing device is offered only while chosen";
    ASSERT_TRUE(editor.save());
    EXPECT_FALSE(control.state.rules[1].isDevicePin);
    EXPECT_EQ(control.state.rules[1].condition.identifier(), QStringLiteral("hp"));
}

TEST_F(SuperPresetsViewModelTest, ReorderingByRaiseKeysAndDragSetsPriorityAndMovesRows) {
    const QUuid studio = control.presetList[0].id;
    control.state.rules = {deviceRule("a", "A", studio, "One"), deviceRule("b", "B", studio, "Two"),
                           deviceRule("c", "C", studio, "Three")};
    Q_EMIT control.changed();
    // Counts how the model announces a new order. Moved rows let a view keep its delegates, while
    // a reset would make it build them all again.
    int resets = 0, moves = 0;
    QObject::connect(model.rules(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(model.rules(), &QAbstractItemModel::rowsMoved, [&] { ++moves; });

    struct Step {
        const char* gesture;
        std::function<void()> act;
        QStringList order;
    };
    // The steps share one model, so each starts from the order the step before it left. move()
    // takes the row where the rule is to end up: move(0, 2) on Three, One, Two gives One, Two,
    // Three. In the terms of moveRules() that is a target of 3, since gaps are counted before the
    // rule is taken out. A target outside the three rows, such as 5, must leave the order alone.
    const Step steps[] = {
        {"raise the second", [&] { model.raise(1); }, {"Two", "One", "Three"}},
        {"raise the first does nothing", [&] { model.raise(0); }, {"Two", "One", "Three"}},
        {"key down from the top", [&] { model.moveBy(0, 1); }, {"One", "Two", "Three"}},
        {"drag the last to the top", [&] { model.move(2, 0); }, {"Three", "One", "Two"}},
        {"drag the top to the bottom", [&] { model.move(0, 2); }, {"One", "Two", "Three"}},
        {"a drag past the end does nothing", [&] { model.move(1, 5); }, {"One", "Two", "Three"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.gesture);
        step.act();
        EXPECT_EQ(titles(), step.order);
        // Read from the control as well, because rows that moved only in the model would look
        // right on the page and leave the priority unchanged.
        QStringList stored;
        for (const auto& r : control.state.rules)
            stored.append(r.summary());
        EXPECT_EQ(stored, step.order) << "the order the rule engine walks";
    }
    EXPECT_EQ(resets, 0);
    EXPECT_GT(moves, 0);
    // Positions shown to the user count from 1, so row 0 has position 1.
    EXPECT_EQ(model.rules()->data(model.rules()->index(0), RuleListModel::PositionRole), 1);
}

TEST_F(SuperPresetsViewModelTest, DeletingAsksFirstAndAMissingPresetIsShownAsDeleted) {
    // The second rule targets a fresh id that no stored preset has, as if its preset had been
    // deleted. It has no name either, so the question asked before deleting must use its summary.
    control.state.rules = {deviceRule("a", "A", control.presetList[0].id, "Keep"),
                           deviceRule("b", "B", QUuid::createUuid())};
    Q_EMIT control.changed();
    const auto& rows = model.ruleRows().rows();
    EXPECT_FALSE(rows[0].presetMissing);
    EXPECT_TRUE(rows[1].presetMissing);
    EXPECT_EQ(rows[1].presetName, QStringLiteral("Deleted preset"));

    model.requestDelete(1);
    EXPECT_TRUE(model.isConfirmingDelete());
    EXPECT_EQ(model.deleteTitle(), QStringLiteral("Delete “When output is B”?"));
    model.cancelDelete();
    EXPECT_EQ(control.state.rules.size(), 2u);
    // Asked again after the cancel, to show that cancelling leaves the rule in place and does not
    // block a later request. Row 1 is the unnamed rule, so Keep must remain.
    model.requestDelete(1);
    model.confirmDelete();
    EXPECT_FALSE(model.isConfirmingDelete());
    ASSERT_EQ(control.state.rules.size(), 1u);
    EXPECT_EQ(control.state.rules[0].name, QStringLiteral("Keep"));
}

TEST_F(SuperPresetsViewModelTest, SwitchesStoreOnlyRealChangesAndNotifyOffClearsTheNotice) {
    control.state.isEnabled = true;
    // Equal to the stored value, so nothing may be written; the count goes up only with the real
    // change to false.
    model.setEnabled(true);
    EXPECT_EQ(control.stores, 0);
    model.setEnabled(false);
    EXPECT_EQ(control.stores, 1);
    EXPECT_FALSE(control.state.isEnabled);

    control.state.notifyOnSwitch = true;
    // Stands in for a switch the rule engine has just made. The notice takes the preset's name for
    // its title and the rule's name with the reason for its detail.
    control.activation = RuleActivation{QUuid::createUuid(), QStringLiteral("Desk"),
                                        QStringLiteral("Studio"), ActivationReason::outputDevice};
    Q_EMIT control.changed();
    EXPECT_TRUE(model.hasNotice());
    EXPECT_EQ(model.noticeTitle(), QStringLiteral("Rule fired: switched to “Studio”"));
    EXPECT_EQ(model.noticeDetail(), QStringLiteral("Desk · output device changed"));
    EXPECT_EQ(model.noticeLabel(),
              QStringLiteral("Switched to preset Studio because output device changed."));
    // The control drops the activation along with the setting, and the model must follow the
    // changed() that comes with it.
    model.setNotifyOnSwitch(false);
    EXPECT_FALSE(model.hasNotice());
}

TEST_F(SuperPresetsViewModelTest, RunningAppsAreOfferedOnceEachWithoutThisAppSortedByName) {
    // Six entries come down to three. This application and the one without an identifier are
    // dropped, and the second "org.b" gives way to the first, so the name stays Beta. "alpha"
    // before "Beta" shows that sorting ignores case, since by character code a capital B comes
    // first.
    control.apps = {{QStringLiteral("org.b"), QStringLiteral("Beta")},
                    {QStringLiteral("com.tavrin.app"), QStringLiteral("Tavrin")},
                    {QStringLiteral("org.a"), QStringLiteral("alpha")},
                    {QStringLiteral("org.b"), QStringLiteral("Beta Helper")},
                    {QString(), QStringLiteral("No id")},
                    {QStringLiteral("org.c"), QString()}};
    const auto choices = model.runningAppChoices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].name, QStringLiteral("alpha"));
    EXPECT_EQ(choices[1].name, QStringLiteral("Beta"));
    EXPECT_EQ(choices[2].name, QStringLiteral("org.c")) << "no name: the identifier";
    // An identifier that is not running has no name to look up, so it is returned as it is.
    EXPECT_EQ(model.appName(QStringLiteral("org.zz")), QStringLiteral("org.zz"));

    // A rule on an application that is not running is still editable.
    SuperPresetRule rule;
    rule.condition = RuleCondition::activeApp(QStringLiteral("org.zz"), QStringLiteral("Zed"));
    rule.targetPresetID = control.presetList[0].id;
    control.state.rules = {rule};
    Q_EMIT control.changed();
    model.editRule(0);
    EXPECT_EQ(model.editor()->subjectOptions().at(1), QStringLiteral("org.zz (not running)"));
    // Saved with nothing changed: the option text "org.zz (not running)" must not replace the
    // stored name Zed.
    ASSERT_TRUE(model.editor()->save());
    EXPECT_EQ(control.state.rules[0].condition.displayName(), QStringLiteral("Zed"))
        << "an application the editor could not name keeps its saved name";
}

TEST_F(SuperPresetsViewModelTest, WithoutPresetsTheAddButtonWaitsForAFirstPreset) {
    control.presetList.clear();
    Q_EMIT control.changed();
    EXPECT_FALSE(model.hasPresets());
    EXPECT_EQ(model.addHelp(), QStringLiteral("Save a preset first: a rule switches to a preset"));
    EXPECT_EQ(model.emptyBlurb(), QStringLiteral("Save a preset first (in Presets), then come "
                                                 "back to make it switch automatically."));
    // The model itself refuses to open the editor here, because without presets a rule would have
    // nothing to switch to.
    model.addRule();
    EXPECT_FALSE(model.editor()->isOpen());
    EXPECT_FALSE(model.canSavePresetName(QStringLiteral("  ")));
    // The control announces the new preset with changed(), and the help text turns back to the
    // ordinary one without the page being loaded again.
    model.savePreset(QStringLiteral(" Studio "));
    EXPECT_TRUE(model.hasPresets());
    EXPECT_EQ(model.addHelp(), QStringLiteral("Create an auto-switch rule"));
}

} // namespace
} // namespace tavrin::pages::superpresets
