#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::measurement {

/// The measured room response against the target and, once fitted, the response after
/// correction: ±24 dB over the 240-point room grid, 0 dB in the middle. A curve of any
/// other length is left out. [main thread]
class RoomCurveChart : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<double> measured MEMBER measured_ NOTIFY inputsChanged)
    Q_PROPERTY(QList<double> target MEMBER target_ NOTIFY inputsChanged)
    Q_PROPERTY(QList<double> corrected MEMBER corrected_ NOTIFY inputsChanged)
    Q_PROPERTY(QColor primaryColor MEMBER primary_ NOTIFY inputsChanged)
    Q_PROPERTY(QColor secondaryColor MEMBER secondary_ NOTIFY inputsChanged)
    Q_PROPERTY(QColor accentColor MEMBER accent_ NOTIFY inputsChanged)

public:
    explicit RoomCurveChart(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void inputsChanged();

private:
    QList<double> measured_;
    QList<double> target_;
    QList<double> corrected_;
    QColor primary_{Qt::black};
    QColor secondary_{Qt::gray};
    QColor accent_{Qt::blue};
};

} // namespace tavrin::pages::measurement
