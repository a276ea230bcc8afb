/*
 * Compares strokeLeftToRight with QPainter's own strokePath by drawing the same polygon with the
 * same pens both ways. painted makes either image and compare reduces a pair to a few figures.
 * Lines the fast path draws itself may differ slightly, within set limits; pens and lines it hands
 * back to the painter must match to the pixel.
 */
#include "DesignTesting.h"
#include "design/CurveStroke.h"

#include <QPainterPath>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

QPen roundPen(QColor color, double width, Qt::PenCapStyle cap) {
    QPen pen(color, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(cap);
    return pen;
}

// The graph's summed curve: a glow under the line.
const QPen kGlow = roundPen(QColor(0, 122, 255, 56), 5.5, Qt::RoundCap);
const QPen kLine = roundPen(QColor(0, 122, 255), 2.4, Qt::FlatCap);

// The image grows with scale and the painter is scaled to match, so line and clip stay in the same
// 200 x 120 coordinates. Pens are laid down in list order, so the glow has to come before the
// line.
QImage painted(const QPolygonF& line, std::initializer_list<QPen> pens, bool ours,
               double scale = 1.0, std::optional<QRectF> clip = std::nullopt) {
    return testing::paintImage(QSize(int(200 * scale), int(120 * scale)), [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        if (clip)
            p.setClipRect(*clip);
        if (ours) {
            strokeLeftToRight(p, line, pens);
        } else {
            QPainterPath path;
            path.addPolygon(line);
            for (const QPen& pen : pens)
                p.strokePath(path, pen);
        }
    });
}

struct Difference {
    double inkRatio = 0; // our summed alpha over the painter's
    double farShare = 0; // share of inked pixels off by more than a sixth
    bool identical = false;
};

// Both images must have the same size, since theirs is read at the coordinates of ours. Pixels
// blank in both are skipped; otherwise the large empty area would dilute farShare. The limit 42 is
// 255 / 6 rounded down. An empty reference gives a ratio of 0, which fails the test's check
// against 1 instead of dividing by zero.
Difference compare(const QImage& ours, const QImage& theirs) {
    double inkOurs = 0;
    double inkTheirs = 0;
    int inked = 0;
    int far = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const QRgb a = ours.pixel(x, y);
            const QRgb b = theirs.pixel(x, y);
            inkOurs += qAlpha(a);
            inkTheirs += qAlpha(b);
            if (qAlpha(a) == 0 && qAlpha(b) == 0)
                continue;
            ++inked;
            const int worst =
                std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            far += worst > 42;
        }
    return {inkTheirs > 0 ? inkOurs / inkTheirs : 0, inked ? double(far) / inked : 0,
            ours == theirs};
}

// Samples a sine around y 60, the middle of the image, with a period of 2 * pi * 17, about 107.
// The end is included when step divides the range: 0 to 200 by 4 gives 51 points.
QPolygonF wave(double from, double to, double step, double amplitude) {
    QPolygonF line;
    for (double x = from; x <= to; x += step)
        line << QPointF(x, 60 + amplitude * std::sin(x / 17.0));
    return line;
}

struct Case {
    const char* name;
    QPolygonF line;
    double scale;
};

TEST(CurveStroke, looksAsThePaintersOwnStrokes) {
    const Case cases[] = {
        {"flat", QPolygonF{QPointF(0, 60.3), QPointF(200, 60.3)}, 1.0},
        {"gentle wave", wave(0, 200, 4, 20), 1.0},
        {"steep wave", wave(0, 200, 4, 55), 1.0},
        // A notch: down to the bottom edge and back within a few pixels.
        {"notch",
         QPolygonF{QPointF(0, 50), QPointF(96, 52), QPointF(99, 80), QPointF(100.5, 120),
                   QPointF(102, 78), QPointF(105, 52), QPointF(200, 50)},
         1.0},
        // Flat ends inside the image, and points closer than a pixel.
        {"short with dense points",
         QPolygonF{QPointF(20, 40), QPointF(20.2, 40.5), QPointF(20.4, 41), QPointF(60, 90),
                   QPointF(130, 30)},
         1.0},
        {"wave at twice the pixels", wave(0, 200, 4, 30), 2.0},
    };
    for (const Case& c : cases) {
        for (const auto pens :
             {std::initializer_list<QPen>{kLine}, std::initializer_list<QPen>{kGlow, kLine}}) {
            const Difference d = compare(painted(c.line, pens, true, c.scale),
                                         painted(c.line, pens, false, c.scale));
            // The two limits catch different errors: the ink ratio a stroke that is too heavy or
            // too thin overall, the far share one of the right weight in the wrong place.
            EXPECT_NEAR(d.inkRatio, 1.0, 0.02) << c.name << " with " << pens.size() << " pens";
            EXPECT_LT(d.farShare, 0.03) << c.name << " with " << pens.size() << " pens";
        }
    }
}

TEST(CurveStroke, drawsNothingOutsideTheClipOrPastAFlatEnd) {
    const QPolygonF line = wave(40, 160, 3, 25);
    // The clip covers x 70 to 120, so columns 69 and 120 are the first ones outside it on either
    // side.
    const QImage clipped = painted(line, {kGlow, kLine}, true, 1.0, QRectF(70, 0, 50, 120));
    for (int y = 0; y < clipped.height(); ++y)
        for (int x : {0, 39, 69, 120, 150, 199})
            EXPECT_EQ(qAlpha(clipped.pixel(x, y)), 0) << x << "," << y;
    const QImage flatEnds = painted(line, {kLine}, true);
    for (int y = 0; y < flatEnds.height(); ++y) {
        // The line runs from x 40 to 160 and is 2.4 wide. A round cap would reach 1.2 further, to
        // 38.8 and 161.2, and so ink columns 38 and 161. Columns 39 and 160 are not tested,
        // because the corner of a flat end on a slope can touch them.
        EXPECT_EQ(qAlpha(flatEnds.pixel(38, y)), 0) << y;
        EXPECT_EQ(qAlpha(flatEnds.pixel(161, y)), 0) << y;
    }
}

TEST(CurveStroke, leavesToThePainterWhatItCannotDrawTheSame) {
    QPen dashed = kLine;
    dashed.setDashPattern({4, 3});
    QPen hairline = kLine;
    hairline.setWidthF(1.0);
    QPen mitred = kLine;
    mitred.setJoinStyle(Qt::MiterJoin);
    const QPolygonF forwards = wave(0, 200, 5, 30);
    QPolygonF backwards = forwards;
    // Points 3 and 4 are at x 15 and 20; swapped, the line steps back once, which breaks the
    // left-to-right order.
    std::swap(backwards[3], backwards[4]);
    for (const QPen& pen : {dashed, hairline, mitred})
        EXPECT_TRUE(
            compare(painted(forwards, {pen}, true), painted(forwards, {pen}, false)).identical);
    EXPECT_TRUE(
        compare(painted(backwards, {kLine}, true), painted(backwards, {kLine}, false)).identical);
}

} // namespace
} // namespace tavrin::design
