#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/GuardedClosure.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <climits>
#include <cmath>
#include <mutex>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace tavrin::platform::dispatch {

namespace {

const log::Logger& schedulerLog() {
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

/// Work handed to the main thread as an event of its own, so that the thread that runs
/// it also destroys it: nothing of the closure is touched again by the poster.
class ClosureEvent final : public QEvent {
public:
    static QEvent::Type type() {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    explicit ClosureEvent(std::function<void()> work)
        : QEvent(type())
        , work(std::move(work)) {}
    std::function<void()> work;
};

class ClosureReceiver final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != ClosureEvent::type())
            return QObject::event(event);
#if defined(__SANITIZE_THREAD__)
        // Qt's event queue locks with futexes the race detector cannot see.
        __tsan_acquire(event);
#endif
        static_cast<ClosureEvent*>(event)->work();
        return true;
    }
};

/// The receiver on the application's thread, made again if the application was.
QObject* closureReceiver(QCoreApplication* app) {
    static std::mutex mutex;
    static QPointer<ClosureReceiver> receiver;
    const std::lock_guard lock(mutex);
    if (receiver.isNull() || receiver->thread() != app->thread()) {
        auto* made = new ClosureReceiver;
        made->moveToThread(app->thread());
        receiver = made;
    }
    return receiver.data();
}

/// Posted events to one receiver are delivered in posting order, whichever thread posted
/// them, and wait for the loop (or processEvents) to run.
void postToMainThread(QCoreApplication* app, std::function<void()> work) {
    auto* event = new ClosureEvent(std::move(work));
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(closureReceiver(app), event);
}

} // namespace

void EventLoopScheduler::post(std::function<void()> fn, QObject* context) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        schedulerLog().fault("Main-queue work dropped: there is no application event loop");
        return;
    }
    postToMainThread(app, detail::GuardedClosure(std::move(fn), context));
}

CancelHandle EventLoopScheduler::postAfter(Seconds delay, std::function<void()> fn,
                                           QObject* context) {
    auto cancelled = std::make_shared<bool>(false);
    CancelHandle handle(cancelled);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        schedulerLog().fault("Delayed main-queue work dropped: there is no application event loop");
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
        postToMainThread(app, std::move(start));
    return handle;
}

double EventLoopScheduler::now() const {
    return Clock::continuousNow();
}

} // namespace tavrin::platform::dispatch
