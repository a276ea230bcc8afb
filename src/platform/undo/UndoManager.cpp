/*
 * Keeps undo and redo steps on two stacks of groups, newest at the back. Changes registered during
 * one turn of the main queue collect in one open group, which that turn's posted task or an undo()
 * or redo() closes. Performing a step pops it from one stack, runs its actions and pushes whatever
 * they register meanwhile onto the other.
 */
#include "platform/undo/UndoManager.h"

#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <iterator>

namespace tavrin::platform::undo {

UndoManager::UndoManager(QObject* parent)
    : QObject(parent) {}

UndoManager::~UndoManager() = default;

// openGroup_ can outlast its group, for instance when removeAllActions(target) erased it, so the
// id must also match the newest group before anything is appended there.
bool UndoManager::groupIsOpen() const {
    return openGroup_ != 0 && !undoStack_.empty() && undoStack_.back().id == openGroup_;
}

void UndoManager::registerUndo(QObject* target, std::function<void()> action) {
    if (!action)
        return;
    // An action run by perform() is registering its inverse: it goes to the opposite step, leaves
    // the redo stack alone and emits nothing, as perform() signals once at the end.
    if (filling_ != nullptr) {
        filling_->actions.push_back({target, std::move(action)});
        return;
    }
    if (!groupIsOpen()) {
        redoStack_.clear();
        const std::uint64_t id = nextGroup_++;
        undoStack_.push_back({id, {}, {}});
        openGroup_ = id;
        // The group ends with this turn of the main queue.
        dispatch::mainQueue().post(
            [this, id] {
                // The id keeps a late task from closing a newer group. If group 5 is undone in the
                // same turn, its opposite takes id 6 and the next change opens group 7; the task
                // for 5 then leaves 7 open.
                if (openGroup_ == id)
                    closeOpenGroup();
            },
            this);
    }
    undoStack_.back().actions.push_back({target, std::move(action)});
    Q_EMIT stacksChanged();
}

// Names the step being filled during an undo or redo, otherwise the newest undo group, even one
// already closed. With no group the name is dropped, so register the action first.
void UndoManager::setActionName(const QString& name) {
    Group* group = filling_ != nullptr  ? filling_
                   : undoStack_.empty() ? nullptr
                                        : &undoStack_.back();
    if (group == nullptr || group->name == name)
        return;
    group->name = name;
    if (filling_ == nullptr)
        Q_EMIT stacksChanged();
}

bool UndoManager::canUndo() const {
    return !undoStack_.empty();
}

bool UndoManager::canRedo() const {
    return !redoStack_.empty();
}

QString UndoManager::undoActionName() const {
    return undoStack_.empty() ? QString() : undoStack_.back().name;
}

QString UndoManager::redoActionName() const {
    return redoStack_.empty() ? QString() : redoStack_.back().name;
}

// The level limit is applied here, so while a group is open the stack may hold one step more than
// levels_.
void UndoManager::closeOpenGroup() {
    if (!groupIsOpen()) {
        openGroup_ = 0;
        return;
    }
    openGroup_ = 0;
    trimToLevels();
}

// Stops at the first group with a live target; dead groups beneath it stay until they reach the
// top.
void UndoManager::dropDeadGroups(std::vector<Group>& stack) {
    // A step whose every target is gone would do nothing: it is not offered.
    while (!stack.empty() && std::none_of(stack.back().actions.begin(), stack.back().actions.end(),
                                          [](const Action& a) { return !a.target.isNull(); }))
        stack.pop_back();
}

// A call from inside a running action is ignored. Closing the open group first lets a change be
// undone in the turn that made it.
void UndoManager::undo() {
    if (mode_ != Mode::normal)
        return;
    closeOpenGroup();
    dropDeadGroups(undoStack_);
    if (!undoStack_.empty())
        perform(undoStack_, redoStack_, Mode::undoing);
}

void UndoManager::redo() {
    if (mode_ != Mode::normal)
        return;
    closeOpenGroup();
    dropDeadGroups(redoStack_);
    if (!redoStack_.empty())
        perform(redoStack_, undoStack_, Mode::redoing);
}

// The group leaves its stack before its actions run, so they cannot invalidate it by changing the
// stacks. Actions A, B run as B, A and register B', A'; the opposite step then runs A', B',
// restoring the first order. If nothing is registered, no opposite step is pushed.
void UndoManager::perform(std::vector<Group>& from, std::vector<Group>& to, Mode mode) {
    Group group = std::move(from.back());
    from.pop_back();
    // The opposite step keeps the name unless an action names it anew.
    Group opposite{nextGroup_++, group.name, {}};
    filling_ = &opposite;
    mode_ = mode;
    // Last registered, first undone: the actions unwind the change in reverse.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        if (it->target)
            it->run();
    }
    mode_ = Mode::normal;
    filling_ = nullptr;
    if (!opposite.actions.empty())
        to.push_back(std::move(opposite));
    trimToLevels();
    Q_EMIT stacksChanged();
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
    levels_ = levels;
    trimToLevels();
}

// Zero means no limit. With 5 groups and levels_ at 3, the 2 oldest at the front go; the redo
// stack is not trimmed.
void UndoManager::trimToLevels() {
    // The group still open is never dropped: it is the newest.
    if (levels_ == 0 || undoStack_.size() <= levels_)
        return;
    undoStack_.erase(undoStack_.begin(),
                     undoStack_.begin() + static_cast<std::ptrdiff_t>(undoStack_.size() - levels_));
    Q_EMIT stacksChanged();
}

void UndoManager::removeAllActions() {
    const bool had = !undoStack_.empty() || !redoStack_.empty();
    undoStack_.clear();
    redoStack_.clear();
    // The next registration then starts a new group, and a closing task still queued matches
    // nothing.
    openGroup_ = 0;
    if (had)
        Q_EMIT stacksChanged();
}

void UndoManager::dropTarget(std::vector<Group>& stack, QObject* target) {
    for (Group& group : stack) {
        std::erase_if(group.actions, [target](const Action& a) { return a.target == target; });
    }
    std::erase_if(stack, [](const Group& g) { return g.actions.empty(); });
}

// Only a changed group count is signalled: a group that loses some of its actions keeps its name
// and its place.
void UndoManager::removeAllActions(QObject* target) {
    const auto before = std::make_pair(undoStack_.size(), redoStack_.size());
    dropTarget(undoStack_, target);
    dropTarget(redoStack_, target);
    if (before != std::make_pair(undoStack_.size(), redoStack_.size()))
        Q_EMIT stacksChanged();
}

} // namespace tavrin::platform::undo

#include "moc_UndoManager.cpp"
