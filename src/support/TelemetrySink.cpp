/*
 * Holds the process-wide sink and the two consent callbacks, each in a function-local static that
 * is built on first use and starts out as "send nothing" or "no". The setters replace these values
 * and the getters read them on each call, without a lock. Sinks do not ask for consent themselves,
 * so the sender has to do that before handing over a request.
 */
#include "support/TelemetrySink.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tavrin {

namespace {

std::shared_ptr<TelemetrySink>& currentSink() {
    static std::shared_ptr<TelemetrySink> sink = std::make_shared<NullTelemetrySink>();
    return sink;
}

std::function<bool()>& pingConsent() {
    static std::function<bool()> consent = [] {
        return false;
    };
    return consent;
}

std::function<bool()>& crashConsent() {
    static std::function<bool()> consent = [] {
        return false;
    };
    return consent;
}

} // namespace

NetworkTelemetrySink::NetworkTelemetrySink()
    : network_(std::make_unique<QNetworkAccessManager>()) {}

NetworkTelemetrySink::~NetworkTelemetrySink() = default;

void NetworkTelemetrySink::send(const QNetworkRequest& request, const QByteArray& body) {
    QNetworkReply* reply = body.isEmpty() ? network_->get(request) : network_->post(request, body);
    // Nobody keeps the reply, so it deletes itself once finished, whether the transfer succeeded
    // or failed.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

TelemetrySink& telemetrySink() {
    return *currentSink();
}

void setTelemetrySink(std::shared_ptr<TelemetrySink> sink) {
    // A null argument becomes a null sink, which keeps the dereference in telemetrySink() valid.
    currentSink() = sink ? std::move(sink) : std::make_shared<NullTelemetrySink>();
}

void setStatsPingConsent(std::function<bool()> consent) {
    // Calling an empty std::function throws, so an empty callback is replaced by one that refuses.
    pingConsent() = consent ? std::move(consent) : [] {
        return false;
    };
}

void setCrashReportConsent(std::function<bool()> consent) {
    crashConsent() = consent ? std::move(consent) : [] {
        return false;
    };
}

bool statsPingConsented() {
    return pingConsent()();
}

bool crashReportConsented() {
    return crashConsent()();
}

bool diagnosticsSharingAllowed(const AppSettingsState& settings) {
    return settings.hasReviewedDiagnosticsConsent && settings.diagnosticsEnabled;
}

bool crashReportingAllowed(const AppSettingsState& settings) {
    return settings.hasReviewedDiagnosticsConsent && settings.crashReportsEnabled;
}

} // namespace tavrin
