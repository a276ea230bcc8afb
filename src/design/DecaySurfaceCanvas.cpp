/*
 * Paints a three-dimensional decay plot: frequency runs across, level upwards and time from the
 * back wall to the front edge. Setters store their input and emit inputsChanged, which schedules a
 * repaint; paint() then gathers the values into one Input and passes it with the theme colours to
 * paintCanvas. There project() turns the three fractions into pixels for grid, surface and labels
 * alike, which keeps them aligned. The surface relies on drawing order, far slices first, so that
 * nearer ones cover them.
 */
#include "design/DecaySurfaceCanvas.h"

#include "design/CanvasText.h"
#include "design/DesignPalette.h"
#include "design/DesignTheme.h"
#include "design/ValueFormat.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tavrin::design {
namespace {

// Gives 97 colours, index 0 for the floor and 96 for the ceiling. Hue falls from blue to red while
// brightness rises: i = 48 gives a = 0.5, hue 0.31, brightness 0.71 and, when vivid, saturation
// 0.835. The muted set keeps the same steps at saturation 0.06, so it is nearly grey.
std::vector<QColor> makePalette(bool vivid) {
    std::vector<QColor> colours;
    for (int i = 0; i <= 96; ++i) {
        const double a = i / 96.0;
        colours.push_back(
            hsbColor(0.62 - 0.62 * a, vivid ? 0.88 - 0.18 * a * a : 0.06, 0.42 + 0.58 * a, 1));
    }
    return colours;
}

} // namespace

DecaySurfaceCanvas::DecaySurfaceCanvas(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // The setters only emit inputsChanged and leave the repaint to this connection. Several
    // updates before the next frame are merged into one paint.
    connect(this, &DecaySurfaceCanvas::inputsChanged, this, [this] { update(); });
    connect(&DesignTheme::instance(), &DesignTheme::changed, this, [this] { update(); });
}

QVariantList DecaySurfaceCanvas::slicesVariant() const {
    QVariantList list;
    for (const auto& s : input_.slices)
        list.push_back(QVariant::fromValue(QList<double>(s.begin(), s.end())));
    return list;
}

void DecaySurfaceCanvas::setSlicesVariant(const QVariantList& value) {
    std::vector<std::vector<double>> slices;
    for (const QVariant& v : value) {
        std::vector<double> slice;
        // An entry that does not convert to a number becomes 0. A slice that ends up empty is
        // kept, and paintCanvas then leaves out the surface.
        for (const QVariant& x : v.toList())
            slice.push_back(x.toDouble());
        slices.push_back(std::move(slice));
    }
    setSlices(std::move(slices));
}

void DecaySurfaceCanvas::setSlices(std::vector<std::vector<double>> slices) {
    input_.slices = std::move(slices);
    Q_EMIT inputsChanged();
}

QVariant DecaySurfaceCanvas::smoothingVariant() const {
    return input_.smoothingFractionOfOctave ? QVariant(*input_.smoothingFractionOfOctave)
                                            : QVariant();
}

void DecaySurfaceCanvas::setSmoothingVariant(const QVariant& value) {
    // Undefined and null from QML both mean no smoothing, stored as an empty optional and not as
    // 0.
    if (!value.isValid() || value.isNull())
        input_.smoothingFractionOfOctave.reset();
    else
        input_.smoothingFractionOfOctave = value.toDouble();
    Q_EMIT inputsChanged();
}

void DecaySurfaceCanvas::setTimeAxis(int value) {
    // 0 selects elapsed time; any other number selects age.
    input_.timeAxis = value == 0 ? WaterfallTime::elapsed : WaterfallTime::age;
    Q_EMIT inputsChanged();
}

DecaySurfaceCanvas::Input DecaySurfaceCanvas::input() const {
    // The offsets, frequency limits and level limits live in members of their own, so the copies
    // inside input_ may be stale. Code that needs the full set must come through here.
    Input in = input_;
    in.sliceOffsets.assign(sliceOffsets_.begin(), sliceOffsets_.end());
    in.reliableAboveHz = reliableAboveHz_;
    in.minHz = minHz_;
    in.maxHz = maxHz_;
    in.floorDB = floorDB_;
    in.ceilingDB = ceilingDB_;
    return in;
}

void DecaySurfaceCanvas::setInput(const Input& in) {
    // Both input_ and the separate members are set, since input() overwrites the former with the
    // latter. The signal comes last, so listeners see the new values together.
    input_ = in;
    sliceOffsets_ = QList<double>(in.sliceOffsets.begin(), in.sliceOffsets.end());
    reliableAboveHz_ = in.reliableAboveHz;
    minHz_ = in.minHz;
    maxHz_ = in.maxHz;
    floorDB_ = in.floorDB;
    ceilingDB_ = in.ceilingDB;
    Q_EMIT inputsChanged();
}

