#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavrin::design {

/// The soft drop shadow of a rounded rectangle (QML type `EQShadow`), blurred here
/// because the software backend has no shader effects. The shape is the item's own
/// rectangle less `margin` on every side: lay the item out `margin` beyond the surface
/// it shades. The shadow is that shape moved by the offsets and blurred over `blur`
/// points (a Gaussian whose standard deviation is half of it), in `color`.
///
/// Threading: main thread.
class EQShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY styleChanged)
    Q_PROPERTY(double blur READ blur WRITE setBlur NOTIFY styleChanged)
    Q_PROPERTY(double offsetX READ offsetX WRITE setOffsetX NOTIFY styleChanged)
    Q_PROPERTY(double offsetY READ offsetY WRITE setOffsetY NOTIFY styleChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY styleChanged)
    Q_PROPERTY(double margin READ margin NOTIFY styleChanged)

public:
    explicit EQShadow(QQuickItem* parent = nullptr);

    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double value);
    double blur() const { return blur_; }
    void setBlur(double value);
    double offsetX() const { return offsetX_; }
    void setOffsetX(double value);
    double offsetY() const { return offsetY_; }
    void setOffsetY(double value);
    QColor color() const { return color_; }
    void setColor(const QColor& value);
    /// Room for the blur and the offset around the shaded shape.
    double margin() const;

    void paint(QPainter* painter) override;

    /// The shadow of a `shape` (in an image of `size`), moved by `offset` and blurred.
    static QImage shadowImage(QSize size, const QRectF& shape, double cornerRadius, double blur,
                              QPointF offset, const QColor& color);

Q_SIGNALS:
    void styleChanged();

private:
    void changed();

    double cornerRadius_ = 12;
    double blur_ = 8;
    double offsetX_ = 0;
    double offsetY_ = 0;
    QColor color_ = QColor(0, 0, 0, 77);
    QImage cache_;
};

} // namespace tavrin::design
