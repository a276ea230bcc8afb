/*
 * Subscribes once, in the constructor, and forwards each signal straight to the centre's post(),
 * so the observers run inside the slot call. A failed subscription is not retried: watching_ keeps
 * the value the constructor left it with.
 */
#include "platform/power/detail/LogindSleepWatcher.h"

#include "platform/log/Log.h"
#include "platform/power/PowerNotificationCenter.h"

#include <QDBusError>

namespace tavrin::platform::power::detail {

namespace {

const log::Logger& sleepWatcherLog() {
    static const auto logger = log::makeLogger("power");
    return logger;
}

} // namespace

LogindSleepWatcher::LogindSleepWatcher(PowerNotificationCenter& center, const QDBusConnection& bus,
                                       QObject* parent)
    : QObject(parent)
    , center_(center) {
    if (!bus.isConnected()) {
        sleepWatcherLog().info("No system bus; sleep and wake are not watched.");
        return;
    }
    // Naming the service makes the bus deliver only what logind's owner sends.
    auto connection = bus;
    // The slot is looked up by its text at run time: renaming prepareForSleep() or changing its
    // bool parameter would still compile, but connect() would then return false.
    watching_ = connection.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(prepareForSleep(bool)));
    if (watching_)
        sleepWatcherLog().debug("Watching logind for sleep and wake.");
    else
        sleepWatcherLog().info("Cannot watch logind ({}); sleep and wake are not watched.",
                               connection.lastError().message().toStdString());
}

void LogindSleepWatcher::prepareForSleep(bool start) {
    // One suspend gives two posts: true before the machine sleeps, false after it wakes.
    center_.post(start ? PowerNotification::willSleep : PowerNotification::didWake);
}

} // namespace tavrin::platform::power::detail

#include "moc_LogindSleepWatcher.cpp"
