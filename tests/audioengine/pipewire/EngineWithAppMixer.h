#pragma once

#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "engine/realtime/CapturePosture.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "state/AppMixerState.h"

#include <chrono>
#include <gtest/gtest.h>

namespace tavrin::test {

/// The app mixer wired to the engine as the application wires them: while per-app volume
/// is on, its capture is the engine's input; otherwise the posture's own leg is.
struct EngineWithAppMixer {
    AppMixerState levels;
    AppAudioCapture capture;
    AudioEngine engine;

    EngineWithAppMixer() {
        capture.setLevelsProvider([this] { return levels; });
        capture.setFallbackFactory(
            [](CapturePosture posture) { return AudioEngine::makeCaptureSource(posture); });
        engine.setInputSourceOverride(
            [this] { return capture.setEngaged(levels.isEnabled, engine.capturePosture()); });
    }
    EngineWithAppMixer(const EngineWithAppMixer&) = delete;
    EngineWithAppMixer& operator=(const EngineWithAppMixer&) = delete;

    /// Processing on in `posture`, then the system-audio permission granted, as a user who
    /// later turns per-app volume on has.
    ::testing::AssertionResult enable(CapturePosture posture) {
        engine.enable();
        platform::dispatch::waitUntil([&] { return !engine.isEnabling(); },
                                      std::chrono::seconds(60));
        if (!engine.isRunning())
            return ::testing::AssertionFailure()
                   << "the engine does not run: " << engine.status().message();
        if (engine.capturePosture() != posture)
            return ::testing::AssertionFailure()
                   << "the engine runs in posture " << int(engine.capturePosture()) << ", not "
                   << int(posture);
        namespace permissions = platform::permissions;
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
        return ::testing::AssertionSuccess();
    }
};

} // namespace tavrin::test
