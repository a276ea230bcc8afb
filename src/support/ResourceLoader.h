#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tavrin {

/// The answer of one fetch: the body, or why there is none.
struct LoadResult {
    std::optional<QByteArray> body;
    QString error;              ///< a sentence for the log when there is no body
    bool exceededLimit = false; ///< the resource is larger than the caller allowed

    bool ok() const { return body.has_value(); }
    static LoadResult success(QByteArray bytes) { return {std::move(bytes), {}, false}; }
    static LoadResult failure(QString why) { return {std::nullopt, std::move(why), false}; }
    static LoadResult tooLarge(qint64 limit) {
        return {std::nullopt, QStringLiteral("the response is larger than %1 bytes").arg(limit),
                true};
    }
};

/// Fetches a resource for the update checker. The completion runs exactly once, on the
/// main thread, never inside load() itself.
class ResourceLoader {
public:
    virtual ~ResourceLoader() = default;
    /// Fetches `url`; a body longer than `maxBytes` is a failure. [main thread]
    virtual void load(const QUrl& url, qint64 maxBytes,
                      std::function<void(LoadResult)> completion) = 0;
};

/// One plain HTTP GET through QNetworkAccessManager. Only http and https addresses are
/// fetched (a feed cannot point it at local files); a status outside 200-299 is a
/// failure; a body is read only up to the cap (a larger declared or received size
/// aborts the transfer); a transfer that stalls for a minute fails.
///
/// Threading: [main thread]; the manager lives on the main thread.
class NetworkResourceLoader final : public ResourceLoader {
public:
    NetworkResourceLoader();
    ~NetworkResourceLoader() override;
    void load(const QUrl& url, qint64 maxBytes,
              std::function<void(LoadResult)> completion) override;

private:
    std::unique_ptr<QNetworkAccessManager> network_;
};

/// Whether `url` is an absolute http or https address with a host.
bool isWebAddress(const QUrl& url);

} // namespace tavrin
