/*
 * Counts the connections now open, in total, per user and for users other than root together, all
 * under one mutex; a successful tryAcquire has to be matched by one release.
 */
#include "helper/ConnectionLimits.h"

namespace tavrin::helper {

ConnectionLimits::ConnectionLimits(int total, int perUser)
    : total_(total)
    , perUser_(perUser) {}

bool ConnectionLimits::tryAcquire(uid_t uid) {
    std::lock_guard lock(mutex_);
    int& mine = perUid_[uid];
    const bool root = uid == 0;
    // With a total of 16 and 4 per user, users other than root stop at 12 together: three of them
    // with 4 each leave the last 4 places to root.
    if (active_ >= total_ || mine >= perUser_ || (!root && activeNonRoot_ >= total_ - perUser_)) {
        // The lookup above inserted a zero entry for a new user; dropping it keeps refused users
        // from growing the map.
        if (mine == 0)
            perUid_.erase(uid);
        return false;
    }
    ++mine;
    ++active_;
    activeNonRoot_ += root ? 0 : 1;
    return true;
}

void ConnectionLimits::release(uid_t uid) {
    std::lock_guard lock(mutex_);
    const auto found = perUid_.find(uid);
    if (found == perUid_.end())
        return;
    if (--found->second == 0)
        perUid_.erase(found);
    --active_;
    activeNonRoot_ -= uid == 0 ? 0 : 1;
}

} // namespace tavrin::helper
