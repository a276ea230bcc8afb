#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace tavrin::app {

/// SIGTERM, SIGINT and SIGHUP into the event loop: the handler only writes the signal
/// number into a pipe (async-signal-safe); the main thread reads it and emits
/// `terminationRequested`. One instance per process.
///
/// Threading: construct and receive on the main thread.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    /// Whether the handlers are installed.
    bool isInstalled() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void drain();

    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tavrin::app
