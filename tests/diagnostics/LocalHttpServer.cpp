/*
 * Answers HTTP requests on the loopback interface from a table of prepared responses and keeps
 * what it received. Bytes of a connection gather in a property of its socket until one whole
 * request is there; then the request is recorded, the answer is written and the connection closes.
 * Everything runs on the event loop of the server's thread, so a test sees requests only while
 * that loop runs, for instance inside waitForRequests.
 */
#include "LocalHttpServer.h"

#include "platform/dispatch/Dispatch.h"

#include <QTcpSocket>

namespace tavrin::test {

LocalHttpServer::LocalHttpServer() {
    // Port 0 lets the system choose a free port, so servers running at the same time don't
    // collide; baseUrl reads the chosen one back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several queued connections, so the queue is emptied here.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QUrl LocalHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()));
}

QUrl LocalHttpServer::url(const QString& path) const {
    return baseUrl().resolved(QUrl(path));
}

void LocalHttpServer::route(const QString& path, Response response) {
    routes_[path] = std::move(response);
}

bool LocalHttpServer::waitForRequests(std::size_t count, double timeoutSeconds) {
    return platform::dispatch::waitUntil([&] { return requests_.size() >= count; },
                                         platform::dispatch::Seconds(timeoutSeconds));
}

void LocalHttpServer::serve(QTcpSocket* socket) {
    // A request may arrive in pieces, so the bytes of earlier calls are put in front of the new
    // ones and parsing starts over.
    QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
    socket->setProperty("buffered", buffered);
    const qsizetype headerEnd = buffered.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buffered.left(headerEnd).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    request.path = QString::fromLatin1(question < 0 ? target : target.left(question));
    request.query = question < 0 ? QString() : QString::fromLatin1(target.mid(question + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    const qint64 bodyLength = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the length of the blank line's "\r\n\r\n": with headerEnd at 50 and a
    // Content-Length of 2, this waits until 56 bytes are there.
    if (buffered.size() - headerEnd - 4 < bodyLength)
        return;
    request.body = buffered.mid(headerEnd + 4, bodyLength);
    requests_.push_back(request);
    // Emptied so that a further readyRead doesn't record the same request twice.
    socket->setProperty("buffered", QByteArray());

    const auto found = routes_.constFind(request.path);
    const Response response = found == routes_.constEnd() ? Response{404, "not found", {}} : *found;
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    answer += "Content-Length: " +
              QByteArray::number(response.declaredLength.value_or(response.body.size())) + "\r\n";
    answer += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    answer += response.body;
    socket->write(answer);
    socket->flush();
    socket->disconnectFromHost();
}

} // namespace tavrin::test

#include "moc_LocalHttpServer.cpp"
