/*
 * Paints a time-frequency heat map with axes and a level legend, from a whole list of values or
 * from columns pushed one at a time. Pushed columns are reduced to palette indexes in a ring, and
 * a raster kept beside it scrolls down as new rows begin; it is rebuilt from the ring when the row
 * count changes. A value list is instead binned afresh by fillCells() at each paint. paint() lays
 * the cells between two cached images of background with grid and of labels with legend.
 * setValues() and pushColumns() each displace the other's data.
 */
#include "design/WaterfallCanvas.h"

#include "design/CanvasText.h"
#include "design/DesignPalette.h"
#include "design/DesignTheme.h"
#include "design/ValueFormat.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin::design {
namespace {

/// The row group of pushed column k (0 the first) for `rows` rows over `capacity`
/// columns: group g holds the columns from floor(g x capacity / rows) on.
std::int64_t groupOf(std::int64_t k, int rows, int capacity) {
    // Exact inverse of groupStart(): with 3 rows over 10 columns the groups start at 0, 3, 6 and
    // 10, and column 3 gives (4 x 3 - 1) / 10 = 1. Groups depend on the column number alone, so a
    // finished row never changes its contents as later columns arrive.
    return ((k + 1) * rows - 1) / capacity;
}

std::int64_t groupStart(std::int64_t g, int rows, int capacity) {
    return g * capacity / rows;
}

} // namespace

WaterfallCanvas::WaterfallCanvas(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // Setters need only emit inputsChanged to get a repaint. Pushed columns bypass the signal and
    // call update() themselves.
    connect(this, &WaterfallCanvas::inputsChanged, this, [this] { update(); });
    connect(&DesignTheme::instance(), &DesignTheme::changed, this, [this] { update(); });
}

void WaterfallCanvas::setValues(const QList<float>& value) {
    values_ = value;
    pushed_ = {};
    Q_EMIT inputsChanged();
}

void WaterfallCanvas::clearColumns() {
    const bool had = pushed_.active && pushed_.count > 0;
    pushed_ = {};
    // Staying in pushed mode with nothing pushed makes paint() draw no cells, instead of going
    // back to values_.
    pushed_.active = true;
    if (had)
        update();
}

// Reads count columns of binCount_ floats each, stored one after another with the oldest first.
// Levels are quantised here with the current floor_, so a later change of the floor does not alter
// columns already in the ring.
void WaterfallCanvas::pushColumns(const float* columns, int count) {
    const int bins = binCount_;
    const int capacity = capacity_;
    if (bins <= 0 || capacity <= 0 || count <= 0 || !columns)
        return;
    // A different bin count or capacity changes the ring's layout, so the history held so far is
    // dropped.
    if (!pushed_.active || pushed_.bins != bins || pushed_.capacity != capacity) {
        const bool wasValues = !pushed_.active && !values_.isEmpty();
        pushed_ = {};
        pushed_.active = true;
        pushed_.bins = bins;
        pushed_.capacity = capacity;
        pushed_.ring.assign(std::size_t(bins) * std::size_t(capacity), 0);
        pushed_.newestRow.assign(std::size_t(bins), 0);
        if (wasValues)
            values_.clear();
    }
    Pushed& p = pushed_;
    bool changed = false;
    std::vector<std::uint8_t> column(static_cast<std::size_t>(bins));
    for (int c = 0; c < count; ++c) {
        const float* in = columns + std::size_t(c) * std::size_t(bins);
        bool blank = true;
        for (int i = 0; i < bins; ++i) {
            column[std::size_t(i)] = std::uint8_t(paletteIndex(in[i], floor_));
            blank = blank && column[std::size_t(i)] == 0;
        }
        // count runs on without wrapping and numbers the columns for groupOf(); the remainder by
        // capacity alone picks the slot, overwriting the column pushed capacity places earlier.
        const std::int64_t k = p.count++;
        std::copy(column.begin(), column.end(),
                  p.ring.begin() + std::ptrdiff_t(k % capacity) * bins);
        // No raster exists yet, so storing the column in the ring is enough.
        if (p.rows == 0) {
            changed = true; // rebuilt whole at the next paint
            continue;
        }
        // rowCount() keeps rows at or below capacity, so one column advances the group by at most
        // one and a single scroll is enough.
        const bool newRow =
            k == 0 || groupOf(k, p.rows, capacity) != groupOf(k - 1, p.rows, capacity);
        if (newRow) {
            // Rows scroll down by one; a blank row over blank rows changes nothing.
            if (!(blank && p.blankRows >= p.rows)) {
                const auto stride = std::size_t(p.cells.bytesPerLine());
                // Source and target overlap by all but one row, which memmove allows and memcpy
                // does not. The oldest row falls off the bottom.
                std::memmove(p.cells.bits() + stride, p.cells.constBits(),
                             stride * std::size_t(p.rows - 1));
                changed = true;
            }
            p.newestRow = column;
            // blankRows counts the blank rows in a run from the top. Once it reaches rows, all ink
            // has scrolled out and further blank columns need no repaint.
            p.blankRows = blank ? std::min(p.blankRows + 1, p.rows) : 0;
        } else {
            if (blank)
                continue;
            // A row shows the loudest level per bin among its columns. A blank column cannot raise
            // a maximum and was skipped above.
            for (int i = 0; i < bins; ++i)
                p.newestRow[std::size_t(i)] =
                    std::max(p.newestRow[std::size_t(i)], column[std::size_t(i)]);
            p.blankRows = 0;
            changed = true;
        }
        colourRow(0, p.newestRow.data());
    }
    if (changed)
        update();
}

