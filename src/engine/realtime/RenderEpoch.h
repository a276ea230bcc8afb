#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin {

/// Proves that a render thread no longer reads something the control thread has
/// replaced. The render thread bumps the counter on entering and on leaving the code
/// that reads published state (odd = inside); the control thread notes the counter
/// right after it publishes, and may free or rewrite what it replaced once
/// leftSince() holds for that note.
///
/// Even note: the render thread was outside when the new state went live, so its next
/// entry reads the new state. Odd note: it was inside and may hold the old state; any
/// later change of the counter means it has left. Every access is sequentially
/// consistent so that "publish, then note" on one side and "enter, then read" on the
/// other cannot be reordered against each other.
///
/// Threading: enter(), leave() and Scope on the one render thread (no lock, no
/// allocation, no system call); mark() and leftSince() on the control thread.
class RenderEpoch {
public:
    /// [audio thread]
    void enter() noexcept { count_.fetch_add(1); }
    /// [audio thread]
    void leave() noexcept { count_.fetch_add(1); }
    /// [control thread] The counter now; call it right after publishing.
    std::uint64_t mark() const noexcept { return count_.load(); }
    /// [control thread] Whether the render thread has been outside since `mark`.
    bool leftSince(std::uint64_t mark) const noexcept {
        return mark % 2 == 0 || count_.load() != mark;
    }

    /// [audio thread] Inside for the scope's life.
    class Scope {
    public:
        explicit Scope(RenderEpoch& epoch) noexcept
            : epoch_(epoch) {
            epoch_.enter();
        }
        ~Scope() { epoch_.leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RenderEpoch& epoch_;
    };

private:
    std::atomic<std::uint64_t> count_{0};
};

} // namespace tavrin
