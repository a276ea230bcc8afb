/*
 * Turns lists of band values into a painted response graph, and pointer input on its handles into
 * `select` and `drag` signals. Setters that see a new value end in `changed()`, which drops the
 * cached overlay, asks for a repaint and emits `inputsChanged`. Painting draws the live spectrum
 * straight to the target, then lays a cached image with grid, curves and handles over it. Hit
 * testing, handle queries and drag state all name a handle by its index in the list from
 * `handles()`. A drag writes nothing to the bands here, so a dot moves only once the owner feeds
 * new values back.
 */
#include "design/EQGraphView.h"

#include "design/DesignFonts.h"
#include "design/DesignPalette.h"
#include "design/DesignTheme.h"
#include "design/FramePacer.h"
#include "design/QmlValues.h"
#include "design/SpectrumFeed.h"
#include "design/ValueFormat.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tavrin::design {
namespace {

// About an octave apart, so the lines stand at nearly even distances on the logarithmic axis.
constexpr std::array<double, 10> kGridFreqs = {32,   64,   125,  250,  500,
                                               1000, 2000, 4000, 8000, 16000};
// The middle entry must be exactly 0: `paintGrid` compares with `==` to pick the solid line.
constexpr std::array<double, 5> kGridDB = {-12, -6, 0, 6, 12};
constexpr double kHandleDiameter = 15;
constexpr double kSelectedHandleDiameter = 18;

// Absent keys take the defaults given here, and an unknown type name becomes a bell. A key that is
// present but not convertible to a number yields 0, not the default.
EQGraphBand bandFromVariant(const QVariant& v) {
    const QVariantMap m = v.toMap();
    EQGraphBand b;
    b.id = m.value("id").toInt();
    b.type = eqGraphFilterFromRawValue(m.value("type").toString()).value_or(EQGraphFilter::bell);
    b.freq = m.value("freq", 1000.0).toDouble();
    b.gain = m.value("gain").toDouble();
    b.q = m.value("q", 1.0).toDouble();
    b.on = m.value("on", true).toBool();
    b.solo = m.value("solo", false).toBool();
    b.color = m.value("color").value<QColor>();
    return b;
}

// The keys must match those read by `bandFromVariant`, or a list read from the property and
// written back would lose fields.
QVariantMap variantOf(const EQGraphBand& b) {
    return {{"id", b.id},     {"type", eqGraphFilterRawValue(b.type)},
            {"freq", b.freq}, {"gain", b.gain},
            {"q", b.q},       {"on", b.on},
            {"solo", b.solo}, {"color", b.color}};
}

std::vector<EQGraphBand> bandsFromVariant(const QVariantList& list) {
    std::vector<EQGraphBand> bands;
    bands.reserve(std::size_t(list.size()));
    for (const QVariant& v : list)
        bands.push_back(bandFromVariant(v));
    return bands;
}

QVariantList variantOf(const std::vector<EQGraphBand>& bands) {
    QVariantList list;
    for (const EQGraphBand& b : bands)
        list.push_back(variantOf(b));
    return list;
}

// A pen whose dash lengths are in points (Qt measures dashes in pen widths).
QPen dashedPen(const QColor& color, double width, double on, double off) {
    // With a width of 0.5, a dash of 2 points becomes 4 pen widths, so the width must not be 0.
    // Flat caps keep the dashes at that length; square or round ones would eat into the gaps.
    QPen pen(color, width, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    pen.setDashPattern({on / width, off / width});
    return pen;
}

// The dashes of a polyline as separate segments (`on` drawn, `off` skipped, in points).
// Drawn as plain lines they cost a tenth of a dashed pen's stroker.
std::vector<QLineF> dashSegments(const std::vector<QPointF>& points, double on, double off) {
    // `left` carries over from one segment to the next, so the pattern runs on around corners.
    // With 5 on and 4 off, the points x = 0, 7, 12 give a dash 0 to 5, a gap 5 to 9 across the
    // vertex, and a dash 9 to 12. At least one of `on` and `off` must be positive, or the walk
    // would not advance.
    std::vector<QLineF> dashes;
    bool drawing = true;
    double left = on;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF a = points[i - 1], b = points[i];
        const double length = QLineF(a, b).length();
        double pos = 0;
        // Repeated points have length 0 and skip the loop, which also keeps the divisions by
        // `length` below valid.
        while (pos < length) {
            const double step = std::min(left, length - pos);
            if (drawing)
                dashes.emplace_back(a + (b - a) * (pos / length),
                                    a + (b - a) * ((pos + step) / length));
            pos += step;
            left -= step;
            // Repeated subtraction may leave a tiny rest instead of 0; counting it as used up
            // avoids sliver dashes.
            if (left <= 1e-9) {
                drawing = !drawing;
                left = drawing ? on : off;
            }
        }
    }
    return dashes;
}

QPainterPath polyline(const std::vector<QPointF>& points) {
    QPainterPath path;
    if (points.empty())
        return path;
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    return path;
}

// Draws text so that the midpoint of its leading edge sits at `anchor`.
void drawLeadingText(QPainter& p, QPointF anchor, const QString& text) {
    const QFontMetricsF m(p.font());
    // `drawText` takes the baseline. With ascent 8, descent 2 and an anchor at y = 50, the
    // baseline is 53 and the text spans 45 to 55.
    p.drawText(QPointF(anchor.x(), anchor.y() - (m.ascent() + m.descent()) / 2 + m.ascent()), text);
}

} // namespace

