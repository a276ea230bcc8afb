#pragma once

#include "appstate/CommandResult.h"
#include "appstate/ControllerHost.h"
#include "features/measurement/MicCalibration.h"
#include "features/measurement/RoomFit.h"
#include "state/PersistedState.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace tavrin {

class AudioEngine;
class MeasurementSession;
class RecordingEngine;
struct RecordingResult;

/// Recording the processed output to files, and the room measurement's settings and
/// takes. Both sections are saved through the host on a real change; the recording's
/// start is refused, with the user's sentence, while the engine is off or a recording
/// already runs.
///
/// Threading: [main thread] everything.
class RecordingController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::RecordingSettingsState recordingSettings READ recordingSettings WRITE
                   setRecordingSettings NOTIFY recordingSettingsChanged)
    Q_PROPERTY(tavrin::MeasurementState measurement READ measurement WRITE setMeasurement NOTIFY
                   measurementChanged)
    Q_PROPERTY(std::optional<QString> recordingBlockedReason READ recordingBlockedReason NOTIFY
                   recordingBlockedReasonChanged)
    Q_PROPERTY(QString recoveryNotice READ recoveryNotice NOTIFY recoveryNoticeChanged)

public:
    RecordingController(AudioEngine& engine, ControllerHost& host, QObject* parent = nullptr);
    ~RecordingController() override;

    void load(const PersistedState& saved);
    void save(PersistedState& snapshot) const;

    const RecordingSettingsState& recordingSettings() const { return recordingSettings_; }
    void setRecordingSettings(RecordingSettingsState value);
    const MeasurementState& measurement() const { return measurement_; }
    void setMeasurement(MeasurementState value);

    // Recording files.
    /// The chosen folder when it exists, else "Music/Tavrin Recordings" in the home
    /// folder (created on demand; its path even when that fails).
    QString recordingsDirectory() const;
    void setRecordingDestination(const std::optional<QString>& folder);
    /// None while recording or while the engine runs, else "Turn Tavrin on to record".
    std::optional<QString> recordingBlockedReason() const;
    /// Starts a recording with a generated, unused name in recordingsDirectory().
    /// Fails with the sentence that says why it did not start.
    CommandResult startRecording();
    /// Starts a recording into `path` in `format` (remembered as the next format).
    CommandResult startRecording(const QString& path, RecordingFormat format);
    /// Stops the running recording; the finished file joins the recent list and, with
    /// `reveal`, is shown in the file manager.
    void stopRecording(bool reveal);
    /// The completion handed to the recording engine's stop.
    void finishRecording(const RecordingResult& result, bool reveal);
    /// Adds a usable result to the front of the recent list, in the format it was
    /// recorded in.
    void addRecentRecording(const RecordingResult& result);
    void pruneMissingRecordings();
    /// Recovers what a take cut short by the program's end left behind (its record is
    /// written when a take starts and removed when it ends): the repaired files join the
    /// recent list and recoveryNotice() says what happened. Once per launch.
    void recoverInterruptedRecording();
    /// One sentence about the last launch's recovery; empty when there was none.
    const QString& recoveryNotice() const { return recoveryNotice_; }
    /// "Tavrin <date and time>" with ":" as "." and "/" as "-", for `when`.
    static QString recordingBaseName(const QDateTime& when);
    RecordingEngine& engine() const { return *recording_; }

    // Room measurement.
    void setRoomTarget(RoomTarget target);
    /// 100 … 20000 Hz; stored only when it moves by more than 0.5 Hz.
    void setMaxCorrectionHz(double hz);
    void setMicCalibrationFile(const QString& path);
    void clearMicCalibration();
    /// The calibration at `measurement.calibrationPath`, read once per path (a file
    /// that failed is not read again until the path is set or cleared).
    std::optional<MicCalibration> loadMicCalibration();
    /// The correction fitted to the mean of the takes; nothing without takes.
    std::optional<RoomFit::Result> roomFitResult() const;
    /// The sentence describing a fit on the measurement page. [main thread]
    static QString roomCorrectionSummary(const RoomFit::Result& result);

    MeasurementSession& measurementSession() const { return *measurementSession_; }

Q_SIGNALS:
    void recordingSettingsChanged();
    void measurementChanged();
    void recordingBlockedReasonChanged();
    void recoveryNoticeChanged();

private:
    AudioEngine& engine_;
    ControllerHost& host_;
    RecordingSettingsState recordingSettings_{};
    MeasurementState measurement_{};
    std::optional<std::pair<QString, std::optional<MicCalibration>>> cachedMicCalibration_;
    std::unique_ptr<MeasurementSession> measurementSession_;
    std::unique_ptr<RecordingEngine> recording_;
    QString recoveryNotice_;
};

} // namespace tavrin
