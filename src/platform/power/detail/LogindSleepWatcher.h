#pragma once

#include <QDBusConnection>
#include <QObject>

namespace tavrin::platform::power {
class PowerNotificationCenter;
}

namespace tavrin::platform::power::detail {

/// Turns logind's PrepareForSleep(bool start) signal (org.freedesktop.login1.Manager
/// on /org/freedesktop/login1) into will-sleep (true) and did-wake (false) posts.
/// Only signals sent by the owner of org.freedesktop.login1 count. On a bus that is
/// not connected, or that refuses the subscription, it watches nothing and logs one
/// line, at info level.
///
/// Threading: lives on the main thread; the signal arrives there and is posted there.
/// The centre must outlive it.
class LogindSleepWatcher final : public QObject {
    Q_OBJECT

public:
    LogindSleepWatcher(PowerNotificationCenter& center, const QDBusConnection& bus,
                       QObject* parent = nullptr);

    bool isWatching() const { return watching_; }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    PowerNotificationCenter& center_;
    bool watching_ = false;
};

} // namespace tavrin::platform::power::detail
