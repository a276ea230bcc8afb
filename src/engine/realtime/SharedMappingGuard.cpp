/*
 * Keeps a fixed table of mapped address ranges that a process-wide SIGBUS handler searches by
 * fault address. The first add() with a usable range installs the handler; add() and remove() then
 * claim slots by atomic exchange, and the handler acts on active ones. On a hit it maps zero pages
 * over the range and sets a flag that replaced() reads back, so the owner has to ask before
 * calling remove().
 */
#include "engine/realtime/SharedMappingGuard.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>

namespace tavrin {

namespace {

// A slot goes free, busy, active, busy, free. The release store of active in add() makes base and
// length visible to a handler that loads the state with acquire.
enum : int { kFree = 0, kBusy = 1, kActive = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<std::uintptr_t> base{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> replaced{false};
};

// A handful of regions are read at once (one per linked device); the handler walks
// them all, so the table stays small and fixed.
constexpr std::size_t kSlots = 32;
std::array<Slot, kSlots> slots;

struct sigaction previous{};
std::once_flag installOnce;
std::atomic<bool> installed{false};

void passOn(int number, siginfo_t* info, void* context) {
    // SA_SIGINFO tells which of the two handler fields the earlier registration filled in, so it
    // is tested first.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(number, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
        previous.sa_handler != nullptr) {
        previous.sa_handler(number);
        return;
    }
    // Back to the default and out: the faulting access runs again and the process ends
    // on SIGBUS, as it would have without us. A SIGBUS someone sent is sent again.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    // SIGBUS is blocked while its handler runs, so the raised signal is delivered after the
    // return.
    if (info == nullptr || info->si_code <= 0)
        ::raise(number);
}

void onBusError(int number, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const auto address = info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != kActive)
            continue;
        const std::uintptr_t base = slot.base.load(std::memory_order_relaxed);
        const std::size_t length = slot.length.load(std::memory_order_relaxed);
        // Testing the lower bound first keeps the subtraction from wrapping. With base 0x1000 and
        // length 0x2000, 0x2FFF gives 0x1FFF and is inside; 0x3000 gives 0x2000 and is not.
        if (address < base || address - base >= length)
            continue;
        // MAP_FIXED puts the zero pages at the same addresses, so pointers into the mapping stay
        // usable.
        void* zeros = ::mmap(reinterpret_cast<void*>(base), length, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            slot.replaced.store(true, std::memory_order_release);
            errno = savedErrno;
            return;
        }
        break;
    }
    errno = savedErrno;
    passOn(number, info, context);
}

bool install() noexcept {
    std::call_once(installOnce, [] {
        struct sigaction action{};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // A failed attempt is not repeated: call_once has completed, and later add() calls return
        // false.
        if (::sigaction(SIGBUS, &action, &previous) == 0)
            installed.store(true);
    });
    return installed.load();
}

} // namespace

bool SharedMappingGuard::add(const void* base, std::size_t length) noexcept {
    if (base == nullptr || length == 0 || !install())
        return false;
    for (Slot& slot : slots) {
        int expected = kFree;
        // Busy reserves the slot against other add() calls and hides it from the handler while the
        // fields are filled in.
        if (!slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel))
            continue;
        slot.base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
        slot.length.store(length, std::memory_order_relaxed);
        slot.replaced.store(false, std::memory_order_relaxed);
        slot.state.store(kActive, std::memory_order_release);
        return true;
    }
    return false;
}

void SharedMappingGuard::remove(const void* base) noexcept {
    const auto key = reinterpret_cast<std::uintptr_t>(base);
    for (Slot& slot : slots) {
        int expected = kActive;
        if (slot.base.load(std::memory_order_relaxed) != key ||
            !slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel))
            continue;
        slot.base.store(0, std::memory_order_relaxed);
        slot.length.store(0, std::memory_order_relaxed);
        slot.state.store(kFree, std::memory_order_release);
        return;
    }
}

bool SharedMappingGuard::replaced(const void* base) noexcept {
    const auto key = reinterpret_cast<std::uintptr_t>(base);
    for (const Slot& slot : slots)
        if (slot.state.load(std::memory_order_acquire) == kActive &&
            slot.base.load(std::memory_order_relaxed) == key)
            return slot.replaced.load(std::memory_order_acquire);
    return false;
}

} // namespace tavrin