EQGraphView::EQGraphView(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    // About 60 frames per second while it runs; `refreshTimeline` alone starts and stops it.
    frameTimer_.setInterval(16);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { update(); });
    connect(&DesignTheme::instance(), &DesignTheme::changed, this, [this] {
        overlayValid_ = false;
        // The sprite key holds colours but not the font family, so a theme change has to empty the
        // cache.
        sprites_.clear();
        refreshTimeline();
        update();
    });
}

// Shared tail of the input setters. The signal goes out last, so a handler that reads or sets
// another input finds the view already marked for redrawing.
void EQGraphView::changed() {
    overlayValid_ = false;
    refreshTimeline();
    update();
    Q_EMIT inputsChanged();
}

// Assigning an equal list returns early, so a binding that re-evaluates to the same bands costs no
// redraw and emits nothing.
void EQGraphView::setBands(std::vector<EQGraphBand> bands) {
    if (bands_ == bands)
        return;
    bands_ = std::move(bands);
    changed();
}

void EQGraphView::setSecondary(std::optional<std::vector<EQGraphBand>> bands) {
    if (secondary_ == bands)
        return;
    secondary_ = std::move(bands);
    changed();
}

QVariantList EQGraphView::bandsVariant() const {
    return variantOf(bands_);
}
void EQGraphView::setBandsVariant(const QVariantList& list) {
    setBands(bandsFromVariant(list));
}

QVariant EQGraphView::secondaryVariant() const {
    return secondary_ ? QVariant(variantOf(*secondary_)) : QVariant();
}

// Undefined and null remove the secondary set. An empty list does not: the set then exists without
// bands, and `handleLabel` keeps using the set labels.
void EQGraphView::setSecondaryVariant(const QVariant& list) {
    if (!list.isValid() || list.isNull())
        setSecondary(std::nullopt);
    else
        setSecondary(bandsFromVariant(list.toList()));
}

void EQGraphView::setOffsetDB(double value) {
    if (offsetDB_ == value)
        return;
    offsetDB_ = value;
    changed();
}

void EQGraphView::setSecondaryOffsetDB(double value) {
    if (secondaryOffsetDB_ == value)
        return;
    secondaryOffsetDB_ = value;
    changed();
}

void EQGraphView::setSelectedID(std::optional<int> value) {
    if (selectedID_ == value)
        return;
    // The old selection is kept so that its dot can shrink while the new one grows. The clock must
    // start before `changed()`, which reads it to decide whether animation frames are needed.
    previousSelectedID_ = selectedID_;
    selectedID_ = value;
    selectionClock_.start();
    changed();
}

QVariant EQGraphView::selectedIDVariant() const {
    return variantFromOptional(selectedID_);
}
void EQGraphView::setSelectedIDVariant(const QVariant& value) {
    setSelectedID(optionalFromVariant<int>(value));
}

