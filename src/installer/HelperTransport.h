#pragma once

#include "helper/HelperWire.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// The outcome of one call to the helper.
struct HelperCall {
    enum class Kind { replied, connectionFailed, timedOut };
    Kind kind = Kind::connectionFailed;
    bool success = false; ///< replied only
    std::string message;  ///< replied only

    static HelperCall replied(bool success, std::string message) {
        return {Kind::replied, success, std::move(message)};
    }
    static HelperCall connectionFailed() { return {Kind::connectionFailed, false, {}}; }
    static HelperCall timedOut() { return {Kind::timedOut, false, {}}; }
    bool isReplied() const { return kind == Kind::replied; }
    bool operator==(const HelperCall&) const = default;
};

/// One attempt to reach TavrinHelper: sends a request and reports what became of it.
/// The installer adds the time-out, the once-guard and the retries around it.
///
/// Threading: attempt() is called on the main thread; `resolve` may be called from any
/// thread, and more than once (only the first counts).
class HelperTransport {
public:
    using Resolve = std::function<void(HelperCall)>;
    virtual ~HelperTransport() = default;
    virtual void attempt(const helper::HelperRequest& request, Resolve resolve) = 0;
};

/// Talks to the helper's Unix socket: connect, one framed request, one framed reply.
/// A refused or broken connection, or a reply that cannot be read, is connectionFailed;
/// a helper that says nothing within `replyTimeout` is timedOut. Each attempt runs on
/// a thread of its own and uses its own connection.
class SocketHelperTransport final : public HelperTransport {
public:
    /// The helper's socket on an installed system.
    static constexpr const char* kSystemSocket = "/run/tavrin/helper.sock";

    explicit SocketHelperTransport(
        std::filesystem::path socket = kSystemSocket,
        std::chrono::milliseconds replyTimeout = std::chrono::seconds(35));
    void attempt(const helper::HelperRequest& request, Resolve resolve) override;

private:
    std::filesystem::path socket_;
    std::chrono::milliseconds replyTimeout_;
};

/// A helper inside the test: each attempt takes the next scripted outcome (or, when the
/// script is empty, the fallback handler's answer). A scripted "silent" attempt keeps
/// its resolver so the test can answer late. Records every request.
///
/// Threading: main thread (tests).
class InProcessHelperTransport final : public HelperTransport {
public:
    /// Absent outcome: the helper stays silent.
    void script(std::optional<HelperCall> outcome);
    /// Answers every unscripted attempt (e.g. from a real HelperService).
    void setHandler(std::function<HelperCall(const helper::HelperRequest&)> handler);

    void attempt(const helper::HelperRequest& request, Resolve resolve) override;

    const std::vector<helper::HelperRequest>& requests() const { return requests_; }
    /// Answers the oldest silent attempt now. False when none waits.
    bool answerLate(HelperCall outcome);

private:
    std::deque<std::optional<HelperCall>> script_;
    std::function<HelperCall(const helper::HelperRequest&)> handler_;
    std::vector<helper::HelperRequest> requests_;
    std::deque<Resolve> silent_;
};

} // namespace tavrin
