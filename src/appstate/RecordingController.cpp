/*
 * Runs audio takes from start to finished file, keeps the list of recent ones, and holds the room
 * measurement settings that feed the correction fit. Starting a take writes a small record to
 * disk, and finishing it removes that record; one that is still there when
 * recoverInterruptedRecording() runs is treated as a take that was cut off. Settings are changed
 * by copying the section, editing the copy and passing it to the setter, which signals and
 * schedules the save. The fit combines the session's averaged measurement with the saved settings
 * and returns a result without applying it.
 */
#include "appstate/RecordingController.h"

#include "appstate/ObservedSetter.h"
#include "appstate/ShellHost.h"
#include "appstate/StateText.h"
#include "audioengine/AudioEngine.h"
#include "features/measurement/MeasurementSession.h"
#include "features/recording/RecordingEngine.h"
#include "features/recording/RecordingFileNames.h"
#include "features/recording/RecordingRecovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <exception>

namespace tavrin {

namespace {
// These limits are fixed in code and go into every fit in roomFitResult(); the target, the upper
// frequency and the number of bands come from the saved settings. Boost is held tighter than cut,
// at 6 against 12 dB.
constexpr double kMinCorrectionHz = 25.0;
constexpr double kMaxBoostDB = 6.0;
constexpr double kMaxCutDB = 12.0;
constexpr double kMinImprovementDB = 0.15;
constexpr double kMaxCorrectionHzStep = 0.5;

// Kept out of line: inlined, GCC 12 takes the moved-from empty path for a read of
// uninitialized storage.
[[gnu::noinline]] MeasurementState withCalibrationPath(const MeasurementState& state,
                                                       std::optional<QString> path) {
    MeasurementState result = state;
    // After the swap the old path sits in the by-value parameter and is freed on return. Passing
    // nothing clears the path in the copy.
    result.calibrationPath.swap(path);
    return result;
}

// Drops the fraction, so 299.7 gives 299. Infinity and NaN give 0, because converting them to an
// integer is undefined.
long long wholeHz(double hz) {
    return std::isfinite(hz) ? static_cast<long long>(hz) : 0;
}
} // namespace

RecordingController::RecordingController(AudioEngine& engine, ControllerHost& host, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , host_(host)
    , measurementSession_(std::make_unique<MeasurementSession>())
    , recording_(std::make_unique<RecordingEngine>()) {
    // recordingBlockedReason() is worked out from the engine's state and the recorder's state, so
    // a change in either one has to announce it.
    connect(&engine_, &AudioEngine::statusChanged, this,
            &RecordingController::recordingBlockedReasonChanged);
    connect(recording_.get(), &RecordingEngine::isRecordingChanged, this,
            &RecordingController::recordingBlockedReasonChanged);
}

RecordingController::~RecordingController() {
    // A take running at quit is finished and kept by the engine's destruction; only
    // then is its record of no more use.
    const bool wasRecording = recording_->isRecording();
    // The state is read beforehand because the pointer is null from here on. The record is removed
    // only if a take was running, so one left by an earlier run and not yet recovered survives
    // this shutdown.
    recording_.reset();
    if (wasRecording)
        InterruptedRecording::remove();
}

// Writes the fields directly, so loading emits no signal and does not trigger a save of what was
// just read.
void RecordingController::load(const PersistedState& saved) {
    recordingSettings_ = saved.recording;
    measurement_ = saved.measurement;
}

void RecordingController::save(PersistedState& snapshot) const {
    snapshot.recording = recordingSettings_;
    snapshot.measurement = measurement_;
}

// --- Sections (saved only) -------------------------------------------------------------------

void RecordingController::setRecordingSettings(RecordingSettingsState value) {
    assignObserved<SetterKind::section>(
        recordingSettings_, std::move(value), [this] { Q_EMIT recordingSettingsChanged(); },
        [this](const RecordingSettingsState& previous) {
            if (!(previous == recordingSettings_) && !host_.isApplyingExternalState())
                host_.scheduleSave();
        });
}

void RecordingController::setMeasurement(MeasurementState value) {
    assignObserved<SetterKind::section>(
        measurement_, std::move(value), [this] { Q_EMIT measurementChanged(); },
        [this](const MeasurementState& previous) {
            if (!(previous == measurement_) && !host_.isApplyingExternalState())
                host_.scheduleSave();
        });
}

// --- Recording -------------------------------------------------------------------------------

QString RecordingController::recordingsDirectory() const {
    if (const auto& chosen = recordingSettings_.destinationPath) {
        // Checked at each call, so a chosen folder that is missing, for example on an unplugged
        // drive, gives way to the default while the setting itself stays and works again once the
        // folder returns.
        if (!chosen->isEmpty() && QFileInfo(*chosen).isDir())
            return QDir::cleanPath(*chosen);
    }
    const QString folder = QDir::homePath() + QStringLiteral("/Music/Tavrin Recordings");
    // A folder that cannot be made is still returned: the recording's start then fails
    // to open its file and says so.
    QDir().mkpath(folder);
    return folder;
}

void RecordingController::setRecordingDestination(const std::optional<QString>& folder) {
    RecordingSettingsState next = recordingSettings_;
    // An empty string is stored as no choice, which recordingsDirectory() answers with the default
    // folder.
    next.destinationPath =
        folder && !folder->isEmpty() ? std::optional<QString>(*folder) : std::nullopt;
    setRecordingSettings(std::move(next));
}

std::optional<QString> RecordingController::recordingBlockedReason() const {
    // A running take is not reported as blocked even if the engine has stopped meanwhile. Callers
    // that want to start one therefore have to test isRecording() separately, as both
    // startRecording() overloads do.
    if (recording_->isRecording() || engine_.isRunning())
        return std::nullopt;
    return stateText("Turn Tavrin on to record");
}

QString RecordingController::recordingBaseName(const QDateTime& when) {
    QString stamp = QLocale().toString(when, QLocale::ShortFormat);
    // A slash would be read as a folder separator, and locale formats often contain one. A time
    // such as 14:05 becomes 14.05.
    stamp.replace(u':', u'.');
    stamp.replace(u'/', u'-');
    return QStringLiteral("Tavrin ") + stamp;
}

// The checks come before the path is built, so a refused start does not create the recordings
// folder. They are repeated in the other overload, which can also be called directly.
CommandResult RecordingController::startRecording() {
    if (const auto blocked = recordingBlockedReason())
        return CommandResult::failure(*blocked);
    if (recording_->isRecording())
        return CommandResult::failure(stateText("A recording is already running"));
    const RecordingFormat format = recordingSettings_.format;
    // Never an existing file: " 2" … " 99", then a random suffix.
    const auto path = recording_names::freeRecordingPath(
        recordingsDirectory().toStdString(),
        recordingBaseName(QDateTime::currentDateTime()).toStdString(), fileExtension(format));
    return startRecording(QString::fromStdString(path.string()), format);
}

CommandResult RecordingController::startRecording(const QString& path, RecordingFormat format) {
    if (const auto blocked = recordingBlockedReason())
        return CommandResult::failure(*blocked);
    if (recording_->isRecording())
        return CommandResult::failure(stateText("A recording is already running"));
    // The format is remembered before the recorder starts, so it stays as the setting even if the
    // start fails.
    if (recordingSettings_.format != format) {
        RecordingSettingsState next = recordingSettings_;
        next.format = format;
        setRecordingSettings(std::move(next));
    }
    try {
        recording_->start(engine_.outputVolume(), engine_.chainRate(), path.toStdString(), format);
        // Written only after start() has returned, so a take that never began leaves no record.
        // The path is made absolute because recovery may run from a different working directory.
        InterruptedRecording{std::filesystem::absolute(path.toStdString()), format}.write();
    } catch (const std::exception& error) {
        ControllerHost::log().error("Recording could not start: {}", error.what());
        return CommandResult::failure(QString::fromUtf8(error.what()));
    }
    return CommandResult::success();
}

void RecordingController::stopRecording(bool reveal) {
    // The callback may run after this controller has been destroyed, so it holds a guarded pointer
    // that turns null instead of capturing this.
    const QPointer<RecordingController> weak(this);
    recording_->stop([weak, reveal](const RecordingResult& result) {
        if (weak) {
            weak->finishRecording(result, reveal);
        } else if (reveal && result.isUsable()) {
            // The shell went with the state: the file manager is still asked directly.
            NoShellHost().revealFile(QString::fromStdString(result.url.string()));
        }
    });
}

void RecordingController::finishRecording(const RecordingResult& result, bool reveal) {
    // The take has ended, usable or not, so the record goes first; otherwise the next recovery
    // would treat a finished file as interrupted.
    InterruptedRecording::remove();
    addRecentRecording(result);
    if (reveal && result.isUsable())
        host_.shell().revealFile(QString::fromStdString(result.url.string()));
}

void RecordingController::addRecentRecording(const RecordingResult& result) {
    if (!result.isUsable())
        return;
    RecentRecording entry;
    entry.path = QString::fromStdString(result.url.string());
    entry.finishedAt = platform::dispatch::Clock::wallNow();
    entry.seconds = result.seconds;
    // The format it was recorded in, not whatever the settings say by now.
    entry.formatRaw =
        QString::fromUtf8(tavrin::rawValue(result.format).data(),
                          static_cast<qsizetype>(tavrin::rawValue(result.format).size()));
    RecordingSettingsState next = recordingSettings_;
    next.pushRecentRecording(entry);
    setRecordingSettings(std::move(next));
}

void RecordingController::pruneMissingRecordings() {
    RecordingSettingsState next = recordingSettings_;
    std::erase_if(next.recentRecordings,
                  [](const RecentRecording& entry) { return !QFileInfo::exists(entry.path); });
    // Entries are only ever removed from the copy, so equal sizes mean nothing was missing and no
    // save is needed. A file on a drive that is not mounted counts as missing as well.
    if (next.recentRecordings.size() == recordingSettings_.recentRecordings.size())
        return;
    setRecordingSettings(std::move(next));
}

void RecordingController::recoverInterruptedRecording() {
    const auto take = InterruptedRecording::read();
    if (!take) {
        InterruptedRecording::remove(); // nothing, or a record that cannot be ours
        return;
    }
    const RecordingRecovery outcome = tavrin::recoverInterruptedRecording(*take);
    // Removed only after the recovery has returned, so if the application ends in the middle, the
    // record is still there for another attempt.
    InterruptedRecording::remove();
    RecordingSettingsState next = recordingSettings_;
    for (const RecoveredRecording& recovered : outcome.recovered) {
        RecentRecording entry;
        entry.path = QString::fromStdString(recovered.url.string());
        // This is the time of recovery, since the moment the take broke off is not used here.
        entry.finishedAt = platform::dispatch::Clock::wallNow();
        entry.seconds = recovered.seconds;
        const auto raw = tavrin::rawValue(take->format);
        entry.formatRaw = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
        next.pushRecentRecording(entry);
    }
    setRecordingSettings(std::move(next));

    const QString name = QFileInfo(QString::fromStdString(take->url.string())).fileName();
    // Stays empty when nothing was recovered and nothing was lost. Recovery takes precedence: with
    // two files recovered and one lost, the notice names the first recovered file.
    QString notice;
    if (!outcome.recovered.empty())
        notice = stateText("Tavrin ended during a recording. What was recorded up to then is "
                           "saved as “%1”.")
                     .arg(QFileInfo(QString::fromStdString(outcome.recovered.front().url.string()))
                              .fileName());
    else if (outcome.lost > 0)
        notice = stateText("Tavrin ended during a recording, and “%1” could not be recovered.")
                     .arg(name);
    if (notice != recoveryNotice_) {
        recoveryNotice_ = notice;
        Q_EMIT recoveryNoticeChanged();
    }
}

// --- Room measurement settings ---------------------------------------------------------------

void RecordingController::setRoomTarget(RoomTarget target) {
    if (measurement_.target == target)
        return;
    MeasurementState next = measurement_;
    next.target = target;
    setMeasurement(std::move(next));
}

void RecordingController::setMaxCorrectionHz(double hz) {
    // std::clamp() would pass NaN through unchanged, so it is rejected first. Infinity is refused
    // too instead of being taken as the upper limit.
    if (!std::isfinite(hz))
        return;
    const double clamped =
        std::clamp(hz, MeasurementState::minMaxCorrectionHz, MeasurementState::maxMaxCorrectionHz);
    // Small moves are ignored to avoid needless saves: a value 0.4 Hz from the stored one is
    // dropped, as is exactly 0.5, while 0.6 is stored. The comparison uses the clamped value, so
    // requests beyond a limit already reached change nothing.
    if (!(std::abs(clamped - measurement_.maxCorrectionHz) > kMaxCorrectionHzStep))
        return;
    MeasurementState next = measurement_;
    next.maxCorrectionHz = clamped;
    setMeasurement(std::move(next));
}

void RecordingController::setMicCalibrationFile(const QString& path) {
    // Dropped even if the same path is chosen again, so picking the file once more reads its
    // current content.
    cachedMicCalibration_.reset();
    setMeasurement(withCalibrationPath(measurement_, path));
}

void RecordingController::clearMicCalibration() {
    cachedMicCalibration_.reset();
    if (!measurement_.calibrationPath)
        return;
    setMeasurement(withCalibrationPath(measurement_, std::nullopt));
}

std::optional<MicCalibration> RecordingController::loadMicCalibration() {
    const auto& path = measurement_.calibrationPath;
    if (!path)
        return std::nullopt;
    // The cache is keyed by path and also keeps the outcome of a failed load, so a bad file is
    // read and logged once rather than at every call. Changes to the file on disk go unnoticed
    // until the path is set again or cleared.
    if (cachedMicCalibration_ && cachedMicCalibration_->first == *path)
        return cachedMicCalibration_->second;
    // The file is outside input: no symlink, a regular file of bounded size, UTF-8.
    MicCalibrationLoad loaded = tavrin::loadMicCalibration(*path);
    if (!loaded.error.isEmpty())
        ControllerHost::log().info("Microphone calibration not used: {}",
                                   loaded.error.toStdString());
    cachedMicCalibration_ = std::make_pair(*path, loaded.calibration);
    return loaded.calibration;
}

// Gives nothing until the session has an averaged measurement. The fit is made for the chain rate
// at the time of the call, so a result held across a rate change belongs to the old rate.
std::optional<RoomFit::Result> RecordingController::roomFitResult() const {
    const auto measured = measurementSession_->averagedMagnitudeDB();
    if (!measured)
        return std::nullopt;
    RoomFit::Options options;
    options.target = measurement_.target;
    options.customTarget.reset();
    options.maxCorrectionHz = measurement_.maxCorrectionHz;
    options.minCorrectionHz = kMinCorrectionHz;
    options.maxBands = measurement_.maxBands;
    options.maxBoostDB = kMaxBoostDB;
    options.maxCutDB = kMaxCutDB;
    options.minImprovementDB = kMinImprovementDB;
    return RoomFit::fit(*measured, options, engine_.chainRate());
}

QString RecordingController::roomCorrectionSummary(const RoomFit::Result& result) {
    // A fit without bands means no filter was worth adding, so the range and error are left out of
    // the text.
    if (result.params.bands.empty())
        return stateText(
            "Your room is already within tolerance of the target. No correction needed.");
    return stateText(
               "%1 filter(s) between %2 and %3 Hz. After correction the response stays within "
               "%4 dB of the target across that range.")
        .arg(static_cast<qlonglong>(result.params.bands.size()))
        .arg(wholeHz(result.correctedRange.lower))
        .arg(wholeHz(result.correctedRange.upper))
        .arg(QString::asprintf("%.1f", result.worstErrorDB));
}

} // namespace tavrin

#include "moc_RecordingController.cpp"
