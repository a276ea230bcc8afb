#include "platform/audio/pipewire/PipeWireSocketWait.h"

#include "platform/audio/pipewire/PipeWireConnection.h"

#include <QFileInfo>

namespace tavrin::platform::audio::pipewire {

namespace {
// A listening socket accepts at once; a short bound keeps the main thread answering.
constexpr double kLookSeconds = 0.2;
} // namespace

PipeWireSocketWait::PipeWireSocketWait(std::string socket, std::chrono::milliseconds limit,
                                       std::chrono::milliseconds retry, QObject* parent)
    : QObject(parent)
    , socket_(std::move(socket))
    , limit_(limit) {
    retry_.setInterval(retry);
    deadline_.setSingleShot(true);
    deadline_.setInterval(limit);
    connect(&retry_, &QTimer::timeout, this, &PipeWireSocketWait::look);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        // One last look: a socket that came with the deadline still counts.
        look();
        if (running_)
            finish(false);
    });
    // The daemon binds its socket in the folder: a new entry there is worth a look at
    // once, without waiting for the next retry.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PipeWireSocketWait::look);
}

void PipeWireSocketWait::start() {
    if (running_)
        return;
    running_ = true;
    watcher_.addPath(QFileInfo(QString::fromStdString(socket_)).absolutePath());
    retry_.start();
    deadline_.start();
    look();
}

void PipeWireSocketWait::cancel() {
    if (!running_)
        return;
    running_ = false;
    retry_.stop();
    deadline_.stop();
    watcher_.removePaths(watcher_.directories());
}

void PipeWireSocketWait::look() {
    if (running_ && PipeWireConnection::socketAnswers(socket_, kLookSeconds))
        finish(true);
}

void PipeWireSocketWait::finish(bool answered) {
    cancel();
    if (answered)
        Q_EMIT this->answered();
    else
        Q_EMIT gaveUp();
}

} // namespace tavrin::platform::audio::pipewire

#include "moc_PipeWireSocketWait.cpp"
