/*
 * Gathers redraw work into shared frames: schedule() queues one entry per key and arms a
 * single-shot timer, and flush() empties the queue and restarts the clock that the next delay is
 * measured from.
 */
#include "design/FramePacer.h"

#include <algorithm>

namespace tavrin::design {

namespace {
constexpr qint64 kFrameMs = 1000 / FramePacer::kFramesPerSecond;
}

FramePacer& FramePacer::instance() {
    // Not deleted, so it still exists while other statics are destroyed at exit.
    static FramePacer* pacer = new FramePacer();
    return *pacer;
}

FramePacer::FramePacer() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FramePacer::flush);
}

void FramePacer::schedule(const void* key, std::initializer_list<QObject*> guards,
                          std::function<void()> work) {
    const bool known = std::any_of(waiting_.begin(), waiting_.end(),
                                   [key](const Waiting& w) { return w.key == key; });
    if (!known)
        waiting_.push_back({key, {guards.begin(), guards.end()}, std::move(work)});
    if (timer_.isActive())
        return;
    // Work arriving after a quiet spell is drawn at once; otherwise at the next frame.
    const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : kFrameMs;
    // Work arriving 10 ms after a frame waits 23 of the 33 ms; after 33 or more it waits 0, yet
    // still runs from the event loop, not inside this call.
    timer_.start(int(std::max<qint64>(0, kFrameMs - since)));
}

void FramePacer::flushNow() {
    timer_.stop();
    flush();
}

void FramePacer::flush() {
    sinceFrame_.start();
    std::vector<Waiting> due;
    // Swapped out first, so work that schedules again joins the next frame instead of growing the
    // list being walked.
    due.swap(waiting_);
    for (Waiting& w : due) {
        // Tested right before each run, since earlier work may have destroyed a guard.
        if (std::all_of(w.guards.begin(), w.guards.end(),
                        [](const QPointer<QObject>& guard) { return !guard.isNull(); }))
            w.work();
    }
}

} // namespace tavrin::design
