#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrin::platform::undo {

/// Undo and redo stacks with the semantics the edit commands rely on:
/// - every registration made in one turn of the main queue joins one group (a drag
///   that registers on each move undoes as one step);
/// - an action runs only while its target lives; a dead target's action is skipped;
/// - what an action registers while it is being undone becomes the redo step, and
///   what it registers during a redo becomes the undo step, so the two alternate
///   without limit;
/// - a new registration outside undo and redo clears the redo stack.
/// [main thread] Everything, including the actions, runs on the main thread.
class UndoManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY stacksChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY stacksChanged)
    Q_PROPERTY(QString undoActionName READ undoActionName NOTIFY stacksChanged)
    Q_PROPERTY(QString redoActionName READ redoActionName NOTIFY stacksChanged)

public:
    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    /// Records an action that undoes a change made to `target`. Opens a group when none
    /// is open; the group closes when control returns to the main queue.
    void registerUndo(QObject* target, std::function<void()> action);
    /// Names the open group, or the group on top of the stack being filled.
    void setActionName(const QString& name);

    bool canUndo() const;
    bool canRedo() const;
    QString undoActionName() const;
    QString redoActionName() const;
    bool isUndoing() const { return mode_ == Mode::undoing; }
    bool isRedoing() const { return mode_ == Mode::redoing; }

    /// Closes an open group, then undoes the newest one. Nothing when empty.
    void undo();
    /// Redoes the newest undone group. Nothing when empty.
    void redo();

    /// Groups kept on the undo stack; the oldest are dropped beyond it. 0: no limit.
    void setLevelsOfUndo(std::size_t levels);
    void removeAllActions();
    /// Drops every action whose target is `target`, and groups left empty.
    void removeAllActions(QObject* target);

Q_SIGNALS:
    void stacksChanged();

private:
    struct Action {
        QPointer<QObject> target;
        std::function<void()> run;
    };
    struct Group {
        std::uint64_t id = 0;
        QString name;
        std::vector<Action> actions;
    };
    enum class Mode { normal, undoing, redoing };

    void closeOpenGroup();
    void trimToLevels();
    void perform(std::vector<Group>& from, std::vector<Group>& to, Mode mode);
    static void dropDeadGroups(std::vector<Group>& stack);
    static void dropTarget(std::vector<Group>& stack, QObject* target);

    bool groupIsOpen() const;

    std::vector<Group> undoStack_;
    std::vector<Group> redoStack_;
    // The group this turn's registrations join: the top of undoStack_ while it has
    // this id. 0: none.
    std::uint64_t openGroup_ = 0;
    std::uint64_t nextGroup_ = 1;
    // The group an undo or redo in progress fills, pushed when the action returns.
    Group* filling_ = nullptr;
    Mode mode_ = Mode::normal;
    std::size_t levels_ = 0;
};

} // namespace tavrin::platform::undo
