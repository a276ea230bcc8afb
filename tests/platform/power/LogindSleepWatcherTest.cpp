// logind's sleep signal reaches the centre: a private bus daemon plays the system bus
// and a second connection plays logind.
#include "platform/power/detail/LogindSleepWatcher.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/power/PowerNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace tavrin::platform::power;
namespace dispatch = tavrin::platform::dispatch;
using tavrin::platform::log::CapturingSink;

namespace {

// Upper limit for each wait in the first test; a wait ends as soon as its condition holds.
constexpr dispatch::Seconds kGenerousWait{30};

/// A dbus-daemon of our own on a socket in a temporary folder; stopped by its pid.
class PrivateBus {
public:
    // Every early return leaves address_ empty, so isRunning() stays false and the test can skip;
    // nothing is thrown.
    PrivateBus() {
        const auto program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty() || !folder_.isValid())
            return;
        const auto config = folder_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // %1 becomes the socket path inside the temporary folder. The rule that lets any
        // connection own any name is what allows a test connection to claim logind's name.
        file.write(
            QStringLiteral(
                R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(folder_.filePath(QStringLiteral("bus")))
                .toUtf8());
        file.close();
        daemon_.setProgram(program);
        // --nofork keeps the bus in the very process that daemon_ controls, so stopping that
        // process stops the bus. --print-address=1 sends the address to standard output, where it
        // is read below.
        daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
        daemon_.start();
        if (!daemon_.waitForStarted(30000))
            return;
        // Waits for a whole line, since output may arrive in pieces. The loop also ends when the
        // daemon exits or stays silent for 30 seconds; with no output the address stays empty.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(30000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Asks the daemon to end and kills it only after 30 seconds. The last wait is there for
        // the killed process, because kill() does not wait itself.
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.terminate();
            if (!daemon_.waitForFinished(30000))
                daemon_.kill();
            daemon_.waitForFinished(30000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    // Qt keeps connections by name and hands back the existing one for a name in use, so each
    // party needs its own name to be a separate peer.
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    // Declared before daemon_ and so destroyed after it: the socket's folder stays until the
    // daemon has ended.
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
};

/// Connections made by name live until disconnected by name.
class NamedConnection {
public:
    NamedConnection(const PrivateBus& bus, const char* name)
        : name_(QString::fromLatin1(name))
        , connection_(bus.connect(name_)) {}
    // Drops Qt's named entry; the link closes once the last QDBusConnection copy, connection_
    // included, is gone.
    ~NamedConnection() { QDBusConnection::disconnectFromBus(name_); }
    QDBusConnection& operator*() { return connection_; }
    QDBusConnection* operator->() { return &connection_; }

private:
    // Must stay above connection_, whose initialiser reads it.
    QString name_;
    QDBusConnection connection_;
};

// The flag is true before sleep and false after waking. A true result means the message was
// queued, not that anybody received it.
bool emitPrepareForSleep(QDBusConnection& from, bool start) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"));
    signal << start;
    return from.send(signal);
}

struct Post {
    PowerNotification notification;
    QThread* thread;
};

} // namespace

TEST(LogindSleepWatcher, PrepareForSleepFromLogindPostsWillSleepAndDidWakeOnTheMainThread) {
    PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not installed";
    // Declared after the bus, so the connections are dropped before the daemon stops. Only logind
    // claims the well-known name; the impostor sends under its unique name.
    NamedConnection watcherBus(bus, "power-test-watcher");
    NamedConnection logind(bus, "power-test-logind");
    NamedConnection impostor(bus, "power-test-impostor");
    ASSERT_TRUE(watcherBus->isConnected());
    ASSERT_TRUE(logind->registerService(QStringLiteral("org.freedesktop.login1")));

    PowerNotificationCenter center;
    std::vector<Post> posts;
    const auto record = [&](PowerNotification n) {
        return [&posts, n] {
            posts.push_back({n, QThread::currentThread()});
        };
    };
    center.addObserver(PowerNotification::willSleep, record(PowerNotification::willSleep));
    center.addObserver(PowerNotification::didWake, record(PowerNotification::didWake));
    detail::LogindSleepWatcher watcher(center, *watcherBus);
    ASSERT_TRUE(watcher.isWatching());

    const auto count = [&](PowerNotification n) {
        return std::count_if(posts.begin(), posts.end(),
                             [n](const Post& p) { return p.notification == n; });
    };
    // The subscription settles asynchronously: say it until it is heard.
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            return count(PowerNotification::willSleep) > 0 || !emitPrepareForSleep(*logind, true);
        },
        kGenerousWait));
    ASSERT_GT(count(PowerNotification::willSleep), 0);

    // Anyone on the bus may send the same signal; only logind's counts. The impostor's
    // round trip puts its signal ahead of logind's next one at the watcher.
    ASSERT_TRUE(emitPrepareForSleep(*impostor, false));
    impostor->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
    // The retries above may have caused several posts, so progress is measured from the current
    // count.
    const auto sleepsBefore = count(PowerNotification::willSleep);
    ASSERT_TRUE(emitPrepareForSleep(*logind, true));
    ASSERT_TRUE(dispatch::waitUntil(
        [&] { return count(PowerNotification::willSleep) > sleepsBefore; }, kGenerousWait));
    // logind has sent only true so far; a didWake here could come only from the impostor's false.
    EXPECT_EQ(count(PowerNotification::didWake), 0) << "the impostor's wake was ignored";

    ASSERT_TRUE(emitPrepareForSleep(*logind, false));
    ASSERT_TRUE(
        dispatch::waitUntil([&] { return count(PowerNotification::didWake) > 0; }, kGenerousWait));
    for (const auto& post : posts)
        EXPECT_EQ(post.thread, QCoreApplication::instance()->thread());
}

TEST(LogindSleepWatcher, WithoutABusItWatchesNothingAndSaysSoOnce) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto name = QStringLiteral("power-test-no-bus");
    // Created before the watcher, so that it catches a message logged during construction.
    CapturingSink sink;
    {
        // Nothing listens at this path in the fresh folder, so the connection fails. The inner
        // scope ends the watcher and this handle before the name is released.
        auto absent = QDBusConnection::connectToBus(
            QStringLiteral("unix:path=") + folder.filePath("none"), name);
        ASSERT_FALSE(absent.isConnected());
        PowerNotificationCenter center;
        int calls = 0;
        center.addObserver(PowerNotification::didWake, [&] { ++calls; });
        detail::LogindSleepWatcher watcher(center, absent);
        EXPECT_FALSE(watcher.isWatching());
        center.post(PowerNotification::didWake);
        EXPECT_EQ(calls, 1) << "the test hook still works";
    }
    QDBusConnection::disconnectFromBus(name);
    // Comparing the whole list catches a repeated message as well as a missing one.
    EXPECT_EQ(sink.messages("power"),
              std::vector<std::string>{"No system bus; sleep and wake are not watched."});
}