// Writes four bytes per bin in the order R, G, B, A of the RGBA8888 format. The indexes must come
// from paletteIndex(), which keeps them below the table's 128 entries.
void WaterfallCanvas::colourRow(int row, const std::uint8_t* indexes) {
    const auto& pal = palette();
    auto* out = pushed_.cells.scanLine(row);
    for (int i = 0; i < pushed_.bins; ++i)
        std::copy(pal[indexes[i]].begin(), pal[indexes[i]].end(), out + 4 * i);
}

// Redraws the raster from the ring with the same groups that pushColumns() uses, so scrolling can
// go on from the result without a seam.
void WaterfallCanvas::rebuildPushedCells(int rows) {
    Pushed& p = pushed_;
    p.rows = rows;
    p.cells = QImage(p.bins, rows, QImage::Format_RGBA8888_Premultiplied);
    if (p.cells.isNull()) {
        // Zero rows keep pushColumns() away from the null image and make the next pushedCells()
        // call try again.
        p.rows = 0;
        return;
    }
    // A new QImage holds undefined pixels, and rows older than the first column are not written
    // below.
    p.cells.fill(Qt::transparent);
    std::fill(p.newestRow.begin(), p.newestRow.end(), std::uint8_t(0));
    p.blankRows = rows;
    if (p.count == 0)
        return;
    const std::int64_t newest = groupOf(p.count - 1, rows, p.capacity);
    // Older columns have been overwritten in the ring. With capacity 10 and 14 columns pushed,
    // numbers 4 to 13 remain.
    const std::int64_t oldestKept = std::max<std::int64_t>(0, p.count - p.capacity);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(p.bins));
    bool seenInk = false;
    for (int r = 0; r < rows && newest - r >= 0; ++r) {
        const std::int64_t g = newest - r;
        const std::int64_t k0 = std::max(groupStart(g, rows, p.capacity), oldestKept);
        const std::int64_t k1 = std::min(groupStart(g + 1, rows, p.capacity), p.count);
        std::fill(row.begin(), row.end(), std::uint8_t(0));
        for (std::int64_t k = k0; k < k1; ++k) {
            const std::uint8_t* column = p.ring.data() + std::size_t(k % p.capacity) * p.bins;
            for (int i = 0; i < p.bins; ++i)
                row[std::size_t(i)] = std::max(row[std::size_t(i)], column[i]);
        }
        // Kept so that a later column of the same group can be merged into this row.
        if (r == 0)
            p.newestRow = row;
        const bool blank =
            std::all_of(row.begin(), row.end(), [](std::uint8_t v) { return v == 0; });
        if (!blank)
            seenInk = true;
        if (!seenInk)
            p.blankRows = r + 1;
        colourRow(r, row.data());
    }
    // Still at its starting value although ink was seen: the top row itself has ink, so the run of
    // blank rows is empty.
    if (seenInk && p.blankRows == rows)
        p.blankRows = 0;
}