void EQGraphView::setSoloID(std::optional<int> value) {
    if (soloID_ == value)
        return;
    soloID_ = value;
    changed();
}

QVariant EQGraphView::soloIDVariant() const {
    return variantFromOptional(soloID_);
}
void EQGraphView::setSoloIDVariant(const QVariant& value) {
    setSoloID(optionalFromVariant<int>(value));
}

void EQGraphView::setBypassed(bool value) {
    if (bypassed_ == value)
        return;
    bypassed_ = value;
    // The spectrum layer leaves while bypassed and comes back with fresh easing.
    spectrumDrawer_.reset();
    changed();
}

void EQGraphView::setSampleRate(double value) {
    if (sampleRate_ == value)
        return;
    sampleRate_ = value;
    changed();
}

void EQGraphView::setGlow(bool value) {
    if (glow_ == value)
        return;
    glow_ = value;
    changed();
}

void EQGraphView::setRange(double value) {
    if (range_ == value)
        return;
    range_ = value;
    changed();
}

void EQGraphView::setPrimaryLabel(const QString& value) {
    if (primaryLabel_ == value)
        return;
    primaryLabel_ = value;
    changed();
}

void EQGraphView::setSecondaryLabel(const QString& value) {
    if (secondaryLabel_ == value)
        return;
    secondaryLabel_ = value;
    changed();
}

void EQGraphView::setSpectrum(SpectrumFeed* value) {
    if (spectrum_ == value)
        return;
    // Without this the former feed would go on requesting repaints. A null feed is valid and
    // leaves no connection.
    disconnect(spectrumConnection_);
    spectrum_ = value;
    spectrumDrawer_.reset();
    if (spectrum_)
        spectrumConnection_ = connect(spectrum_, &SpectrumFeed::changed, this, [this] {
            // Calls only `update()`, not `changed()`, so new spectrum data leaves the cached
            // overlay valid.
            FramePacer::instance().schedule(this, this, [this] { update(); });
        });
    changed();
}

void EQGraphView::setSpectrumTap(int value) {
    // Zero selects the tap before the equalizer, any other number the one after it. The comparison
    // uses the mapped tap, so going from 1 to 2 changes nothing.
    const SpectrumTap tap = value == 0 ? SpectrumTap::preEQ : SpectrumTap::postEQ;
    if (spectrumTap_ == tap)
        return;
    spectrumTap_ = tap;
    changed();
}

// Can be called at any time: it compares the wanted state with the timer's and acts only on a
// difference. Restarting a running timer would push its next frame back.
void EQGraphView::refreshTimeline() {
    // The spectrum draws when the analyser publishes; only the selection's animation
    // needs frames of its own.
    const bool run = selectionClock_.isValid() && selectionProgress() < 1.0;
    if (run && !frameTimer_.isActive())
        frameTimer_.start();
    else if (!run && frameTimer_.isActive())
        frameTimer_.stop();
}

// Returns 1.0 for "settled", which is also the answer with reduced motion or before any selection
// was made.
double EQGraphView::selectionProgress() const {
    if (DesignTheme::instance().reduceMotion() || !selectionClock_.isValid())
        return 1.0;
    // The order of arguments matters: for a duration of 0 at elapsed 0 the quotient is NaN, and
    // `min` then returns its first argument, 1.0.
    const double t =
        std::min(1.0, selectionClock_.elapsed() / double(DesignTheme::instance().quickMs()));
    // Cubic ease-out: halfway through the time, 1 - 0.5³ = 0.875 of the way is done.
    return 1.0 - (1.0 - t) * (1.0 - t) * (1.0 - t);
}

// Disabled bands take no index, so switching one off shifts the handles after it. An index is good
// only until the bands change, which is why the methods taking one check it against a fresh list.
std::vector<EQGraphView::Handle> EQGraphView::handles() const {
    std::vector<Handle> result;
    for (const EQGraphBand& b : bands_)
        if (b.on)
            result.push_back({b, false});
    if (secondary_)
        for (const EQGraphBand& b : *secondary_)
            if (b.on)
                result.push_back({b, true});
    return result;
}

