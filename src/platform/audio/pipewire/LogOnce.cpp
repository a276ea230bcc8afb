/*
 * Decides whether a key's log line is due by two tests in turn: the key's own quiet time, then a
 * quota shared by all keys in the period.
 */
#include "platform/audio/pipewire/LogOnce.h"

namespace tavrin::platform::audio::pipewire {

bool LogOnce::firstTime(const std::string& key, Clock::time_point now) {
    if (const auto it = seen_.find(key); it != seen_.end()) {
        if (now - it->second->second < quiet_)
            return false;
        order_.erase(it->second);
        seen_.erase(it);
    }
    if (loggedInPeriod_ == 0 || now - periodStart_ >= quiet_) {
        periodStart_ = now;
        loggedInPeriod_ = 0;
    }
    // A key refused here is not remembered, so it can pass once a new period starts.
    if (loggedInPeriod_ >= perQuiet_)
        return false;
    ++loggedInPeriod_;
    order_.emplace_back(key, now);
    seen_[key] = std::prev(order_.end());
    while (order_.size() > capacity_) {
        seen_.erase(order_.front().first);
        order_.pop_front();
    }
    return true;
}

} // namespace tavrin::platform::audio::pipewire
