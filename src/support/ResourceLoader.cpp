/*
 * Downloads a web address into memory up to a byte limit and reports the outcome through a
 * completion. load() starts the transfer and returns; the reply's signal handlers then share one
 * Transfer record, which the finished handler turns into a result. The network manager belongs to
 * the thread that created the loader, so load() has to be called there, with an event loop
 * running.
 */
#include "support/ResourceLoader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tavrin {

namespace {

// Qt restarts this count whenever data moves, so a slow but steady download may take longer than a
// minute.
constexpr int kTransferTimeoutMs = 60'000;

} // namespace

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

NetworkResourceLoader::NetworkResourceLoader()
    : network_(std::make_unique<QNetworkAccessManager>()) {}

NetworkResourceLoader::~NetworkResourceLoader() {
    // The last owner may go inside one of the manager's own signals (a completion holds
    // the loader): the manager and its replies are deleted once that emission is over.
    network_.release()->deleteLater();
}

void NetworkResourceLoader::load(const QUrl& url, qint64 maxBytes,
                                 std::function<void(LoadResult)> completion) {
    if (!isWebAddress(url)) {
        const QString why = QStringLiteral("not a web address: %1").arg(url.toDisplayString());
        // Posted through the event loop, so the completion does not run before load() has
        // returned, just as with a real transfer.
        QTimer::singleShot(0, network_.get(),
                           [completion, why] { completion(LoadResult::failure(why)); });
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = network_->get(request);

    struct Transfer {
        QByteArray body;
        bool tooLarge = false;
    };
    auto transfer = std::make_shared<Transfer>();
    const auto refuseWhenTooLarge = [reply, transfer, maxBytes](qint64 size) {
        if (size > maxBytes && !transfer->tooLarge) {
            // Set before abort(), which can emit finished() at once: that handler must already see
            // the flag to report the size and not a cancelled transfer.
            transfer->tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseWhenTooLarge] {
        // Refuses by the announced length before the body is read; without the header, the running
        // count in readyRead decides.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            refuseWhenTooLarge(length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, transfer, maxBytes, refuseWhenTooLarge] {
                         if (transfer->tooLarge)
                             return;
                         // Never hold more than one byte beyond the cap.
                         transfer->body += reply->read(maxBytes + 1 - transfer->body.size());
                         // With a limit of 10 and 8 bytes held, at most 3 more are read; 11 held
                         // bytes prove the excess, while exactly 10 is allowed.
                         refuseWhenTooLarge(transfer->body.size());
                     });
    QObject::connect(
        reply, &QNetworkReply::finished, reply, [reply, transfer, maxBytes, completion] {
            reply->deleteLater();
            if (transfer->tooLarge)
                return completion(LoadResult::tooLarge(maxBytes));
            if (reply->error() != QNetworkReply::NoError)
                return completion(LoadResult::failure(reply->errorString()));
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A missing status reads as 0 and fails too.
            if (status < 200 || status > 299)
                return completion(LoadResult::failure(
                    QStringLiteral("the server answered with status %1").arg(status)));
            // Takes bytes still buffered since the last readyRead, and so needs its own size
            // check.
            transfer->body += reply->read(maxBytes + 1 - transfer->body.size());
            if (transfer->body.size() > maxBytes)
                return completion(LoadResult::tooLarge(maxBytes));
            completion(LoadResult::success(std::move(transfer->body)));
        });
}

} // namespace tavrin
