#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace tavrin::platform::dispatch {

/// A thread whose stack size is chosen, not inherited: std::thread takes the C library's
/// default, which follows the stack limit of the shell that started the program (a
/// `ulimit -s 256` gives every thread 256 KB). Threads that parse outside text with a
/// recursive parser state their stack, so that a text a smaller stack survived (as the
/// Turtle probe's) is survived there too.
///
/// Threading: start(), join() and detach() from one owning thread.
class StackThread {
public:
    StackThread() = default;
    /// Starts `fn` on a thread with a stack of `stackBytes` (rounded up to pages; 0 keeps
    /// the library's default). Throws std::system_error when no thread can be made.
    StackThread(std::size_t stackBytes, std::function<void()> fn);
    ~StackThread();
    StackThread(StackThread&& other) noexcept;
    StackThread& operator=(StackThread&& other) noexcept;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;

    bool joinable() const { return started_; }
    void join();
    void detach();

    /// The stack size of the calling thread, in bytes; 0 when it cannot be told.
    static std::size_t currentStackBytes();

private:
    pthread_t thread_{};
    bool started_ = false;
};

} // namespace tavrin::platform::dispatch
