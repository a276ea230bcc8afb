/*
 * Checks that edits in quick succession share one undo step, and that the burst ends after a quiet
 * period. Editor plays the owner: it passes the value before each edit to noteEdit and stores it
 * when told to. Time moves only through the virtual scheduler, so the limits are tested without
 * waiting.
 */
#include "state/UndoSnapshotCoalescer.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;

/// The owner's side: registers an undo step (the baseline) whenever the coalescer
/// says so, and can undo the latest one.
struct Editor {
    explicit Editor(VirtualTimeScheduler& scheduler)
        : coalescer(Seconds(0.7), &scheduler) {}

    // noteEdit must see the old value, so it runs before the assignment. It returns true just for
    // the edit that opens a burst: edit(1), edit(2), edit(3) from 0 store the single step 0.
    void edit(int next) {
        if (!restoring && coalescer.noteEdit(value))
            undoSteps.push_back(value);
        value = next;
    }
    // Needs at least one stored step. Closing the burst first makes the next edit open a new one
    // instead of joining the edits just undone.
    void undo() {
        coalescer.closeBurst();
        restoring = true;
        value = undoSteps.back();
        undoSteps.pop_back();
        restoring = false;
    }

    UndoSnapshotCoalescer<int> coalescer;
    int value = 0;
    bool restoring = false;
    std::vector<int> undoSteps;
};

TEST(UndoSnapshotCoalescerTest, RapidEditsMakeOneStepAndTheBurstClosesAfterTheQuietPeriod) {
    VirtualTimeScheduler scheduler;
    Editor editor(scheduler);
    editor.edit(1);
    scheduler.advance(Seconds(0.2));
    editor.edit(2);
    scheduler.advance(Seconds(0.2));
    editor.edit(3);
    EXPECT_EQ(editor.undoSteps, std::vector<int>{0});
    // The last edit was at 0.4 s, so the burst should close at 1.1 s. This step reaches 1.09 s,
    // the next 1.11 s.
    scheduler.advance(Seconds(0.69));
    EXPECT_TRUE(editor.coalescer.isBurstOpen());
    scheduler.advance(Seconds(0.02));
    EXPECT_FALSE(editor.coalescer.isBurstOpen());
    EXPECT_FALSE(editor.coalescer.hasPendingTask());
}

TEST(UndoSnapshotCoalescerTest, EditsFurtherApartThanTheQuietPeriodMakeTwoSteps) {
    VirtualTimeScheduler scheduler;
    Editor editor(scheduler);
    editor.edit(1);
    scheduler.advance(Seconds(1));
    editor.edit(2);
    EXPECT_EQ(editor.undoSteps, (std::vector<int>{0, 1}));
}

TEST(UndoSnapshotCoalescerTest, UndoClosesTheBurstAndTheNextEditOpensANewOne) {
    VirtualTimeScheduler scheduler;
    Editor editor(scheduler);
    editor.edit(1);
    editor.edit(2);
    editor.undo();
    EXPECT_EQ(editor.value, 0);
    EXPECT_FALSE(editor.coalescer.isBurstOpen());
    EXPECT_TRUE(editor.undoSteps.empty());
    editor.edit(5);
    EXPECT_EQ(editor.undoSteps, std::vector<int>{0});
    // The new burst starts from the value that undo restored, not from the undone 2.
    EXPECT_EQ(editor.coalescer.openBaseline(), 0);
}

TEST(UndoSnapshotCoalescerTest, AnEarlierTaskNeverClosesARestartedBurst) {
    VirtualTimeScheduler scheduler;
    UndoSnapshotCoalescer<int> coalescer(Seconds(0.7), &scheduler);
    EXPECT_TRUE(coalescer.noteEdit(1));
    scheduler.advance(Seconds(0.6));
    // This edit, at 0.6 s, moves the closing time from 0.7 s to 1.3 s. The checks below fall at
    // 1.2 s and 1.4 s.
    EXPECT_FALSE(coalescer.noteEdit(2));
    scheduler.advance(Seconds(0.6)); // the first task's time has passed
    EXPECT_TRUE(coalescer.isBurstOpen());
    scheduler.advance(Seconds(0.2));
    EXPECT_FALSE(coalescer.isBurstOpen());
    coalescer.closeBurst(); // harmless when idle
    EXPECT_FALSE(coalescer.isBurstOpen());
}

TEST(UndoSnapshotCoalescerTest, DestroyingTheOwnerLeavesAPendingTaskHarmless) {
    VirtualTimeScheduler scheduler;
    auto coalescer = std::make_unique<UndoSnapshotCoalescer<int>>(Seconds(0.7), &scheduler);
    coalescer->noteEdit(1);
    coalescer.reset();
    // Destruction does not take the task out of the scheduler, so the task still runs later and
    // has to notice that its coalescer is gone.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.advance(Seconds(1)); // must not touch the destroyed coalescer
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(UndoSnapshotCoalescerTest, DefaultsToTheMainQueue) {
    VirtualTimeScheduler scheduler;
    platform::dispatch::mainQueue().setScheduler(&scheduler);
    {
        UndoSnapshotCoalescer<int> coalescer(Seconds(0.7));
        coalescer.noteEdit(1);
        scheduler.advance(Seconds(0.8));
        EXPECT_FALSE(coalescer.isBurstOpen());
    }
    // The main queue outlives this test but the scheduler is a local, so the pointer has to be
    // cleared before the function returns. The inner block has already destroyed the coalescer.
    platform::dispatch::mainQueue().setScheduler(nullptr);
}

} // namespace
} // namespace tavrin
