#pragma once

#include "features/rules/RuleEdit.h"
#include "pages/superpresets/RuleListModel.h"
#include "pages/superpresets/SuperPresetsControl.h"

#include <QObject>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace tavrin::pages::superpresets {

class SuperPresetsViewModel;

/// The condition kinds the editor offers, in its segment order.
enum class RuleConditionKind { outputDevice, activeApp };

/// The editable copy of a rule: nothing reaches the rules until it is saved.
struct RuleDraft {
    std::optional<QUuid> editingRuleID;
    RuleConditionKind kind = RuleConditionKind::outputDevice;
    std::optional<QString> deviceUID;
    std::optional<QString> appBundleID;
    std::optional<QUuid> targetPresetID;
    QString name;
    bool isEnabled = true;
    bool operator==(const RuleDraft&) const = default;
};

/// The rule editor sheet's model: the draft, its pickers' options and whether it can be
/// saved. Open while it holds a draft. [main thread]
class RuleEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Super Presets view model")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(int kindIndex READ kindIndex NOTIFY changed)
    Q_PROPERTY(QStringList kindTitles READ kindTitles CONSTANT)
    Q_PROPERTY(QStringList subjectOptions READ subjectOptions NOTIFY changed)
    Q_PROPERTY(int subjectIndex READ subjectIndex NOTIFY changed)
    Q_PROPERTY(QString subjectLabel READ subjectLabel NOTIFY changed)
    Q_PROPERTY(QStringList presetOptions READ presetOptions NOTIFY changed)
    Q_PROPERTY(int presetIndex READ presetIndex NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

public:
    explicit RuleEditorModel(SuperPresetsViewModel& page, SuperPresetsControl& control);

    bool isOpen() const { return draft_.has_value(); }
    const std::optional<RuleDraft>& draft() const { return draft_; }
    void open(RuleDraft draft);
    QString title() const;
    QString saveTitle() const;
    int kindIndex() const;
    QStringList kindTitles() const;
    /// "Choose…" first, then the devices (or applications), a stored one that is not
    /// there now on top with " (not connected)" (" (not running)").
    QStringList subjectOptions() const;
    int subjectIndex() const;
    QString subjectLabel() const;
    /// "Choose…" first, then the presets in the store's order.
    QStringList presetOptions() const;
    int presetIndex() const;
    QString name() const { return draft_ ? draft_->name : QString(); }
    QString namePlaceholder() const;
    bool isEnabled() const { return draft_ && draft_->isEnabled; }
    bool canSave() const;
    /// The condition the draft describes, when its kind has a selection.
    std::optional<RuleCondition> draftCondition() const;
    /// The devices offered as (uid, label), the stored one first when it is missing.
    std::vector<DeviceChoice> deviceOptions() const;
    std::vector<AppChoice> appOptions() const;

    Q_INVOKABLE void setKindIndex(int index);
    /// Index into subjectOptions (0: none).
    Q_INVOKABLE void setSubjectIndex(int index);
    Q_INVOKABLE void setPresetIndex(int index);
    Q_INVOKABLE void setName(const QString& name);
    Q_INVOKABLE void setEnabled(bool enabled);
    /// Adds or saves the rule and closes; nothing while it cannot be saved.
    Q_INVOKABLE bool save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();

private:
    SuperPresetsViewModel& page_;
    SuperPresetsControl& control_;
    std::optional<RuleDraft> draft_;
};

/// The Super Presets page's model: the two switches, the rules with their priority,
/// the notice of the last automatic switch, the delete confirmation, the first-preset
/// alert and the rule editor. Keeps only which rule waits for its deletion to be
/// confirmed; everything else is read from the control. [main thread]
class SuperPresetsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool notifyOnSwitch READ notifyOnSwitch WRITE setNotifyOnSwitch NOTIFY changed)
    Q_PROPERTY(bool hasPresets READ hasPresets NOTIFY changed)
    Q_PROPERTY(QString addHelp READ addHelp NOTIFY changed)
    Q_PROPERTY(QString emptyBlurb READ emptyBlurb NOTIFY changed)
    Q_PROPERTY(QAbstractListModel* rules READ rules CONSTANT)
    Q_PROPERTY(int ruleCount READ ruleCount NOTIFY changed)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY changed)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY changed)
    Q_PROPERTY(QString noticeDetail READ noticeDetail NOTIFY changed)
    Q_PROPERTY(QString noticeLabel READ noticeLabel NOTIFY changed)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deleteChanged)
    Q_PROPERTY(bool isConfirmingDelete READ isConfirmingDelete NOTIFY deleteChanged)
    Q_PROPERTY(tavrin::pages::superpresets::RuleEditorModel* editor READ editor CONSTANT)

public:
    /// `control` outlives the model.
    explicit SuperPresetsViewModel(SuperPresetsControl& control, QObject* parent = nullptr);

    bool isEnabled() const { return control_.superPresets().isEnabled; }
    /// Stores the section only when the value changes.
    void setEnabled(bool enabled);
    bool notifyOnSwitch() const { return control_.superPresets().notifyOnSwitch; }
    void setNotifyOnSwitch(bool notify);
    bool hasPresets() const { return !control_.presets().empty(); }
    QString addHelp() const;
    QString emptyBlurb() const;
    QAbstractListModel* rules() { return &rows_; }
    const RuleListModel& ruleRows() const { return rows_; }
    int ruleCount() const { return rows_.rowCount(); }
    bool hasNotice() const { return control_.lastActivation().has_value(); }
    QString noticeTitle() const;
    QString noticeDetail() const;
    QString noticeLabel() const;
    QString deleteTitle() const;
    bool isConfirmingDelete() const { return ruleAwaitingDelete_.has_value(); }
    RuleEditorModel* editor() { return &editor_; }

    /// The preset's display name, or "Deleted preset".
    QString presetName(const QUuid& id) const;
    /// The applications a rule can be keyed to: each once (the first listed names it),
    /// never this application, sorted by name without regard to case.
    std::vector<AppChoice> runningAppChoices() const;
    /// The application's name, or the identifier when it is not running.
    QString appName(const QString& bundleID) const;
    /// The draft of a new rule: the first preset, the current output, enabled.
    RuleDraft newRuleDraft() const;
    /// The draft of editing the rule.
    static RuleDraft editDraft(const SuperPresetRule& rule);

    Q_INVOKABLE void addRule();
    Q_INVOKABLE void editRule(int row);
    Q_INVOKABLE void setRuleEnabled(int row, bool enabled);
    Q_INVOKABLE void requestDelete(int row);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    /// The priority controls: the rule changes places with the one above it.
    Q_INVOKABLE void raise(int row);
    /// The keyboard move of a row: one place up (−1) or down (+1).
    Q_INVOKABLE void moveBy(int row, int offset);
    /// A drag ends: the rule at `from` lands at `to` (both positions in the list now).
    Q_INVOKABLE void move(int from, int to);
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE bool canSavePresetName(const QString& name) const;
    Q_INVOKABLE void savePreset(const QString& name);

Q_SIGNALS:
    void changed();
    void deleteChanged();

private:
    void refresh();
    std::optional<SuperPresetRule> ruleAt(int row) const;

    SuperPresetsControl& control_;
    RuleListModel rows_;
    RuleEditorModel editor_;
    std::optional<SuperPresetRule> ruleAwaitingDelete_;
};

} // namespace tavrin::pages::superpresets
