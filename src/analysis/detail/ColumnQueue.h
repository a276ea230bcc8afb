#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tavrin::detail {

/// The bounded hand-off of spectrogram columns from the spectrum worker to the main
/// thread: it keeps the newest `capacity` columns, dropping the oldest when full, and
/// once finished accepts nothing and yields nothing.
/// Threading: one producer thread and one consumer thread; a short lock per call.
class ColumnQueue {
public:
    explicit ColumnQueue(std::size_t capacity)
        : capacity_(capacity) {}

    /// False when finished (the column is dropped).
    bool push(std::vector<float> column) {
        std::lock_guard lock(mutex_);
        if (finished_)
            return false;
        if (columns_.size() >= capacity_)
            columns_.pop_front();
        columns_.push_back(std::move(column));
        return true;
    }
    std::optional<std::vector<float>> pop() {
        std::lock_guard lock(mutex_);
        if (columns_.empty())
            return std::nullopt;
        std::vector<float> column = std::move(columns_.front());
        columns_.pop_front();
        return column;
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        columns_.clear();
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return columns_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::vector<float>> columns_;
    std::size_t capacity_;
    bool finished_ = false;
};

} // namespace tavrin::detail
