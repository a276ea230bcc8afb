/*
 * Draws a room's decay as a picture: a dashed time grid, a falling envelope with its fill, thin
 * reflection bars below it and a line for the direct sound. `paint` packs the item's properties
 * into an `Input`, and `paintPreview` works from that alone. Time runs along a square-root axis
 * through `timeX`, and `envelope` supplies the height for both the curve and the bars. Later
 * layers cover earlier ones, so the order of drawing matters.
 */
#include "pages/spatial/SpatialDecayView.h"

#include "pages/spatial/SpatialViewModel.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tavrin::pages::spatial {

namespace {
constexpr double kLeft = 6.0;
constexpr double kTop = 10.0;
constexpr int kReflections = 46;

// Scales the colour's own alpha instead of replacing it: a colour at 0.5 with a factor of 0.8 ends
// at 0.4.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0) * color.alphaF()));
    return color;
}

/// The amplitude time constant of the room's decay, in seconds.
double timeConstant(double roomSize) {
    // e to the power −6.907755 is 0.001, so the amplitude is down to a thousandth (−60 dB) once
    // the reverb time has passed. A reverb time of 1.38 s gives a constant of about 0.2 s.
    return SpatialViewModel::reverbTimeSeconds(roomSize) / 6.907755;
}
} // namespace

SpatialDecayView::SpatialDecayView(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // `update()` only schedules a repaint, so several input changes in a row can share one.
    connect(this, &SpatialDecayView::inputsChanged, this, [this] { update(); });
}

// The square root widens the early part: with a 4 s window and a 200 px plot, 1 s lands at 6 + 200
// · 0.5 = 106, not 56. Negative times sit at the left edge. Times past the window land beyond the
// right edge, and the window has to be above zero.
double SpatialDecayView::timeX(double t, double plotWidth, double windowSeconds) {
    return kLeft + plotWidth * std::sqrt(std::max(t, 0.0) / windowSeconds);
}

double SpatialDecayView::envelope(double t, const Input& input) {
    const double pd = input.preDelayMs / 1000.0;
    const double rt = SpatialViewModel::reverbTimeSeconds(input.roomSize);
    // Silent before the pre-delay. The negated test also catches a reverb time that is not a
    // number, and zero would otherwise be divided by.
    if (t < pd || !(rt > 0))
        return 0.0;
    // Starts at `intensity` when the pre-delay ends. With intensity 0.8 and a constant of 0.2 s,
    // it is about 0.29 after 0.2 s.
    return std::exp(-(t - pd) / timeConstant(input.roomSize)) * input.intensity;
}

// Scatter that depends on the index alone, so bars keep their proportions from one repaint to the
// next. The fractional part, scaled, gives at least 0.55 and less than 1, which keeps a bar below
// the envelope.
double SpatialDecayView::reflectionFactor(int i) {
    const double v = std::sin(i * 12.9898) * 43758.5453;
    return (v - std::floor(v)) * 0.45 + 0.55;
}

QString SpatialDecayView::gridLabel(double seconds) {
    return seconds < 1.0 ? QString::asprintf("%.1fs", seconds)
                         : QString::asprintf("%.0fs", seconds);
}

void SpatialDecayView::paint(QPainter* painter) {
    // The values are matched to `Input` by position, so their order has to follow its fields.
    paintPreview(*painter, size(),
                 {roomSize_, preDelayMs_, intensity_, active_, windowSeconds_, gridSeconds_,
                  accentColor_, primaryColor_, secondaryColor_, separatorColor_, monoFamily_});
}

