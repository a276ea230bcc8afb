/*
 * Derives the recording page's properties from a RecordingControl and turns the page's commands
 * into calls on it. When the control reports a change, the stored engine status and recent list
 * are updated first and then the notify signals go out, so bindings read fresh values. Figures of
 * the running file have no change signal to follow, so the page's clock calls `tick` to have them
 * read again. Starts from the record button and from the page's own file dialog both end in
 * `noteStart`, which keeps or clears the failure sentence. Format indexes received from the page
 * are positions in kAllRecordingFormats.
 */
#include "pages/recording/RecordingViewModel.h"

#include "audioengine/AudioEngine.h"
#include "features/recording/RecordingFormat.h"
#include "pages/recording/RecordingTexts.h"
#include "platform/workspace/PlatformWords.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace tavrin::pages::recording {

namespace {

QString pageText(const char* text) {
    return QCoreApplication::translate("RecordingPage", text);
}

} // namespace

RecordingViewModel::RecordingViewModel(RecordingControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    // Connected before the first refresh, which is needed because the control does not announce
    // the values it already has.
    connect(&control_, &RecordingControl::changed, this, &RecordingViewModel::refresh);
    connect(&engine_, &design::EngineStatus::enableRequested, this, &RecordingViewModel::turnOn);
    refresh();
}

void RecordingViewModel::refresh() {
    engine_.setStatus(control_.isEngineRunning() ? design::EngineStatus::Running
                                                 : design::EngineStatus::Stopped);
    engine_.setEnabled(control_.isProcessingEnabled());
    // The time is taken here, so the list gets a new reference time only when a refresh happens.
    recent_.update(control_.recentRecordings(), QDateTime::currentDateTime());
    // All three signals are needed, because the progress and level properties do not listen to
    // `changed`. They come after the updates above since `recentCount` is read from the list.
    Q_EMIT changed();
    Q_EMIT progressChanged();
    Q_EMIT levelChanged();
}

bool RecordingViewModel::isReady() const {
    // Gates both kinds of start and the save panel. A running recording makes it false, so
    // `canToggle` adds that case back to keep the stop button usable.
    return control_.isEngineRunning() && !control_.isRecording();
}

QString RecordingViewModel::statusTitle() const {
    if (isReady())
        return pageText("Ready to record");
    return control_.isProcessingEnabled() ? pageText("Waiting for audio")
                                          : pageText("Tavrin is off");
}

QString RecordingViewModel::statusDetail() const {
    if (!control_.isEngineRunning())
        return control_.isProcessingEnabled()
                   ? pageText("Recording arms again as soon as Tavrin is carrying audio.")
                   : pageText("Turn Tavrin on and one click records everything it plays.");
    return control_.isSystemSource()
               ? pageText("One click records the system mix, exactly as your output hears it.")
               : pageText(
                     "One click records the active audio source, processed through the chain.");
}

QString RecordingViewModel::folderName() const {
    // The path is cleaned first because a trailing slash would make `fileName` return an empty
    // string: "/music/takes/" becomes "/music/takes" and then "takes".
    return QFileInfo(QDir::cleanPath(control_.recordingsDirectory())).fileName();
}

QString RecordingViewModel::nextRecordingLine() const {
    if (!isReady())
        return {};
    return formatDisplayName(control_.chosenFormat()) + QStringLiteral(" · ") + folderName();
}

QString RecordingViewModel::nextRecordingLabel() const {
    if (!isReady())
        return {};
    return pageText("Next recording: %1 in %2")
        .arg(formatDisplayName(control_.chosenFormat()), folderName());
}

bool RecordingViewModel::showsTurnOn() const {
    // Both conditions matter: with processing on and the engine stopped the page is waiting for
    // audio, and turning on again would not help.
    return !control_.isEngineRunning() && !control_.isProcessingEnabled();
}

QString RecordingViewModel::recordHelp() const {
    // Checked before the blocked reason, because during a recording the button stops it and its
    // help has to say so.
    if (isRecording())
        return pageText("Finish the file and show it in the %1")
            .arg(platform::workspace::PlatformWords::fileManager());
    if (const auto reason = control_.blockedReason())
        return *reason;
    return pageText("Start recording to %1").arg(folderName());
}

QString RecordingViewModel::recordLabel() const {
    return isRecording() ? pageText("Stop recording") : pageText("Start recording");
}

