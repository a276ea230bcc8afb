/*
 * Draws the interactive response graph of a parametric equalizer and turns mouse, wheel and key
 * input on it into calls on the model. A frame stacks a cached grid, the live spectrum, then the
 * curves and nodes. At rest the curves and nodes come from one cached image, while a band is held
 * they come from layers split around that band. Model, theme and size signals mark the caches
 * stale, and the next paint rebuilds what it needs. Input goes the other way: a press selects and
 * a move past a threshold starts the model's drag. The model's curveChanged signal then brings the
 * new position back as a repaint.
 */
#include "pages/equalizer/ExpertGraph.h"

#include "design/CurveStroke.h"
#include "design/DesignTheme.h"
#include "design/ValueFormat.h"
#include "pages/equalizer/ExpertEQViewModel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace tavrin::pages::equalizer {

namespace {

// A named frequency range in Hz. The strip at the top of the grid uses shortLabel when label does
// not fit between lo and hi.
struct Region {
    const char* label;
    const char* shortLabel;
    double lo;
    double hi;
};

// The ranges ascend and touch, each hi being the next lo, because the strip draws a divider at lo
// alone. Together they span 20 Hz to 20 kHz, the plot's three decades.
constexpr Region kRegions[] = {
    {"LOW BASS", "LB", 20, 60},          {"BASS", "BASS", 60, 250},
    {"LOW MID", "LM", 250, 500},         {"MID", "MID", 500, 2000},
    {"UPPER MID", "UP MID", 2000, 4000}, {"PRESENCE", "PRS", 4000, 6000},
    {"TREBLE", "TRB", 6000, 20000},
};

constexpr double kGridFreqs[] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Scales the alpha the colour already has instead of replacing it: a theme colour at 0.5 asked for
// 0.5 comes out at 0.25.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(std::clamp(c.alphaF() * alpha, 0.0, 1.0)));
    return c;
}

// Curve points are fractions of the plot with y pointing up, so y is flipped for the painter:
// (0.5, 0.75) on an 800 x 400 plot lands at (400, 100).
QPolygonF polygonOf(const EQResponse::Curve& points, QSizeF size) {
    QPolygonF line;
    line.reserve(qsizetype(points.size()));
    for (const auto& [x, y] : points)
        line.append(QPointF(x * size.width(), (1.0 - y) * size.height()));
    return line;
}

// The path stays open, so it can be stroked as a line. A caller that wants to fill it adds the
// closing edges itself, as paintBand does.
QPainterPath pathOf(const EQResponse::Curve& points, QSizeF size) {
    QPainterPath path;
    path.addPolygon(polygonOf(points, size));
    return path;
}

// Fonts load at whole pixels: a size is rounded, never passed on as points.
QFont uiFont(double pixelSize, QFont::Weight weight, bool mono = false) {
    const auto& theme = design::DesignTheme::instance();
    QFont font(mono ? theme.monoFamily() : theme.fontFamily());
    // Halves round up, so 8.5 becomes 9, and the floor of 1 keeps a tiny size valid, since Qt
    // rejects pixel sizes of zero or less.
    font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    font.setWeight(weight);
    return font;
}

} // namespace

ExpertGraph::ExpertGraph(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setActiveFocusOnTab(true);
    setFlag(ItemAcceptsInputMethod, false);
    setAntialiasing(true);
    // None of the cache keys holds the theme's colours or font family, so a theme change has to
    // drop the grid, the curve layer, the drag layers and the node sprites by hand.
    connect(&design::DesignTheme::instance(), &design::DesignTheme::changed, this, [this] {
        gridCache_ = {};
        curveCacheValid_ = false;
        drag_.valid = false;
        nodeSprites_.clear();
        update();
    });
    // The caches compare sizes in whole pixels, which would miss a small resize: at a ratio of 1,
    // widths 400.2 and 400.4 both round to 400. Dropping them here makes the next paint use the
    // exact size.
    connect(this, &QQuickItem::widthChanged, this, [this] {
        gridCache_ = {};
        curveCacheValid_ = false;
    });
    connect(this, &QQuickItem::heightChanged, this, [this] {
        gridCache_ = {};
        curveCacheValid_ = false;
    });
}

