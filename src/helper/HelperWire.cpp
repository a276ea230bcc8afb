#include "helper/HelperWire.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tavrin::helper {

namespace {

constexpr const char* kInstallOp = "installDriver";
constexpr const char* kUninstallOp = "uninstallDriver";

// A JSON object, refused when any object in it names a key twice: the parser would keep
// one of the two silently, and the two sides could read different requests.
std::optional<nlohmann::json> parseObject(const std::string& json) {
    std::vector<std::set<std::string>> keysPerObject;
    bool duplicate = false;
    const nlohmann::json::parser_callback_t noteKeys = [&](int, nlohmann::json::parse_event_t event,
                                                           nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start)
            keysPerObject.emplace_back();
        else if (event == Event::object_end && !keysPerObject.empty())
            keysPerObject.pop_back();
        else if (event == Event::key && !keysPerObject.empty() &&
                 !keysPerObject.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    auto value = nlohmann::json::parse(json, noteKeys, /*allow_exceptions=*/false);
    if (duplicate || value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// The longest message a reply carries: escaped (at most six bytes per byte) it still
// fits in a frame with room to spare.
constexpr std::size_t kMaxReplyMessageBytes = kMaxFrameBytes / 8;

// `text` cut at a character boundary to at most `limit` bytes.
std::string cutUtf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

using Clock = std::chrono::steady_clock;

// Reads exactly `size` bytes before `deadline`.
std::optional<FrameError> readExactly(int fd, char* out, std::size_t size,
                                      Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return FrameError::timedOut;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return FrameError::failed;
        }
        if (ready == 0)
            return FrameError::timedOut;
        const ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return FrameError::failed;
        }
        if (n == 0)
            return FrameError::closed;
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

} // namespace

std::string encodeRequest(const HelperRequest& request) {
    nlohmann::json j;
    if (const auto* install = std::get_if<InstallDriverRequest>(&request)) {
        j["op"] = kInstallOp;
        j["bundlePath"] = install->bundlePath;
    } else {
        j["op"] = kUninstallOp;
    }
    return j.dump();
}

std::optional<HelperRequest> decodeRequest(const std::string& json) {
    const auto j = parseObject(json);
    if (!j)
        return std::nullopt;
    const auto op = j->find("op");
    if (op == j->end() || !op->is_string())
        return std::nullopt;
    if (*op == kInstallOp) {
        const auto path = j->find("bundlePath");
        if (j->size() != 2 || path == j->end() || !path->is_string())
            return std::nullopt;
        return InstallDriverRequest{path->get<std::string>()};
    }
    if (*op == kUninstallOp && j->size() == 1)
        return UninstallDriverRequest{};
    return std::nullopt;
}

std::string encodeReply(const HelperReply& reply) {
    // Every request gets exactly one reply: an over-long message is cut (never dropped
    // by writeFrame), and bytes that are not UTF-8 (a path's) are replaced rather than
    // thrown on.
    std::string message = reply.message;
    if (message.size() > kMaxReplyMessageBytes)
        message = cutUtf8(message, kMaxReplyMessageBytes) + "\u2026";
    return nlohmann::json{{"success", reply.success}, {"message", message}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HelperReply> decodeReply(const std::string& json) {
    const auto j = parseObject(json);
    if (!j)
        return std::nullopt;
    const auto success = j->find("success");
    const auto message = j->find("message");
    if (success == j->end() || !success->is_boolean() || message == j->end() ||
        !message->is_string())
        return std::nullopt;
    return HelperReply{success->get<bool>(), message->get<std::string>()};
}

bool writeFrame(int fd, const std::string& payload) {
    if (payload.size() > kMaxFrameBytes)
        return false;
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((size >> shift) & 0xFF));
    frame += payload;
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL: a peer that hung up must not kill the writer with SIGPIPE.
        const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::variant<std::string, FrameError> readFrame(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    unsigned char header[4];
    if (auto error = readExactly(fd, reinterpret_cast<char*>(header), 4, deadline))
        return *error;
    const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (size > kMaxFrameBytes)
        return FrameError::tooLarge;
    std::string payload(size, '\0');
    if (auto error = readExactly(fd, payload.data(), size, deadline))
        return *error;
    return payload;
}

} // namespace tavrin::helper
