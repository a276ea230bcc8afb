#pragma once

#include "helper/ConnectionLimits.h"
#include "helper/HelperService.h"
#include "helper/PeerVerifier.h"
#include "helper/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

/// The helper's listener: accepts connections on its Unix socket, refuses every peer
/// that PeerVerifier does not admit (closed at once, with a log line), reads one
/// request, checks the peer again, runs the operation to its end and answers exactly
/// once (a malformed request and an over-long answer get a short failure reply).
/// Each connection is served on its own thread; the service serializes the work.
///
/// Threading: run() on the main thread, forever; connections on their own threads.
namespace tavrin::helper {

class HelperListener {
public:
    HelperListener(UniqueFd listenFd, PeerVerifier verifier, HelperService service);

    /// Accepts connections until the process ends.
    [[noreturn]] void run();

    /// The socket the service manager passed (LISTEN_FDS/LISTEN_PID), or an invalid
    /// descriptor with `problem` set.
    static UniqueFd socketFromServiceManager(std::string& problem);
    /// A socket of ours at `path`, mode 0660. A stale socket there is replaced; any
    /// other file is left alone and refused.
    static UniqueFd bindSocket(const std::filesystem::path& path, std::string& problem);

    /// How long a peer may take to send its request.
    static constexpr std::chrono::seconds kRequestTimeout{10};
    /// Connections served at once; more are closed at once.
    static constexpr int kMaxConnections = 16;
    /// Connections of one user served at once, so that one user cannot starve the rest.
    static constexpr int kMaxConnectionsPerUser = 4;

private:
    void serve(UniqueFd connection);

    UniqueFd listenFd_;
    PeerVerifier verifier_;
    HelperService service_;
    ConnectionLimits limits_{kMaxConnections, kMaxConnectionsPerUser};
};

} // namespace tavrin::helper
