/*
 * Carries a helper request to its outcome either over a Unix socket on a detached thread or from a
 * queue of prepared answers. The socket route connects, writes, reads and decodes in that order,
 * and the first step that fails ends the attempt with a single resolve call. The prepared route
 * answers before attempt() returns, except for silent entries, whose resolvers wait in silent_
 * until answerLate() takes them.
 */
#include "installer/HelperTransport.h"

#include "helper/UniqueFd.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace tavrin {

SocketHelperTransport::SocketHelperTransport(std::filesystem::path socket,
                                             std::chrono::milliseconds replyTimeout)
    : socket_(std::move(socket))
    , replyTimeout_(replyTimeout) {}

void SocketHelperTransport::attempt(const helper::HelperRequest& request, Resolve resolve) {
    // The detached thread may outlive the transport, so the lambda holds its own socket path,
    // time-out and resolver and does not capture this. Encoding the request before the thread
    // starts means the caller's reference need not last.
    std::thread([socket = socket_, timeout = replyTimeout_,
                 payload = helper::encodeRequest(request), resolve = std::move(resolve)] {
        helper::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = socket.string();
        // The path must leave room for its terminating zero: with Linux's 108-byte sun_path, 107
        // bytes fit and 108 are refused.
        if (!fd || path.size() >= sizeof address.sun_path) {
            resolve(HelperCall::connectionFailed());
            return;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            !helper::writeFrame(fd.get(), payload)) {
            resolve(HelperCall::connectionFailed());
            return;
        }
        const auto frame = helper::readFrame(fd.get(), timeout);
        if (const auto* error = std::get_if<helper::FrameError>(&frame)) {
            resolve(*error == helper::FrameError::timedOut ? HelperCall::timedOut()
                                                           : HelperCall::connectionFailed());
            return;
        }
        const auto reply = helper::decodeReply(std::get<std::string>(frame));
        resolve(reply ? HelperCall::replied(reply->success, reply->message)
                      : HelperCall::connectionFailed());
    }).detach();
}

void InProcessHelperTransport::script(std::optional<HelperCall> outcome) {
    script_.push_back(std::move(outcome));
}

void InProcessHelperTransport::setHandler(
    std::function<HelperCall(const helper::HelperRequest&)> handler) {
    handler_ = std::move(handler);
}

void InProcessHelperTransport::attempt(const helper::HelperRequest& request, Resolve resolve) {
    requests_.push_back(request);
    if (script_.empty()) {
        resolve(handler_ ? handler_(request) : HelperCall::connectionFailed());
        return;
    }
    auto next = std::move(script_.front());
    script_.pop_front();
    if (next)
        resolve(*next);
    else
        silent_.push_back(std::move(resolve));
}

bool InProcessHelperTransport::answerLate(HelperCall outcome) {
    if (silent_.empty())
        return false;
    // The resolver leaves the queue before it runs, so one that starts another silent attempt
    // finds the queue consistent.
    auto resolve = std::move(silent_.front());
    silent_.pop_front();
    resolve(std::move(outcome));
    return true;
}

} // namespace tavrin
