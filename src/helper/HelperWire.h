#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

/// The wire contract between the application and TavrinHelper, shared by both sides.
///
/// One request and one reply per connection, each a frame: a 4-byte big-endian length
/// followed by that many bytes of UTF-8 JSON. Requests:
///   {"op":"installDriver","bundlePath":"/abs/path/TavrinDriver.driver"}
///   {"op":"uninstallDriver"}
/// Reply: {"success":true|false,"message":"..."}.
///
/// Threading: plain functions on caller-owned descriptors; any thread.
namespace tavrin::helper {

/// Larger frames are refused unread: a request is a path, a reply a sentence.
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;

struct InstallDriverRequest {
    std::string bundlePath;
    bool operator==(const InstallDriverRequest&) const = default;
};
struct UninstallDriverRequest {
    bool operator==(const UninstallDriverRequest&) const = default;
};
using HelperRequest = std::variant<InstallDriverRequest, UninstallDriverRequest>;

struct HelperReply {
    bool success = false;
    std::string message;
    bool operator==(const HelperReply&) const = default;
};

std::string encodeRequest(const HelperRequest& request);
/// The request, or absent for anything that is not exactly one of the two forms.
std::optional<HelperRequest> decodeRequest(const std::string& json);
std::string encodeReply(const HelperReply& reply);
std::optional<HelperReply> decodeReply(const std::string& json);

/// Writes one frame. False when the peer is gone or the payload is too large.
bool writeFrame(int fd, const std::string& payload);

enum class FrameError { closed, tooLarge, timedOut, failed };
/// Reads one frame, waiting at most `timeout` for the whole of it.
std::variant<std::string, FrameError> readFrame(int fd, std::chrono::milliseconds timeout);

} // namespace tavrin::helper
