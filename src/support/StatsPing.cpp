/*
 * Builds and sends the usage ping, a GET whose query holds only the event name, and hands it to
 * whatever telemetry sink is current at that moment. The self-check state and the consent are
 * asked afresh on each call, so a change takes effect with the next ping. The once-only variant
 * keeps its memory in QSettings and relies on the plain send for the request itself.
 */
#include "support/StatsPing.h"

#include "support/ProductInfo.h"
#include "support/TelemetrySink.h"

#include <QNetworkRequest>
#include <QSettings>

namespace tavrin {

namespace {

constexpr int kPingTimeoutMs = 15'000;

bool pingAllowed() {
    return !isSelfCheckRunning() && statsPingConsented();
}

} // namespace

QUrl statsPingEndpoint() {
    return QUrl(QStringLiteral("https://updates.tavrin.quarrowhill.com/v"));
}

QString statsPingUserAgent(const QString& shortVersion) {
    return QStringLiteral("Tavrin/") +
           (shortVersion.isEmpty() ? QStringLiteral("0") : shortVersion);
}

void sendStatsPing(const QString& event) {
    if (!pingAllowed())
        return;
    QUrl url = statsPingEndpoint();
    if (!url.isValid())
        return;
    // Fully encoded so that "&", "=", "+" and spaces stay inside the one item.
    url.setQuery(QStringLiteral("e=") + QString::fromLatin1(QUrl::toPercentEncoding(event)),
                 QUrl::StrictMode);
    if (!url.isValid())
        return;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kPingTimeoutMs);
    request.setRawHeader("User-Agent",
                         statsPingUserAgent(QString::fromUtf8(TAVRIN_SHORT_VERSION)).toUtf8());
    telemetrySink().send(request, {});
}

void sendStatsPingOnce(const QString& event) {
    // Asked before the setting is touched: an event refused for lack of consent is not marked as
    // sent and can still go out later.
    if (!pingAllowed())
        return;
    const QString key = QStringLiteral("StatsPing.sent.") + event;
    QSettings settings;
    if (settings.value(key).toBool())
        return;
    settings.setValue(key, true);
    sendStatsPing(event);
}

} // namespace tavrin
