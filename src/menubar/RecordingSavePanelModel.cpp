/*
 * Holds the state behind the save dialog: the chosen format and a base name fixed at construction.
 * The position in allRecordingFormats is the shared key: it orders the filters, gives the current
 * index and decodes the list's choice. The suffix and suggested file follow from the format, so
 * one signal refreshes them all. Accepting a file turns it into a free path and hands that to the
 * target's callback with the current format.
 */
#include "menubar/RecordingSavePanelModel.h"

#include "appstate/RecordingController.h"
#include "features/recording/RecordingFileNames.h"
#include "features/recording/RecordingFormat.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace tavrin::menubar {

RecordingSavePanelModel::RecordingSavePanelModel(RecordingSaveTarget target, QDateTime now,
                                                 QObject* parent)
    : QObject(parent)
    , target_(std::move(target))
    , format_(target_.savedFormat)
    , baseName_(RecordingController::recordingBaseName(now)) {
    // A saved format missing from the list would make formatIndex give the list's size, one past
    // the last filter, so the first format stands in.
    if (std::find(allRecordingFormats.begin(), allRecordingFormats.end(), format_) ==
        allRecordingFormats.end())
        format_ = allRecordingFormats.front();
}

QString RecordingSavePanelModel::formatTitle(RecordingFormat format) {
    // Fixed titles, not translated.
    switch (format) {
    case RecordingFormat::aac:
        return QStringLiteral("AAC (small file, plays everywhere)");
    case RecordingFormat::mp3:
        return QStringLiteral("MP3 (most compatible)");
    case RecordingFormat::alac:
        return QStringLiteral("Apple Lossless");
    case RecordingFormat::flac:
        return QStringLiteral("FLAC (lossless)");
    case RecordingFormat::wav:
        return QStringLiteral("WAV (uncompressed)");
    case RecordingFormat::aiff:
        return QStringLiteral("AIFF (uncompressed)");
    }
    return {};
}

// With the title "WAV (uncompressed)" and the extension "wav" this gives "WAV (uncompressed)
// (*.wav)".
QString RecordingSavePanelModel::nameFilter(RecordingFormat format) {
    return QStringLiteral("%1 (*.%2)")
        .arg(formatTitle(format), QString::fromUtf8(fileExtension(format)));
}

QStringList RecordingSavePanelModel::nameFilters() const {
    QStringList filters;
    for (const RecordingFormat format : allRecordingFormats)
        filters << nameFilter(format);
    return filters;
}

// The search succeeds because the constructor and chooseFormat only leave listed formats in
// format_.
int RecordingSavePanelModel::formatIndex() const {
    const auto found = std::find(allRecordingFormats.begin(), allRecordingFormats.end(), format_);
    return static_cast<int>(found - allRecordingFormats.begin());
}

QString RecordingSavePanelModel::defaultSuffix() const {
    return QString::fromUtf8(fileExtension(format_));
}

QUrl RecordingSavePanelModel::folder() const {
    return QUrl::fromLocalFile(target_.recordingsDirectory);
}

// Only the suffix changes with the format: base name "take" in "/rec" goes from "/rec/take.wav" to
// "/rec/take.flac" when those are the suffixes.
QUrl RecordingSavePanelModel::defaultFile() const {
    return QUrl::fromLocalFile(
        QDir(target_.recordingsDirectory).filePath(baseName_ + QLatin1Char('.') + defaultSuffix()));
}

void RecordingSavePanelModel::chooseFormat(int index) {
    // Checked before the cast below, which would turn -1 into a huge unsigned index.
    if (index < 0 || index >= static_cast<int>(allRecordingFormats.size()))
        return;
    const RecordingFormat next = allRecordingFormats[static_cast<std::size_t>(index)];
    // Choosing the current format again emits nothing, so bindings are not re-evaluated for no
    // change.
    if (next == format_)
        return;
    format_ = next;
    Q_EMIT formatChanged();
}

QString RecordingSavePanelModel::accept(const QUrl& file) {
    // Calling an empty std::function would throw, so a target without a callback ends here.
    if (!file.isLocalFile() || !target_.startRecording)
        return {};
    const QFileInfo chosen(file.toLocalFile());
    // A path ending in a slash, such as "/rec/", has no file name.
    if (chosen.fileName().isEmpty())
        return {};
    const QString extension = defaultSuffix();
    // The format decides the extension: one the name carries from the field's first
    // suggestion or another type is replaced, not kept in front of it.
    const QString base =
        QString::fromStdString(withoutRecordingExtensions(chosen.fileName().toStdString()));
    if (base.isEmpty())
        return {};
    // A name that is taken gets the next free one: a recording never replaces a file.
    const std::filesystem::path path = recording_names::freeRecordingPath(
        chosen.absolutePath().toStdString(), base.toStdString(), extension.toStdString());
    const QString target = QString::fromStdString(path.string());
    // The returned path can differ from the one confirmed, since the extension and the name may
    // have changed; a refused start gives an empty string.
    return target_.startRecording(target, format_) ? target : QString();
}

} // namespace tavrin::menubar

#include "moc_RecordingSavePanelModel.cpp"