// One row per whole unit of plot height, but never more rows than columns and never fewer than
// one.
int WaterfallCanvas::rowCount(double plotHeight, int capacity) {
    return std::clamp(int(std::floor(plotHeight)), 1, std::max(capacity, 1));
}

const QImage& WaterfallCanvas::pushedCells(int rows) {
    // A resize that changes the row count lands here. Otherwise the raster that pushColumns() has
    // kept up to date is reused.
    if (rows != pushed_.rows)
        rebuildPushedCells(rows);
    return pushed_.cells;
}

QImage WaterfallCanvas::pushedCellImage(double plotHeight) {
    return pushedCells(rowCount(plotHeight, pushed_.capacity));
}

void WaterfallCanvas::setTimeAxis(int value) {
    timeAxis_ = value == 0 ? WaterfallTime::elapsed : WaterfallTime::age;
    Q_EMIT inputsChanged();
}

void WaterfallCanvas::setBinGrid(int value) {
    binGrid_ = value == 1 ? BinGrid::points : BinGrid::cells;
    Q_EMIT inputsChanged();
}

WaterfallCanvas::Input WaterfallCanvas::input() const {
    // The initialiser is positional, so this order has to match the members of Input.
    return {values_, binCount_, capacity_, timeSpan_,  timeAxis_, binGrid_,
            minHz_,  maxHz_,    floorDB_,  ceilingDB_, floor_};
}

QRectF WaterfallCanvas::plotRect(QSizeF size) {
    // The margins are 30 left, 12 top, 48 right and 14 bottom. The right one holds the legend, 7
    // away and 11 wide, which leaves 30 for its labels. The maximum keeps a tiny item from giving
    // a negative size.
    return {30, 12, std::max(0.0, size.width() - 78), std::max(0.0, size.height() - 26)};
}

QRectF WaterfallCanvas::legendRect(QSizeF size) {
    const QRectF plot = plotRect(size);
    return {plot.right() + 7, 12, 11, plot.height()};
}

// Runs from a dim, mostly transparent blue at 0 to a bright red at 1. Opacity reaches 1 at a level
// of about 0.41, from where hue, saturation and brightness alone tell levels apart.
QColor WaterfallCanvas::heatColor(double level) {
    const double c = std::clamp(level, 0.0, 1.0);
    return hsbColor(0.62 - 0.62 * c, 0.92 - 0.17 * c * c, 0.3 + 0.7 * c,
                    std::min(1.0, 0.22 + 1.9 * c));
}

const std::array<std::array<std::uint8_t, 4>, 128>& WaterfallCanvas::palette() {
    static const auto table = [] {
        std::array<std::array<std::uint8_t, 4>, 128> t{};
        // Entry 0 stays all zero, which is fully transparent, so blank cells let the background
        // and grid show through.
        for (int i = 1; i < 128; ++i) {
            const QColor c = heatColor(i / 127.0);
            const double a = c.alphaF();
            const auto byte = [](double v) {
                return std::uint8_t(roundHalfAway(std::clamp(v, 0.0, 1.0) * 255));
            };
            // Colours are multiplied by their opacity because the cell images use a premultiplied
            // format.
            t[std::size_t(i)] = {byte(c.redF() * a), byte(c.greenF() * a), byte(c.blueF() * a),
                                 byte(a)};
        }
        return t;
    }();
    return table;
}

