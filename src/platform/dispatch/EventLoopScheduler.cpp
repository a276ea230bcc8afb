#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/GuardedClosure.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <climits>
#include <cmath>

namespace tavrin::platform::dispatch {

namespace {

const log::Logger& logger() {
    static const log::Logger instance = log::makeLogger("dispatch");
    return instance;
}

/// Whole milliseconds, rounded up so that work never runs before its delay.
int timerMilliseconds(Seconds delay) {
    const double ms = std::ceil(delay.count() * 1000.0);
    if (!(ms > 0))
        return 0; // negative or NaN
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

} // namespace

void EventLoopScheduler::post(std::function<void()> fn, QObject* context) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        logger().fault("Main-queue work dropped: there is no application event loop");
        return;
    }
    // Posted events to one receiver are delivered in posting order, whichever thread
    // posted them, and wait for the loop (or processEvents) to run.
    QMetaObject::invokeMethod(app, detail::GuardedClosure(std::move(fn), context),
                              Qt::QueuedConnection);
}

CancelHandle EventLoopScheduler::postAfter(Seconds delay, std::function<void()> fn,
                                           QObject* context) {
    auto cancelled = std::make_shared<bool>(false);
    CancelHandle handle(cancelled);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        logger().fault("Delayed main-queue work dropped: there is no application event loop");
        return handle;
    }
    const int ms = timerMilliseconds(delay);
    auto fire = [guarded = detail::GuardedClosure(std::move(fn), context), handle] {
        if (!handle.isCancelled())
            guarded();
    };
    // Timers belong to the thread that starts them: start this one on the main thread.
    auto start = [ms, fire = std::move(fire)] {
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), fire);
    };
    if (QThread::currentThread() == app->thread())
        start();
    else
        QMetaObject::invokeMethod(app, std::move(start), Qt::QueuedConnection);
    return handle;
}

double EventLoopScheduler::now() const {
    return Clock::continuousNow();
}

} // namespace tavrin::platform::dispatch
