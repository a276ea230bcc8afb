#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavrin::pages::spatial {

/// The room's decay preview (QML type `SpatialDecayView`): on a square-root time axis,
/// the direct sound, the pre-delay gap, the exponential decay envelope scaled by the
/// intensity and a fixed comb of early reflections under it. Stateless: it redraws from
/// its properties. [main thread]
class SpatialDecayView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double roomSize MEMBER roomSize_ NOTIFY inputsChanged)
    Q_PROPERTY(double preDelayMs MEMBER preDelayMs_ NOTIFY inputsChanged)
    Q_PROPERTY(double intensity MEMBER intensity_ NOTIFY inputsChanged)
    Q_PROPERTY(bool active MEMBER active_ NOTIFY inputsChanged)
    Q_PROPERTY(double windowSeconds MEMBER windowSeconds_ NOTIFY inputsChanged)
    Q_PROPERTY(QList<double> gridSeconds MEMBER gridSeconds_ NOTIFY inputsChanged)
    Q_PROPERTY(QColor accentColor MEMBER accentColor_ NOTIFY inputsChanged)
    Q_PROPERTY(QColor primaryColor MEMBER primaryColor_ NOTIFY inputsChanged)
    Q_PROPERTY(QColor secondaryColor MEMBER secondaryColor_ NOTIFY inputsChanged)
    Q_PROPERTY(QColor separatorColor MEMBER separatorColor_ NOTIFY inputsChanged)
    Q_PROPERTY(QString monoFamily MEMBER monoFamily_ NOTIFY inputsChanged)

public:
    struct Input {
        double roomSize = 0.52;
        double preDelayMs = 12;
        double intensity = 0.4;
        bool active = false;
        double windowSeconds = 6.0;
        QList<double> gridSeconds{0.5, 1, 2, 4};
        QColor accent{Qt::magenta};
        QColor primary{Qt::black};
        QColor secondary{Qt::gray};
        QColor separator{Qt::lightGray};
        QString monoFamily;
    };

    explicit SpatialDecayView(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
    static void paintPreview(QPainter& painter, QSizeF size, const Input& input);

    /// The envelope's level at `t` seconds: 0 before the pre-delay.
    static double envelope(double t, const Input& input);
    /// Where `t` seconds fall on a plot `plotWidth` wide (left edge at 6).
    static double timeX(double t, double plotWidth, double windowSeconds);
    /// The fixed random factor of reflection `i` (1…46), within 0.55…1.
    static double reflectionFactor(int i);
    /// "0.5s", "1s".
    static QString gridLabel(double seconds);

Q_SIGNALS:
    void inputsChanged();

private:
    double roomSize_ = 0.52;
    double preDelayMs_ = 12;
    double intensity_ = 0.4;
    bool active_ = false;
    double windowSeconds_ = 6.0;
    QList<double> gridSeconds_{0.5, 1, 2, 4};
    QColor accentColor_{Qt::magenta};
    QColor primaryColor_{Qt::black};
    QColor secondaryColor_{Qt::gray};
    QColor separatorColor_{Qt::lightGray};
    QString monoFamily_;
};

} // namespace tavrin::pages::spatial