QStringList RecordingViewModel::formatNames() const {
    QStringList names;
    // This order is the meaning of the index in `formatIndex` and `chooseFormat`, so all of them
    // have to walk the same array.
    for (const RecordingFormat format : kAllRecordingFormats)
        names.append(formatDisplayName(format));
    return names;
}

int RecordingViewModel::formatIndex() const {
    for (std::size_t i = 0; i < kAllRecordingFormats.size(); ++i) {
        if (kAllRecordingFormats[i] == control_.chosenFormat())
            return static_cast<int>(i);
    }
    // A format missing from the array falls back to the first entry, so the picker still has a
    // valid selection.
    return 0;
}

QString RecordingViewModel::formatCaption() const {
    // The namespace is spelled out because the member function of the same name hides the free one
    // here.
    return recording::formatCaption(isRecording(), control_.isEngineRunning(),
                                    control_.chosenFormat(), control_.chainRate());
}

QString RecordingViewModel::emptyBlurb() const {
    return pageText("Files land in %1, and your last %2 show up here.")
        .arg(folderName())
        .arg(static_cast<int>(RecordingSettingsState::maxRecentRecordings));
}

QString RecordingViewModel::failure() const {
    // A failed start takes precedence over the last recording's result and stays until the next
    // start attempt passes through `noteStart`.
    if (!startFailure_.isEmpty())
        return startFailure_;
    // The control may still hold the previous recording's failure, which should not stand beside a
    // new one that is running.
    if (isRecording())
        return {};
    return control_.lastFailure().value_or(QString());
}

QString RecordingViewModel::fileName() const {
    const auto path = control_.activePath();
    if (!path || path->isEmpty())
        return pageText("Recording");
    return QFileInfo(*path).fileName();
}

QString RecordingViewModel::elapsedText() const {
    return formatDuration(control_.elapsedSeconds());
}

QString RecordingViewModel::elapsedValue() const {
    const double seconds = control_.elapsedSeconds();
    // The same guard as in `formatDuration`: NaN, infinity and negatives become 0 before the cast,
    // and 1.9 seconds reads as "1 second".
    const long long whole =
        std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    return whole == 1 ? pageText("1 second") : pageText("%1 seconds").arg(whole);
}

QString RecordingViewModel::liveDetail() const {
    // The active format counts, because the picker may already have been set to another one for
    // the next file; the chosen format only fills in when none is active.
    const RecordingFormat format = control_.activeFormat().value_or(control_.chosenFormat());
    // The size is read from disk on each call and left out, with its separator, when there is no
    // file to measure.
    const QString size = fileSizeText(control_.activePath());
    QString text = size.isEmpty() ? QString() : size + QStringLiteral(" · ");
    text += formatDisplayName(format) + QStringLiteral(" · ") +
            QString::fromStdString(formatKilohertz(fileSampleRate(format, control_.chainRate())));
    return text;
}

double RecordingViewModel::level() const {
    return levelFraction(control_.peakLinear());
}

QString RecordingViewModel::levelValue() const {
    return levelAccessibleValue(control_.peakLinear());
}

QString RecordingViewModel::clippedText() const {
    const std::uint64_t clipped = control_.clippedSamples();
    if (clipped == 0)
        return {};
    return clipped == 1 ? pageText("Clipped 1 sample")
                        : pageText("Clipped %1 samples").arg(clipped);
}

void RecordingViewModel::toggleRecording() {
    // Stopping is tested first and does not ask for a running engine, so a recording can be ended
    // even after the engine has stopped.
    if (control_.isRecording()) {
        control_.stopRecording();
        return;
    }
    if (!isReady())
        return;
    noteStart(control_.startRecording());
}

void RecordingViewModel::noteStart(const CommandResult& result) {
    // A successful start clears the sentence of an earlier failed one.
    startFailure_ = result ? QString() : result.message();
    // Restarting the count puts the first progress update of the new recording on its second tick.
    ticks_ = 0;
    // A failed start need not change anything the control observes, so the new sentence has to be
    // announced here.
    Q_EMIT changed();
}

