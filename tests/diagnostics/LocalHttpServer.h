#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <optional>
#include <vector>

namespace tavrin::test {

/// A tiny HTTP/1.1 server on 127.0.0.1 for tests: answers each path from a table and
/// records every request. One request per connection; the connection closes after the
/// answer. Nothing here ever reaches beyond the loopback interface.
class LocalHttpServer : public QObject {
    Q_OBJECT

public:
    struct Response {
        int status = 200;
        QByteArray body;
        /// A Content-Length larger than the body makes the answer end early.
        std::optional<qint64> declaredLength;
    };
    struct Request {
        QByteArray method;
        QString path;
        QString query;                        ///< percent-encoded, as sent
        QMap<QByteArray, QByteArray> headers; ///< names in lower case
        QByteArray body;
    };

    LocalHttpServer();

    /// http://127.0.0.1:<port>/
    QUrl baseUrl() const;
    QUrl url(const QString& path) const;
    void route(const QString& path, Response response);

    const std::vector<Request>& requests() const { return requests_; }
    /// Waits (running the event loop) until `count` requests have arrived.
    bool waitForRequests(std::size_t count, double timeoutSeconds = 20);

private:
    void serve(class QTcpSocket* socket);

    QTcpServer server_;
    QMap<QString, Response> routes_;
    std::vector<Request> requests_;
};

} // namespace tavrin::test
