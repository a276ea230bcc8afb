#pragma once

#include "state/ExpertEQParams.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <vector>

namespace tavrin::design {

/// The filter-text formats a curve can be exported in.
enum class EQExportFormat { parametric, graphic };

/// A page's export of its curve as a filter text file: the formats it offers, the name
/// the save panel suggests, and the write of the text the page makes for the chosen
/// format. The format chosen last is offered first for the rest of the process.
/// [main thread]
class EQExportPanel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a page's model")
    Q_PROPERTY(QStringList nameFilters READ nameFilters CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using MakeText = std::function<QString(EQExportFormat)>;

    /// Longest file name written, in UTF-8 bytes.
    static constexpr int maxFileNameBytes = 255;

    EQExportPanel(QString baseName, std::vector<EQExportFormat> formats, MakeText makeText,
                  QObject* parent = nullptr);

    static QString title(EQExportFormat format);
    static QString fileWord(EQExportFormat format);
    /// A curve's text in a format: the parametric list, or the GraphicEQ line sampled at
    /// `sampleRate`.
    static QString curveText(const ExpertEQParams& params, EQExportFormat format,
                             double sampleRate);
    /// The format offered first; starts as the parametric one.
    static EQExportFormat lastUsed();
    static void setLastUsed(EQExportFormat format);
    /// A file name made safe: no control characters, no leading dots or dashes, at most
    /// 255 bytes; "Tavrin.txt" when nothing is left.
    static QString safeFileName(const QString& name);

    const std::vector<EQExportFormat>& formats() const { return formats_; }
    /// One filter per offered format (its title and "*.txt"): the save panel's format
    /// pop-up.
    QStringList nameFilters() const;
    const QString& error() const { return error_; }

    /// The offered format the panel opens with: the last one used when offered, else the
    /// first. -1 when nothing is offered (the panel is not shown).
    Q_INVOKABLE int initialFormat() const;
    /// The base name, a blank and the format's word, as a text file.
    Q_INVOKABLE QString suggestedName(int formatIndex) const;
    /// That name in the user's documents folder (the home folder without one).
    Q_INVOKABLE QUrl suggestedFile(int formatIndex) const;
    /// Writes the page's text for that format to `file` (replacing it whole, as the user
    /// confirmed in the panel); false with `error` set when it could not.
    Q_INVOKABLE bool exportTo(const QUrl& file, int formatIndex);
    Q_INVOKABLE void dismissError();

Q_SIGNALS:
    void errorChanged();

private:
    QString baseName_;
    std::vector<EQExportFormat> formats_;
    MakeText makeText_;
    QString error_;
};

} // namespace tavrin::design