void SpatialDecayView::paintPreview(QPainter& painter, QSizeF size, const Input& input) {
    const double pw = size.width() - 12.0;
    const double ph = size.height() - 26.0;
    // `pw` and the window are divisors further down, so a tiny item or an unset window draws
    // nothing.
    if (pw <= 1.0 || ph <= 1.0 || !(input.windowSeconds > 0))
        return;
    const double right = kLeft + pw;
    const double yb = size.height() - 16.0;
    const QColor c = input.active ? input.accent : input.secondary;
    const double a = input.active ? 1.0 : 0.5;
    const auto x = [&](double t) {
        return timeX(t, pw, input.windowSeconds);
    };
    painter.setRenderHint(QPainter::Antialiasing);

    QFont labelFont(input.monoFamily);
    labelFont.setPixelSize(10);
    painter.setFont(labelFont);
    const QFontMetricsF metrics(labelFont);

    // Grid with its time labels.
    QPen grid(withAlpha(input.separator, 0.5), 0.5);
    // Qt counts dashes in pen widths; dividing by the 0.5 width gives 2 px drawn and 4 px blank. A
    // new width needs new divisors.
    grid.setDashPattern({2.0 / 0.5, 4.0 / 0.5});
    for (const double t : input.gridSeconds) {
        const double gx = x(t);
        painter.setPen(grid);
        painter.drawLine(QPointF(gx, kTop), QPointF(gx, yb));
        painter.setPen(withAlpha(input.secondary, 0.7));
        painter.drawText(QPointF(gx + 3, yb + 7 + metrics.capHeight() / 2), gridLabel(t));
    }
    painter.setPen(QPen(withAlpha(input.separator, 0.8), 0.5));
    painter.drawLine(QPointF(kLeft, yb), QPointF(right, yb));

    // Envelope, from the pre-delay on.
    const double pd = input.preDelayMs / 1000.0;
    // `ph` equals `yb` − `kTop`, so capping at 1 keeps the curve from rising above the plot.
    const auto y = [&](double t) {
        return yb - std::min(envelope(t, input), 1.0) * ph;
    };
    // The inverse of `timeX`, for sampling the curve at even pixel steps: halfway across is a
    // quarter of the window.
    const auto timeAt = [&](double px) {
        const double f = (px - kLeft) / pw;
        return f * f * input.windowSeconds;
    };
    const double x0 = x(pd);
    // A pre-delay longer than the window leaves no curve and no bars.
    if (x0 <= right) {
        QPainterPath curve;
        curve.moveTo(x0, y(timeAt(x0)));
        for (double px = x0 + 2.0; px <= right; px += 2.0)
            curve.lineTo(px, y(timeAt(px)));
        // The copy is closed down to the baseline for filling, while `curve` stays open so the
        // stroke follows the envelope only.
        QPainterPath fill = curve;
        fill.lineTo(right, yb);
        fill.lineTo(x0, yb);
        fill.closeSubpath();
        QLinearGradient gradient(0, kTop, 0, yb);
        gradient.setColorAt(0, withAlpha(c, 0.28 * a));
        gradient.setColorAt(1, withAlpha(c, 0.02 * a));
        painter.fillPath(fill, gradient);
        QPen stroke(withAlpha(c, 0.9 * a), 1.6);
        stroke.setJoinStyle(Qt::RoundJoin);
        stroke.setCapStyle(Qt::FlatCap);
        painter.strokePath(curve, stroke);

        // Early reflections under the envelope.
        painter.setPen(QPen(withAlpha(c, 0.5 * a), 1.0));
        for (int i = 1; i <= kReflections; ++i) {
            // Spaced evenly in time, so the bars crowd together towards the right of the
            // square-root axis. The last one falls exactly on the window's end.
            const double ti = pd + (input.windowSeconds - pd) * i / kReflections;
            const double level = reflectionFactor(i) * envelope(ti, input);
            const double h = level < 1.0 ? level * ph : ph;
            if (h > 0.6)
                painter.drawLine(QPointF(x(ti), yb), QPointF(x(ti), yb - h));
        }
    }

    // The direct sound, over everything.
    const QColor direct = withAlpha(input.primary, 0.75);
    painter.setPen(QPen(direct, 2.0));
    painter.drawLine(QPointF(kLeft, yb), QPointF(kLeft, kTop));
    // Without a pen the dot is filled but not outlined. Text is drawn with the pen, so one is set
    // again before the label.
    painter.setPen(Qt::NoPen);
    painter.setBrush(direct);
    painter.drawEllipse(QPointF(kLeft, kTop), 2.5, 2.5);
    QFont directFont(input.monoFamily);
    directFont.setPixelSize(9);
    painter.setFont(directFont);
    painter.setPen(input.secondary);
    painter.drawText(QPointF(kLeft + 4, 11 + QFontMetricsF(directFont).capHeight() / 2),
                     QStringLiteral("Direct"));
}

} // namespace tavrin::pages::spatial

#include "moc_SpatialDecayView.cpp"
