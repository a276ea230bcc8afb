#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <optional>

namespace tavrin::app {

/// One running Tavrin per user. The first process listens on a local socket in a folder
/// only its user can enter, and accepts only peers of its own user id (SO_PEERCRED); a
/// later start hands its opened files to it and ends.
///
/// The message is the list of absolute file paths, one per line (UTF-8), ended by an
/// empty line; the first process answers "ok\n" once it has taken them.
///
/// Threading: main thread.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// `folder`: where the socket lives; created owner-only when missing.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// The socket folder of this user: the runtime folder, else Tavrin's data folder.
    static QString defaultFolder();

    /// Listens when no other instance answers; false when one does (then `forward` it).
    bool claim();
    /// Hands `files` to the running instance and waits for its answer (at most
    /// `timeoutMs`). False when none took them.
    bool forward(const QStringList& files, int timeoutMs = 5000) const;

    QString socketPath() const;

    /// Whether a connected peer runs under this process's user id.
    static bool peerIsSameUser(qintptr socketDescriptor);

Q_SIGNALS:
    /// Files a later start handed over.
    void filesOpened(const QStringList& files);

private:
    void acceptConnection();

    QString folder_;
    QLocalServer server_;
};

} // namespace tavrin::app
