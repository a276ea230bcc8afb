#pragma once

#include <map>
#include <mutex>
#include <sys/types.h>

/// How many connections the helper serves at once, in total and per user: one user's
/// idle connections must not lock every other client out, so each user gets a share
/// well below the total, and root's share is kept free: the other users together hold
/// at most the total less one share, so a few accounts cannot lock root out.
///
/// Threading: any thread (a mutex; never on a real-time path).
namespace tavrin::helper {

class ConnectionLimits {
public:
    ConnectionLimits(int total, int perUser);

    /// Takes a place for a connection of `uid`; false when the user or the helper is full
    /// (for a user other than root: when only root's share is left).
    bool tryAcquire(uid_t uid);
    /// Gives back a place taken by tryAcquire.
    void release(uid_t uid);

private:
    const int total_;
    const int perUser_;
    std::mutex mutex_;
    int active_ = 0;
    int activeNonRoot_ = 0;
    std::map<uid_t, int> perUid_;
};

} // namespace tavrin::helper
