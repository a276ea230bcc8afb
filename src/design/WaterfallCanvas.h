#pragma once

#include "design/WaterfallAxis.h"

#include <QImage>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <cstdint>
#include <vector>

namespace tavrin::design {

/// The flat time-frequency map (QML type `WaterfallCanvas`): frequency left to right on
/// a log axis, time top to bottom, each cell's level a heat colour; grid, labels and a
/// stepped dB legend around it. Stateless: it draws the level fractions its owner
/// hands it ((level - floorDB) / (ceilingDB - floorDB), column after column, oldest
/// first). Rows merge columns by their maximum so short peaks stay visible.
///
/// Threading: main thread.
class WaterfallCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<float> values READ values WRITE setValues NOTIFY inputsChanged)
    Q_PROPERTY(int binCount MEMBER binCount_ NOTIFY inputsChanged)
    Q_PROPERTY(int capacity MEMBER capacity_ NOTIFY inputsChanged)
    Q_PROPERTY(double timeSpan MEMBER timeSpan_ NOTIFY inputsChanged)
    Q_PROPERTY(int timeAxis READ timeAxis WRITE setTimeAxis NOTIFY inputsChanged)
    Q_PROPERTY(int binGrid READ binGrid WRITE setBinGrid NOTIFY inputsChanged)
    Q_PROPERTY(double minHz MEMBER minHz_ NOTIFY inputsChanged)
    Q_PROPERTY(double maxHz MEMBER maxHz_ NOTIFY inputsChanged)
    Q_PROPERTY(double floorDB MEMBER floorDB_ NOTIFY inputsChanged)
    Q_PROPERTY(double ceilingDB MEMBER ceilingDB_ NOTIFY inputsChanged)
    Q_PROPERTY(float floor MEMBER floor_ NOTIFY inputsChanged)

public:
    enum class BinGrid { cells, points };

    struct Input {
        QList<float> values;
        int binCount = 0;
        int capacity = 0;
        double timeSpan = 0;
        WaterfallTime timeAxis = WaterfallTime::age;
        BinGrid binGrid = BinGrid::cells;
        double minHz = 20;
        double maxHz = 20000;
        double floorDB = -60;
        double ceilingDB = 6;
        float floor = 0.02f;
    };

    explicit WaterfallCanvas(QQuickItem* parent = nullptr);

    const QList<float>& values() const { return values_; }
    void setValues(const QList<float>& value);
    int timeAxis() const { return int(timeAxis_); }
    void setTimeAxis(int value);
    int binGrid() const { return int(binGrid_); }
    void setBinGrid(int value);
    Input input() const;

    void paint(QPainter* painter) override;

    /// Columns handed over as they come (newest last, `binCount` values each) in place
    /// of the whole history through `values`, drawn newest at the top. Each colours one
    /// row, or folds into the newest row while a row gathers several columns, and the
    /// older rows scroll down: nothing drawn before is computed again. A row gathers the
    /// columns of a fixed stretch of time, so a short peak keeps its row as it scrolls.
    /// Setting `values` drops them; changing `binCount` or `capacity` empties them.
    void pushColumns(const float* columns, int count);
    void clearColumns();
    /// The pushed columns' cell bitmap as it would be drawn at that plot height.
    QImage pushedCellImage(double plotHeight);

    /// Plot and legend rectangles for a canvas size.
    static QRectF plotRect(QSizeF size);
    static QRectF legendRect(QSizeF size);
    /// The 128 premultiplied RGBA palette entries (entry 0 transparent).
    static const std::array<std::array<std::uint8_t, 4>, 128>& palette();
    static QColor heatColor(double level);
    /// Palette index of a level fraction: 0 at or below `floor`, else v x 127 + 0.5
    /// truncated within 1 ... 127.
    static int paletteIndex(float v, float floor);
    /// The cell bitmap: binCount pixels wide, one row per group of columns.
    static QImage cellImage(const Input& input, int rows);
    /// Draws the whole canvas (tests paint into images with it).
    static void paintCanvas(QPainter& painter, QSizeF size, const Input& input, bool dark,
                            const QColor& primary, const QColor& secondary);

Q_SIGNALS:
    void inputsChanged();

private:
    struct Layer {
        static constexpr int under = 1; // background and grid
        static constexpr int cells = 2;
        static constexpr int over = 4; // frame, labels and legend
    };
    static void paintLayers(QPainter& painter, QSizeF size, const Input& input, bool dark,
                            const QColor& primary, const QColor& secondary, int layers,
                            QImage* cellsBuffer, const QImage* readyCells = nullptr);
    static int rowCount(double plotHeight, int capacity);
    /// The pushed columns' rows, rebuilt from the ring when the row count changed.
    const QImage& pushedCells(int rows);
    void rebuildPushedCells(int rows);
    void colourRow(int row, const std::uint8_t* indexes);
    /// cellImage() into an image kept from frame to frame.
    static void fillCells(const Input& input, int rows, QImage& image);
    struct LayerKey {
        QSize pixels;
        double dpr = 0;
        int binCount = 0;
        int capacity = 0;
        double timeSpan = 0;
        WaterfallTime timeAxis = WaterfallTime::age;
        BinGrid binGrid = BinGrid::cells;
        double minHz = 0;
        double maxHz = 0;
        double floorDB = 0;
        double ceilingDB = 0;
        bool dark = false;
        QRgb primary = 0;
        QRgb secondary = 0;
        bool operator==(const LayerKey&) const = default;
    };
    LayerKey layerKey_;
    QImage under_;
    QImage over_;
    QImage cells_;

    /// The pushed columns: the newest `capacity` as palette indexes in a ring, and the
    /// cell bitmap made from them (newest row on top).
    struct Pushed {
        bool active = false;
        std::vector<std::uint8_t> ring;
        std::int64_t count = 0; ///< columns pushed since the last clear
        int bins = 0;
        int capacity = 0;
        int rows = 0; ///< rows of `cells`; 0 when it must be rebuilt
        QImage cells;
        std::vector<std::uint8_t> newestRow; ///< the top row's indexes, for folding
        int blankRows = 0;                   ///< blank rows from the top
    };
    Pushed pushed_;

    QList<float> values_;
    int binCount_ = 240;
    int capacity_ = 512;
    double timeSpan_ = 16.896;
    WaterfallTime timeAxis_ = WaterfallTime::age;
    BinGrid binGrid_ = BinGrid::cells;
    double minHz_ = 20;
    double maxHz_ = 20000;
    double floorDB_ = -60;
    double ceilingDB_ = 6;
    float floor_ = 0.02f;
};

} // namespace tavrin::design
