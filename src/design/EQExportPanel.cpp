/*
 * Names, places and writes the text files a curve is exported to. A format index runs through the
 * object: initialFormat picks it, suggestedName and suggestedFile turn it into a proposal, and
 * exportTo uses it to get the text from the stored callback and write it. Proposed and written
 * names both pass through safeFileName. The last format is one variable shared by all panels,
 * while the error text belongs to one panel and stays until dismissError clears it or a later
 * failure replaces it.
 */
#include "design/EQExportPanel.h"

#include "state/filtertext/ParametricTextIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavrin::design {

namespace {
QString exportText(const char* text) {
    return QCoreApplication::translate("EQExportPanel", text);
}

// Process-wide, never saved: the next panel opens with the format chosen last.
EQExportFormat gLastUsed = EQExportFormat::parametric;
} // namespace

EQExportPanel::EQExportPanel(QString baseName, std::vector<EQExportFormat> formats,
                             MakeText makeText, QObject* parent)
    : QObject(parent)
    , baseName_(std::move(baseName))
    , formats_(std::move(formats))
    , makeText_(std::move(makeText)) {}

QString EQExportPanel::title(EQExportFormat format) {
    return format == EQExportFormat::graphic
               ? exportText("GraphicEQ (Wavelet, Squig)")
               : exportText("ParametricEQ (AutoEQ, REW, Equalizer APO)");
}

QString EQExportPanel::fileWord(EQExportFormat format) {
    return format == EQExportFormat::graphic ? QStringLiteral("GraphicEQ")
                                             : QStringLiteral("ParametricEQ");
}

QString EQExportPanel::curveText(const ExpertEQParams& params, EQExportFormat format,
                                 double sampleRate) {
    return format == EQExportFormat::graphic ? ParametricTextIO::graphicEQText(params, sampleRate)
                                             : ParametricTextIO::exportParametric(params);
}

EQExportFormat EQExportPanel::lastUsed() {
    return gLastUsed;
}

void EQExportPanel::setLastUsed(EQExportFormat format) {
    gLastUsed = format;
}

// Filters characters first and strips the front second, so a slash cannot shield a leading dot:
// "../a.txt" becomes "..a.txt" and then "a.txt".
QString EQExportPanel::safeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('/'))
            continue;
        out.append(c);
    }
    qsizetype start = 0;
    while (start < out.size() && (out[start] == QLatin1Char('.') ||
                                  out[start] == QLatin1Char('-') || out[start].isSpace()))
        ++start;
    out = out.mid(start);
    // Cut whole characters until the UTF-8 form fits, keeping the extension.
    const QString suffix = QFileInfo(out).suffix();
    // The limit counts UTF-8 bytes while QString counts UTF-16 units, so the size is measured
    // again after each cut. 300 letters "a" plus ".txt" take 304 bytes; 49 letters go and 255
    // bytes remain.
    while (out.toUtf8().size() > maxFileNameBytes) {
        QString stem = out.left(out.size() - (suffix.isEmpty() ? 0 : suffix.size() + 1));
        // A character outside the basic plane is two units; removing only its low surrogate would
        // leave an invalid half behind.
        stem.chop(stem.size() > 1 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
        out = suffix.isEmpty() ? stem : stem + QLatin1Char('.') + suffix;
        if (stem.isEmpty())
            break;
    }
    if (out.isEmpty() || out == QStringLiteral(".txt"))
        return QStringLiteral("Tavrin.txt");
    return out;
}

// Filters keep the order of formats_, so a filter's position is the formatIndex the other methods
// take.
QStringList EQExportPanel::nameFilters() const {
    QStringList filters;
    for (const EQExportFormat format : formats_)
        filters << title(format) + QStringLiteral(" (*.txt)");
    return filters;
}

int EQExportPanel::initialFormat() const {
    if (formats_.empty())
        return -1;
    // With only the graphic format on offer and parametric used last, nothing matches and index 0
    // is returned.
    for (std::size_t i = 0; i < formats_.size(); ++i)
        if (formats_[i] == gLastUsed)
            return static_cast<int>(i);
    return 0;
}

QString EQExportPanel::suggestedName(int formatIndex) const {
    // Also catches the -1 that initialFormat gives for an empty list, before the cast to an
    // unsigned index.
    if (formatIndex < 0 || formatIndex >= static_cast<int>(formats_.size()))
        return {};
    return safeFileName(baseName_ + QLatin1Char(' ') +
                        fileWord(formats_[static_cast<std::size_t>(formatIndex)]) +
                        QStringLiteral(".txt"));
}

QUrl EQExportPanel::suggestedFile(int formatIndex) const {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The reported documents location may be a path that does not exist, hence the check for a
    // real folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(QDir(folder).filePath(suggestedName(formatIndex)));
}

bool EQExportPanel::exportTo(const QUrl& file, int formatIndex) {
    if (formatIndex < 0 || formatIndex >= static_cast<int>(formats_.size()) || !file.isLocalFile())
        return false;
    const EQExportFormat format = formats_[static_cast<std::size_t>(formatIndex)];
    // Remembered before the write, so a failed export still changes the format offered next.
    gLastUsed = format;
    const QFileInfo chosen(file.toLocalFile());
    // The user may have typed any name in the panel, so it is cleaned again; the chosen folder is
    // kept.
    QString name = safeFileName(chosen.fileName());
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".txt");
    const QString path = chosen.dir().filePath(name);
    // Replaced whole or not at all: a reader never sees half a file.
    QSaveFile out(path);
    const QByteArray bytes = makeText_ ? makeText_(format).toUtf8() : QByteArray();
    // The order matters: a short write counts as failure, and until commit succeeds an existing
    // file at the path keeps its content.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        error_ = exportText("Could not export the EQ") + QStringLiteral("\n") + out.errorString();
        Q_EMIT errorChanged();
        return false;
    }
    return true;
}

void EQExportPanel::dismissError() {
    // Without an error there is nothing to clear, and errorChanged is not emitted.
    if (error_.isEmpty())
        return;
    error_.clear();
    Q_EMIT errorChanged();
}

} // namespace tavrin::design

#include "moc_EQExportPanel.cpp"
