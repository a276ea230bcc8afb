#pragma once

#include "devices/AudioFileInfo.h"
#include "devices/DeviceManager.h"
#include "devices/FallbackInputSource.h"
#include "devices/FilePlayerSource.h"
#include "state/AudioSourcesState.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin::pages::sources {

/// What the sources page reads of the audio-sources domain and the commands it gives:
/// the saved section, what the capture front observed of the live source, the device
/// lists and the engine's state. `changed` follows all of them. [main thread]
class SourcesControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const AudioSourcesState& sources() const = 0;
    virtual std::optional<FallbackInputSource::Outcome> outcome() const = 0;
    virtual std::optional<FilePlayerSource::Transport> transport() const = 0;
    virtual float inputLevelLeft() const = 0;
    virtual float inputLevelRight() const = 0;
    virtual std::optional<AudioFileInfo> fileInfo() const = 0;
    virtual bool micAccessDenied() const = 0;
    virtual std::optional<QString> statusMessage(bool engineOn) const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual bool isProcessingEnabled() const = 0;
    /// The rate the chain runs at; 0 or less: none yet.
    virtual double chainSampleRate() const = 0;
    virtual bool ownsUserAudio() const = 0;
    virtual const std::vector<AudioInputDevice>& inputDevices() const = 0;
    virtual const std::vector<AudioOutputDevice>& outputDevices() const = 0;
    virtual std::optional<QString> activeOutputUID() const = 0;
    virtual bool fileExists(const QString& path) const = 0;

    virtual void setKind(AudioSourceKind kind) = 0;
    virtual void setInputDeviceUID(const std::optional<QString>& uid) = 0;
    virtual void setInputChannelMode(InputChannelMode mode) = 0;
    virtual void setFilePath(const QString& path) = 0;
    virtual void setFileLoops(bool loops) = 0;
    virtual void openRecentFile(const QString& path) = 0;
    virtual void refreshObservedState() = 0;
    virtual void refreshFileInfo(const std::optional<QString>& path) = 0;
    /// Asks once for microphone access; `done` runs after the answer is recorded.
    virtual void ensureMicrophoneAccess(std::function<void()> done) = 0;
    virtual void rerouteForInputChange() = 0;
    /// The live file player's transport commands; nothing without a player.
    virtual void playPause() = 0;
    virtual void restart() = 0;
    virtual void seek(double fraction) = 0;
    /// Asks the output device for a nominal rate and re-reads the device lists.
    virtual void runOutputDeviceAt(const QString& uid, double rate) = 0;
    virtual void enableProcessing() = 0;
    /// Shows the file in the file manager.
    virtual void revealFile(const QString& path) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::sources