QString EQGraphView::handleLabel(int index) const {
    const auto all = handles();
    if (index < 0 || std::size_t(index) >= all.size())
        return {};
    const Handle& h = all[std::size_t(index)];
    // With a secondary set, id 3 under the label "A" reads "A band 3", since both sets may hold
    // the same id; without one it is "Band 3".
    if (secondary_)
        return (h.secondary ? secondaryLabel_ : primaryLabel_) + QStringLiteral(" band ") +
               QString::number(h.band.id);
    return tr("Band %1").arg(h.band.id);
}

QString EQGraphView::handleValueText(int index) const {
    const auto all = handles();
    if (index < 0 || std::size_t(index) >= all.size())
        return {};
    const EQGraphBand& b = all[std::size_t(index)].band;
    return formatFrequency(b.freq) + QStringLiteral(", ") + formatGain(b.gain);
}

bool EQGraphView::handleSelected(int index) const {
    const auto all = handles();
    if (index < 0 || std::size_t(index) >= all.size())
        return false;
    const Handle& h = all[std::size_t(index)];
    // A secondary handle never counts as selected, even when its id equals the selected one.
    return !h.secondary && selectedID_ && *selectedID_ == h.band.id;
}

// Blends from the size before the last selection change to the size after it. At progress 0.5 both
// the newly selected dot and the one just left measure 16.5; the others stay at 15.
double EQGraphView::handleDiameter(const Handle& handle, double progress) const {
    const bool selected = !handle.secondary && selectedID_ && *selectedID_ == handle.band.id;
    const bool wasSelected =
        !handle.secondary && previousSelectedID_ && *previousSelectedID_ == handle.band.id;
    const double to = selected ? kSelectedHandleDiameter : kHandleDiameter;
    const double from = wasSelected ? kSelectedHandleDiameter : kHandleDiameter;
    return from + (to - from) * progress;
}

QRectF EQGraphView::handleRect(int index) const {
    const auto all = handles();
    if (index < 0 || std::size_t(index) >= all.size())
        return {};
    // Uses the settled size, so the hit area does not change during the animation.
    const double d = handleDiameter(all[std::size_t(index)], 1.0);
    const QPointF c = pinnedCentre(geometry(), all[std::size_t(index)].band, d);
    return {c.x() - d / 2, c.y() - d / 2, d, d};
}

int EQGraphView::handleAt(QPointF point) const {
    const auto all = handles();
    // Later handles lie on top.
    for (int i = int(all.size()) - 1; i >= 0; --i) {
        const QRectF r = handleRect(i);
        const QPointF d = point - r.center();
        // Tests the circle, not its square: the selected dot of 18 points is hit up to 9 points
        // from its centre, and its corners let the press through to handles below.
        if (d.x() * d.x() + d.y() * d.y() <= (r.width() / 2) * (r.width() / 2))
            return i;
    }
    return -1;
}

void EQGraphView::stepHandle(int index, bool up) {
    const auto all = handles();
    if (index < 0 || std::size_t(index) >= all.size())
        return;
    // `all` is a copy, so `h` stays valid even if a handler of `select` replaces the bands at
    // once.
    const Handle& h = all[std::size_t(index)];
    if (!h.secondary)
        Q_EMIT select(h.band.id);
    const double gain = eqGraphSteppedGain(h.band.gain, up, range_);
    Q_EMIT drag(h.band.id, h.band.freq, gain, h.secondary);
}

void EQGraphView::mousePressEvent(QMouseEvent* event) {
    const int index = handleAt(event->position());
    if (index < 0) {
        // An ignored press goes on to the items below, and no drag starts.
        event->ignore();
        return;
    }
    // Copied, because `handles()` returns a temporary that is gone after this statement. The drag
    // state is then filled in before `select` is emitted, as a handler may change the inputs.
    const Handle h = handles()[std::size_t(index)];
    dragHandle_ = index;
    pressPoint_ = event->position();
    // Keeps the dot from jumping to the pointer. Grabbed 3 points right of its centre, it is
    // reported at x = 107 when the pointer reaches 110.
    grab_ = event->position() - handleRect(index).center();
    moved_ = false;
    // A scrolling page around the graph must not take over a handle's drag.
    setKeepMouseGrab(true);
    if (!h.secondary)
        Q_EMIT select(h.band.id);
    event->accept();
}

