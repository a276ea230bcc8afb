#include "helper/PeerVerifier.h"

#include "helper/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tavrin::helper {

std::filesystem::path installedTavrinProgram() {
    return TAVRIN_INSTALLED_PROGRAM;
}

namespace {

std::vector<gid_t> peerGroups(int fd) {
    std::vector<gid_t> groups(64);
    for (int round = 0; round < 4; ++round) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE)
            break;
        groups.resize(length / sizeof(gid_t) + 1);
    }
    return {};
}

UniqueFd peerPidfd(int fd, pid_t pid) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0)
        return UniqueFd(pidfd);
    // Older kernels: pin the pid right away; the liveness check after the executable
    // check closes the window in which the pid could have been reused.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool alive(const Peer& peer) {
    return ::syscall(SYS_pidfd_send_signal, peer.pidfd.get(), 0, nullptr, 0) == 0;
}

} // namespace

PeerVerifier::PeerVerifier(PeerPolicy policy)
    : policy_(std::move(policy)) {}

std::optional<std::string> PeerVerifier::checkAtAccept(int connectionFd, Peer& peer) const {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connectionFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return "no peer credentials: " + errnoText(errno);
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pidfd = peerPidfd(connectionFd, credentials.pid);
    if (!peer.pidfd)
        return "the peer process cannot be pinned: " + errnoText(errno);

    bool userAllowed = credentials.uid == policy_.privilegedUid;
    if (!userAllowed && policy_.group) {
        const auto groups = peerGroups(connectionFd);
        userAllowed = credentials.gid == *policy_.group ||
                      std::find(groups.begin(), groups.end(), *policy_.group) != groups.end();
    }
    if (!userAllowed)
        return fmt::format("user {} is neither the privileged user nor in the Tavrin group",
                           credentials.uid);
    return checkExecutable(peer);
}

std::optional<std::string> PeerVerifier::recheck(const Peer& peer) const {
    return checkExecutable(peer);
}

std::optional<std::string> PeerVerifier::checkExecutable(const Peer& peer) const {
    struct stat trusted{};
    if (::stat(policy_.trustedProgram.c_str(), &trusted) != 0)
        return fmt::format("the trusted program {} cannot be examined: {}",
                           policy_.trustedProgram.string(), errnoText(errno));
    if (!S_ISREG(trusted.st_mode) || trusted.st_uid != policy_.trustedProgramOwner ||
        (trusted.st_mode & (S_IWGRP | S_IWOTH)))
        return fmt::format("the trusted program {} is not owned and guarded by its owner",
                           policy_.trustedProgram.string());

    // Opening the executable link gives the very file the process runs, even when its
    // path was since replaced.
    const auto exe = fmt::format("/proc/{}/exe", peer.pid);
    UniqueFd running(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat runningStat{};
    if (!running || ::fstat(running.get(), &runningStat) != 0)
        return "the peer's executable cannot be examined: " + errnoText(errno);
    // Only now is it known that the pid above still named the pinned process.
    if (!alive(peer))
        return "the peer process has ended";
    if (runningStat.st_dev != trusted.st_dev || runningStat.st_ino != trusted.st_ino)
        return "the peer does not run the Tavrin program";
    return std::nullopt;
}

} // namespace tavrin::helper
