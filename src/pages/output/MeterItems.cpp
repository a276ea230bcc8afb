/*
 * Paints the two level displays of the meters card, a horizontal bar and a needle dial, each for
 * one channel. QML writes the RMS and peak levels; a setter that sees a new value announces it and
 * schedules a repaint, and `paint` works out the whole picture again from the two stored levels,
 * the item's size and the current theme. The geometry sits in free functions that need no painter.
 */
#include "pages/output/MeterItems.h"

#include "design/DesignTheme.h"
#include "pages/output/OutputTexts.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavrin::pages::output {

namespace {

// Only the inner marks: −60 and 0 dB would fall on the track's own edges.
constexpr std::array<double, 4> kInnerScaleDB{-40, -20, -12, -6};
constexpr double kPeakMarkerWidth = 2.5;
constexpr double kHotPeakDB = -3.0;

// Scales the colour's own alpha instead of replacing it, so a translucent theme colour stays
// translucent: 0.5 with a factor of 0.55 becomes 0.275.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

void roundedRect(QPainter& p, const QRectF& rect, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    p.fillPath(path, fill);
}

void followTheme(QQuickPaintedItem* item) {
    // The item is the connection's context, so the connection ends with the item and the lambda
    // never runs on a deleted pointer.
    QObject::connect(&design::DesignTheme::instance(), &design::DesignTheme::changed, item,
                     [item] { item->update(); });
}

// Zero degrees points straight up and positive angles lean right. The cosine is subtracted because
// y grows downwards on the canvas.
QPointF polar(const VUDialGeometry& g, double degrees, double distance) {
    const double theta = degrees * std::numbers::pi / 180.0;
    return {g.cx + distance * std::sin(theta), g.cy - distance * std::cos(theta)};
}

} // namespace

LevelBarGeometry levelBarGeometry(double width, double rmsDB, double peakDB) {
    LevelBarGeometry g;
    // At 300 wide, an RMS of −20 dB fills 200. A peak of −6 dB lies at 270, so its marker starts
    // at 268.5 and covers that point; very low peaks are held at the left edge.
    g.rmsWidth = std::max(0.0, width * barFraction(rmsDB));
    if (peakDB > -kBarRangeDB)
        g.peakX = std::max(0.0, width * barFraction(peakDB) - 1.5);
    g.peakHot = peakDB > kHotPeakDB;
    return g;
}

OutputLevelBar::OutputLevelBar(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    followTheme(this);
}

void OutputLevelBar::setRmsDB(double value) {
    // An unchanged level costs neither a signal nor a repaint. `update()` only schedules painting,
    // so setting both levels in a row does not paint twice.
    if (value == rmsDB_)
        return;
    rmsDB_ = value;
    Q_EMIT levelsChanged();
    update();
}

void OutputLevelBar::setPeakDB(double value) {
    if (value == peakDB_)
        return;
    peakDB_ = value;
    Q_EMIT levelsChanged();
    update();
}

void OutputLevelBar::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = design::DesignTheme::instance();
    const double W = width();
    const double H = height();
    roundedRect(p, QRectF(0, 0, W, H), 3, theme.controlBackground());
    // A faint wash keeps the track visible where the control background is the card's.
    roundedRect(p, QRectF(0, 0, W, H), 3, withAlpha(theme.primary(), 0.06));
    for (double db : kInnerScaleDB)
        p.fillRect(QRectF(W * barFraction(db), 0, 1, H), theme.separator());
    const LevelBarGeometry g = levelBarGeometry(W, rmsDB_, peakDB_);
    if (g.rmsWidth > 0)
        roundedRect(p, QRectF(0, 0, g.rmsWidth, H), 3, withAlpha(theme.green(), 0.55));
    if (g.peakX)
        roundedRect(p, QRectF(*g.peakX, 0, kPeakMarkerWidth, H), 3,
                    g.peakHot ? theme.red() : theme.green());
}

VUDialGeometry vuDialGeometry(double width, double height) {
    // The smaller limit wins, so the scale fits both ways: 200 × 100 gives a radius of 82 from the
    // height, 150 × 100 gives 69 from the width.
    return {0.5 * width, 0.94 * height, std::min(0.82 * height, 0.46 * width)};
}

VUNeedleDial::VUNeedleDial(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    followTheme(this);
}

void VUNeedleDial::setRmsDB(double value) {
    if (value == rmsDB_)
        return;
    rmsDB_ = value;
    Q_EMIT levelsChanged();
    update();
}

void VUNeedleDial::setPeakDB(double value) {
    if (value == peakDB_)
        return;
    peakDB_ = value;
    Q_EMIT levelsChanged();
    update();
}

void VUNeedleDial::paint(QPainter* painter) {
    QPainter& p = *painter;
    p.setRenderHint(QPainter::Antialiasing);
    const auto& theme = design::DesignTheme::instance();
    roundedRect(p, QRectF(0, 0, width(), height()), 8, theme.controlBackground());
    roundedRect(p, QRectF(0, 0, width(), height()), 8, withAlpha(theme.primary(), 0.04));
    const VUDialGeometry g = vuDialGeometry(width(), height());
    const double r = g.radius;
    for (int vu = -20; vu <= 3; ++vu) {
        // Long marks fall on −20, −15, −10, −5 and 0; +3 is added by hand because it ends the
        // scale without being a multiple of five.
        const bool major = vu % 5 == 0 || vu == 3;
        const QColor color = vu >= 0 ? withAlpha(theme.red(), 0.75)
                                     : withAlpha(theme.primary(), major ? 0.35 : 0.18);
        p.setPen(QPen(color, major ? 1.5 : 1.0));
        const double angle = vuAngleDegrees(vu);
        p.drawLine(polar(g, angle, r - (major ? 8 : 4)), polar(g, angle, r));
    }
    // The lamp sits just beyond the scale's right end.
    const QPointF lamp = polar(g, 64.0, r - 3);
    // Without this the lamp would be outlined with the pen left over from the last scale mark.
    p.setPen(Qt::NoPen);
    p.setBrush(peakDB_ > -kVULampMarginDB ? theme.red() : withAlpha(theme.primary(), 0.12));
    p.drawEllipse(lamp, 3.5, 3.5);
    QPen needle(withAlpha(theme.primary(), 0.8), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    needle.setMiterLimit(10);
    p.setPen(needle);
    // The alignment turns dBFS into VU, so −18 dBFS points at 0 VU. The needle stops 6 short of
    // the scale's radius.
    p.drawLine(QPointF(g.cx, g.cy), polar(g, vuAngleDegrees(rmsDB_ + kVUAlignmentDB), r - 6));
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(theme.primary(), 0.8));
    p.drawEllipse(QPointF(g.cx, g.cy), 3, 3);
}

} // namespace tavrin::pages::output

#include "moc_MeterItems.cpp"
