#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin::design {

/// Resource path of a symbol name ("power" -> the bundled power.svg). Names the set
/// does not hold map to "questionmark.circle", so a missing symbol shows, not blanks.
QString symbolResource(const QString& name);
/// Whether the bundled set holds the name.
bool hasSymbol(const QString& name);
/// The symbol drawn in `color` into a square of `side` pixels (device pixels).
QImage renderSymbol(const QString& name, const QColor& color, int side);

/// A symbol of the bundled set, tinted with one colour and centred in the item at
/// `pointSize` (the symbol's square side). QML type `EQSymbol`.
///
/// Threading: main thread.
class EQSymbolItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(EQSymbol)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(double pointSize READ pointSize WRITE setPointSize NOTIFY pointSizeChanged)

public:
    explicit EQSymbolItem(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& value);
    QColor color() const { return color_; }
    void setColor(const QColor& value);
    double pointSize() const { return pointSize_; }
    void setPointSize(double value);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void pointSizeChanged();

private:
    QString name_;
    QColor color_ = Qt::black;
    double pointSize_ = 13.0;
};

} // namespace tavrin::design
