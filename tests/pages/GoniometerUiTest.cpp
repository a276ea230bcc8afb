// The goniometer's cloud: each point a round dot where the scope puts it, the rest of
// the picture untouched, and dots that overlap drawn as one shape, not piled up.
#include "analysis/StereoScope.h"
#include "design/DesignTheme.h"
#include "pages/analysis/AnalysisItems.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

QImage paintScope(const std::vector<ScopePoint>& points, double dpr) {
    StereoScope scope;
    ScopeFrame frame;
    frame.points = points;
    frame.hasSignal = !points.empty();
    scope.apply(frame);
    pages::analysis::GoniometerItem item;
    item.setScope(&scope);
    item.setSize(QSizeF(220, 220));
    QImage image(QSize(220, 220) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    QPainter p(&image);
    item.paint(&p);
    return image;
}

TEST(GoniometerUiTest, dotsLandWhereTheScopePutsThemAndOverlapsDoNotPile) {
    for (double dpr : {1.0, 2.0}) {
        const QImage empty = paintScope({}, dpr);
        // Mono at half scale: straight up from the centre (r = 108 points).
        const QImage one = paintScope({{0.0f, 0.5f}}, dpr);
        const QPoint dot = (QPointF(110, 110 - 54) * dpr).toPoint();
        const QColor accent = design::DesignTheme::instance().accent();
        const QColor at = one.pixelColor(dot);
        const QColor was = empty.pixelColor(dot);
        EXPECT_NE(at, was) << "no dot at scale " << dpr;
        // Tinted toward the accent: its strongest channel gains on the others.
        const auto share = [&](const QColor& c) {
            return accent.blueF() >= accent.redF() ? c.blueF() - c.redF() : c.redF() - c.blueF();
        };
        EXPECT_GT(share(at), share(was) + 0.2);
        // Nothing else changes: a point's dot is about 1.6 points across.
        int changed = 0;
        for (int y = 0; y < one.height(); ++y)
            for (int x = 0; x < one.width(); ++x)
                changed += one.pixel(x, y) != empty.pixel(x, y);
        EXPECT_GT(changed, 0);
        EXPECT_LE(changed, int(9 * dpr * dpr)) << "at scale " << dpr;
        // The same point twice is one shape, not a darker one.
        EXPECT_EQ(paintScope({{0.0f, 0.5f}, {0.0f, 0.5f}}, dpr), one);
    }
}

} // namespace
} // namespace tavrin::test
