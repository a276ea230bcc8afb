#include "design/CurveStroke.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace tavrin::design {

namespace {

// Columns per tile: a tile spans the rows its stretch of the line reaches.
constexpr int kTileWidth = 32;

struct PenInk {
    double half = 0.0; // half the width, device pixels
    bool flatCap = false;
    // Premultiplied colour, 0...1.
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
};

struct Segment {
    double ax = 0.0;
    double ay = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    double length = 0.0;
    double inverseSquare = 0.0; // 1 / length², 0 for a point
};

// Where the nearest point of a segment lies from a point given relative to its start:
// how far along it (unclamped: below 0 before the start, above 1 past the end) and the
// squared distance to it.
struct Foot {
    double along = 0.0;
    double square = 0.0;
};

Foot footOn(const Segment& s, double ux, double uy) {
    const double along = (ux * s.dx + uy * s.dy) * s.inverseSquare;
    const double t = std::clamp(along, 0.0, 1.0);
    const double ex = ux - t * s.dx;
    const double ey = uy - t * s.dy;
    return {along, ex * ex + ey * ey};
}

bool drawnHere(const QPen& pen, double scale) {
    // Thinner pens take the painter's hairline path, which draws differently.
    return pen.style() == Qt::SolidLine && pen.brush().style() == Qt::SolidPattern &&
           !pen.isCosmetic() && pen.joinStyle() == Qt::RoundJoin &&
           (pen.capStyle() == Qt::FlatCap || pen.capStyle() == Qt::RoundCap) &&
           pen.widthF() * scale > 1.0;
}

void strokeWithPainter(QPainter& painter, const QPolygonF& line, std::initializer_list<QPen> pens) {
    QPainterPath path;
    path.addPolygon(line);
    for (const QPen& pen : pens)
        painter.strokePath(path, pen);
}

// How much of the pixel centred at (px, py) one segment's stroke covers: the distance
// to the segment turned into a one-pixel ramp at the stroke's edge. A flat cap at an
// end of the line ends the stroke across the segment with the same ramp.
double coverage(const Segment& s, const PenInk& ink, double px, double py, bool startsLine,
                bool endsLine) {
    const double ux = px - s.ax;
    const double uy = py - s.ay;
    const auto [along, square] = footOn(s, ux, uy);
    double distance = std::sqrt(square);
    double cap = 1.0;
    if (ink.flatCap && (startsLine || endsLine)) {
        const bool beforeStart = startsLine && along < 0.0;
        const bool afterEnd = endsLine && along > 1.0;
        if (beforeStart || afterEnd) {
            // Across the segment's own line, not round the end point.
            const double cross = ux * s.dy - uy * s.dx;
            distance = s.length > 0.0 ? std::abs(cross) / s.length : distance;
        }
        if (startsLine)
            cap = std::min(cap, std::clamp(0.5 + along * s.length, 0.0, 1.0));
        if (endsLine)
            cap = std::min(cap, std::clamp(0.5 + (1.0 - along) * s.length, 0.0, 1.0));
    }
    return std::clamp(ink.half + 0.5 - distance, 0.0, 1.0) * cap;
}

} // namespace

