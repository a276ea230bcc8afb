#pragma once

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::equalizer {

class ExpertEQViewModel;

/// The shape of one band on its card's type menu (QML type `FilterShapeGlyph`): the
/// band's response over ±13 dB at 48 kHz, always as if enabled, a flat peak or shelf
/// drawn as a 7 dB one so it still shows its shape. Hidden from accessibility.
///
/// Threading: main thread.
class FilterShapeGlyph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tavrin::pages::equalizer::ExpertEQViewModel* viewModel MEMBER model_ NOTIFY inputsChanged)
    Q_PROPERTY(QString bandID MEMBER bandID_ NOTIFY inputsChanged)
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY inputsChanged)
    /// Any number that changes with the band, so the glyph redraws.
    Q_PROPERTY(double revision MEMBER revision_ NOTIFY inputsChanged)

public:
    explicit FilterShapeGlyph(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void inputsChanged();

private:
    QPointer<ExpertEQViewModel> model_;
    QString bandID_;
    QColor color_;
    double revision_ = 0;
};

} // namespace tavrin::pages::equalizer
