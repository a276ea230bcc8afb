#pragma once

#include <cstdint>

namespace tavrin::test {

/// Counts the heap allocations and frees that the current thread makes through
/// `operator new` / `operator delete` (every overload: plain, array, aligned, nothrow,
/// sized) while the guard is alive. Wrap a real-time call in one and expect zero:
///
///     RealtimeGuard guard;
///     stage.process(block.data(), frames, 2);
///     EXPECT_EQ(guard.allocations(), 0u);
///
/// The test support library replaces the global operators with versions that forward
/// to malloc / aligned_alloc / free and bump thread-local counters while a guard is
/// armed on that thread; other threads are never counted. The replacement is fine
/// under AddressSanitizer and ThreadSanitizer (both still see the malloc underneath).
///
/// Blind spots: direct calls to malloc, calloc, realloc, posix_memalign, mmap (for
/// example inside a C library such as FFTW or FFmpeg) are not seen; nor are locks or
/// system calls. Only what goes through the C++ operators counts.
///
/// Threading: a guard belongs to the thread that made it; nested guards each count
/// what happens during their own life. Not copyable.
class RealtimeGuard {
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();
    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    /// Allocations made by this thread since the guard was made.
    std::uint64_t allocations() const noexcept;
    /// Frees (of non-null pointers) made by this thread since the guard was made.
    std::uint64_t deallocations() const noexcept;

private:
    bool wasArmed_;
    std::uint64_t allocationsAtStart_;
    std::uint64_t deallocationsAtStart_;
};

} // namespace tavrin::test
