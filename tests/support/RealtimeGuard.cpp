/*
 * Replaces the global C++ allocation operators and counts their use per thread while a guard is
 * alive. Each operator ends in one of a few helpers that bump a thread-local counter if the thread
 * is armed, then call the C allocator. A guard arms its thread, remembers the counters at its
 * start and reports the difference. The previous armed state returns when it dies, so guards on
 * one thread must end in reverse order of their making.
 */
#include "support/RealtimeGuard.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so reading them never runs a TLS initialiser (which could
// itself allocate) even from inside operator new.
thread_local bool armed = false;
// Never reset, since nested guards subtract their own start values: if an outer guard starts at 5
// and an inner one at 7, a count of 10 reads as 5 and 3.
thread_local std::uint64_t allocationCount = 0;
thread_local std::uint64_t deallocationCount = 0;

// Counts the attempt before calling malloc, so a failed one counts too. Zero bytes become one
// because malloc(0) may return null, which would look like a failure.
void* allocate(std::size_t size) noexcept {
    if (armed)
        ++allocationCount;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    if (armed)
        ++allocationCount;
    // Small alignments are raised to pointer size. The size is then rounded up: 100 bytes at
    // alignment 64 become 128.
    auto align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*))
        align = sizeof(void*);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size == 0 ? 1 : size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

// Null returns before the counter, so deleting a null pointer is not a free. Memory from malloc
// and aligned_alloc alike goes back through free, so one helper serves every delete.
void release(void* p) noexcept {
    if (p == nullptr)
        return;
    if (armed)
        ++deallocationCount;
    std::free(p);
}

void* allocateOrThrow(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* p = allocateAligned(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

namespace tavrin::test {

// The initialisers run before the body, so the saved state is the one from before this guard armed
// the thread.
RealtimeGuard::RealtimeGuard() noexcept
    : wasArmed_(armed)
    , allocationsAtStart_(allocationCount)
    , deallocationsAtStart_(deallocationCount) {
    armed = true;
}

RealtimeGuard::~RealtimeGuard() {
    armed = wasArmed_;
}

std::uint64_t RealtimeGuard::allocations() const noexcept {
    // Reads the calling thread's counter, so the result has meaning only on the thread that made
    // the guard.
    return allocationCount - allocationsAtStart_;
}

std::uint64_t RealtimeGuard::deallocations() const noexcept {
    return deallocationCount - deallocationsAtStart_;
}

} // namespace tavrin::test

// The global replacements. They live in the same object file as the guard, so any
// test that uses the guard links them; every test executable links them anyway through
// the support library.
void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
// The nothrow forms skip the throwing wrapper and hand a failed allocation back as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
// The size and alignment that some forms receive are ignored, as free needs neither. Every form
// must stay replaced, so that memory from the operators above always returns to the matching
// allocator.
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
