#pragma once

#include "design/WaterfallAxis.h"

#include <QColor>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

namespace tavrin::design {

/// The cumulative-decay picture (QML type `DecaySurfaceCanvas`): successive spectra as
/// a receding surface in an open box, frequency left to right (log), the first slice
/// at the back wall, the last at the front; level is height and colour. Below
/// `reliableAboveHz` the ribbons use a near-grey palette. At most 120 slices are drawn,
/// first and last always. Stateless; an empty or single slice draws the box only.
///
/// Threading: main thread.
class DecaySurfaceCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList slices READ slicesVariant WRITE setSlicesVariant NOTIFY inputsChanged)
    Q_PROPERTY(QList<double> sliceOffsets MEMBER sliceOffsets_ NOTIFY inputsChanged)
    Q_PROPERTY(double reliableAboveHz MEMBER reliableAboveHz_ NOTIFY inputsChanged)
    Q_PROPERTY(QVariant smoothingFractionOfOctave READ smoothingVariant WRITE setSmoothingVariant
                   NOTIFY inputsChanged)
    Q_PROPERTY(double minHz MEMBER minHz_ NOTIFY inputsChanged)
    Q_PROPERTY(double maxHz MEMBER maxHz_ NOTIFY inputsChanged)
    Q_PROPERTY(double floorDB MEMBER floorDB_ NOTIFY inputsChanged)
    Q_PROPERTY(double ceilingDB MEMBER ceilingDB_ NOTIFY inputsChanged)
    Q_PROPERTY(int timeAxis READ timeAxis WRITE setTimeAxis NOTIFY inputsChanged)

public:
    struct Input {
        std::vector<std::vector<double>> slices;
        std::vector<double> sliceOffsets;
        double reliableAboveHz = 0;
        std::optional<double> smoothingFractionOfOctave;
        double minHz = 20;
        double maxHz = 20000;
        double floorDB = -60;
        double ceilingDB = 6;
        WaterfallTime timeAxis = WaterfallTime::age;
    };

    explicit DecaySurfaceCanvas(QQuickItem* parent = nullptr);

    QVariantList slicesVariant() const;
    void setSlicesVariant(const QVariantList& value);
    void setSlices(std::vector<std::vector<double>> slices);
    QVariant smoothingVariant() const;
    void setSmoothingVariant(const QVariant& value);
    int timeAxis() const { return int(input_.timeAxis); }
    void setTimeAxis(int value);
    Input input() const;
    void setInput(const Input& input);

    void paint(QPainter* painter) override;

    /// P(a, b, d): frequency fraction, level fraction, depth (0 front, 1 back).
    static QPointF project(double a, double b, double d, QSizeF size);
    static std::vector<int> drawnSliceIndices(int count, int limit);
    static QString stepText(double ms);
    /// The caption under the top-left corner ("80 frames, 33 ms apart, last 2.6 s").
    static QString caption(const Input& input);
    static const std::vector<QColor>& vividPalette();
    static const std::vector<QColor>& mutedPalette();
    static void paintCanvas(QPainter& painter, QSizeF size, const Input& input, bool dark,
                            const QColor& primary, const QColor& secondary);

Q_SIGNALS:
    void inputsChanged();

private:
    Input input_;
    QList<double> sliceOffsets_;
    double reliableAboveHz_ = 0;
    double minHz_ = 20;
    double maxHz_ = 20000;
    double floorDB_ = -60;
    double ceilingDB_ = 6;
};

} // namespace tavrin::design
