/*
 * Answers GET requests on the loopback address from a table of paths that serve fills. A new
 * connection's socket is wired so that arriving bytes lead to answer, which waits for the request
 * head, writes one response and closes. The table is read when a request is answered, so a path
 * must be registered before its request comes in.
 */
#include "selfcheck/LoopbackFeedServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace tavrin::selfcheck {

namespace {
// A request line and headers larger than this are not a fixture's client.
constexpr qsizetype kMaxRequestBytes = 16 * 1024;
} // namespace

LoopbackFeedServer::LoopbackFeedServer() {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    (void)server_.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackFeedServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()));
}

QUrl LoopbackFeedServer::url(const QString& path) const {
    return baseUrl().resolved(QUrl(path));
}

void LoopbackFeedServer::serve(const QString& path, QByteArray body) {
    routes_.insert(path, std::move(body));
}

void LoopbackFeedServer::answer(QTcpSocket* socket) {
    if (socket->property("answered").toBool())
        return;
    // Peeking leaves the bytes buffered, so the next signal sees the head from its start again. A
    // head that reaches 16384 bytes is answered without waiting for its end.
    QByteArray head = socket->peek(kMaxRequestBytes);
    if (!head.contains("\r\n\r\n") && head.size() < kMaxRequestBytes)
        return; // wait for the whole request head
    // Set before writing, since bytes that arrive later signal again and would otherwise draw a
    // second response.
    socket->setProperty("answered", true);
    ++requests_;
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path =
        requestLine.size() >= 2 ? QUrl(QString::fromLatin1(requestLine[1])).path() : QString();
    const auto route = routes_.constFind(path);
    const bool found = requestLine.value(0) == "GET" && route != routes_.constEnd();
    const QByteArray body = found ? *route : QByteArray("not found");
    QByteArray response = found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    response += "Content-Type: application/octet-stream\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(response);
    socket->disconnectFromHost();
}

} // namespace tavrin::selfcheck

#include "moc_LoopbackFeedServer.cpp"