// a is the frequency fraction, b the level fraction and d the depth, 1 being the back wall. The
// margins take 82 pixels of width and 60 of height. For 482 by 360, g is 400 and l is 300: (0, 0,
// 0) lands at (3, 330), (0, 0, 1) at (55, 195) and (1, 1, 1) at (403, 30).
QPointF DecaySurfaceCanvas::project(double a, double b, double d, QSizeF size) {
    const double g = std::max(0.0, size.width() - 82);
    const double l = std::max(0.0, size.height() - 60);
    return {3 + a * 0.87 * g + d * 0.13 * g, 30 + l - d * 0.45 * l - b * 0.55 * l};
}

std::vector<int> DecaySurfaceCanvas::drawnSliceIndices(int count, int limit) {
    std::vector<int> indices;
    if (count <= limit) {
        for (int i = 0; i < count; ++i)
            indices.push_back(i);
        return indices;
    }
    // Spreads the limit evenly over the range and keeps both ends: 241 slices with a limit of 120
    // give 0, then steps of about 2.02, and finally 240. The step is above 1 here, so no index
    // repeats. The limit must be at least 2, as limit - 1 is a divisor.
    for (int i = 0; i < limit; ++i)
        indices.push_back(int(roundHalfAway(double(i) / (limit - 1) * (count - 1))));
    return indices;
}

QString DecaySurfaceCanvas::stepText(double ms) {
    return ms >= 1 ? QString::number(qint64(roundHalfAway(ms))) : formatFixed(ms, 1);
}

QString DecaySurfaceCanvas::caption(const Input& in) {
    const int n = int(in.slices.size());
    const double span = in.sliceOffsets.empty() ? 0.0 : in.sliceOffsets.back();
    const double spanPrime = std::max(span, 1e-9);
    // Offsets are in seconds. The spacing is taken from the first pair alone, so it describes
    // evenly spaced slices. Sixteen slices from 0 to 0.3 read "16 slices, 20 ms apart, 0 to 300
    // ms" on the elapsed axis.
    const double step =
        in.sliceOffsets.size() >= 2 ? (in.sliceOffsets[1] - in.sliceOffsets[0]) * 1000 : 0.0;
    QString text;
    if (in.timeAxis == WaterfallTime::age)
        text =
            QCoreApplication::translate("DecaySurfaceCanvas", "%1 frames, %2 ms apart, last %3 s")
                .arg(n)
                .arg(stepText(step), WaterfallAxis::secondsText(spanPrime));
    else
        text =
            QCoreApplication::translate("DecaySurfaceCanvas", "%1 slices, %2 ms apart, 0 to %3 ms")
                .arg(n)
                .arg(stepText(step))
                .arg(qint64(roundHalfAway(spanPrime * 1000)));
    // The number is the denominator of the octave fraction: 6 reads "smoothed 1/6 octave". Unset
    // or 0 adds nothing.
    if (in.smoothingFractionOfOctave && *in.smoothingFractionOfOctave > 0)
        text += QCoreApplication::translate("DecaySurfaceCanvas", ", smoothed 1/%1 octave")
                    .arg(qint64(roundHalfAway(*in.smoothingFractionOfOctave)));
    return text;
}

const std::vector<QColor>& DecaySurfaceCanvas::vividPalette() {
    static const std::vector<QColor> palette = makePalette(true);
    return palette;
}

const std::vector<QColor>& DecaySurfaceCanvas::mutedPalette() {
    static const std::vector<QColor> palette = makePalette(false);
    return palette;
}

