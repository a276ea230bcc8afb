#pragma once

#include "state/AppSettingsState.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace tavrin {

/// Where the statistics ping and the crash reporter hand their requests. The process
/// starts with a null sink: nothing leaves the machine until the application installs
/// the network sink (and then only what the consents allow). Self-checks and tests keep
/// the null sink or install a recording one.
///
/// Threading: [main thread].
class TelemetrySink {
public:
    virtual ~TelemetrySink() = default;
    /// Fire and forget: the answer is never looked at. `body` empty means GET.
    virtual void send(const QNetworkRequest& request, const QByteArray& body) = 0;
};

/// Sends nothing.
class NullTelemetrySink final : public TelemetrySink {
public:
    void send(const QNetworkRequest&, const QByteArray&) override {}
};

/// GET (empty body) or POST through QNetworkAccessManager; replies are dropped unread.
class NetworkTelemetrySink final : public TelemetrySink {
public:
    NetworkTelemetrySink();
    ~NetworkTelemetrySink() override;
    void send(const QNetworkRequest& request, const QByteArray& body) override;

private:
    std::unique_ptr<QNetworkAccessManager> network_;
};

/// The process's sink (a NullTelemetrySink until replaced). [main thread]
TelemetrySink& telemetrySink();
void setTelemetrySink(std::shared_ptr<TelemetrySink> sink);

/// Whether the user has reviewed the diagnostics consent and turned diagnostics sharing
/// on; asked before every ping. Answers false until the owner replaces it.
void setStatsPingConsent(std::function<bool()> consent);
/// Whether the user has reviewed the diagnostics consent and allowed crash reports;
/// asked before every crash event is sent. Answers false until the owner replaces it.
void setCrashReportConsent(std::function<bool()> consent);
bool statsPingConsented();
bool crashReportConsented();

/// What the settings allow. Both switches default to on, so nothing counts until the
/// user has reviewed the diagnostics consent: these are what the owner hands to the
/// consent setters above, to the crash reporter's start and to the feed parameters.
bool diagnosticsSharingAllowed(const AppSettingsState& settings);
bool crashReportingAllowed(const AppSettingsState& settings);

} // namespace tavrin