void ExpertGraph::setModel(ExpertEQViewModel* model) {
    // Setting the same model again returns before anything is connected, so the signals are not
    // connected twice.
    if (model_ == model)
        return;
    disconnect(curveConnection_);
    disconnect(spectrumConnection_);
    model_ = model;
    spectrumDrawer_.reset();
    if (model_) {
        // The cached curve layer is redrawn only after it is marked stale. Whatever in the model
        // alters a curve, a node or the selection's look therefore has to arrive through
        // curveChanged to become visible at rest.
        curveConnection_ = connect(model_, &ExpertEQViewModel::curveChanged, this, [this] {
            curveCacheValid_ = false;
            update();
        });
        // A new spectrum frame asks for a repaint but leaves the curve layer valid, so an
        // animating spectrum costs two image copies plus its own drawing.
        spectrumConnection_ =
            connect(model_->spectrum(), &design::SpectrumFeed::changed, this, [this] { update(); });
    }
    // The caches describe the previous model's bands and span, so they go before the repaint is
    // requested. The signal comes last, when listeners can already read the new state.
    gridCache_ = {};
    curveCacheValid_ = false;
    drag_.valid = false;
    nodeSprites_.clear();
    update();
    Q_EMIT modelChanged();
}

// Uses the item's own width and height, not the size handed to paintGraph, so nodes and curves
// line up when both are the same. An index past the list, or no model, gives the point (0, 0).
QPointF ExpertGraph::nodeCentre(std::size_t index) const {
    if (!model_ || index >= model_->bands().size())
        return {};
    const ParametricBand& band = model_->bands()[index];
    return {ExpertEQViewModel::xOf(band.frequency) * width(),
            (1.0 - model_->yOf(band.gainDB)) * height()};
}

// Uses the selected node's radius for every node, so an unselected one can be hit slightly outside
// its disc.
std::optional<std::size_t> ExpertGraph::nodeAt(QPointF point) const {
    if (!model_)
        return std::nullopt;
    const std::size_t count = model_->bands().size();
    // The topmost node is the last drawn; a little slack around the disc.
    for (std::size_t i = count; i-- > 0;) {
        const QPointF d = point - nodeCentre(i);
        if (std::hypot(d.x(), d.y()) <= kSelectedNodeDiameter / 2 + 3)
            return i;
    }
    return std::nullopt;
}

void ExpertGraph::paint(QPainter* painter) {
    paintGraph(*painter, size(), design::monotonicSeconds());
}

void ExpertGraph::paintGraph(QPainter& painter, QSizeF size, double now) {
    // Beyond a missing model, this keeps the layers below from being created with no pixels.
    if (!model_ || size.width() < 1 || size.height() < 1)
        return;
    const auto& theme = design::DesignTheme::instance();
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Layers are made in device pixels so they stay sharp: an 800 x 300 plot at a ratio of 1.5
    // gets a 1200 x 450 image, on which painting still uses plot units.
    const QSize pixels = (size * dpr).toSize();
    // Grid and curves change only with the model; while the spectrum moves they come
    // from layers drawn once.
    // The grid follows the span, which a curve change may refit.
    if (gridCache_.size() != pixels || gridSpan_ != model_->dBSpan()) {
        gridSpan_ = model_->dBSpan();
        gridCache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        gridCache_.setDevicePixelRatio(dpr);
        gridCache_.fill(Qt::transparent);
        QPainter p(&gridCache_);
        p.setRenderHint(QPainter::Antialiasing);
        paintGrid(p, size);
    }
    painter.drawImage(QRectF(QPointF(0, 0), size), gridCache_);
    design::SpectrumFeed* feed = model_->spectrum();
    if (feed && feed->running())
        spectrumDrawer_.paint(painter, size, *feed, design::SpectrumTap::preEQ,
                              theme.reduceMotion(), theme.curve(), 16, 30, now);
    // While a band is held, this call draws the curves and nodes itself, so the rest layer must
    // not be put on top. It comes after the spectrum to keep the same stacking as a rest frame.
    if (paintDragFrame(painter, size, dpr))
        return;
    if (!curveCacheValid_ || curveCache_.size() != pixels) {
        // The image is allocated again only when its pixel size differs. Otherwise the old one is
        // cleared and reused, so the fill below is needed to remove the previous curves.
        if (curveCache_.size() != pixels) {
            curveCache_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            curveCache_.setDevicePixelRatio(dpr);
        }
        curveCache_.fill(Qt::transparent);
        QPainter p(&curveCache_);
        p.setRenderHint(QPainter::Antialiasing);
        paintCurves(p, size);
        paintNodes(p);
        curveCacheValid_ = true;
    }
    painter.drawImage(QRectF(QPointF(0, 0), size), curveCache_);
}

