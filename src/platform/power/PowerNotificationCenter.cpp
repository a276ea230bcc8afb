#include "platform/power/PowerNotificationCenter.h"

#include "platform/log/Log.h"
#include "platform/power/detail/LogindSleepWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace tavrin::platform::power {

namespace {

const log::Logger& powerLog() {
    static const auto logger = log::makeLogger("power");
    return logger;
}

std::atomic<std::uint64_t> nextTokenID{1};

/// One registration. `running` counts calls in progress on every thread; once
/// `removed` is set no new call starts.
struct Registration {
    std::uint64_t id = 0;
    PowerNotification notification = PowerNotification::didWake;
    PowerNotificationCenter::Observer observer;
    bool removed = false;
    int running = 0;
};

/// Registrations whose observer runs on this thread right now (nested posts stack up),
/// so that an observer removing itself does not wait for its own return.
thread_local std::vector<const Registration*> runningHere;

int runsOnThisThread(const Registration* registration) {
    return int(std::count(runningHere.begin(), runningHere.end(), registration));
}

} // namespace

struct PowerNotificationCenter::Impl {
    mutable std::mutex mutex;
    std::condition_variable runFinished;
    std::vector<std::shared_ptr<Registration>> registrations; ///< in registration order
    bool watchesSystem = false;
    std::once_flag systemWatchStarted;
};

PowerNotificationCenter::PowerNotificationCenter()
    : impl_(std::make_unique<Impl>()) {}

PowerNotificationCenter::~PowerNotificationCenter() = default;

PowerNotificationCenter& PowerNotificationCenter::shared() {
    // Never destroyed: observers may be removed during static destruction, and the
    // D-Bus watcher calls into it for as long as the application object lives.
    static PowerNotificationCenter* const center = [] {
        auto* made = new PowerNotificationCenter;
        made->impl_->watchesSystem = true;
        return made;
    }();
    return *center;
}

ObserverToken PowerNotificationCenter::addObserver(PowerNotification notification,
                                                   Observer observer) {
    auto registration = std::make_shared<Registration>();
    registration->id = nextTokenID.fetch_add(1, std::memory_order_relaxed);
    registration->notification = notification;
    registration->observer = std::move(observer);
    const ObserverToken token(registration->id);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->registrations.push_back(std::move(registration));
    }
    if (impl_->watchesSystem)
        std::call_once(impl_->systemWatchStarted, [this] { startWatchingSystem(); });
    return token;
}

void PowerNotificationCenter::removeObserver(const ObserverToken& token) {
    if (!token.isValid())
        return;
    Observer released; // destroyed outside the lock
    std::unique_lock lock(impl_->mutex);
    auto& list = impl_->registrations;
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& r) { return r->id == token.id_; });
    if (it == list.end())
        return;
    const std::shared_ptr<Registration> registration = *it;
    list.erase(it);
    registration->removed = true;
    const int ownRuns = runsOnThisThread(registration.get());
    impl_->runFinished.wait(lock, [&] { return registration->running == ownRuns; });
    // A run on this thread is still inside the callable: the last holder frees it.
    if (ownRuns == 0)
        released = std::move(registration->observer);
}

void PowerNotificationCenter::post(PowerNotification notification) {
    std::vector<std::shared_ptr<Registration>> snapshot;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& registration : impl_->registrations)
            if (registration->notification == notification)
                snapshot.push_back(registration);
    }
    for (const auto& registration : snapshot) {
        {
            std::lock_guard lock(impl_->mutex);
            if (registration->removed || !registration->observer)
                continue;
            ++registration->running;
        }
        runningHere.push_back(registration.get());
        try {
            registration->observer();
        } catch (const std::exception& error) {
            powerLog().error("A sleep/wake observer threw: {}", error.what());
        } catch (...) {
            powerLog().error("A sleep/wake observer threw.");
        }
        runningHere.pop_back();
        std::lock_guard lock(impl_->mutex);
        --registration->running;
        impl_->runFinished.notify_all();
    }
}

std::size_t PowerNotificationCenter::observerCount(PowerNotification notification) const {
    std::lock_guard lock(impl_->mutex);
    return std::size_t(
        std::count_if(impl_->registrations.begin(), impl_->registrations.end(),
                      [&](const auto& r) { return r->notification == notification; }));
}

void PowerNotificationCenter::startWatchingSystem() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        powerLog().info("No application object; sleep and wake are not watched.");
        return;
    }
    // Queued onto the main thread: the watcher must live there, and registering (in
    // the engine's constructor) never waits for the bus.
    QMetaObject::invokeMethod(
        app,
        [this, app] { new detail::LogindSleepWatcher(*this, QDBusConnection::systemBus(), app); },
        Qt::QueuedConnection);
}

} // namespace tavrin::platform::power
