#pragma once

#include <functional>

namespace tavrin::platform::permissions {

/// What the user allowed.
enum class PermissionState { notDetermined, denied, restricted, authorized };

enum class PermissionKind { microphone, systemAudioRecording };

/// The machine's privacy permissions (microphone, system-audio recording). The
/// simulated machine keeps one state per kind and decides how a request is answered
/// (by default: authorized). Without system-audio permission the audio server refuses
/// to create process taps.
///
/// Threading: any thread; the answer of request() is delivered on the main queue.
PermissionState state(PermissionKind kind);
/// Asks the user when the state is not determined; otherwise answers the state as it
/// stands. `done` receives the resulting state on the main queue.
void request(PermissionKind kind, std::function<void(PermissionState)> done);

// --- The simulated machine (tests, start-up) ------------------------------------------
void setState(PermissionKind kind, PermissionState state);
/// The answer a pending request will get.
void setRequestAnswer(PermissionKind kind, PermissionState answer);
/// Both kinds back to not determined, answers authorized.
void resetSimulated();

} // namespace tavrin::platform::permissions