int WaterfallCanvas::paletteIndex(float v, float floor) {
    // True for values strictly above the floor; NaN fails the comparison and counts as blank.
    if (!(v >= std::nextafter(floor, std::numeric_limits<float>::infinity())))
        return 0;
    // The lower bound of 1 keeps faint levels visible: 0.001 scales to 0.627, which would be cut
    // to the blank index 0. A level of 0.5 gives 64 and 1.0 gives 127.
    return int(std::clamp(v * 127.0f + 0.5f, 1.0f, 127.0f));
}

QImage WaterfallCanvas::cellImage(const Input& in, int rows) {
    QImage image;
    fillCells(in, rows, image);
    return image;
}

// Needs a positive bin count and row count. Values left over after the last whole column are
// ignored.
void WaterfallCanvas::fillCells(const Input& in, int rows, QImage& image) {
    const int bins = in.binCount;
    const int columns = int(in.values.size()) / bins;
    const int capacity = in.capacity;
    // A buffer of the right size and format is written over in place, which spares an allocation
    // per paint.
    if (image.width() != bins || image.height() != rows ||
        image.format() != QImage::Format_RGBA8888_Premultiplied)
        image = QImage(bins, rows, QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return;
    const auto& pal = palette();
    std::vector<float> row(static_cast<std::size_t>(bins));
    for (int r = 0; r < rows; ++r) {
        const int d0 = r * capacity / rows;
        // Each row takes at least one column slot even when there are more rows than slots. With 3
        // rows over 10 slots the ranges are 0-2, 3-5 and 6-9.
        const int d1 = std::min(capacity, std::max((r + 1) * capacity / rows, d0 + 1));
        bool any = false;
        for (int d = d0; d < d1; ++d) {
            if (d >= columns)
                continue;
            // Slot 0 is the top row: the first column for elapsed time, the newest for age.
            const int s = in.timeAxis == WaterfallTime::elapsed ? d : columns - 1 - d;
            const float* column = in.values.constData() + qsizetype(s) * bins;
            // The first column is copied, not merged, because the buffer still holds the previous
            // row's levels.
            if (!any)
                std::copy(column, column + bins, row.begin());
            else
                for (int i = 0; i < bins; ++i)
                    row[std::size_t(i)] = std::max(row[std::size_t(i)], column[i]);
            any = true;
        }
        auto* out = image.scanLine(r);
        for (int i = 0; i < bins; ++i) {
            const int index = any ? paletteIndex(row[std::size_t(i)], in.floor) : 0;
            std::copy(pal[std::size_t(index)].begin(), pal[std::size_t(index)].end(), out + 4 * i);
        }
    }
}

void WaterfallCanvas::paintCanvas(QPainter& p, QSizeF size, const Input& in, bool dark,
                                  const QColor& primary, const QColor& secondary) {
    // Draws everything in one pass with no cached layers and a temporary cell buffer.
    paintLayers(p, size, in, dark, primary, secondary, Layer::under | Layer::cells | Layer::over,
                nullptr);
}

void WaterfallCanvas::paintLayers(QPainter& p, QSizeF size, const Input& in, bool dark,
                                  const QColor& primary, const QColor& secondary, int layers,
                                  QImage* cellsBuffer, const QImage* readyCells) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotRect(size);
    if (layers & Layer::under) {
        // The cells stay inside the plot, clear of the rounded corners.
        QPainterPath clip;
        clip.addRoundedRect(QRectF(QPointF(0, 0), size), 8, 8);
        p.setClipPath(clip);
        p.fillRect(QRectF(QPointF(0, 0), size), WaterfallAxis::plotBackground(dark));
    }
    if (plot.width() <= 1 || plot.height() <= 1)
        return;

    const auto freqTicks = WaterfallAxis::frequencyTicks(in.minHz, in.maxHz);
    const auto timeTicks = WaterfallAxis::timeTicks(in.timeAxis, in.timeSpan);
    const auto xOfHz = [&](double hz) {
        return plot.left() + plot.width() * WaterfallAxis::logFraction(hz, in.minHz, in.maxHz);
    };
    // For ages the tick value counts from the oldest edge, so the flip puts the newest at the top,
    // where the cells have it too.
    const auto yOfTick = [&](double value) {
        double a = in.timeSpan > 0 ? std::clamp(value / in.timeSpan, 0.0, 1.0) : 0.0;
        if (in.timeAxis == WaterfallTime::age)
            a = 1 - a;
        return plot.top() + plot.height() * a;
    };
    if (layers & Layer::under) {
        const QPen gridPen(withAlpha(primary, 0.11), 1);
        p.setPen(gridPen);
        for (const auto& t : freqTicks)
            p.drawLine(QPointF(xOfHz(t.value), plot.top()), QPointF(xOfHz(t.value), plot.bottom()));
        for (const auto& t : timeTicks)
            p.drawLine(QPointF(plot.left(), yOfTick(t.value)),
                       QPointF(plot.right(), yOfTick(t.value)));
    }

    // Ready cells need no values; otherwise at least one whole column must be present.
    if ((layers & Layer::cells) && in.binCount > 0 && in.capacity > 0 &&
        (readyCells || in.values.size() >= in.binCount)) {
        QImage local;
        QImage& filled = cellsBuffer ? *cellsBuffer : local;
        if (!readyCells)
            fillCells(in, rowCount(plot.height(), in.capacity), filled);
        const QImage& cells = readyCells ? *readyCells : filled;
        if (!cells.isNull()) {
            // The clip and the render hint apply to the cells alone and must not reach the frame
            // and labels drawn next.
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.setClipRect(plot, Qt::IntersectClip);
            QRectF target = plot;
            // Points put the first and last bin centres on the plot's edges, so the image
            // overhangs by half a cell on each side and the clip cuts it. With 5 bins h is 0.125,
            // the target is 1.25 plot widths and each cell covers a quarter.
            if (in.binGrid == BinGrid::points && in.binCount >= 2) {
                const double h = 0.5 / (in.binCount - 1);
                target = QRectF(plot.left() - plot.width() * h, plot.top(),
                                plot.width() * (1 + 2 * h), plot.height());
            }
            p.drawImage(target, cells);
            p.restore();
        }
    }
    if (!(layers & Layer::over))
        return;
    p.setPen(QPen(withAlpha(primary, 0.2), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);

    p.setFont(canvasTickFont());
    p.setPen(secondary);
    for (std::size_t i = 0; i < freqTicks.size(); ++i) {
        // The outer labels are aligned inward so that they do not run past the plot. A single tick
        // is both first and last: it carries the unit and is anchored as the first.
        const bool first = i == 0, last = i + 1 == freqTicks.size();
        const QString text =
            last ? QCoreApplication::translate("WaterfallCanvas", "%1 Hz").arg(freqTicks[i].label)
                 : freqTicks[i].label;
        drawAnchoredText(p, text, QPointF(xOfHz(freqTicks[i].value), plot.bottom() + 3),
                         first  ? Anchor::topLeading
                         : last ? Anchor::topTrailing
                                : Anchor::topCentre);
    }
    for (const auto& t : timeTicks) {
        const double y = std::clamp(yOfTick(t.value), plot.top() + 4, plot.bottom() - 4);
        drawAnchoredText(p, t.label, QPointF(plot.left() - 4, y), Anchor::trailing);
    }
    p.setFont(canvasTitleFont());
    p.setPen(withAlpha(primary, 0.7));
    drawAnchoredText(p, WaterfallAxis::unit(in.timeAxis), QPointF(plot.left() - 4, plot.top() - 2),
                     Anchor::bottomTrailing);

    const QRectF legend = legendRect(size);
    if (legend.height() <= 1)
        return;
    const auto ticks = WaterfallAxis::levelTicks(in.floorDB, in.ceilingDB);
    std::vector<double> edges;
    // Band edges run downward from the ceiling over the ticks to the floor. An edge within 0.5 dB
    // of the one before is dropped, so a ceiling of 0 with a tick at 0 leaves no empty band.
    for (double e : [&] {
             std::vector<double> all{in.ceilingDB};
             all.insert(all.end(), ticks.begin(), ticks.end());
             all.push_back(in.floorDB);
             return all;
         }())
        if (edges.empty() || std::abs(e - edges.back()) > 0.5)
            edges.push_back(e);
    // The lower bound avoids a division by zero when floor and ceiling are equal.
    const double range = std::max(1e-9, in.ceilingDB - in.floorDB);
    const auto n = [&](double e) {
        return std::clamp((e - in.floorDB) / range, 0.0, 1.0);
    };
    // Each band is filled with the colour of its middle level. For 0 to -80 dB the top band spans
    // 1 to 0.875, takes an eighth of the height and is coloured for 0.9375.
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double bandHeight = legend.height() * (n(edges[i]) - n(edges[i + 1]));
        if (bandHeight > 0)
            p.fillRect(QRectF(legend.left(), legend.bottom() - legend.height() * n(edges[i]),
                              legend.width(), bandHeight),
                       heatColor((n(edges[i]) + n(edges[i + 1])) / 2));
    }
    p.setPen(QPen(withAlpha(primary, 0.2), 1));
    // Only the outline is drawn, because the brush was switched off before the plot frame; with a
    // brush the bands would be covered.
    p.drawRect(legend);
    p.setPen(withAlpha(primary, 0.7));
    drawAnchoredText(p, QCoreApplication::translate("WaterfallCanvas", "dB"),
                     QPointF(legend.center().x(), legend.top() - 2), Anchor::bottomCentre);
    p.setFont(canvasTickFont());
    p.setPen(secondary);
    for (double t : ticks)
        drawAnchoredText(p, QString::number(qint64(t)),
                         QPointF(legend.right() + 4, legend.bottom() - legend.height() * n(t)),
                         Anchor::leading);
}