void EQGraphView::mouseMoveEvent(QMouseEvent* event) {
    const auto all = handles();
    // The bands may have changed since the press, so the stored index is checked again.
    if (dragHandle_ < 0 || std::size_t(dragHandle_) >= all.size())
        return;
    // Only the time before the first movement is filtered; once moved, returning to the press
    // point is reported like any other position.
    if (!moved_ && event->position() == pressPoint_)
        return;
    moved_ = true;
    const Handle& h = all[std::size_t(dragHandle_)];
    if (!h.secondary)
        Q_EMIT select(h.band.id);
    const auto [frequency, gain] = geometry().valuesAt(event->position() - grab_);
    Q_EMIT drag(h.band.id, frequency, gain, h.secondary);
}

void EQGraphView::mouseReleaseEvent(QMouseEvent*) {
    dragHandle_ = -1;
    moved_ = false;
    setKeepMouseGrab(false);
}

// A grab can also be lost without a release, so the drag has to end here too. Otherwise the next
// move would continue it.
void EQGraphView::mouseUngrabEvent() {
    dragHandle_ = -1;
    moved_ = false;
    setKeepMouseGrab(false);
}

QPointF EQGraphView::pinnedCentre(const EQGraphGeometry& g, const EQGraphBand& band, double d) {
    // A gain beyond the range would put the dot outside the view, out of sight and out
    // of reach: it stays at the edge, whole, just beyond the plot band.
    const QPointF c = g.handleCentre(band);
    // A view 200 points high keeps an 18-point dot's centre between 10 and 190, one point clear of
    // the edges.
    const double lo = d / 2 + 1;
    // In a view lower than the dot, `hi` would fall below `lo`, for which `std::clamp` is
    // undefined.
    const double hi = std::max(lo, g.height - d / 2 - 1);
    return {c.x(), std::clamp(c.y(), lo, hi)};
}

void EQGraphView::paint(QPainter* painter) {
    paintGraph(*painter, size(), monotonicSeconds());
}

// `now` drives the spectrum only; the selection animation reads its own clock, so a fixed `now`
// does not hold it still.
void EQGraphView::paintGraph(QPainter& painter, QSizeF size, double now) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const DesignTheme& theme = DesignTheme::instance();
    // Drawn first, since the overlay is transparent between its lines and must lie on top.
    if (spectrum_ && !bypassed_)
        spectrumDrawer_.paint(painter, size, *spectrum_, spectrumTap_, theme.reduceMotion(),
                              theme.curve(), 16, 30, now);
    // Grid, curves and handles change only with the inputs; while the spectrum moves
    // they come from a cached layer drawn once.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const bool animatingSelection = selectionProgress() < 1.0;
    const QSize pixels = (size * dpr).toSize();
    if (!overlayValid_ || animatingSelection || overlay_.size() != pixels ||
        overlay_.devicePixelRatio() != dpr) {
        if (overlay_.size() != pixels) {
            overlay_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            overlay_.setDevicePixelRatio(dpr);
        }
        // The ratio can change while the pixel size stays the same, so it is set even when the
        // image is reused.
        overlay_.setDevicePixelRatio(dpr);
        overlay_.fill(Qt::transparent);
        // `layer` ends with this block, so painting into the image is finished before the image
        // itself is drawn.
        QPainter layer(&overlay_);
        layer.setRenderHint(QPainter::Antialiasing);
        layer.setRenderHint(QPainter::TextAntialiasing);
        const EQGraphGeometry g = geometryFor(size);
        paintGrid(layer, g);
        paintCurves(layer, g);
        paintHandles(layer, g);
        // Frames drawn during the animation are not kept. The first paint after it ends still
        // finds the flag false, draws the handles at their final size and only then caches them.
        overlayValid_ = !animatingSelection;
    }
    painter.drawImage(QPointF(0, 0), overlay_);
    // Stops the frame timer after the last animated frame.
    refreshTimeline();
}

