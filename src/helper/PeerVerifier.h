#pragma once

#include "helper/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

/// Decides whether the process at the other end of an accepted connection may talk to
/// the helper: its user is the privileged one (root) or belongs to the Tavrin group,
/// and its running executable is the installed Tavrin program, which must belong to the
/// trusted owner (root) and be writable by nobody else.
///
/// The group is the trust boundary: any process of a member may reach the helper. The
/// executable check (the peer's /proc/PID/exe must be the trusted program's inode) is
/// defence in depth only: a member can still run the trusted program under a debugger
/// or with injected libraries, so it does not make non-members' code trusted, nor does
/// it stop a member. What a member can do is bounded: install or remove the vendor-
/// signed plug-in, nothing else.
///
/// The peer is pinned by a pidfd taken from the socket at accept time, so that a later
/// re-check (after the request was read) still looks at the same process: if it ended
/// or now runs another program, the request is dropped.
///
/// Threading: const methods; any thread.
namespace tavrin::helper {

/// <install prefix>/bin/Tavrin of this build.
std::filesystem::path installedTavrinProgram();

struct PeerPolicy {
    uid_t privilegedUid = 0;
    /// The group whose members may connect; absent when the system has no such group
    /// (then only the privileged user may).
    std::optional<gid_t> group;
    /// The Tavrin program of this installation (its install prefix's bin folder).
    std::filesystem::path trustedProgram = installedTavrinProgram();
    uid_t trustedProgramOwner = 0;
};

struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    UniqueFd pidfd;
};

class PeerVerifier {
public:
    explicit PeerVerifier(PeerPolicy policy);

    /// Identifies the peer of `connectionFd` and checks it. On success `peer` holds the
    /// identity and its pidfd; otherwise returns why it was refused.
    std::optional<std::string> checkAtAccept(int connectionFd, Peer& peer) const;
    /// Checks again that the pinned process still lives and still runs the trusted
    /// program.
    std::optional<std::string> recheck(const Peer& peer) const;

    const PeerPolicy& policy() const { return policy_; }

private:
    std::optional<std::string> checkExecutable(const Peer& peer) const;

    PeerPolicy policy_;
};

} // namespace tavrin::helper
