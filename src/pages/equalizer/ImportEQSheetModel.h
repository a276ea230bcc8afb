#pragma once

#include "state/SeparateLREQState.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <utility>

namespace tavrin::pages::equalizer {

/// What an equalizer page does with an import; each returns whether it applied it.
/// The sheet closes itself after a true. [main thread]
struct EQImportActions {
    std::function<bool(const ParametricTextIO::ParsedFile&)> importFile;
    /// The 10-band page's exact import into the parametric equalizer; empty elsewhere.
    std::function<bool(const ParametricTextIO::ParsedFile&)> importToExpert;
    /// The per-channel page's import; empty elsewhere.
    std::function<bool(const ParametricTextIO::PerChannelFile&, SeparateLRImportTarget)>
        importPerChannel;
};

/// The filter-text import sheet: the text, what it reads as (a curve, a per-channel file,
/// or the problem), the per-channel destination and every sentence, row and button state
/// the sheet shows; the page's actions do the import. [main thread]
class ImportEQSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by an equalizer page")
    Q_PROPERTY(Mode mode READ mode CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text WRITE editText NOTIFY changed)
    Q_PROPERTY(bool hasParsed READ hasParsed NOTIFY changed)
    Q_PROPERTY(QString problemText READ problemText NOTIFY changed)
    Q_PROPERTY(QString problemSymbol READ problemSymbol NOTIFY changed)
    Q_PROPERTY(bool problemIsPreset READ problemIsPreset NOTIFY changed)
    Q_PROPERTY(QString clipboardOfferTitle READ clipboardOfferTitle NOTIFY changed)
    Q_PROPERTY(QString fileName READ previewName NOTIFY changed)
    Q_PROPERTY(bool showsDestination READ showsDestination NOTIFY changed)
    Q_PROPERTY(bool showsScopeWarning READ showsScopeWarning NOTIFY changed)
    Q_PROPERTY(int destinationIndex READ destinationIndex NOTIFY changed)
    Q_PROPERTY(QString destinationNote READ destinationNote NOTIFY changed)
    Q_PROPERTY(QVariantList statistics READ statistics NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(bool showsSectionsHint READ showsSectionsHint NOTIFY changed)
    Q_PROPERTY(QVariantList bandRows READ bandRows NOTIFY changed)
    Q_PROPERTY(QString replaceWarning READ replaceWarning NOTIFY changed)
    Q_PROPERTY(bool showsImportToExpert READ showsImportToExpert NOTIFY changed)
    Q_PROPERTY(QString importTitle READ importTitle NOTIFY changed)
    Q_PROPERTY(bool importDisabled READ importDisabled NOTIFY changed)
    Q_PROPERTY(QVariantList filterTypeLegend READ filterTypeLegend CONSTANT)
    Q_PROPERTY(QString filterTypeNote READ filterTypeNote CONSTANT)

public:
    enum class Mode { Advanced, Expert, PerChannel };
    Q_ENUM(Mode)

    /// Longest clipboard text the sheet offers to paste, in characters.
    static constexpr qsizetype maxClipboardOfferLength = 199'999;
    /// The reader's band limit, named in the dropped-bands note.
    static constexpr int bandLimit = 24;

    /// `clipboard` reads the system clipboard's plain text. Runs the appearance: the
    /// initial text (with its file's name) and the clipboard offer.
    ImportEQSheetModel(Mode mode, EQImportActions actions, std::function<QString()> clipboard,
                       const QString& initialText = {}, const QString& initialFileName = {},
                       QObject* parent = nullptr);

    Mode mode() const { return mode_; }
    QString title() const;
    const QString& text() const { return text_; }
    /// A typed change of the box.
    void editText(const QString& text);
    const ParametricTextIO::ParseResult& parsed() const { return parsed_; }
    const ParametricTextIO::ParsedFile* parsedFile() const;
    const std::optional<ParametricTextIO::PerChannelFile>& channelFile() const {
        return channelFile_;
    }
    SeparateLRImportTarget destination() const { return destination_; }
    bool hasParsed() const { return parsedFile() != nullptr; }
    QString problemText() const;
    QString problemSymbol() const;
    bool problemIsPreset() const;
    /// "Paste %d filters from the clipboard", or empty while there is no offer.
    QString clipboardOfferTitle() const;
    QString previewName() const;
    bool showsDestination() const;
    bool showsScopeWarning() const;
    int destinationIndex() const { return static_cast<int>(destination_); }
    QString destinationNote() const;
    /// [{caption, value, emphasis}] for the statistics row.
    QVariantList statistics() const;
    QString notes() const;
    bool showsSectionsHint() const;
    /// [{frequency, code, gain, q, positive, dimmed, off, index}] for the band list.
    QVariantList bandRows() const;
    QString replaceWarning() const;
    bool showsImportToExpert() const;
    QString importTitle() const;
    bool importDisabled() const;

    /// The curves the preview draws: what the import would give (a flat curve when none)
    /// and, per channel, the other ear's curve when it differs.
    std::pair<std::optional<ExpertEQParams>, std::optional<ExpertEQParams>> previewCurves() const;
    /// What each ear receives for the current destination.
    std::pair<std::optional<ParametricTextIO::ParsedFile>,
              std::optional<ParametricTextIO::ParsedFile>>
    channelPreview() const;
    /// The notes of one reading in this sheet's mode, joined by " · ".
    QString importNotes(const ParametricTextIO::ParsedFile& file) const;
    /// The destination a text's channel sections or its file's name suggest.
    static SeparateLRImportTarget
    defaultDestination(const std::optional<ParametricTextIO::PerChannelFile>& file,
                       const QString& fileName);

    Q_INVOKABLE void pasteClipboardOffer();
    Q_INVOKABLE void paste();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void fillExample();
    /// The open panel's file; false when it gave no text (nothing changes then).
    Q_INVOKABLE bool loadFile(const QUrl& url);
    /// A drop reads the first item only; refused only when it holds nothing.
    Q_INVOKABLE bool drop(const QList<QUrl>& urls);
    /// The picker; from then on text changes keep the destination.
    Q_INVOKABLE void chooseDestination(int index);
    /// The main button: whether the page applied it (the sheet then closes).
    Q_INVOKABLE bool performImport();
    Q_INVOKABLE bool importToExpert();

    static QString exampleText();
    /// The "Filter types" popover's rows: [{code, title}] for every band shape, in the
    /// shapes' order, with the code a filter text writes for it.
    static QVariantList filterTypeLegend();
    /// The popover's note on what the reader does with unknown types and missing values.
    static QString filterTypeNote();

Q_SIGNALS:
    void changed();

private:
    void setText(const QString& text, const QString& fileName);
    void reread(const QString& fileName);

    Mode mode_;
    EQImportActions actions_;
    std::function<QString()> clipboard_;
    QString text_;
    ParametricTextIO::ParseResult parsed_ =
        ParametricTextIO::Problem{ParametricTextIO::Problem::Kind::empty, 0};
    std::optional<ParametricTextIO::PerChannelFile> channelFile_;
    SeparateLRImportTarget destination_ = SeparateLRImportTarget::both;
    bool destinationIsUserChosen_ = false;
    std::optional<std::pair<QString, int>> clipboardOffer_;
};

} // namespace tavrin::pages::equalizer