void EQGraphView::paintGrid(QPainter& painter, const EQGraphGeometry& g) const {
    const DesignTheme& theme = DesignTheme::instance();
    const QColor grid = theme.separator();
    QFont font(theme.monoFamily());
    font.setPixelSize(int(std::lround(theme.monoSize(9))));
    painter.setFont(font);
    // Axis labels are read: the secondary ink whole, not faded below 4.5:1.
    const QColor label = theme.secondary();
    // Axis-aligned hairlines need no antialiasing; leaving it off keeps redraws cheap.
    // Unsmoothed, a line thinner than a device pixel may miss every pixel centre and
    // vanish: the half-point lines are one device pixel at least.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Gives 1 point at a pixel ratio of 1, and 0.5 at 2 or above.
    const double hairline = std::max(0.5, 1.0 / dpr);
    for (double d : kGridDB) {
        const double y = g.yOf(d);
        if (d == 0) {
            QPen pen(withAlpha(grid, 0.8), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            painter.setPen(pen);
        } else {
            painter.setPen(dashedPen(withAlpha(grid, 0.5), hairline, 2, 5));
        }
        painter.drawLine(QPointF(0, y), QPointF(g.width, y));
        painter.setPen(label);
        const QString text = (d > 0 ? QStringLiteral("+") : QString()) + QString::number(int(d));
        // Centred 7 points above its line, so the line does not cross the text.
        drawLeadingText(painter, QPointF(16, y - 7), text);
    }
    for (double f : kGridFreqs) {
        const double x = g.xOf(f);
        painter.setPen(dashedPen(withAlpha(grid, 0.5), hairline, 2, 5));
        // The lines stop 16 points above the bottom, leaving a strip for the frequency labels.
        painter.drawLine(QPointF(x, 0), QPointF(x, g.height - 16));
        painter.setPen(label);
        drawLeadingText(painter, QPointF(x + 4, g.height - 7), formatFrequencyShort(f));
    }
    // The curves come next on the same painter and need smoothing again.
    painter.setRenderHint(QPainter::Antialiasing, true);
}

// Paints from back to front: fill, secondary curve, glow, primary stroke.
void EQGraphView::paintCurves(QPainter& painter, const EQGraphGeometry& g) const {
    const DesignTheme& theme = DesignTheme::instance();
    const QColor curve = theme.curve();
    const std::vector<QPointF> primary =
        eqGraphCurvePoints(bands_, soloID_, offsetDB_, g, sampleRate_);
    const QPainterPath line = polyline(primary);

    // A copy is closed along the bottom edge; `line` has to stay open, as it is stroked later. The
    // corner order, right then left, relies on points that run from left to right.
    QPainterPath fill = line;
    fill.lineTo(g.width, g.height);
    fill.lineTo(0, g.height);
    fill.closeSubpath();
    QLinearGradient gradient(0, 0, 0, g.height);
    gradient.setColorAt(0, withAlpha(curve, bypassed_ ? 0.06 : 0.3));
    gradient.setColorAt(1, withAlpha(curve, 0.015));
    painter.fillPath(fill, gradient);

    if (secondary_) {
        const auto points =
            eqGraphCurvePoints(*secondary_, soloID_, secondaryOffsetDB_, g, sampleRate_);
        painter.setPen(QPen(withAlpha(theme.secondary(), bypassed_ ? 0.3 : 0.85), 1.6,
                            Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        const std::vector<QLineF> dashes = dashSegments(points, 5, 4);
        painter.drawLines(dashes.data(), int(dashes.size()));
    }

    if (glow_ && !bypassed_) {
        // A soft shadow of radius 3.2 under the stroke: nested antialiased strokes whose
        // translucent layers add up toward the line, so the glow fades out smoothly
        // instead of stepping in bands.
        constexpr int layers = 10;
        constexpr double reach = 3.2 * 1.6;
        const QColor layer = withAlpha(curve, 0.55 * 0.6 / layers);
        for (int i = layers; i >= 1; --i) {
            // 1.2 is half the width of the main stroke. The outermost pen is 2 × (1.2 + 5.12) =
            // 12.64 wide, the innermost about 3.4. Each layer has an alpha of 0.033, and all ten
            // together reach about 0.29 beside the line.
            const double halfWidth = 1.2 + reach * i / layers;
            painter.strokePath(
                line, QPen(layer, 2 * halfWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        }
    }
    QPen stroke(withAlpha(curve, bypassed_ ? 0.4 : 1.0), 2.4, Qt::SolidLine, Qt::FlatCap,
                Qt::RoundJoin);
    painter.strokePath(line, stroke);
}

QImage EQGraphView::handleSprite(const Handle& h, double d, double dpr) const {
    const DesignTheme& theme = DesignTheme::instance();
    // Secondary handles swap the look: a background-coloured disc with ring and number in the
    // band's colour.
    const QColor fill = h.secondary ? theme.textBackground() : h.band.color;
    const QColor ink = h.secondary ? h.band.color : QColor(Qt::white);
    // Diameters are rounded to quarter points, so the growth from 15 to 18 needs at most 13
    // sprites per look and later animations reuse them.
    const SpriteKey key{h.band.id, fill.rgba(), ink.rgba(), int(std::lround(d * 4)), dpr};
    auto it = sprites_.find(key);
    if (it != sprites_.end())
        return it->second;
    // A margin of 2 pt holds the shadow.
    const double side = d + 4;
    // Rounded up so that a fractional size is not cut off: 19 points at a ratio of 1.5 need 29
    // pixels, not 28.
    QImage sprite(QSize(int(std::ceil(side * dpr)), int(std::ceil(side * dpr))),
                  QImage::Format_ARGB32_Premultiplied);
    sprite.setDevicePixelRatio(dpr);
    sprite.fill(Qt::transparent);
    QPainter p(&sprite);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPointF c(side / 2, side / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 51));
    p.drawEllipse(QPointF(c.x(), c.y() + 0.5), d / 2 + 0.5, d / 2 + 0.5);
    p.setBrush(fill);
    p.drawEllipse(c, d / 2, d / 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 2));
    // The radius is one point less because the 2-point pen straddles the path; the ring's outer
    // edge then meets the disc's edge.
    p.drawEllipse(c, d / 2 - 1, d / 2 - 1);
    QFont font(theme.fontFamily());
    // Fonts load at whole pixels; two digits get a pixel less where they would touch
    // the ring.
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    const QString number = QString::number(h.band.id);
    // A 15-point dot leaves 10 points for the number. The size stops at 7 pixels even if the text
    // is still wider.
    while (font.pixelSize() > 7 && QFontMetricsF(font).horizontalAdvance(number) > d - 5)
        font.setPixelSize(font.pixelSize() - 1);
    p.setFont(font);
    p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, number);
    // `p` lives until the function returns, so painting is ended by hand before the image is
    // copied into the cache.
    p.end();
    // Bounds the cache by dropping everything; sprites still in use are drawn again on demand.
    if (sprites_.size() > 256)
        sprites_.clear();
    sprites_.emplace(key, sprite);
    return sprite;
}

void EQGraphView::paintHandles(QPainter& painter, const EQGraphGeometry& g) const {
    const double progress = selectionProgress();
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    for (const Handle& h : handles()) {
        // Dereferencing is valid here because `handles()` yields secondary entries only while
        // `secondary_` is set.
        const std::vector<EQGraphBand>& set = h.secondary ? *secondary_ : bands_;
        const bool dimmed = eqGraphHandleDimmed(h.band, set, bypassed_, soloID_);
        const double d = handleDiameter(h, progress);
        // Pinned with the settled diameter, as in `handleRect`, so a growing dot keeps its centre
        // and matches its hit area.
        const QPointF c = pinnedCentre(g, h.band, handleDiameter(h, 1.0));
        painter.setOpacity(dimmed ? 0.4 : 1.0);
        const QImage sprite = handleSprite(h, d, dpr);
        // Must use the same margin of 4 as `handleSprite`, or the dot would sit off centre.
        const double side = d + 4;
        painter.drawImage(QPointF(c.x() - side / 2, c.y() - side / 2), sprite);
    }
    painter.setOpacity(1.0);
}

} // namespace tavrin::design

#include "moc_EQGraphView.cpp"
