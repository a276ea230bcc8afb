/*
 * Starts a POSIX thread with a chosen stack size and tracks whether it must still be joined or
 * detached. The callable travels to the new thread as a heap object, which the creator frees if
 * creation fails and the thread frees otherwise. A flag, not the thread id, records ownership:
 * moves hand it over, and join or detach clears it.
 */
#include "platform/dispatch/StackThread.h"

#include <cassert>
#include <exception>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tavrin::platform::dispatch {

namespace {

void* runThread(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

} // namespace

StackThread::StackThread(std::size_t stackBytes, std::function<void()> fn) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes > 0) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // With 4096-byte pages, 10000 becomes (10000 + 4095) / 4096 * 4096 = 12288; an exact
        // multiple stays as it is.
        const std::size_t rounded = (stackBytes + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, rounded);
    }
    auto* arg = new std::function<void()>(std::move(fn));
    const int error = pthread_create(&thread_, &attributes, runThread, arg);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete arg;
        throw std::system_error(error, std::generic_category(), "pthread_create");
    }
    started_ = true;
}

StackThread::~StackThread() {
    // As std::thread: a thread still joinable when its owner goes is a bug.
    if (started_)
        std::terminate();
}

StackThread::StackThread(StackThread&& other) noexcept
    : thread_(other.thread_)
    , started_(std::exchange(other.started_, false)) {}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
    if (started_)
        std::terminate();
    thread_ = other.thread_;
    // Clearing the source's flag leaves a single owner, so the source's destructor does not
    // terminate over a thread it gave away.
    started_ = std::exchange(other.started_, false);
    return *this;
}

void StackThread::join() {
    assert(started_);
    pthread_join(thread_, nullptr);
    started_ = false;
}

void StackThread::detach() {
    assert(started_);
    pthread_detach(thread_);
    started_ = false;
}

std::size_t StackThread::currentStackBytes() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

} // namespace tavrin::platform::dispatch
