#pragma once

#include "design/SpectrumPainting.h"
#include "state/ParametricBand.h"

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

namespace tavrin::pages::equalizer {

class ExpertEQViewModel;

/// The expert page's response graph (QML type `ExpertGraph`): grid with the region
/// strip, the live spectrum, each enabled band's tinted area, the preamp-and-trim line,
/// the summed response, the phase or delay overlay and one numbered node per band, all
/// drawn from the model. Pointer: a press on a node selects it; only a move of more
/// than kDragThreshold starts a drag (so a click never rewrites the band), which keeps
/// the pointer's offset from the node's centre; the wheel over a node (or on the
/// selected band) changes Q; a double-click on empty plot adds a band there. Keys:
/// arrows nudge the selected band (the first arrow with none selected selects the first
/// band), Delete removes it. A right-click asks the page for
/// the node's menu.
///
/// Threading: main thread.
class ExpertGraph : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavrin::pages::equalizer::ExpertEQViewModel* model READ model WRITE setModel NOTIFY
                   modelChanged)

public:
    static constexpr double kDragThreshold = 10.0;
    static constexpr double kNodeDiameter = 15.0;
    static constexpr double kSelectedNodeDiameter = 18.0;

    explicit ExpertGraph(QQuickItem* parent = nullptr);

    ExpertEQViewModel* model() const { return model_; }
    void setModel(ExpertEQViewModel* model);

    /// A node's centre in item coordinates.
    QPointF nodeCentre(std::size_t index) const;
    /// The node under a point (the topmost), or none.
    std::optional<std::size_t> nodeAt(QPointF point) const;

    void paint(QPainter* painter) override;
    /// The whole graph at a frame time into any painter (tests, benchmarks).
    void paintGraph(QPainter& painter, QSizeF size, double now);

Q_SIGNALS:
    void modelChanged();
    /// A right-click on a node: the page opens its menu there.
    void nodeMenuRequested(const QString& bandID, double x, double y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void paintGrid(QPainter& painter, QSizeF size) const;
    void paintCurves(QPainter& painter, QSizeF size) const;
    void paintBand(QPainter& painter, QSizeF size, std::size_t index, bool anySolo) const;
    /// The preamp line and its label; the rectangle they cover, none when not drawn.
    std::optional<QRectF> paintPreamp(QPainter& painter, QSizeF size) const;
    void paintTotal(QPainter& painter, QSizeF size) const;
    void paintNodes(QPainter& painter) const;
    void paintNode(QPainter& painter, std::size_t index, const QFont& font) const;
    bool paintDragFrame(QPainter& painter, QSizeF size, double dpr);
    void endDrag();

    QPointer<ExpertEQViewModel> model_;
    QMetaObject::Connection curveConnection_;
    QMetaObject::Connection spectrumConnection_;
    design::SpectrumLayerDrawer spectrumDrawer_;
    QImage gridCache_;
    std::pair<double, double> gridSpan_;
    QImage curveCache_;
    bool curveCacheValid_ = false;
    // Each band's outline and tinted area as last drawn, by list position: while one
    // node is dragged the other bands' shapes are reused, not recomputed.
    struct BandShape {
        ParametricBand band;
        std::pair<double, double> span;
        QSizeF size;
        double sampleRate = 0.0;
        QPainterPath curve;
        QPainterPath area;
        QRectF bounds;
        bool drawable = false;
    };
    mutable std::vector<BandShape> bandShapes_;

    // While a node is dragged only its band, the summed curve and its node move: the
    // bands under and over the dragged one (with the preamp line) stay in two layers,
    // and the other nodes in small images, until anything but the held band's
    // frequency and gain changes. Only the rows a layer covers are composited.
    struct LayerImage {
        QImage image;
        QRect rows; // device pixels holding anything
    };
    struct DragLayers {
        bool valid = false;
        std::size_t index = 0;
        std::vector<ParametricBand> bands;
        std::optional<QUuid> selected;
        std::pair<double, double> span;
        double sampleRate = 0.0;
        double preamp = 0.0;
        double offset = 0.0;
        int overlay = 0;
        QSize pixels;
        double dpr = 1.0;
        LayerImage below;
        LayerImage above;
    };
    DragLayers drag_;
    struct NodeSprite {
        QPointF centre;
        double diameter = 0.0;
        double opacity = 0.0;
        QRgb color = 0;
        double dpr = 0.0;
        QImage image;
        QPoint origin; // device pixels
    };
    std::vector<NodeSprite> nodeSprites_;

    // Pointer state: the pressed band, the press point, the grab offset from the node's
    // centre and whether the drag has begun.
    std::optional<QUuid> pressed_;
    QPointF pressPoint_;
    QPointF grab_;
    bool dragging_ = false;
};

} // namespace tavrin::pages::equalizer
