#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavrin::design {

/// A rounded surface with the kit's border and shadows (QML type `EQSurface`), drawn
/// by us because the software backend has no shader effects:
/// - `card`: control background, hairline border, raised shadow;
/// - `bevel`: control background, soft hairline border, raised shadow;
/// - `accentBevel`: theme accent (or `tint` when set: a destructive red), white 22 %
///   border brightening it, one shadow;
/// - `inset`: faint fill, hairline border, no shadow.
/// Children lie on top.
///
/// Threading: main thread.
class EQSurface : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY styleChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY styleChanged)
    Q_PROPERTY(double margin READ margin NOTIFY styleChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY styleChanged)

public:
    enum Kind { Card, Bevel, AccentBevel, Inset };
    Q_ENUM(Kind)

    explicit EQSurface(QQuickItem* parent = nullptr);

    int kind() const { return kind_; }
    void setKind(int value);
    double radius() const { return radius_; }
    void setRadius(double value);
    /// An accent bevel's fill in place of the theme accent; a transparent or invalid
    /// colour keeps the accent.
    QColor tint() const { return tint_; }
    void setTint(const QColor& value);
    /// Room for the shadow around the surface: lay the item out `margin` beyond the
    /// surface's own rectangle on every side.
    double margin() const { return kind_ == Inset ? 0.0 : 4.0; }

    void paint(QPainter* painter) override;
    /// The fill and border colours of a kind in the current theme.
    static QColor fillColor(Kind kind);
    static QColor borderColor(Kind kind);

Q_SIGNALS:
    void styleChanged();

private:
    int kind_ = Card;
    double radius_ = 12;
    QColor tint_;
};

/// The sample curve of the theme preview (QML type `MiniCurve`): one sine period
/// through 33 points on a faint rounded background, stroked 2 pt in `color`.
class MiniCurve : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit MiniCurve(QQuickItem* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& value);
    void paint(QPainter* painter) override;
    static void paintCurve(QPainter& painter, QSizeF size, const QColor& color,
                           const QColor& background);

Q_SIGNALS:
    void colorChanged();

private:
    QColor color_;
};

} // namespace tavrin::design
