#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace tavrin::platform::audio::pipewire {

/// Says whether a log line about `key` (a node's name and what was wrong with it) is due:
/// the first time, and again only once `quiet` has passed since it was last logged. The
/// keys remembered are bounded (the oldest goes first), so a client that makes nodes of
/// ever new names costs at most `capacity` entries, and beyond `perQuiet` new keys in a
/// `quiet` period nothing more is logged until the period ends.
///
/// Threading: one caller at a time (the owner's lock).
class LogOnce {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogOnce(std::chrono::seconds quiet = std::chrono::minutes(10),
                     std::size_t capacity = 256, std::size_t perQuiet = 20)
        : quiet_(quiet)
        , capacity_(capacity)
        , perQuiet_(perQuiet) {}

    bool firstTime(const std::string& key, Clock::time_point now = Clock::now());
    std::size_t size() const { return seen_.size(); }

private:
    std::chrono::seconds quiet_;
    std::size_t capacity_;
    std::size_t perQuiet_;
    /// Oldest first.
    std::list<std::pair<std::string, Clock::time_point>> order_;
    std::unordered_map<std::string, decltype(order_)::iterator> seen_;
    Clock::time_point periodStart_{};
    std::size_t loggedInPeriod_ = 0;
};

} // namespace tavrin::platform::audio::pipewire