void WaterfallCanvas::paint(QPainter* painter) {
    // Axes, labels and legend change with the inputs, not with each new column: they
    // come from two cached layers, and only the cells are drawn anew.
    const DesignTheme& theme = DesignTheme::instance();
    const Input in = input();
    const double dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (size() * dpr).toSize();
    // Holds the inputs that the two cached layers are drawn from. The values and the level floor
    // are left out because they affect the cells alone.
    LayerKey key{pixels,
                 dpr,
                 in.binCount,
                 in.capacity,
                 in.timeSpan,
                 in.timeAxis,
                 in.binGrid,
                 in.minHz,
                 in.maxHz,
                 in.floorDB,
                 in.ceilingDB,
                 theme.dark(),
                 theme.primary().rgba(),
                 theme.secondary().rgba()};
    if (!(key == layerKey_) || under_.isNull()) {
        layerKey_ = key;
        for (auto [image, layer] :
             {std::pair{&under_, int(Layer::under)}, {&over_, int(Layer::over)}}) {
            *image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            // Set before the painter starts, so the layer is drawn in item coordinates at the
            // device's full resolution.
            image->setDevicePixelRatio(dpr);
            image->fill(Qt::transparent);
            QPainter layerPainter(image);
            paintLayers(layerPainter, size(), in, theme.dark(), theme.primary(), theme.secondary(),
                        layer, nullptr);
        }
    }
    painter->drawImage(QPointF(0, 0), under_);
    const QImage* pushed = nullptr;
    // Pushed cells are shown only while their layout matches the current properties. After a
    // change of bin count or capacity the next pushColumns() call starts a matching ring.
    if (pushed_.active && pushed_.count > 0 && pushed_.bins == in.binCount &&
        pushed_.capacity == in.capacity)
        pushed = &pushedCells(rowCount(plotRect(size()).height(), in.capacity));
    // In pushed mode without a usable raster no cells are drawn, and the axes stay visible. For a
    // value list cells_ serves as the buffer kept between paints.
    if (!pushed_.active || pushed)
        paintLayers(*painter, size(), in, theme.dark(), theme.primary(), theme.secondary(),
                    Layer::cells, &cells_, pushed);
    painter->drawImage(QPointF(0, 0), over_);
}

} // namespace tavrin::design

#include "moc_WaterfallCanvas.cpp"
