#pragma once

#include "pages/equalizer/ImportEQSheetModel.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin::pages::equalizer {

/// What an equalizer page's import reads and changes of the state. [main thread]
class EQImportControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// Another page asked for the import sheet (with this text in it).
    virtual bool isImportRequested() const = 0;
    virtual QString importPrefill() const = 0;
    /// The request is taken: the flag goes down and the text goes.
    virtual void endImportRequest() = 0;
    /// Ten graphic-equalizer gains and a preamp, in dB.
    virtual void applyGraphicCurve(const std::vector<double>& gainsDB, double preampDB) = 0;
    /// The curve exactly into the parametric equalizer, which becomes the mode in use.
    virtual void applyParametricCurve(const ExpertEQParams& params) = 0;
    /// Whether the file held anything for that destination.
    virtual bool applyPerChannel(const ParametricTextIO::PerChannelFile& file,
                                 SeparateLRImportTarget target) = 0;
    virtual void saveAsPreset(const QString& name) = 0;

Q_SIGNALS:
    void importRequestChanged();
};

/// What an import brought, for the confirmation bar.
struct EQImportSummary {
    std::optional<QString> name;
    QString headline;
    std::optional<QString> detail;

    /// One curve, fitted onto the graphic equalizer or taken exactly.
    static EQImportSummary single(const ParametricTextIO::ParsedFile& file, bool intoGraphicEQ);
    static EQImportSummary perChannel(const ParametricTextIO::PerChannelFile& file,
                                      SeparateLRImportTarget target);
};

/// An equalizer page's import: opens the sheet (by the page, another page's request or a
/// drop of files), applies what the sheet hands back through the control and keeps the
/// confirmation bar's summary until it is dismissed. [main thread]
class EQImporter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by an equalizer page")
    Q_PROPERTY(tavrin::pages::equalizer::ImportEQSheetModel* sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY summaryChanged)
    Q_PROPERTY(QString summaryHeadline READ summaryHeadline NOTIFY summaryChanged)
    Q_PROPERTY(QString summaryDetail READ summaryDetail NOTIFY summaryChanged)
    Q_PROPERTY(QString summaryName READ summaryName NOTIFY summaryChanged)

public:
    /// Sample rate of the graphic-equalizer fit.
    static constexpr double fitSampleRate = 48000.0;

    EQImporter(EQImportControl& control, ImportEQSheetModel::Mode mode,
               std::function<QString()> clipboard, QObject* parent = nullptr);

    ImportEQSheetModel* sheet() const { return sheet_.get(); }
    const std::optional<EQImportSummary>& summary() const { return summary_; }
    bool hasSummary() const { return summary_.has_value(); }
    QString summaryHeadline() const { return summary_ ? summary_->headline : QString(); }
    QString summaryDetail() const {
        return summary_ ? summary_->detail.value_or(QString()) : QString();
    }
    QString summaryName() const {
        return summary_ ? summary_->name.value_or(QString()) : QString();
    }

    Q_INVOKABLE void open(const QString& text = {}, const QString& fileName = {});
    Q_INVOKABLE void close();
    /// Files dropped on the page: the first that holds filter text opens the sheet with it;
    /// whether one did.
    Q_INVOKABLE bool dropFiles(const QList<QUrl>& urls);
    /// The bar's naming alert.
    Q_INVOKABLE void saveSummaryAsPreset(const QString& name);
    Q_INVOKABLE void dismissSummary();

Q_SIGNALS:
    void sheetChanged();
    void summaryChanged();

private:
    EQImportActions actions();
    void takeRequest();
    void landed(EQImportSummary summary);

    EQImportControl& control_;
    ImportEQSheetModel::Mode mode_;
    std::function<QString()> clipboard_;
    std::unique_ptr<ImportEQSheetModel> sheet_;
    std::optional<EQImportSummary> summary_;
};

} // namespace tavrin::pages::equalizer
