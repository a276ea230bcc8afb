/*
 * Turns a saved source choice into an input object for the engine and mirrors that object's live
 * state into fields with change signals. inputSource() reuses or builds a file player, or builds a
 * device capture, and wraps it so that a refused start gives way to the engine's own capture. The
 * observed fields move only when refreshObservedState() runs, so statusMessage() speaks of the
 * last refresh and not of the present moment. File details are probed on a worker queue and
 * applied on the main queue.
 */
#include "devices/AudioSourcesCapture.h"

#include "devices/AudioProperties.h"
#include "platform/permissions/Permissions.h"

#include <QPointer>
#include <cmath>
#include <filesystem>

namespace tavrin {

namespace permissions = platform::permissions;
using platform::dispatch::mainQueue;
using platform::dispatch::SerialQueue;

namespace {

// A level that is not a number always counts as a change: observers must hear it.
bool levelChanged(float stored, float next) {
    return std::isnan(next) || std::isnan(stored) || stored != next;
}

} // namespace

AudioSourcesCapture::AudioSourcesCapture(CaptureFactory engineCapture, QObject* parent)
    : QObject(parent)
    , engineCapture_(std::move(engineCapture))
    , fileInfoQueue_(std::make_unique<SerialQueue>("sources-file-info")) {}

AudioSourcesCapture::~AudioSourcesCapture() = default;

QString AudioSourcesCapture::fileFailureReason() {
    return tr("The audio file couldn’t be opened. Capturing system audio instead.");
}

QString AudioSourcesCapture::inputFailureReason() {
    return tr("The input device couldn’t start. Capturing system audio instead.");
}

// Gives up this object's references only: a source that someone else still holds lives on, and the
// observed fields keep their old values until the next refreshObservedState().
void AudioSourcesCapture::dropAll() {
    filePlayer_.reset();
    inputCapture_.reset();
    current_.reset();
}

std::shared_ptr<EngineInputSource> AudioSourcesCapture::inputSource(const AudioSourcesState& state,
                                                                    CapturePosture posture) {
    switch (state.kind) {
    case AudioSourceKind::system:
        dropAll();
        return nullptr;
    case AudioSourceKind::file:
        return fileSource(state, posture);
    case AudioSourceKind::inputDevice:
        return inputDeviceSource(state, posture);
    }
    // Reached only by a kind outside the three cases; the held sources then stay as they were.
    return nullptr;
}

std::shared_ptr<FallbackInputSource>
AudioSourcesCapture::wrap(std::shared_ptr<EngineInputSource> primary, const QString& reason,
                          CapturePosture posture) {
    // The fallback is built only when the chosen source refuses to start.
    auto factory = engineCapture_;
    // Kept as well as returned, so that refreshObservedState() can read the outcome later. The
    // lambda holds a copy of the factory instead of this object, so it stays usable after this
    // object is gone; an empty factory yields no fallback.
    current_ = std::make_shared<FallbackInputSource>(
        std::move(primary), reason.toStdString(),
        [factory, posture]() -> std::shared_ptr<EngineInputSource> {
            return factory ? factory(posture) : nullptr;
        });
    return current_;
}

std::shared_ptr<EngineInputSource> AudioSourcesCapture::fileSource(const AudioSourcesState& state,
                                                                   CapturePosture posture) {
    inputCapture_.reset();
    if (!state.filePath || state.filePath->isEmpty()) {
        filePlayer_.reset();
        current_.reset();
        return nullptr;
    }
    const std::filesystem::path path(state.filePath->toStdString());
    // The same file keeps its player, so a reroute does not lose the playback position.
    if (!filePlayer_ || filePlayer_->path() != path)
        filePlayer_ = std::make_shared<FilePlayerSource>(path, state.fileLoops);
    // A reused player may have been built under another loop setting, so the current one is
    // applied on each call.
    filePlayer_->setLoops(state.fileLoops);
    return wrap(filePlayer_, fileFailureReason(), posture);
}

std::shared_ptr<EngineInputSource>
AudioSourcesCapture::inputDeviceSource(const AudioSourcesState& state, CapturePosture posture) {
    // Choosing a device ends the file player, even if the device is then refused, so going back to
    // the file starts with a new player.
    filePlayer_.reset();
    // With the file player already gone, clearing these two leaves no source held, and the next
    // refresh reports no outcome and zero levels.
    const auto refuse = [this]() -> std::shared_ptr<EngineInputSource> {
        inputCapture_.reset();
        current_.reset();
        return nullptr;
    };
    if (!state.inputDeviceUID)
        return refuse();
    const auto device = deviceID(state.inputDeviceUID->toStdString());
    if (!device || channelCount(*device, platform::audio::kScopeInput) == 0)
        return refuse();

    // The permission is looked at only once the device is found and has input channels, so a
    // missing device leaves micAccessDenied() at its last value.
    switch (permissions::state(permissions::PermissionKind::microphone)) {
    case permissions::PermissionState::authorized:
        setMicAccessDenied(false);
        break;
    case permissions::PermissionState::notDetermined:
        // Asking is ensureMicrophoneAccess()'s job, from a place the user expects it.
        return refuse();
    // Covers every state that is neither granted nor undecided.
    default:
        setMicAccessDenied(true);
        return refuse();
    }

    // Unlike the file player, the capture is built anew on each call, even for the same device and
    // mode.
    inputCapture_ = std::make_shared<InputDeviceCaptureSource>(*device, state.inputChannelMode);
    return wrap(inputCapture_, inputFailureReason(), posture);
}

// Works by polling: nothing here subscribes to the sources, so the caller has to repeat this for
// as long as the values are shown. Each stored copy is updated before its signal goes out, so a
// slot that reads the getter sees the new value.
void AudioSourcesCapture::refreshObservedState() {
    std::optional<FilePlayerSource::Transport> transport;
    if (filePlayer_)
        transport = filePlayer_->transport();
    if (transport != observedTransport_) {
        observedTransport_ = transport;
        Q_EMIT observedTransportChanged();
    }

    std::optional<FallbackInputSource::Outcome> outcome;
    if (current_)
        outcome = current_->outcome();
    if (outcome != observedOutcome_) {
        observedOutcome_ = std::move(outcome);
        Q_EMIT observedOutcomeChanged();
    }

    // Without a device capture, or while it has no inner source, both levels go back to 0, so a
    // meter does not freeze at its last reading.
    float left = 0;
    float right = 0;
    if (inputCapture_ && inputCapture_->inner()) {
        left = inputCapture_->inner()->levelLeft();
        right = inputCapture_->inner()->levelRight();
    }
    if (levelChanged(inputLevelLeft_, left)) {
        inputLevelLeft_ = left;
        Q_EMIT inputLevelLeftChanged();
    }
    if (levelChanged(inputLevelRight_, right)) {
        inputLevelRight_ = right;
        Q_EMIT inputLevelRightChanged();
    }
}

// fileInfoPath_ holds the latest path asked for and decides which answer counts. If A is asked for
// and then B, A's answer finds B stored and is dropped, and B's is applied. Asking again for the
// stored path does nothing, so a file that changed on disk is not probed again until the path is
// cleared or replaced.
void AudioSourcesCapture::refreshFileInfo(const std::optional<QString>& path) {
    if (!path) {
        if (fileInfoPath_) {
            fileInfoPath_.reset();
            if (fileInfo_) {
                fileInfo_.reset();
                Q_EMIT fileInfoChanged();
            }
        }
        return;
    }
    if (path == fileInfoPath_)
        return;
    // Stored before the probe begins, since the answer is checked against it. Until that answer
    // arrives, fileInfo() still describes the previous file.
    fileInfoPath_ = path;
    const QString asked = *path;
    QPointer<AudioSourcesCapture> self(this);
    fileInfoQueue_->async([self, asked] {
        auto info = AudioFileInfo::probe(std::filesystem::path(asked.toStdString()));
        mainQueue().post(
            [self, asked, info = std::move(info)] {
                // A later request for another file wins; this answer is stale.
                if (!self || self->fileInfoPath_ != asked)
                    return;
                if (self->fileInfo_ != info) {
                    self->fileInfo_ = info;
                    Q_EMIT self->fileInfoChanged();
                }
            },
            self.data());
    });
}

void AudioSourcesCapture::setMicAccessDenied(bool denied) {
    if (micAccessDenied_ == denied)
        return;
    micAccessDenied_ = denied;
    Q_EMIT micAccessDeniedChanged();
}

// When the permission is already decided, `done` runs before this call returns. Otherwise it runs
// from the request's callback, even if this object has been destroyed by then, so `done` must
// guard its own captures.
void AudioSourcesCapture::ensureMicrophoneAccess(std::function<void()> done) {
    const auto kind = permissions::PermissionKind::microphone;
    const auto state = permissions::state(kind);
    if (state != permissions::PermissionState::notDetermined) {
        setMicAccessDenied(state != permissions::PermissionState::authorized);
        if (done)
            done();
        return;
    }
    QPointer<AudioSourcesCapture> self(this);
    permissions::request(kind, [self, done = std::move(done)](permissions::PermissionState answer) {
        if (self)
            self->setMicAccessDenied(answer != permissions::PermissionState::authorized);
        if (done)
            done();
    });
}

std::optional<QString> AudioSourcesCapture::statusMessage(const AudioSourcesState& state,
                                                          bool engineOn) const {
    if (state.kind == AudioSourceKind::system)
        return std::nullopt;
    if (!engineOn)
        return tr("Turn Tavrin on to hear this source.");
    using Kind = FallbackInputSource::Outcome::Kind;
    // No outcome is stored when inputSource() returned nothing, or when no refresh has run since a
    // source was built; both read as unavailable.
    if (!observedOutcome_ || observedOutcome_->kind == Kind::idle)
        return tr("Source not available. Capturing system audio instead.");
    if (observedOutcome_->kind == Kind::fallback)
        return QString::fromStdString(observedOutcome_->reason);
    // A file that failed while it played says why in place of the playing line.
    if (state.kind == AudioSourceKind::file && observedTransport_ &&
        !observedTransport_->failure.empty())
        return QString::fromStdString(observedTransport_->failure);
    if (state.kind == AudioSourceKind::inputDevice)
        return tr("Capturing the input device. System audio is not processed while this "
                  "source is active.");
    return tr("Playing the file through your effects. System audio is not processed while "
              "this source is active.");
}

} // namespace tavrin

#include "moc_AudioSourcesCapture.cpp"
