#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace tavrin::selfcheck {

/// A fixture web server for the update check: plain HTTP/1.1 on 127.0.0.1 only, one
/// request per connection, each path answered from a fixed table (anything else is a
/// 404). The update checker fetches from it through its ordinary network loader, so
/// the check is real and nothing ever leaves the machine.
///
/// Threading: [main thread]; it answers while the event loop runs.
class LoopbackFeedServer : public QObject {
    Q_OBJECT

public:
    LoopbackFeedServer();

    /// Whether it is listening (false when no loopback port could be had).
    bool isListening() const { return server_.isListening(); }
    /// "http://127.0.0.1:<port>/".
    QUrl baseUrl() const;
    QUrl url(const QString& path) const;
    /// Answers GET `path` with 200 and `body`.
    void serve(const QString& path, QByteArray body);
    /// Requests answered so far, 404s included.
    int requestCount() const { return requests_; }

private:
    void answer(QTcpSocket* socket);

    QTcpServer server_;
    QMap<QString, QByteArray> routes_;
    int requests_ = 0;
};

} // namespace tavrin::selfcheck
