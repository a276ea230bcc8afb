/*
 * Accepts connections on a Unix stream socket and serves each on a detached thread: peer check,
 * request, second peer check, service call, reply. The accept loop takes a place from the
 * connection limits before it starts a thread, and that thread gives the place back once serving
 * has ended. The threads share the verifier, the service and the limits through the listener,
 * which therefore has to outlive them. Two static functions supply the listening socket, passed in
 * or bound here; on failure they return an empty descriptor and put the reason in `problem`.
 */
#include "helper/HelperListener.h"

#include "helper/HelperLog.h"
#include "helper/HelperWire.h"
#include "helper/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace tavrin::helper {

namespace {

// The service manager passes its sockets from descriptor 3 upwards, just after standard input,
// output and error.
constexpr int kFirstPassedFd = 3;

bool isListeningUnixStream(int fd) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX)
        return false;
    // getsockopt writes the length back, so it is set again before the next call.
    length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM)
        return false;
    length = sizeof value;
    // This option reads 1 only after listen() was called on the socket; accept4 would fail on any
    // other.
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value == 1;
}

} // namespace

HelperListener::HelperListener(UniqueFd listenFd, PeerVerifier verifier, HelperService service)
    : listenFd_(std::move(listenFd))
    , verifier_(std::move(verifier))
    , service_(std::move(service)) {}

void HelperListener::run() {
    for (;;) {
        UniqueFd connection(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM)
                continue;
            helperLog("listener").info("Accept failed: {}", errnoText(errno));
            continue;
        }
        // The kernel's credentials of the connecting process, known at once: the limit
        // is counted per user before any thread is spent on the connection.
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
            continue;
        if (!limits_.tryAcquire(credentials.uid)) {
            helperLog("listener")
                .info("Refused a connection from uid {}: too many at once", credentials.uid);
            continue;
        }
        // release() gives up ownership here, so the raw number travels into the thread and the
        // UniqueFd made there closes it. That happens before the place is given back, also when
        // serve() throws.
        std::thread([this, uid = credentials.uid, fd = connection.release()] {
            // What one connection throws costs that connection, never the helper.
            try {
                serve(UniqueFd(fd));
            } catch (const std::exception& error) {
                helperLog("listener")
                    .info("Dropped a connection from uid {}: {}", uid, error.what());
            }
            limits_.release(uid);
        }).detach();
    }
}

void HelperListener::serve(UniqueFd connection) {
    auto& log = helperLog("listener");
    Peer peer;
    if (auto why = verifier_.checkAtAccept(connection.get(), peer)) {
        log.info("Refused connection from pid {} (uid {}): {}", peer.pid, peer.uid, *why);
        return;
    }
    log.info("Accepted connection from pid {}", peer.pid);

    const auto frame = readFrame(connection.get(), kRequestTimeout);
    // The frame holds either the payload or a FrameError. Only a request that is too large gets a
    // reply; after the other errors the connection just closes.
    const auto* payload = std::get_if<std::string>(&frame);
    if (!payload) {
        log.info("Dropped connection from pid {}: no complete request", peer.pid);
        if (std::get<FrameError>(frame) == FrameError::tooLarge)
            writeFrame(connection.get(),
                       encodeReply({false, "The helper did not understand the request."}));
        return;
    }
    const auto request = decodeRequest(*payload);
    // The request came in after the first check: make sure the same program sent it.
    if (auto why = verifier_.recheck(peer)) {
        log.info("Refused request from pid {}: {}", peer.pid, *why);
        return;
    }
    // A request that could not be decoded never reaches the service, but its sender still gets a
    // failure reply.
    const auto reply = request ? service_.handle(*request)
                               : HelperReply{false, "The helper did not understand the request."};
    // A peer that has gone away simply misses the answer; the work is done either way.
    writeFrame(connection.get(), encodeReply(reply));
}

UniqueFd HelperListener::socketFromServiceManager(std::string& problem) {
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    // The variables can be inherited from a parent process they were meant for, so they count only
    // when they name this very process.
    if (!pid || !fds || std::to_string(::getpid()) != pid) {
        problem = "no socket was passed by the service manager";
        return {};
    }
    if (std::string(fds) != "1") {
        problem = "expected exactly one socket from the service manager";
        return {};
    }
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!isListeningUnixStream(kFirstPassedFd)) {
        problem = "the passed socket is not a listening Unix stream socket";
        return {};
    }
    ::fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC);
    return UniqueFd(kFirstPassedFd);
}

UniqueFd HelperListener::bindSocket(const std::filesystem::path& path, std::string& problem) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto text = path.string();
    // The array must also hold the terminating null: with the 108 bytes Linux gives it, a path of
    // 107 characters fits and one of 108 is refused.
    if (text.size() >= sizeof address.sun_path) {
        problem = "the socket path is too long";
        return {};
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link to a socket is refused as well, not
    // followed.
    if (::lstat(text.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            problem = text + " exists and is not a socket";
            return {};
        }
        ::unlink(text.c_str());
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The steps stop at the first failure, whose errno is reported. The mode is set before
    // listen(), so no peer can connect under the mode that bind() left.
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(text.c_str(), 0660) != 0 || ::listen(fd.get(), 16) != 0) {
        problem = text + ": " + errnoText(errno);
        return {};
    }
    return fd;
}

} // namespace tavrin::helper
