#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <string>

namespace tavrin::platform::audio::pipewire {

/// Waits for the session's PipeWire to answer on its socket, as at login, where Tavrin
/// may start before the daemon: the socket's folder is watched (the daemon makes the
/// socket there), and a socket that is there but refuses (a daemon starting, or one that
/// died and is being started again) is asked again every `retry`. Ends once with
/// answered() or, after `limit`, with gaveUp().
///
/// Threading: main thread (its own timers and watcher).
class PipeWireSocketWait : public QObject {
    Q_OBJECT

public:
    PipeWireSocketWait(std::string socket, std::chrono::milliseconds limit,
                       std::chrono::milliseconds retry = std::chrono::milliseconds(500),
                       QObject* parent = nullptr);

    /// Starts watching; answered() may come from inside when the socket answers already.
    void start();
    /// Ends the wait without a signal.
    void cancel();
    const std::string& socket() const { return socket_; }
    /// The wait's limit, for what the program tells the user.
    std::chrono::milliseconds limit() const { return limit_; }

Q_SIGNALS:
    void answered();
    void gaveUp();

private:
    void look();
    void finish(bool answered);

    std::string socket_;
    std::chrono::milliseconds limit_;
    QFileSystemWatcher watcher_;
    QTimer retry_;
    QTimer deadline_;
    bool running_ = false;
};

} // namespace tavrin::platform::audio::pipewire
