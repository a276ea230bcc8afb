/*
 * Drives an undo manager with small documents and decides by hand when a turn of the main queue
 * ends. The fixture puts a virtual time scheduler under the main queue, and endTurn() runs what is
 * due there, which closes the group of edits made so far. Each test then undoes or removes steps
 * and compares the documents' values, or the names and notices, with what the stacks still offer.
 */
#include "platform/undo/UndoManager.h"

#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using tavrin::platform::dispatch::mainQueue;
using tavrin::platform::dispatch::VirtualTimeScheduler;
using tavrin::platform::undo::UndoManager;

namespace {

// A document whose every edit registers the edit's inverse, as the commands do.
class Doc : public QObject {
public:
    explicit Doc(UndoManager& undo, QString actionName = "Edit")
        : undo_(undo)
        , name_(std::move(actionName)) {}
    // Undoing calls set() too, so an undo registers its own inverse, and redo runs that. From 0,
    // set(3) registers set(0); undoing it runs set(0), which registers set(3).
    void set(int v) {
        const int old = value;
        value = v;
        // The closure holds a bare pointer, so the step is registered with this document as its
        // target; that lets the manager skip it once the document is gone.
        undo_.registerUndo(this, [this, old] { set(old); });
        undo_.setActionName(name_);
    }
    int value = 0;

private:
    UndoManager& undo_;
    QString name_;
};

class UndoManagerTest : public ::testing::Test {
protected:
    UndoManagerTest() { mainQueue().setScheduler(&time); }
    // This body runs before the members are destroyed, so the main queue lets go of the scheduler
    // while it still exists.
    ~UndoManagerTest() override { mainQueue().setScheduler(nullptr); }
    void endTurn() { time.runPending(); }

    VirtualTimeScheduler time;
    UndoManager undo;
};

} // namespace

TEST_F(UndoManagerTest, EditsOfOneTurnUndoAsOneStep) {
    Doc doc(undo);
    for (int v = 1; v <= 5; ++v)
        doc.set(v); // a drag: five moves in one turn
    endTurn();
    doc.set(9);
    endTurn();

    undo.undo();
    EXPECT_EQ(doc.value, 5);
    // The drag registered set(0), set(1) up to set(4). They must run newest first to end at 0; in
    // the order of registration they would end at 4.
    undo.undo();
    EXPECT_EQ(doc.value, 0) << "the whole drag is one step";
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(UndoManagerTest, UndoAndRedoAlternateWithoutLimit) {
    Doc doc(undo);
    doc.set(1);
    endTurn();
    doc.set(2);
    endTurn();
    // No turn ends inside the loop: undo and redo must leave both stacks usable at once.
    for (int round = 0; round < 4; ++round) {
        undo.undo();
        ASSERT_EQ(doc.value, 1);
        undo.undo();
        ASSERT_EQ(doc.value, 0);
        EXPECT_FALSE(undo.canUndo());
        undo.redo();
        ASSERT_EQ(doc.value, 1);
        undo.redo();
        ASSERT_EQ(doc.value, 2);
        EXPECT_FALSE(undo.canRedo());
    }
}

TEST_F(UndoManagerTest, UndoInTheMiddleOfATurnEndsTheGroup) {
    Doc doc(undo);
    doc.set(1);
    undo.undo(); // same turn: the open group closes first, then is undone
    EXPECT_EQ(doc.value, 0);
    doc.set(7);
    endTurn();
    undo.undo();
    EXPECT_EQ(doc.value, 0);
}

TEST_F(UndoManagerTest, ANewEditClearsRedoButARedoDoesNot) {
    Doc doc(undo);
    doc.set(1);
    endTurn();
    doc.set(2);
    endTurn();
    undo.undo();
    undo.undo();
    undo.redo(); // registers the undo step again, keeps the second redo
    EXPECT_TRUE(undo.canRedo());
    doc.set(5);
    endTurn();
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    // The redo had brought the value back to 1, so set(5) registered set(1) as its inverse.
    EXPECT_EQ(doc.value, 1);
}

TEST_F(UndoManagerTest, ActionNamesFollowTheStepToRedo) {
    Doc eq(undo, "Equalizer Change");
    Doc other(undo, "Rename");
    eq.set(3);
    endTurn();
    other.set(4);
    endTurn();
    EXPECT_EQ(undo.undoActionName(), "Rename");
    undo.undo();
    EXPECT_EQ(undo.redoActionName(), "Rename");
    EXPECT_EQ(undo.undoActionName(), "Equalizer Change");
    undo.undo();
    EXPECT_EQ(undo.redoActionName(), "Equalizer Change");
}

TEST_F(UndoManagerTest, AGoneTargetsStepsAreSkippedAndNotOffered) {
    Doc kept(undo);
    kept.set(1);
    endTurn();
    auto gone = std::make_unique<Doc>(undo);
    gone->set(2);
    endTurn();
    gone.reset();
    undo.undo(); // skips the dead step, undoes the live one
    EXPECT_EQ(kept.value, 0);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(UndoManagerTest, RemovingATargetsActionsLeavesTheOthers) {
    Doc a(undo);
    Doc b(undo);
    a.set(1);
    b.set(1);
    endTurn();
    b.set(2);
    endTurn();
    // The first group holds edits of both documents. Only b's part leaves it, so one undo still
    // takes a back to 0 while b stays at 2.
    undo.removeAllActions(&b);
    undo.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(b.value, 2);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(UndoManagerTest, LevelsKeepTheNewestSteps) {
    Doc doc(undo);
    undo.setLevelsOfUndo(2);
    for (int v = 1; v <= 4; ++v) {
        doc.set(v);
        endTurn();
    }
    // The steps made by set(1) and set(2) have been dropped; the two left go from 4 to 3 and from
    // 3 to 2.
    undo.undo();
    undo.undo();
    EXPECT_EQ(doc.value, 2);
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(UndoManagerTest, ObserversHearEveryChangeOfTheStacks) {
    Doc doc(undo);
    int notices = 0;
    QObject::connect(&undo, &UndoManager::stacksChanged, [&] { ++notices; });
    doc.set(1);
    EXPECT_GE(notices, 1);
    endTurn();
    // Forgets the notices of the edit and the turn's end, whose number is left open, so that the
    // undo alone is counted: one notice, though both stacks change.
    notices = 0;
    undo.undo();
    EXPECT_EQ(notices, 1);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_TRUE(undo.canRedo());
}
