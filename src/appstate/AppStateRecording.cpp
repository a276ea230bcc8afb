/*
 * Takes a recording from its preconditions and file name to its entry in the recent list. Starting
 * without a path picks a free one and goes on to the overload that takes it; stopping hands over a
 * callback, through which the result reaches finishRecording and then the list. Settings are
 * edited as a copy and stored whole through setRecordingSettings. The start methods return text on
 * failure and nothing on success.
 */
#include "appstate/AppState.h"
#include "appstate/StateText.h"
#include "audioengine/AudioEngine.h"
#include "features/recording/RecordingEngine.h"
#include "features/recording/RecordingFileNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <exception>

namespace tavrin {

namespace {} // namespace

QString AppState::recordingsDirectory() const {
    if (const auto& chosen = recordingSettings_.destinationPath) {
        // The chosen folder is checked on each call, so one on a drive that has been removed gives
        // way to the default folder, while the setting itself is kept and counts again once the
        // folder is back.
        if (!chosen->isEmpty() && QFileInfo(*chosen).isDir())
            return QDir::cleanPath(*chosen);
    }
    const QString folder = QDir::homePath() + QStringLiteral("/Music/Tavrin Recordings");
    // A folder that cannot be made is still returned: the recording's start then fails
    // to open its file and says so.
    QDir().mkpath(folder);
    return folder;
}

void AppState::setRecordingDestination(const std::optional<QString>& folder) {
    RecordingSettingsState next = recordingSettings_;
    // An empty path is stored as no choice, so both forms lead to the default folder.
    next.destinationPath =
        folder && !folder->isEmpty() ? std::optional<QString>(*folder) : std::nullopt;
    setRecordingSettings(std::move(next));
}

OptionalText AppState::recordingBlockedReason() const {
    // A running recording gives no reason here, even with the engine off. The start methods
    // therefore need their own test for a recording already in progress.
    if (recording_->isRecording() || engine_->isRunning())
        return std::nullopt;
    return stateText("Turn Tavrin on to record");
}

QString AppState::recordingBaseName(const QDateTime& when) {
    QString stamp = QLocale().toString(when, QLocale::ShortFormat);
    // The short format may contain colons and slashes, depending on the locale. A slash would
    // split the name into folders, so 14:07 becomes 14.07 and slashes become hyphens.
    stamp.replace(u':', u'.');
    stamp.replace(u'/', u'-');
    return QStringLiteral("Tavrin ") + stamp;
}

OptionalText AppState::startRecording() {
    if (const auto blocked = recordingBlockedReason())
        return blocked;
    if (recording_->isRecording())
        return stateText("A recording is already running");
    const RecordingFormat format = recordingSettings_.format;
    // Never an existing file: " 2" … " 99", then a random suffix.
    const auto path = recording_names::freeRecordingPath(
        recordingsDirectory().toStdString(),
        recordingBaseName(QDateTime::currentDateTime()).toStdString(), fileExtension(format));
    // The overload repeats both checks, since it can also be called directly with a path.
    return startRecording(QString::fromStdString(path.string()), format);
}

OptionalText AppState::startRecording(const QString& path, RecordingFormat format) {
    if (const auto blocked = recordingBlockedReason())
        return blocked;
    if (recording_->isRecording())
        return stateText("A recording is already running");
    if (recordingSettings_.format != format) {
        RecordingSettingsState next = recordingSettings_;
        next.format = format;
        // The format is stored before the start is attempted, so it remains the chosen one even if
        // the start fails.
        setRecordingSettings(std::move(next));
    }
    try {
        // Volume and chain rate are read at this moment. The rate has to hold for the whole
        // recording, which is why onChainRateChanged ends it.
        recording_->start(engine_->outputVolume(), engine_->chainRate(), path.toStdString(),
                          format);
    } catch (const std::exception& error) {
        log().error("Recording could not start: {}", error.what());
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

void AppState::stopRecording(bool reveal) {
    // The callback may run after this object is gone, so it holds a weak pointer and tests it
    // before use.
    const QPointer<AppState> weak(this);
    recording_->stop([weak, reveal](const RecordingResult& result) {
        if (weak) {
            weak->finishRecording(result, reveal);
        } else if (reveal && result.isUsable()) {
            // The shell went with the state: the file manager is still asked directly.
            ShellHost().revealFile(QString::fromStdString(result.url.string()));
        }
    });
}

void AppState::finishRecording(const RecordingResult& result, bool reveal) {
    // The entry is added whether or not the file is to be revealed; an unusable result gets
    // neither.
    addRecentRecording(result);
    if (reveal && result.isUsable())
        shell().revealFile(QString::fromStdString(result.url.string()));
}

void AppState::addRecentRecording(const RecordingResult& result) {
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

void AppState::pruneMissingRecordings() {
    RecordingSettingsState next = recordingSettings_;
    std::erase_if(next.recentRecordings,
                  [](const RecentRecording& entry) { return !QFileInfo::exists(entry.path); });
    // Entries are only ever removed here, so an equal count proves that nothing changed and the
    // settings need not be stored.
    if (next.recentRecordings.size() == recordingSettings_.recentRecordings.size())
        return;
    setRecordingSettings(std::move(next));
}

} // namespace tavrin
