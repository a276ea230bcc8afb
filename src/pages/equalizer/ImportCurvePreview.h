#pragma once

#include "pages/equalizer/ImportEQSheetModel.h"

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <utility>

namespace tavrin::pages::equalizer {

/// The small picture of what an import would give: the curve from 20 Hz to 20 kHz
/// against 0 dB on a symmetric scale that fits it, the other ear's curve dashed when it
/// differs. Passive; hidden from accessibility. [main thread]
class ImportCurvePreview : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrin::pages::equalizer::ImportEQSheetModel* sheet READ sheet WRITE setSheet NOTIFY
                   sheetChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY tintChanged)

public:
    explicit ImportCurvePreview(QQuickItem* parent = nullptr);

    ImportEQSheetModel* sheet() const { return sheet_; }
    void setSheet(ImportEQSheetModel* sheet);
    QColor tint() const { return tint_; }
    void setTint(const QColor& tint);

    /// The response in dB of a curve (its preamp included) at a frequency, at 48 kHz.
    static double responseDB(const ExpertEQParams& curve, double frequency);
    /// Half the decibel span: 6 dB steps that hold both curves' peaks, 12 to 30 dB.
    static double dBRange(const ExpertEQParams& primary,
                          const std::optional<ExpertEQParams>& secondary);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sheetChanged();
    void tintChanged();

private:
    QPointer<ImportEQSheetModel> sheet_;
    QColor tint_;
};

} // namespace tavrin::pages::equalizer