void strokeLeftToRight(QPainter& painter, const QPolygonF& line, std::initializer_list<QPen> pens) {
    const QTransform transform = painter.deviceTransform();
    const double scale = transform.m11();
    QPaintDevice* device = painter.device();
    bool here = device && line.size() >= 2 && pens.size() > 0 &&
                transform.type() <= QTransform::TxScale && scale > 0.0 &&
                transform.m22() == scale && painter.testRenderHint(QPainter::Antialiasing) &&
                painter.compositionMode() == QPainter::CompositionMode_SourceOver;
    for (const QPen& pen : pens)
        here = here && drawnHere(pen, scale);
    // Device pixels; the line must run left to right and stay finite.
    std::vector<QPointF> points;
    if (here) {
        points.reserve(std::size_t(line.size()));
        for (const QPointF& p : line) {
            const QPointF d = transform.map(p);
            if (!std::isfinite(d.x()) || !std::isfinite(d.y()) ||
                (!points.empty() && d.x() < points.back().x())) {
                here = false;
                break;
            }
            points.push_back(d);
        }
    }
    if (!here) {
        strokeWithPainter(painter, line, pens);
        return;
    }

    std::vector<PenInk> inks;
    double reach = 0.0;
    for (const QPen& pen : pens) {
        const QColor c = pen.color();
        PenInk ink;
        ink.half = pen.widthF() * scale / 2;
        ink.flatCap = pen.capStyle() == Qt::FlatCap;
        ink.a = c.alphaF();
        ink.r = c.redF() * ink.a;
        ink.g = c.greenF() * ink.a;
        ink.b = c.blueF() * ink.a;
        inks.push_back(ink);
        // The ramp reaches half a pixel past the edge; one more is spare.
        reach = std::max(reach, ink.half + 1.0);
    }
    std::vector<Segment> segments(points.size() - 1);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        Segment& s = segments[i];
        s.ax = points[i].x();
        s.ay = points[i].y();
        s.dx = points[i + 1].x() - s.ax;
        s.dy = points[i + 1].y() - s.ay;
        const double square = s.dx * s.dx + s.dy * s.dy;
        s.length = std::sqrt(square);
        s.inverseSquare = square > 0.0 ? 1.0 / square : 0.0;
    }

    // Only what the device and the clip show is computed.
    const double ratio = device->devicePixelRatioF();
    QRect visible(0, 0, int(std::ceil(device->width() * ratio)),
                  int(std::ceil(device->height() * ratio)));
    if (painter.hasClipping())
        visible &= transform.mapRect(painter.clipBoundingRect()).toAlignedRect();
    const auto xFirst = std::max<double>(visible.left(), std::floor(points.front().x() - reach));
    const auto xEnd = std::min<double>(visible.right() + 1, std::ceil(points.back().x() + reach));
    if (visible.isEmpty() || xFirst >= xEnd)
        return;

    // The points whose segments can reach device columns [from, to).
    const auto near = [&](double from, double to) {
        const auto lo = std::upper_bound(points.begin(), points.end(), from - reach,
                                         [](double x, const QPointF& p) { return x < p.x(); });
        const auto hi = std::lower_bound(points.begin(), points.end(), to + reach,
                                         [](const QPointF& p, double x) { return p.x() < x; });
        // At least one segment, even for columns past the last point.
        const std::size_t first = std::min(
            lo == points.begin() ? 0 : std::size_t(lo - points.begin()) - 1, points.size() - 2);
        const std::size_t last =
            hi == points.end() ? points.size() - 1 : std::size_t(hi - points.begin());
        return std::pair{first, std::clamp(last, first + 1, points.size() - 1)};
    };
    const auto rowsOf = [&](std::pair<std::size_t, std::size_t> range) {
        double top = points[range.first].y();
        double bottom = top;
        for (std::size_t i = range.first; i <= range.second; ++i) {
            top = std::min(top, points[i].y());
            bottom = std::max(bottom, points[i].y());
        }
        return std::pair{std::max(visible.top(), int(std::floor(top - reach))),
                         std::min(visible.bottom() + 1, int(std::ceil(bottom + reach)))};
    };

    double widest = 0.0; // the farthest a pixel centre can be and still be touched
    bool anyFlat = false;
    for (const PenInk& ink : inks) {
        widest = std::max(widest, ink.half + 0.5);
        anyFlat = anyFlat || ink.flatCap;
    }
    const double widestSquare = widest * widest;
    const std::size_t lastSegment = segments.size() - 1;
    // The rows a segment can touch in the column centred at px.
    const auto rowsNear = [&](const Segment& s, double px) {
        const double from = s.dx > 0.0 ? std::clamp((px - widest - s.ax) / s.dx, 0.0, 1.0) : 0.0;
        const double to = s.dx > 0.0 ? std::clamp((px + widest - s.ax) / s.dx, 0.0, 1.0) : 1.0;
        const double y0 = s.ay + from * s.dy;
        const double y1 = s.ay + to * s.dy;
        return std::pair{int(std::floor(std::min(y0, y1) - widest)),
                         int(std::ceil(std::max(y0, y1) + widest))};
    };

    painter.save();
    painter.resetTransform();
    QImage tile;
    std::vector<double> nearest;
    for (int left = int(xFirst); left < int(xEnd); left += kTileWidth) {
        const int right = std::min(left + kTileWidth, int(xEnd));
        const auto [top, bottom] = rowsOf(near(left, right));
        if (bottom <= top)
            continue;
        const int rows = bottom - top;
        if (tile.width() < kTileWidth || tile.height() < rows)
            tile = QImage(kTileWidth, std::max(rows, tile.height()),
                          QImage::Format_ARGB32_Premultiplied);
        // Written through one pointer: scanLine() would check for sharing on every pixel.
        auto* const pixels = reinterpret_cast<QRgb*>(tile.bits());
        const auto stride = std::size_t(tile.bytesPerLine()) / sizeof(QRgb);
        for (int y = 0; y < rows; ++y)
            std::fill_n(pixels + std::size_t(y) * stride, right - left, QRgb(0));
        if (nearest.size() < std::size_t(rows))
            nearest.resize(std::size_t(rows));
        for (int x = left; x < right; ++x) {
            const double px = x + 0.5;
            const auto [first, last] = near(px, px);
            // Each pixel's squared distance to the nearest segment, each segment over
            // only the rows it can touch.
            int from = bottom;
            int to = top;
            for (std::size_t i = first; i < last; ++i) {
                const auto [r0, r1] = rowsNear(segments[i], px);
                from = std::min(from, std::max(r0, top));
                to = std::max(to, std::min(r1, bottom));
            }
            if (to <= from)
                continue;
            std::fill(nearest.begin() + (from - top), nearest.begin() + (to - top),
                      std::numeric_limits<double>::infinity());
            for (std::size_t i = first; i < last; ++i) {
                const Segment& s = segments[i];
                const auto [r0, r1] = rowsNear(s, px);
                const int y0 = std::max(r0, top);
                const int y1 = std::min(r1, bottom);
                const double ux = px - s.ax;
                for (int y = y0; y < y1; ++y) {
                    const double uy = y + 0.5 - s.ay;
                    const double t =
                        std::clamp((ux * s.dx + uy * s.dy) * s.inverseSquare, 0.0, 1.0);
                    const double ex = ux - t * s.dx;
                    const double ey = uy - t * s.dy;
                    double& n = nearest[std::size_t(y - top)];
                    n = std::min(n, ex * ex + ey * ey);
                }
            }
            // Flat caps need each end segment on its own; elsewhere the nearest
            // segment decides every pen.
            const bool atEnd = anyFlat && (first == 0 || last == segments.size());
            for (int y = from; y < to; ++y) {
                const double square = nearest[std::size_t(y - top)];
                if (square >= widestSquare && !atEnd)
                    continue;
                const double py = y + 0.5;
                const double distance = std::sqrt(square);
                double r = 0.0;
                double g = 0.0;
                double b = 0.0;
                double a = 0.0;
                for (const PenInk& ink : inks) {
                    double cover = std::clamp(ink.half + 0.5 - distance, 0.0, 1.0);
                    if (atEnd && ink.flatCap) {
                        cover = 0.0;
                        for (std::size_t i = first; i < last && cover < 1.0; ++i)
                            cover = std::max(cover, coverage(segments[i], ink, px, py, i == 0,
                                                             i == lastSegment));
                    }
                    // This pen over what the ones before it left.
                    const double under = 1.0 - ink.a * cover;
                    r = ink.r * cover + r * under;
                    g = ink.g * cover + g * under;
                    b = ink.b * cover + b * under;
                    a = ink.a * cover + a * under;
                }
                if (a <= 0.0)
                    continue;
                const auto byte = [](double v) {
                    return int(v * 255.0 + 0.5);
                };
                pixels[std::size_t(y - top) * stride + std::size_t(x - left)] =
                    qRgba(byte(r), byte(g), byte(b), byte(a));
            }
        }
        painter.drawImage(QPoint(left, top), tile, QRect(0, 0, right - left, rows));
    }
    painter.restore();
}

} // namespace tavrin::design