QStringList RecordingViewModel::saveFilters() const {
    QStringList filters;
    for (const RecordingFormat format : kAllRecordingFormats) {
        const auto extension = fileExtension(format);
        // Qt's filter form, a name followed by a pattern in brackets. `recordTo` takes the
        // position in this list as its `filterIndex`.
        filters.append(formatDisplayName(format) + QStringLiteral(" (*.") +
                       QLatin1String(extension.data(), static_cast<int>(extension.size())) +
                       QLatin1Char(')'));
    }
    return filters;
}

void RecordingViewModel::recordTo(const QUrl& file, int filterIndex) {
    // Readiness is checked again because the recording state or the engine may have changed while
    // the dialog was open. Remote URLs and an index outside the format list are ignored without a
    // message.
    if (!file.isLocalFile() || !isReady() || filterIndex < 0 ||
        filterIndex >= static_cast<int>(kAllRecordingFormats.size()))
        return;
    const RecordingFormat format = kAllRecordingFormats[static_cast<std::size_t>(filterIndex)];
    const QFileInfo chosen(file.toLocalFile());
    // Recording extensions are taken off before the chosen one is added, so a name typed for
    // another format does not end up with two.
    const QString base =
        QString::fromStdString(withoutRecordingExtensions(chosen.fileName().toStdString()));
    // An empty base would leave a file name made of the dot and the extension alone.
    if (base.isEmpty())
        return;
    const auto extension = fileExtension(format);
    const QString path =
        QDir(chosen.absolutePath())
            .filePath(base + QLatin1Char('.') +
                      QLatin1String(extension.data(), static_cast<int>(extension.size())));
    noteStart(control_.startRecording(path, format));
}

bool RecordingViewModel::openRecordTo() {
    // True means there is nothing left for the page to do; false here would make it open its own
    // dialog although no recording can start.
    if (!isReady())
        return true;
    return control_.presentRecordToFile();
}

void RecordingViewModel::turnOn() {
    control_.enableProcessing();
}

void RecordingViewModel::chooseFormat(int index) {
    // An index of -1, as a picker without a selection may send, is ignored and the format stays as
    // it was.
    if (index < 0 || index >= static_cast<int>(kAllRecordingFormats.size()))
        return;
    control_.setChosenFormat(kAllRecordingFormats[static_cast<std::size_t>(index)]);
}

void RecordingViewModel::resetDestination() {
    // No value means no chosen folder, unlike an empty path; `showsReset` depends on whether a
    // value is present.
    control_.setDestination(std::nullopt);
}

void RecordingViewModel::setDestinationFolder(const QUrl& folder) {
    if (!folder.isLocalFile())
        return;
    control_.setDestination(folder.toLocalFile());
}

void RecordingViewModel::play(int row) {
    if (row < 0 || row >= recent_.rowCount())
        return;
    const QString path = recent_.entries()[static_cast<std::size_t>(row)].path;
    // The entry comes from stored settings, so the file may be gone or be of another type by now.
    // In that case its folder is shown instead of handing the path to an application.
    if (isOpenableRecording(path))
        control_.openFile(path);
    else
        control_.revealFile(QFileInfo(path).absolutePath());
}

void RecordingViewModel::reveal(int row) {
    if (row < 0 || row >= recent_.rowCount())
        return;
    control_.revealFile(recent_.entries()[static_cast<std::size_t>(row)].path);
}

void RecordingViewModel::pageShown() {
    // Files can be deleted while the page is out of sight; if pruning changes the settings, the
    // control's `changed` brings the shorter list in through `refresh`.
    control_.pruneMissingRecordings();
}

void RecordingViewModel::tick() {
    ++ticks_;
    Q_EMIT levelChanged();
    // With a tick every 0.25 s the level moves four times a second and the progress line twice,
    // which also halves the file size lookups in `liveDetail`.
    if (ticks_ % 2 == 0)
        Q_EMIT progressChanged();
}

void RecordingViewModel::setMeters(std::unique_ptr<output::OutputMetersViewModel> meters) {
    // Only the first non-null meters are taken; a later set is destroyed with its unique_ptr. The
    // property is constant, so a replacement would not be noticed by the page.
    if (meters_ || !meters)
        return;
    // Ownership passes from the unique_ptr to the QObject parent, which deletes the meters with
    // the model; the raw member only points at them.
    meters_ = meters.release();
    meters_->setParent(this);
}

} // namespace tavrin::pages::recording

#include "moc_RecordingViewModel.cpp"
