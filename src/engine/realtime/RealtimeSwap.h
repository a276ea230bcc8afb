#pragma once

#include "engine/realtime/RenderEpoch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin {

/// Hands an immutable object from a control thread to one render thread by pointer
/// swap. The control thread builds the next object (allocating as it likes) and
/// publishes it with one atomic store; the object it replaces is retired and freed on
/// the control thread once the render thread has been seen outside its reading scope
/// since the swap (RenderEpoch), so a render call never reads freed memory and never
/// frees anything itself. Retired objects are freed by later publish() or collect()
/// calls, or with the swap.
///
/// Before the first publication (and after publishing null) readers see `fallback`.
///
/// Threading: publish(), collect(), current(), retiredCount() on one control thread at
/// a time; Reader on the one render thread: two atomic increments and one atomic load,
/// no lock, no allocation. The owner destroys the swap only once no Reader can exist.
template <class T>
class RealtimeSwap {
public:
    /// `fallback` must outlive the swap (typically a static empty value).
    explicit RealtimeSwap(const T& fallback) noexcept
        : fallback_(fallback) {}
    ~RealtimeSwap() { delete published_.load(); }
    RealtimeSwap(const RealtimeSwap&) = delete;
    RealtimeSwap& operator=(const RealtimeSwap&) = delete;

    /// [control thread] `next` (or the fallback when null) is what the render thread
    /// reads from its next Reader on.
    void publish(std::unique_ptr<T> next) {
        retired_.reserve(retired_.size() + 1); // nothing can fail after the swap
        std::unique_ptr<T> old(published_.exchange(next.release()));
        if (old)
            retired_.push_back({std::move(old), epoch_.mark()});
        collect();
    }

    /// [control thread] Frees what the render thread has left; returns what remains.
    std::size_t collect() {
        std::erase_if(retired_, [this](const Retired& r) { return epoch_.leftSince(r.mark); });
        return retired_.size();
    }

    /// [control thread] What was published last (the fallback when nothing is).
    const T& current() const noexcept {
        const T* p = published_.load(std::memory_order_relaxed);
        return p ? *p : fallback_;
    }
    /// [control thread] Whether something other than the fallback is published.
    bool holdsPublished() const noexcept {
        return published_.load(std::memory_order_relaxed) != nullptr;
    }
    /// [control thread] Replaced objects not yet freed.
    std::size_t retiredCount() const noexcept { return retired_.size(); }

    /// [audio thread] The published object, valid for the reader's life. Keep one
    /// reader per render call: the object cannot change under it.
    class Reader {
    public:
        explicit Reader(RealtimeSwap& swap) noexcept
            : scope_(swap.epoch_)
            , value_(swap.readPublished()) {}
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        const T& operator*() const noexcept { return value_; }
        const T* operator->() const noexcept { return &value_; }

    private:
        RenderEpoch::Scope scope_; // entered before the pointer is read
        const T& value_;
    };

private:
    struct Retired {
        std::unique_ptr<T> value;
        std::uint64_t mark;
    };

    const T& readPublished() const noexcept {
        const T* p = published_.load();
        return p ? *p : fallback_;
    }

    const T& fallback_;
    std::atomic<T*> published_{nullptr};
    RenderEpoch epoch_;
    std::vector<Retired> retired_;
};

} // namespace tavrin
