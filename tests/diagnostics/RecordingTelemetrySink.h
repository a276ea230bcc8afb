/*
 * Stores each request with its body in a public vector instead of sending it, so tests can check
 * number, order and content.
 */
#pragma once

#include "support/TelemetrySink.h"

#include <QNetworkRequest>
#include <vector>

namespace tavrin::test {

/// Keeps what would have been sent.
class RecordingTelemetrySink : public TelemetrySink {
public:
    struct Sent {
        QNetworkRequest request;
        QByteArray body;
    };
    void send(const QNetworkRequest& request, const QByteArray& body) override {
        sent.push_back({request, body});
    }
    std::vector<Sent> sent;
};

} // namespace tavrin::test
