/*
 * Decides through a local socket whether this process is its user's first, and carries file paths
 * from a later start to that first one. A starting process calls claim(); on success the server
 * listens, and acceptConnection checks each peer, collects its message, answers and emits
 * filesOpened. After a failed claim(), forward() plays the client side of the same exchange, so
 * the framing in both methods has to change together.
 */
#include "app/SingleInstance.h"

#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace tavrin::app {

namespace {
constexpr const char* kSocketName = "tavrin-instance.sock";
constexpr qint64 kMaxMessageBytes = 1 << 20;

bool makeOwnerOnlyFolder(const QString& folder) {
    if (!QDir().mkpath(folder))
        return false;
    // The folder, not the socket, keeps other users out: connect() needs search access.
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner);
}
} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , folder_(std::move(folder)) {
    // Has to be set before listen(), which applies it when it creates the socket.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
}

SingleInstance::~SingleInstance() {
    server_.close();
}

QString SingleInstance::defaultFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // TAVRIN_HOME keeps test runs apart from the user's own instance.
    if (!qEnvironmentVariableIsEmpty("TAVRIN_HOME") || runtime.isEmpty())
        return platform::paths::applicationSupportDirectory();
    return QDir(runtime).filePath(QStringLiteral("tavrin"));
}

QString SingleInstance::socketPath() const {
    return QDir(folder_).filePath(QString::fromLatin1(kSocketName));
}

bool SingleInstance::claim() {
    if (!makeOwnerOnlyFolder(folder_))
        return false;
    {
        // The probe has to come before removeServer: deleting the socket file of a living instance
        // would cut it off from later starts. One second without a connection counts as nobody
        // there.
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(1000))
            return false;
    }
    // Nobody answers: a socket file left by a process that died is stale.
    QLocalServer::removeServer(socketPath());
    return server_.listen(socketPath());
}

bool SingleInstance::forward(const QStringList& files, int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message;
    for (const QString& file : files) {
        QString line = file;
        // A newline inside a name would be read as the end of that entry.
        line.remove(u'\n');
        message += line.toUtf8() + '\n';
    }
    // Two files go out as "/a\n/b\n\n". With no files only this "\n" is sent, which the receiver
    // accepts as an empty list.
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine() == "ok\n";
}

bool SingleInstance::peerIsSameUser(qintptr socketDescriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                   &length) != 0)
        return false;
    return length == sizeof(credentials) && credentials.uid == getuid();
}

void SingleInstance::acceptConnection() {
    // One signal can stand for several waiting peers, so the queue is drained until it returns
    // null.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > kMaxMessageBytes) {
                socket->abort();
                return;
            }
            // peek leaves the bytes in the buffer, so a message that arrives in pieces is examined
            // whole at the next readyRead: "/a\n" waits, "/a\n\n" is complete.
            const QByteArray all = socket->peek(kMaxMessageBytes);
            if (!all.endsWith("\n\n") && all != "\n")
                return;
            socket->readAll();
            QStringList files;
            for (const QByteArray& line : all.split('\n')) {
                if (line.isEmpty())
                    continue;
                const QString path = QString::fromUtf8(line);
                // Only absolute paths: the sender's working folder means nothing here.
                if (QFileInfo(path).isAbsolute())
                    files << path;
            }
            // The answer leaves before the signal, so the sender does not wait for the handlers.
            // An empty list is emitted too, which lets a start without files still make itself
            // known.
            socket->write("ok\n");
            socket->flush();
            Q_EMIT filesOpened(files);
        });
    }
}

} // namespace tavrin::app

#include "moc_SingleInstance.cpp"
