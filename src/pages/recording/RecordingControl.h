#pragma once

#include "appstate/CommandResult.h"
#include "state/RecentRecording.h"
#include "state/RecordingFormat.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::pages::recording {

/// What the recording page reads of the recording domain, the engine and the power
/// switch, and the commands it gives. `changed` follows every observed value (settings,
/// engine status and rate, the recording's state and file, the power switch, the audio
/// source); the running file's figures are polled. [main thread]
class RecordingControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isRecording() const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual bool isProcessingEnabled() const = 0;
    /// The audio source is the system mix (not an input device or a file).
    virtual bool isSystemSource() const = 0;
    virtual double chainRate() const = 0;
    virtual RecordingFormat chosenFormat() const = 0;
    virtual void setChosenFormat(RecordingFormat format) = 0;
    /// The folder quick recordings land in (the chosen one when it exists).
    virtual QString recordingsDirectory() const = 0;
    virtual bool hasDestinationPath() const = 0;
    virtual void setDestination(const std::optional<QString>& folder) = 0;
    virtual std::optional<QString> blockedReason() const = 0;
    virtual const std::vector<RecentRecording>& recentRecordings() const = 0;

    // The running recording.
    virtual std::optional<QString> activePath() const = 0;
    virtual std::optional<RecordingFormat> activeFormat() const = 0;
    virtual double elapsedSeconds() const = 0;
    virtual float peakLinear() const = 0;
    virtual std::uint64_t clippedSamples() const = 0;
    /// The failure sentence of the last finished recording; none when it went well.
    /// Before this launch's first recording: what became of a take the program's end
    /// cut short, when there was one.
    virtual std::optional<QString> lastFailure() const = 0;

    virtual CommandResult startRecording() = 0;
    /// One recording into `path` in `format`.
    virtual CommandResult startRecording(const QString& path, RecordingFormat format) = 0;
    /// Stops the running recording; the finished file is revealed.
    virtual void stopRecording() = 0;
    /// Opens the record-to-file save panel, which starts the recording itself; false
    /// when no panel can be shown here.
    virtual bool presentRecordToFile() = 0;
    virtual void enableProcessing() = 0;
    virtual void pruneMissingRecordings() = 0;
    /// Opens the file with its default application.
    virtual void openFile(const QString& path) = 0;
    virtual void revealFile(const QString& path) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::recording