void DecaySurfaceCanvas::paintCanvas(QPainter& p, QSizeF size, const Input& in, bool dark,
                                     const QColor& primary, const QColor& secondary) {
    const double g = std::max(0.0, size.width() - 82);
    const double l = std::max(0.0, size.height() - 60);
    // Without more than a pixel of floor width and wall height nothing is painted, not even the
    // background. That takes a width above roughly 83 and a height above roughly 62.
    if (!(0.87 * g > 1) || !(0.55 * l > 1))
        return;
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), size), 8, 8);
    p.setClipPath(clip);
    p.fillRect(QRectF(QPointF(0, 0), size), WaterfallAxis::plotBackground(dark));
    const auto P = [&](double a, double b, double d) {
        return project(a, b, d, size);
    };
    // The tiny minimum keeps the division in levelFraction defined when ceiling and floor
    // coincide; spanPrime does the same for the time axis.
    const double range = std::max(in.ceilingDB - in.floorDB, 1e-9);
    const auto levelFraction = [&](double v) {
        return (v - in.floorDB) / range;
    };
    const double span = in.sliceOffsets.empty() ? 0.0 : in.sliceOffsets.back();
    const double spanPrime = std::max(span, 1e-9);
    const auto freqTicks = WaterfallAxis::frequencyTicks(in.minHz, in.maxHz);
    const auto timeTicks = WaterfallAxis::timeTicks(in.timeAxis, span);
    const auto levels = WaterfallAxis::levelTicks(in.floorDB, in.ceilingDB);

    p.setPen(QPen(withAlpha(primary, 0.11), 1));
    // Each tick runs down the back wall and then forward along the floor. The grid comes before
    // the surface so that the surface hides it.
    for (const auto& t : freqTicks) {
        const double f = WaterfallAxis::logFraction(t.value, in.minHz, in.maxHz);
        p.drawLine(P(f, 1, 1), P(f, 0, 1));
        p.drawLine(P(f, 0, 1), P(f, 0, 0));
    }
    // The floor level is skipped because the box below already draws that edge.
    for (double t : levels)
        if (t > in.floorDB) {
            const double c = std::clamp(levelFraction(t), 0.0, 1.0);
            p.drawLine(P(0, c, 1), P(1, c, 1));
        }
    for (const auto& t : timeTicks) {
        const double d = 1 - t.value / spanPrime;
        p.drawLine(P(0, 0, d), P(1, 0, d));
    }
    p.setPen(QPen(withAlpha(primary, 0.2), 1));
    // Each row holds the two ends of an edge as a, b, d, a, b, d: four edges around the back wall,
    // then the front, left and right edges of the floor.
    static constexpr std::array<std::array<double, 6>, 7> kBox = {{{0, 1, 1, 1, 1, 1},
                                                                   {0, 0, 1, 1, 0, 1},
                                                                   {0, 0, 1, 0, 1, 1},
                                                                   {1, 0, 1, 1, 1, 1},
                                                                   {0, 0, 0, 1, 0, 0},
                                                                   {0, 0, 0, 0, 0, 1},
                                                                   {1, 0, 0, 1, 0, 1}}};
    for (const auto& e : kBox)
        p.drawLine(P(e[0], e[1], e[2]), P(e[3], e[4], e[5]));

    const int count = int(in.slices.size());
    const int bins = count > 0 ? int(in.slices.front().size()) : 0;
    // A slice without values (a measurement cut short) leaves the surface out.
    const bool anyEmpty = std::any_of(in.slices.begin(), in.slices.end(),
                                      [](const std::vector<double>& s) { return s.empty(); });
    // Two slices and two bins are the least that work, since count - 1 and bins - 1 are divisors
    // below.
    if (count >= 2 && bins >= 2 && !anyEmpty) {
        // Fraction of the frequency axis where results become reliable. With no usable limit it is
        // 0, which makes the whole surface vivid.
        const double reliable =
            in.reliableAboveHz > 0 && in.minHz > 0 && in.minHz < in.maxHz
                ? WaterfallAxis::logFraction(in.reliableAboveHz, in.minHz, in.maxHz)
                : 0.0;
        // The first slice sets the bin count; a shorter slice repeats its last value instead of
        // being read past its end.
        const auto valueAt = [&](const std::vector<double>& slice, int i) {
            return slice.empty() ? in.floorDB
                                 : slice[std::size_t(std::min(i, int(slice.size()) - 1))];
        };
        // Slice 0 lies at the back and the last one at the front. Bins are spread evenly across
        // the axis while ticks are placed by logFraction, so bins must be spaced logarithmically
        // to match them.
        const auto line = [&](int k) {
            const double d = 1 - double(k) / (count - 1);
            std::vector<QPointF> pts;
            pts.reserve(std::size_t(bins));
            for (int i = 0; i < bins; ++i)
                pts.push_back(P(
                    double(i) / (bins - 1),
                    std::clamp(levelFraction(valueAt(in.slices[std::size_t(k)], i)), 0.0, 1.0), d));
            return pts;
        };
        const auto gradient = [&](int k, const std::vector<QPointF>& pts) {
            QLinearGradient grad(pts.front().x(), 0, pts.back().x(), 0);
            // At most 256 stops are used however many bins there are. With 1024 bins, stop 1 has h
            // = 1/255 and takes its colour from bin 4.
            const int stops = std::min(bins, 256);
            for (int j = 0; j < stops; ++j) {
                const double h = stops > 1 ? double(j) / (stops - 1) : 0.0;
                const int bin = std::min(int(in.slices[std::size_t(k)].size()) - 1,
                                         int(roundHalfAway(h * (bins - 1))));
                const double m = levelFraction(valueAt(in.slices[std::size_t(k)], bin));
                // With a floor of -60 and a ceiling of 0, a value of -30 gives m = 0.5 and index
                // 48. Values outside the range take the end colours.
                const int index = m <= 0 ? 0 : int(roundHalfAway(std::min(1.0, m) * 96));
                grad.setColorAt(
                    h, (h >= reliable ? vividPalette() : mutedPalette())[std::size_t(index)]);
            }
            return grad;
        };
        const QPen slicePen(withAlpha(primary, 0.28), 0.8);
        const auto strokeLine = [&](const std::vector<QPointF>& pts) {
            QPainterPath path(pts.front());
            for (std::size_t i = 1; i < pts.size(); ++i)
                path.lineTo(pts[i]);
            p.strokePath(path, slicePen);
        };
        const auto drawn = drawnSliceIndices(count, 120);
        std::vector<QPointF> previous = line(drawn.front());
        int previousIndex = drawn.front();
        strokeLine(previous);
        // Works from back to front. Each opaque ribbon joins two neighbouring drawn slices, takes
        // its colours from the farther one and covers whatever lies behind it, so the order must
        // not change.
        for (std::size_t n = 1; n < drawn.size(); ++n) {
            const std::vector<QPointF> current = line(drawn[n]);
            QPainterPath ribbon(previous.front());
            for (std::size_t i = 1; i < previous.size(); ++i)
                ribbon.lineTo(previous[i]);
            // The nearer slice is added in reverse, so the outline goes out along one line and
            // back along the other without crossing itself.
            for (auto it = current.rbegin(); it != current.rend(); ++it)
                ribbon.lineTo(*it);
            ribbon.closeSubpath();
            p.fillPath(ribbon, gradient(previousIndex, previous));
            strokeLine(current);
            previous = current;
            previousIndex = drawn[n];
        }
    }

    // Labels.
    const QFont tickFont = canvasTickFont();
    p.setFont(tickFont);
    p.setPen(secondary);
    for (const auto& t : freqTicks) {
        const double f = WaterfallAxis::logFraction(t.value, in.minHz, in.maxHz);
        const double tw = textWidth(tickFont, t.label);
        // Keeps a centred label inside the canvas: 20 wide on a width of 200, its centre stays
        // between 11 and 189. The inner max stops the upper bound from falling below the lower,
        // which std::clamp does not allow.
        const auto limit = [&](double x) {
            return std::clamp(x, tw / 2 + 1, std::max(tw / 2 + 1, size.width() - tw / 2 - 1));
        };
        drawAnchoredText(p, t.label, QPointF(limit(P(f, 0, 0).x()), P(f, 0, 0).y() + 8),
                         Anchor::topCentre);
        drawAnchoredText(p, t.label, QPointF(limit(P(f, 1, 1).x()), 27), Anchor::bottomCentre);
    }
    for (const auto& t : timeTicks) {
        const double d = 1 - t.value / spanPrime;
        drawAnchoredText(p, t.label, P(1, 0, d) + QPointF(5, 0), Anchor::leading);
    }
    if (count > 0)
        drawAnchoredText(p, caption(in), QPointF(3, 2), Anchor::topLeading);
    p.setFont(canvasTitleFont());
    p.setPen(withAlpha(primary, 0.7));
    drawAnchoredText(p, QCoreApplication::translate("DecaySurfaceCanvas", "Frequency (Hz)"),
                     P(0.5, 0, 0) + QPointF(0, 20), Anchor::topCentre);
    drawAnchoredText(p, WaterfallAxis::title(in.timeAxis), QPointF(3 + g + 5, 30 + l + 20),
                     Anchor::leading);

    const QRectF legend(3 + g + 30, 30, 11, l);
    // Runs from bottom to top, so palette index 0 sits at the floor level and 96 at the ceiling.
    QLinearGradient grad(legend.center().x(), legend.bottom(), legend.center().x(), legend.top());
    for (int i = 0; i <= 96; ++i)
        grad.setColorAt(i / 96.0, vividPalette()[std::size_t(i)]);
    p.fillRect(legend, grad);
    p.setPen(QPen(withAlpha(primary, 0.2), 1));
    p.drawRect(legend);
    p.setPen(withAlpha(primary, 0.7));
    drawAnchoredText(p, QCoreApplication::translate("DecaySurfaceCanvas", "dB"),
                     QPointF(legend.center().x(), 27), Anchor::bottomCentre);
    p.setFont(tickFont);
    p.setPen(secondary);
    // Unlike the wall grid, the scale labels the floor level too. Labels drop any fraction of a
    // dB, while the position uses the full value.
    for (double t : levels) {
        const double c = std::clamp(levelFraction(t), 0.0, 1.0);
        drawAnchoredText(p, QString::number(qint64(t)),
                         QPointF(legend.right() + 4, legend.bottom() - l * c), Anchor::leading);
    }
}

void DecaySurfaceCanvas::paint(QPainter* painter) {
    const DesignTheme& theme = DesignTheme::instance();
    paintCanvas(*painter, size(), input(), theme.dark(), theme.primary(), theme.secondary());
}

} // namespace tavrin::design

#include "moc_DecaySurfaceCanvas.cpp"
