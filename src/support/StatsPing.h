#pragma once

#include <QString>
#include <QUrl>

/// The anonymous usage signal: one GET carrying only an event name (query item "e")
/// and the application's version (User-Agent "Tavrin/<version>"), through the
/// telemetry sink, answer ignored, no retry, no log.
///
/// Nothing is sent during a self-check run or without the statistics consent (the user
/// has reviewed the diagnostics consent and left sharing on).
///
/// Threading: [main thread].
namespace tavrin {

/// "https://updates.tavrin.quarrowhill.com/v", the product's download host.
QUrl statsPingEndpoint();

/// "Tavrin/" and the application's short version, "Tavrin/0" for a build without one.
QString statsPingUserAgent(const QString& shortVersion);

void sendStatsPing(const QString& event);

/// Sends the ping only the first time `event` is passed on this account: the setting
/// "StatsPing.sent.<event>" is set first, so a ping that fails is not retried.
void sendStatsPingOnce(const QString& event);

} // namespace tavrin
