#pragma once

#include "devices/AudioFileInfo.h"
#include "devices/FallbackInputSource.h"
#include "devices/FilePlayerSource.h"
#include "devices/InputDeviceCaptureSource.h"
#include "engine/realtime/CapturePosture.h"
#include "engine/realtime/EngineInputSource.h"
#include "platform/dispatch/Dispatch.h"
#include "state/AudioSourcesState.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

/// The front of the audio-sources feature: turns the saved sources section into the
/// engine's input (an input device or an audio file, each falling back to system audio
/// when it cannot start), keeps the file player across rebuilds so playback survives a
/// reroute, and publishes what the sources page and the menu bar show.
///
/// Threading: main thread, except the file-information read (a worker thread; its
/// result is applied on the main thread). Destroy it on the main thread.
class AudioSourcesCapture final : public QObject {
    Q_OBJECT
    Q_PROPERTY(float inputLevelLeft READ inputLevelLeft NOTIFY inputLevelLeftChanged)
    Q_PROPERTY(float inputLevelRight READ inputLevelRight NOTIFY inputLevelRightChanged)
    Q_PROPERTY(bool micAccessDenied READ micAccessDenied NOTIFY micAccessDeniedChanged)

public:
    /// Builds the engine's own capture leg for a posture (the engine's factory): what a
    /// source that cannot start gives way to.
    using CaptureFactory = std::function<std::shared_ptr<EngineInputSource>(CapturePosture)>;

    explicit AudioSourcesCapture(CaptureFactory engineCapture, QObject* parent = nullptr);
    ~AudioSourcesCapture() override;

    /// The input the engine should process for `state`, or nothing: then the engine
    /// uses its own capture.
    std::shared_ptr<EngineInputSource> inputSource(const AudioSourcesState& state,
                                                   CapturePosture posture);
    /// Copies the live transport, outcome and levels into the observed fields.
    void refreshObservedState();
    /// Brings fileInfo() up to date for `path` (nothing clears it), asynchronously.
    void refreshFileInfo(const std::optional<QString>& path);
    /// Asks for microphone access when undecided and records the answer in
    /// micAccessDenied(); `done` (optional) runs once it is recorded.
    void ensureMicrophoneAccess(std::function<void()> done = {});
    /// The status line for the sources page, or nothing.
    std::optional<QString> statusMessage(const AudioSourcesState& state, bool engineOn) const;

    const std::optional<FallbackInputSource::Outcome>& observedOutcome() const {
        return observedOutcome_;
    }
    const std::optional<FilePlayerSource::Transport>& observedTransport() const {
        return observedTransport_;
    }
    float inputLevelLeft() const { return inputLevelLeft_; }
    float inputLevelRight() const { return inputLevelRight_; }
    const std::optional<AudioFileInfo>& fileInfo() const { return fileInfo_; }
    bool micAccessDenied() const { return micAccessDenied_; }

    const std::shared_ptr<FallbackInputSource>& current() const { return current_; }
    const std::shared_ptr<FilePlayerSource>& filePlayer() const { return filePlayer_; }
    const std::shared_ptr<InputDeviceCaptureSource>& inputCapture() const { return inputCapture_; }

    static QString fileFailureReason();
    static QString inputFailureReason();

Q_SIGNALS:
    void observedOutcomeChanged();
    void observedTransportChanged();
    void inputLevelLeftChanged();
    void inputLevelRightChanged();
    void fileInfoChanged();
    void micAccessDeniedChanged();

private:
    std::shared_ptr<EngineInputSource> fileSource(const AudioSourcesState& state,
                                                  CapturePosture posture);
    std::shared_ptr<EngineInputSource> inputDeviceSource(const AudioSourcesState& state,
                                                         CapturePosture posture);
    std::shared_ptr<FallbackInputSource> wrap(std::shared_ptr<EngineInputSource> primary,
                                              const QString& reason, CapturePosture posture);
    void setMicAccessDenied(bool denied);
    void dropAll();

    CaptureFactory engineCapture_;
    std::shared_ptr<FallbackInputSource> current_;
    std::shared_ptr<FilePlayerSource> filePlayer_;
    std::shared_ptr<InputDeviceCaptureSource> inputCapture_;
    std::optional<FallbackInputSource::Outcome> observedOutcome_;
    std::optional<FilePlayerSource::Transport> observedTransport_;
    float inputLevelLeft_ = 0;
    float inputLevelRight_ = 0;
    std::optional<AudioFileInfo> fileInfo_;
    std::optional<QString> fileInfoPath_;
    bool micAccessDenied_ = false;
    std::unique_ptr<platform::dispatch::SerialQueue> fileInfoQueue_;
};

} // namespace tavrin