// Draws a frame of a running drag by repainting just what moves: the held band, the total and the
// held node. The other bands come from two images, one for those under the held band and one for
// those over it. Returns false, having drawn nothing, when no band is held or its id has left the
// list; the caller then paints a rest frame. Needs a model.
bool ExpertGraph::paintDragFrame(QPainter& painter, QSizeF size, double dpr) {
    const auto held = model_->draggedBandID();
    const auto& bands = model_->bands();
    const auto it = held ? std::find_if(bands.begin(), bands.end(),
                                        [&](const ParametricBand& b) { return b.id == *held; })
                         : bands.end();
    if (it == bands.end()) {
        drag_.valid = false;
        return false;
    }
    // A rest frame drawn later must not show a layer of this drag.
    curveCacheValid_ = false;
    const auto k = std::size_t(it - bands.begin());
    const QSize pixels = (size * dpr).toSize();
    const auto span = model_->dBSpan();
    const double rate = model_->sampleRate();
    const double preamp = model_->preampDB();
    const double offset = model_->curveOffsetDB();
    const auto selected = model_->selectedBandID();
    // Everything the two layers depend on, apart from the bands themselves. The band counts are
    // compared here so that the loop below can index both lists.
    bool same = drag_.valid && drag_.index == k && drag_.bands.size() == bands.size() &&
                drag_.selected == selected && drag_.span == span && drag_.sampleRate == rate &&
                drag_.preamp == preamp && drag_.offset == offset &&
                drag_.overlay == model_->overlay() && drag_.pixels == pixels && drag_.dpr == dpr;
    for (std::size_t i = 0; same && i < bands.size(); ++i) {
        if (i != k) {
            same = bands[i] == drag_.bands[i];
            continue;
        }
        // The held band may move; anything else about it (solo, type) is the layers'.
        ParametricBand moved = bands[i];
        // Putting the old position into a copy makes the comparison cover all the other fields.
        // Going from 1000 Hz, 0 dB to 1200 Hz, +3 dB keeps the layers, while switching solo on for
        // the held band rebuilds them, since that dims its neighbours.
        moved.frequency = drag_.bands[i].frequency;
        moved.gainDB = drag_.bands[i].gainDB;
        same = moved == drag_.bands[i];
    }
    // A solo on a disabled band does not count, so it leaves the other bands at full strength.
    const bool anySolo = std::any_of(bands.begin(), bands.end(), [](const ParametricBand& b) {
        return b.isEnabled && b.isSoloed;
    });
    if (!same) {
        drag_.index = k;
        drag_.bands = bands;
        drag_.selected = selected;
        drag_.span = span;
        drag_.sampleRate = rate;
        drag_.preamp = preamp;
        drag_.offset = offset;
        drag_.overlay = model_->overlay();
        drag_.pixels = pixels;
        drag_.dpr = dpr;
        // paintBand indexes this cache without a check, so it must be as long as the band list
        // before a layer is built.
        bandShapes_.resize(bands.size());
        // Paints the bands from `from` up to but not including `to` into a layer and records which
        // pixel rows were touched, so that later frames copy those rows and not the whole image.
        const auto build = [&](LayerImage& layer, std::size_t from, std::size_t to,
                               bool preampLine) {
            if (layer.image.size() != pixels) {
                layer.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
                layer.image.setDevicePixelRatio(dpr);
            }
            layer.image.fill(Qt::transparent);
            QPainter p(&layer.image);
            p.setRenderHint(QPainter::Antialiasing);
            // The rows drawn on: a flat band is a line, a rectangle of no height.
            double top = std::numeric_limits<double>::infinity();
            // Starting at plus and minus infinity leaves top above bottom when nothing is drawn,
            // which is how an empty layer is recognised below.
            double bottom = -top;
            const auto cover = [&](const QRectF& r) {
                top = std::min(top, r.top());
                bottom = std::max(bottom, r.bottom());
            };
            for (std::size_t i = from; i < to; ++i) {
                paintBand(p, size, i, anySolo);
                // paintBand returns early for a disabled band without refreshing its shape, so the
                // cached bounds may be out of date and must not widen the rows.
                if (bands[i].isEnabled && bandShapes_[i].drawable)
                    cover(bandShapes_[i].bounds);
            }
            if (preampLine)
                if (const auto drawn = paintPreamp(p, size))
                    cover(*drawn);
            // Strokes and smoothing reach a little past the shapes.
            layer.rows = top > bottom
                             ? QRect()
                             : QRectF(0, top * dpr - 3, pixels.width(), (bottom - top) * dpr + 6)
                                   .toAlignedRect()
                                   .intersected(layer.image.rect());
        };
        // With band 2 of 5 held, the lower layer gets bands 0 and 1 and the upper one bands 3 and
        // 4 plus the preamp line. This repeats the order of paintCurves, so nothing changes depth
        // when a drag starts or ends.
        build(drag_.below, 0, k, false);
        build(drag_.above, k + 1, bands.size(), true);
        drag_.valid = true;
    }
    const auto blit = [&](const LayerImage& layer) {
        if (layer.rows.isEmpty())
            return;
        // Converts pixel rows back to plot units for the target, while the source stays in pixels.
        // A plot 300 high on 600 pixels has a scale of 0.5, so 66 rows from 97 are drawn 33 high
        // at 48.5.
        const double scale = size.height() / pixels.height();
        painter.drawImage(
            QRectF(0, layer.rows.top() * scale, size.width(), layer.rows.height() * scale),
            layer.image, QRectF(layer.rows));
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    blit(drag_.below);
    paintBand(painter, size, k, anySolo);
    blit(drag_.above);
    painter.setRenderHint(QPainter::Antialiasing);
    paintTotal(painter, size);
    // The nodes standing still come from their own small images; the held one is drawn.
    const QFont font = uiFont(10, QFont::Bold);
    nodeSprites_.resize(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (i == k) {
            paintNode(painter, i, font);
            continue;
        }
        // These values repeat the choices paintNode makes and serve as the sprite's key. Anything
        // new that changes a node's look has to be added to both, or a stale sprite stays on
        // screen. The number needs no key, since it follows from the sprite's index.
        const bool isSelected = selected == bands[i].id;
        NodeSprite& sprite = nodeSprites_[i];
        const QPointF c = nodeCentre(i);
        const double d = isSelected ? kSelectedNodeDiameter : kNodeDiameter;
        const double opacity = !bands[i].isEnabled ? 0.45 : bands[i].isSoloed ? 1.0 : 0.95;
        const QRgb color = model_->bandColor(i).rgba();
        if (sprite.image.isNull() || sprite.centre != c || sprite.diameter != d ||
            sprite.opacity != opacity || sprite.color != color || sprite.dpr != dpr) {
            sprite.centre = c;
            sprite.diameter = d;
            sprite.opacity = opacity;
            sprite.color = color;
            sprite.dpr = dpr;
            // The shadow and the number's glyphs stay within this reach of the centre.
            constexpr double reach = kSelectedNodeDiameter / 2 + 4;
            // The origin is floored to a whole device pixel so the sprite is copied without
            // resampling. If the left edge falls at 41.3 and the ratio is 2, 82.6 becomes 82 and
            // the sprite is drawn at 41.
            sprite.origin = QPoint(int(std::floor((c.x() - reach) * dpr)),
                                   int(std::floor((c.y() - reach) * dpr)));
            // The two spare pixels make up for the flooring of the origin, which can leave the far
            // edge up to a pixel further out.
            const int side = int(std::ceil(2 * reach * dpr)) + 2;
            sprite.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
            sprite.image.setDevicePixelRatio(dpr);
            sprite.image.fill(Qt::transparent);
            QPainter p(&sprite.image);
            p.setRenderHint(QPainter::Antialiasing);
            // The disc keeps its place within the pixel grid.
            p.translate(-sprite.origin.x() / dpr, -sprite.origin.y() / dpr);
            paintNode(p, i, font);
        }
        painter.drawImage(QPointF(sprite.origin) / dpr, sprite.image);
    }
    painter.restore();
    return true;
}

void ExpertGraph::paintGrid(QPainter& painter, QSizeF size) const {
    const auto& theme = design::DesignTheme::instance();
    const double w = size.width();
    const double h = size.height();
    const auto [lo, hi] = model_->dBSpan();
    // Maps a level to a height, holding levels outside the span at the edge. On a ±18 dB span and
    // a height of 360, +6 dB gives 24/36 of the way up, so y is 120. The lower bound on the
    // divisor guards against an empty span.
    const auto yOf = [&](double g) {
        const double t = std::clamp((g - lo) / std::max(1e-9, hi - lo), 0.0, 1.0);
        return h * (1.0 - t);
    };
    const QFont labelFont = uiFont(theme.captionSize(), QFont::Normal, true);
    // Axis labels are read: the secondary ink whole, not faded below 4.5:1.
    const QColor labelColor = theme.secondary();
    painter.setFont(labelFont);
    const QFontMetricsF metrics(labelFont);
    // The region strip takes the top 16 pt and the frequency labels the bottom 16: a dB
    // label that would reach into either, or into the label above it, is left out.
    const double labelTop = 17;
    const double labelBottom = h - 17;
    std::optional<double> lastLabel;
    // dB lines every 6 dB, labels from the top down.
    const int n = int(std::floor(hi / 6.0)) * 6;
    for (int g = n; g >= -n; g -= 6) {
        const double y = yOf(g);
        const bool zero = g == 0;
        // Dash lengths are counted in pen widths, hence the division by 0.5 below: dashes of 2 and
        // gaps of 5 plot units. The zero line is solid, thicker and stronger.
        QPen pen(withAlpha(theme.separator(), zero ? 0.8 : 0.5), zero ? 1.0 : 0.5);
        pen.setCapStyle(Qt::FlatCap);
        if (!zero)
            pen.setDashPattern({2 / 0.5, 5 / 0.5});
        painter.setPen(pen);
        painter.drawLine(QPointF(0, y), QPointF(w, y));
        const double ly = y - 7;
        const double half = metrics.height() / 2;
        // With a half height of 6, label centres must be at least 14 apart. On a 360 high, ±18 dB
        // plot the +18 label would sit at -7 and the -18 label at 353, so both are dropped while
        // their lines remain.
        if (ly - half < labelTop || ly + half > labelBottom ||
            (lastLabel && ly - half < *lastLabel + half + 2))
            continue;
        // Records drawn labels only, so on a short plot the gap is measured from the last visible
        // label and not from one that was skipped.
        lastLabel = ly;
        const QString text = g > 0 ? QStringLiteral("+%1").arg(g) : QString::number(g);
        painter.setPen(labelColor);
        // The text is placed by its baseline. Adding half the ascent and taking off half the
        // descent centres it on ly: with 10 and 4 the baseline is 3 below, and the text reaches 7
        // either way.
        painter.drawText(QPointF(14, ly + metrics.ascent() / 2 - metrics.descent() / 2), text);
    }
    // Frequency lines.
    for (double f : kGridFreqs) {
        const double x = ExpertEQViewModel::xOf(f) * w;
        QPen pen(withAlpha(theme.separator(), 0.5), 0.5);
        pen.setCapStyle(Qt::FlatCap);
        pen.setDashPattern({2 / 0.5, 5 / 0.5});
        painter.setPen(pen);
        painter.drawLine(QPointF(x, 0), QPointF(x, h - 16));
        painter.setPen(labelColor);
        // The last label goes left of its line where the right edge would cut it.
        const QString text = design::formatFrequencyShort(f);
        const double tw = metrics.horizontalAdvance(text);
        // On a plot 400 wide, a line at 380 with a label 24 wide would end at 408, past 398, so
        // the label starts at 352 instead.
        const double tx = x + 4 + tw > w - 2 ? x - 4 - tw : x + 4;
        painter.drawText(QPointF(tx, h - 7 + metrics.ascent() / 2 - metrics.descent() / 2), text);
    }
    // Region strip: the full label, a smaller one, the short one, or none.
    const QColor regionColor = theme.secondary();
    for (std::size_t i = 0; i < std::size(kRegions); ++i) {
        const Region& r = kRegions[i];
        const double xLo = ExpertEQViewModel::xOf(r.lo) * w;
        const double xHi = ExpertEQViewModel::xOf(r.hi) * w;
        if (i > 0) {
            painter.setPen(QPen(withAlpha(theme.separator(), 0.6), 0.5));
            painter.drawLine(QPointF(xLo, 2), QPointF(xLo, 13));
        }
        // Leaves 3 units free on either side of the label, so that it keeps clear of the dividers.
        const double available = xHi - xLo - 6;
        struct Try {
            const char* text;
            double size;
            double kerning;
        };
        for (const Try& t :
             {Try{r.label, 9, 0.7}, Try{r.label, 8, 0.2}, Try{r.shortLabel, 9, 0.7}}) {
            QFont font = uiFont(t.size, QFont::DemiBold);
            // The spacing must be set before the text is measured, because it adds to the width
            // that decides whether this attempt fits.
            font.setLetterSpacing(QFont::AbsoluteSpacing, t.kerning);
            const QFontMetricsF m(font);
            const QString text = QString::fromLatin1(t.text);
            const double tw = m.horizontalAdvance(text);
            if (tw > available)
                continue;
            painter.setFont(font);
            painter.setPen(regionColor);
            painter.drawText(
                QPointF((xLo + xHi) / 2 - tw / 2, 8 + m.ascent() / 2 - m.descent() / 2), text);
            break;
        }
    }
}

// The rest frame's curves, from back to front: bands in list order, the preamp line, then the
// total. Sizing the shape cache first is required by paintBand.
void ExpertGraph::paintCurves(QPainter& painter, QSizeF size) const {
    const auto& bands = model_->bands();
    const bool anySolo = std::any_of(bands.begin(), bands.end(), [](const ParametricBand& b) {
        return b.isEnabled && b.isSoloed;
    });
    bandShapes_.resize(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i)
        paintBand(painter, size, i, anySolo);
    paintPreamp(painter, size);
    paintTotal(painter, size);
}

// Draws one band's tinted area and outline, and nothing for a disabled band. The paths are kept
// per list index and computed again when the band, span, size or sample rate differs. The caller
// must already have sized bandShapes_ to the band list.
void ExpertGraph::paintBand(QPainter& painter, QSizeF size, std::size_t i, bool anySolo) const {
    const ParametricBand& band = model_->bands()[i];
    if (!band.isEnabled)
        return;
    const double w = size.width();
    const double h = size.height();
    const auto span = model_->dBSpan();
    const double rate = model_->sampleRate();
    BandShape& shape = bandShapes_[i];
    if (!(shape.band == band) || shape.span != span || shape.size != size ||
        shape.sampleRate != rate) {
        const double y0 = (1.0 - model_->yOf(0.0)) * h;
        const auto points = model_->bandCurve(band);
        shape.band = band;
        shape.span = span;
        shape.size = size;
        shape.sampleRate = rate;
        shape.drawable = points.size() >= 2;
        shape.curve = pathOf(points, size);
        shape.area = shape.curve;
        // Runs from the curve's end along the 0 dB line back to the left edge, so the tint fills
        // the space between curve and 0 dB: below the curve for a boost, above it for a cut.
        shape.area.lineTo(w, y0);
        shape.area.lineTo(0, y0);
        shape.area.closeSubpath();
        shape.bounds = shape.area.boundingRect();
    }
    if (!shape.drawable)
        return;
    const QColor c = model_->bandColor(i);
    const bool isSelected = model_->selectedBandID() == band.id;
    // Bands outside a solo fade to 35 percent, which takes an unselected tint from 0.12 to 0.042
    // and its outline from 0.55 to about 0.19.
    const double d = anySolo && !band.isSoloed ? 0.35 : 1.0;
    // The tint under a curve needs no smoothing; its outline is drawn smooth.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(shape.area, withAlpha(c, (isSelected ? 0.24 : 0.12) * d));
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(withAlpha(c, (isSelected ? 0.95 : 0.55) * d), isSelected ? 1.6 : 1.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.strokePath(shape.curve, pen);
}

// Draws the dashed level line and its caption, and returns the area they cover so the drag layer
// can include those rows. Nothing is drawn when preamp and offset together stay under 0.05 dB, for
// example -3 dB against an offset of +3 dB.
std::optional<QRectF> ExpertGraph::paintPreamp(QPainter& painter, QSizeF size) const {
    const double w = size.width();
    const double h = size.height();
    const double a = model_->preampDB() + model_->curveOffsetDB();
    if (std::abs(a) < 0.05)
        return std::nullopt;
    const QColor curveColor = design::DesignTheme::instance().curve();
    const bool overlayShown = model_->overlay() != ExpertEQViewModel::OverlayOff;
    const double y = (1.0 - model_->yOf(a)) * h;
    QPen pen(withAlpha(curveColor, 0.55), 1.0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({4, 4});
    painter.setPen(pen);
    painter.drawLine(QPointF(0, y), QPointF(w, y));
    const QFont font = uiFont(9, QFont::Normal, true);
    const QFontMetricsF m(font);
    const QString text = model_->preampTrimText();
    const double tw = m.horizontalAdvance(text);
    // paintTotal writes the overlay's label at height 20, so the caption moves down to 34 while an
    // overlay is shown.
    const double ly = overlayShown ? 34 : 20;
    painter.setFont(font);
    painter.drawText(QPointF(w - 8 - tw, ly + m.ascent() / 2 - m.descent() / 2), text);
    // A 15 unit piece in the same dashed pen, to the left of the caption, ties the text to the
    // line it describes.
    painter.drawLine(QPointF(w - 8 - tw - 20, ly), QPointF(w - 8 - tw - 5, ly));
    // Line and caption can be far apart, so the area spans both. A line at 150 with a caption at
    // 20 and a text height of 12 covers 8 to 150.
    const double top = std::min(y, ly - m.height());
    return QRectF(0, top, w, std::max(y, ly + m.height()) - top);
}

// Draws the summed curve and, if one is chosen, the phase or delay overlay. Both depend on the
// held band, so during a drag this runs on each frame and belongs to neither layer.
void ExpertGraph::paintTotal(QPainter& painter, QSizeF size) const {
    const auto& theme = design::DesignTheme::instance();
    const double w = size.width();
    const QColor curveColor = theme.curve();
    // Summed response with its glow.
    QPen glow(withAlpha(curveColor, 0.22), 5.5);
    glow.setJoinStyle(Qt::RoundJoin);
    glow.setCapStyle(Qt::RoundCap);
    QPen pen(curveColor, 2.4);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    design::strokeLeftToRight(painter,
                              polygonOf(model_->curvePoints(ExpertEQViewModel::kCurvePoints), size),
                              {glow, pen});
    // Overlay.
    if (model_->overlay() == ExpertEQViewModel::OverlayOff)
        return;
    EQResponse::Curve points;
    QString label;
    if (model_->overlay() == ExpertEQViewModel::OverlayPhase) {
        // The scale belongs to the returned curve and is turned from radians into degrees for the
        // label: pi/2 reads as ±90°.
        auto [curve, scale] = model_->phasePoints(ExpertEQViewModel::kOverlayPoints);
        points = std::move(curve);
        label = QStringLiteral("phase ±%1°")
                    .arg(design::formatFixed(scale * 180 / std::numbers::pi, 0));
    } else {
        // Here the scale is in seconds, so 0.0042 is labelled 4.2 ms.
        auto [curve, scale] = model_->groupDelayPoints(ExpertEQViewModel::kOverlayPoints);
        points = std::move(curve);
        label = QStringLiteral("delay 0–%1 ms").arg(design::formatFixed(scale * 1000, 1));
    }
    // A curve too short to draw also loses its label, so no scale is shown without a line.
    if (points.size() < 2)
        return;
    const QColor ink = withAlpha(theme.primary(), 0.62);
    QPen dashed(ink, 1.3);
    dashed.setCapStyle(Qt::FlatCap);
    dashed.setJoinStyle(Qt::RoundJoin);
    dashed.setDashPattern({5 / 1.3, 4 / 1.3});
    painter.strokePath(pathOf(points, size), dashed);
    const QFont font = uiFont(9, QFont::Normal, true);
    const QFontMetricsF m(font);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(
        QPointF(w - 8 - m.horizontalAdvance(label), 20 + m.ascent() / 2 - m.descent() / 2), label);
}

void ExpertGraph::paintNodes(QPainter& painter) const {
    const QFont font = uiFont(10, QFont::Bold);
    for (std::size_t i = 0; i < model_->bands().size(); ++i)
        paintNode(painter, i, font);
}

// Draws the node's shadow, white ring, coloured disc and 1-based list number. Painter state is
// saved and restored around it, so one node's opacity and font do not carry over to the next.
void ExpertGraph::paintNode(QPainter& painter, std::size_t i, const QFont& font) const {
    const ParametricBand& band = model_->bands()[i];
    const bool isSelected = model_->selectedBandID() == band.id;
    const double d = isSelected ? kSelectedNodeDiameter : kNodeDiameter;
    const double opacity = !band.isEnabled ? 0.45 : band.isSoloed ? 1.0 : 0.95;
    const QPointF c = nodeCentre(i);
    painter.save();
    painter.setFont(font);
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 51));
    // The shadow sticks out half a unit on the left and right and one unit below, while its top
    // stays level with the disc.
    painter.drawEllipse(QRectF(c.x() - d / 2 - 0.5, c.y() - d / 2, d + 1, d + 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(c.x() - d / 2, c.y() - d / 2, d, d));
    painter.setBrush(model_->bandColor(i));
    painter.drawEllipse(QRectF(c.x() - d / 2 + 2, c.y() - d / 2 + 2, d - 4, d - 4));
    painter.setPen(Qt::white);
    // Two digits get a pixel less where they would touch the ring.
    const QString number = QString::number(i + 1);
    QFont fitted = font;
    // Shrinks a copy of the font a pixel at a time, stopping at 7 even if the number is still too
    // wide. The loop depends on a font sized in pixels, as uiFont makes them, because Qt reports
    // -1 for one sized in points.
    while (fitted.pixelSize() > 7 && QFontMetricsF(fitted).horizontalAdvance(number) > d - 5)
        fitted.setPixelSize(fitted.pixelSize() - 1);
    painter.setFont(fitted);
    painter.drawText(QRectF(c.x() - d / 2, c.y() - d / 2, d, d), Qt::AlignCenter, number);
    painter.restore();
}

// --- Input -----------------------------------------------------------------------------

void ExpertGraph::mousePressEvent(QMouseEvent* event) {
    if (!model_) {
        event->ignore();
        return;
    }
    forceActiveFocus(Qt::MouseFocusReason);
    const QPointF at = event->position();
    const auto index = nodeAt(at);
    if (event->button() == Qt::RightButton) {
        // A right click on empty plot is accepted without opening a menu, and the left button's
        // press state is left alone.
        if (index) {
            const ParametricBand& band = model_->bands()[*index];
            Q_EMIT nodeMenuRequested(band.id.toString(QUuid::WithoutBraces).toUpper(), at.x(),
                                     at.y());
        }
        event->accept();
        return;
    }
    // Clearing first means that a left press on empty plot leaves pressed_ unset, and
    // mouseMoveEvent then ignores the moves that follow.
    pressed_.reset();
    dragging_ = false;
    if (index) {
        const ParametricBand& band = model_->bands()[*index];
        pressed_ = band.id;
        pressPoint_ = at;
        // Remembers where inside the disc the press landed. A node taken 3 units right of its
        // centre keeps that distance instead of jumping under the pointer.
        grab_ = at - nodeCentre(*index);
        // A press selects; only movement rewrites the band. The scrolling page must not
        // take the pointer over when the hand moves.
        setKeepMouseGrab(true);
        model_->selectBand(band.id);
    }
    event->accept();
}

void ExpertGraph::mouseMoveEvent(QMouseEvent* event) {
    if (!model_ || !pressed_) {
        event->ignore();
        return;
    }
    const QPointF at = event->position();
    if (!dragging_) {
        const QPointF d = at - pressPoint_;
        // Small movements during a click leave the band untouched. Once the threshold is passed,
        // dragging_ stays set, so coming back near the starting point still moves the band.
        if (std::hypot(d.x(), d.y()) < kDragThreshold)
            return;
        dragging_ = true;
        // Must come before the first moveBand, because it is what makes the model limit stores to
        // one per frame and count the whole gesture as one undo step.
        model_->beginDrag(*pressed_);
    }
    model_->selectBand(*pressed_);
    // Back to plot fractions with y up: on an 800 wide item, a pointer at 410 with a grab offset
    // of 10 gives 0.5. Positions outside the item go below 0 or above 1 and are passed on as they
    // are.
    const double xN = (at.x() - grab_.x()) / std::max(1.0, width());
    const double yN = 1.0 - (at.y() - grab_.y()) / std::max(1.0, height());
    model_->moveBand(*pressed_, xN, yN);
    event->accept();
}

void ExpertGraph::mouseReleaseEvent(QMouseEvent* event) {
    endDrag();
    event->accept();
}

// The grab can also be lost without a release, for instance to another item, and the model's drag
// must end then too.
void ExpertGraph::mouseUngrabEvent() {
    endDrag();
}

// Reached from both the release and the loss of the grab. The first call clears dragging_, so a
// second one does not end the model's drag again.
void ExpertGraph::endDrag() {
    setKeepMouseGrab(false);
    if (dragging_ && model_)
        model_->endDrag();
    dragging_ = false;
    pressed_.reset();
}

void ExpertGraph::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!model_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF at = event->position();
    // A double click on a node is taken but adds nothing, which avoids stacking a new band on the
    // existing one.
    if (nodeAt(at)) {
        event->accept();
        return;
    }
    const double xN = at.x() / std::max(1.0, width());
    const double yN = 1.0 - at.y() / std::max(1.0, height());
    // No id comes back when the list already holds 24 bands, and the selection then stays where it
    // was.
    if (const auto id = model_->addBand(xN, yN))
        model_->selectBand(*id);
    event->accept();
}

void ExpertGraph::wheelEvent(QWheelEvent* event) {
    if (!model_) {
        event->ignore();
        return;
    }
    std::optional<QUuid> target;
    // A node under the pointer wins over the selected band, so the wheel can adjust a band without
    // a click first.
    if (const auto index = nodeAt(event->position()))
        target = model_->bands()[*index].id;
    else
        target = model_->selectedBandID();
    // Qt reports 120 per notch of a common wheel. Finer devices send less, and 60 counts as half a
    // notch.
    const double notches = event->angleDelta().y() / 120.0;
    // Ignoring the event lets the surrounding page scroll when there is no band to adjust or the
    // movement is purely horizontal.
    if (!target || notches == 0) {
        event->ignore();
        return;
    }
    model_->selectBand(*target);
    model_->adjustQ(*target, notches);
    event->accept();
}

void ExpertGraph::keyPressEvent(QKeyEvent* event) {
    // Keys the model does not handle are ignored, so they travel on to the parent items.
    if (model_ && model_->handleGraphKey(event->key()))
        event->accept();
    else
        event->ignore();
}

} // namespace tavrin::pages::equalizer

#include "moc_ExpertGraph.cpp"
