/*
 * Keeps simulated permission states in one process-wide table guarded by a single mutex. A request
 * turns an undetermined state into the configured answer and stores it, so later requests repeat
 * that result until setState() or resetSimulated() changes it.
 */
#include "platform/permissions/Permissions.h"

#include "platform/dispatch/Dispatch.h"

#include <array>
#include <mutex>

namespace tavrin::platform::permissions {

namespace {

struct Store {
    std::mutex mutex;
    std::array<PermissionState, 2> states{PermissionState::notDetermined,
                                          PermissionState::notDetermined};
    // Consulted only while the matching state is notDetermined; a new answer leaves an already
    // decided state alone.
    std::array<PermissionState, 2> answers{PermissionState::authorized,
                                           PermissionState::authorized};
};

Store& store() {
    static Store s;
    return s;
}

std::size_t index(PermissionKind kind) {
    return kind == PermissionKind::microphone ? 0 : 1;
}

} // namespace

PermissionState state(PermissionKind kind) {
    std::lock_guard lock(store().mutex);
    return store().states[index(kind)];
}

void request(PermissionKind kind, std::function<void(PermissionState)> done) {
    PermissionState result;
    {
        std::lock_guard lock(store().mutex);
        auto& current = store().states[index(kind)];
        if (current == PermissionState::notDetermined)
            current = store().answers[index(kind)];
        result = current;
    }
    // The result is captured by value, so a setState() that runs before the main queue gets here
    // does not change what `done` receives. An empty `done` is tolerated, and the state is decided
    // all the same.
    dispatch::mainQueue().post([done = std::move(done), result] {
        if (done)
            done(result);
    });
}

void setState(PermissionKind kind, PermissionState state) {
    std::lock_guard lock(store().mutex);
    store().states[index(kind)] = state;
}

void setRequestAnswer(PermissionKind kind, PermissionState answer) {
    std::lock_guard lock(store().mutex);
    store().answers[index(kind)] = answer;
}

void resetSimulated() {
    std::lock_guard lock(store().mutex);
    store().states.fill(PermissionState::notDetermined);
    store().answers.fill(PermissionState::authorized);
}

} // namespace tavrin::platform::permissions
