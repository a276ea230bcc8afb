/*
 * Checks the painted parts of the design library through their static functions, without creating
 * any item. Ticks, palette indexes and captions are compared as plain values. The waterfall, decay
 * surface, small curve and card shadow are painted into images and judged by single pixels. Those
 * pixel positions follow from each painter's margins and scales, so a change of layout means
 * working out the sample points again. The appearance lives in one shared DesignTheme instance,
 * which is why some tests reset it first.
 */
#include "DesignTesting.h"
#include "design/DecaySurfaceCanvas.h"
#include "design/EQShadow.h"
#include "design/EQSurface.h"
#include "design/WaterfallCanvas.h"

#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

QStringList labels(const std::vector<WaterfallAxis::Tick>& ticks) {
    QStringList out;
    for (const auto& t : ticks)
        out << t.label;
    return out;
}

TEST(WaterfallAxis, ticksAndFractions) {
    EXPECT_EQ(labels(WaterfallAxis::frequencyTicks(20, 20000)),
              QStringList({"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}));
    EXPECT_EQ(labels(WaterfallAxis::frequencyTicks(100, 200)), QStringList({"100", "200"}));
    EXPECT_EQ(labels(WaterfallAxis::timeTicks(WaterfallTime::age, 16.896)),
              QStringList({"0", "5", "10", "15"}));
    // For age, the label counts back from now while value is measured from the oldest edge: the
    // tick labelled 5 sits at 16.896 - 5 = 11.896.
    EXPECT_NEAR(WaterfallAxis::timeTicks(WaterfallTime::age, 16.896)[1].value, 11.896, 1e-9);
    // Short spans are labelled in milliseconds. 0.0395 s is 39.5 ms, so 30 is the last step that
    // fits.
    EXPECT_EQ(labels(WaterfallAxis::timeTicks(WaterfallTime::elapsed, 0.0395)),
              QStringList({"0", "10", "20", "30"}));
    EXPECT_EQ(labels(WaterfallAxis::timeTicks(WaterfallTime::age, 2.607)),
              QStringList({"0", "0.5", "1", "1.5", "2", "2.5"}));
    EXPECT_EQ(WaterfallAxis::timeTicks(WaterfallTime::age, 200)[1].label, "60");
    EXPECT_TRUE(WaterfallAxis::timeTicks(WaterfallTime::age, 0).empty());
    // Level ticks are the multiples of ten, from the top down: a ceiling of 6 starts at 0. Between
    // 1 and 9 there is none, so the list is empty.
    EXPECT_EQ(WaterfallAxis::levelTicks(-60, 6),
              std::vector<double>({0, -10, -20, -30, -40, -50, -60}));
    EXPECT_TRUE(WaterfallAxis::levelTicks(1, 9).empty());
    EXPECT_EQ(WaterfallAxis::logFraction(20, 20, 20000), 0.0);
    EXPECT_NEAR(WaterfallAxis::logFraction(632.456, 20, 20000), 0.5, 1e-6);
    // A reversed range gives 0. The bare formula would give log(100/200) / log(100/200) = 1, so
    // this value shows that the range itself is tested.
    EXPECT_EQ(WaterfallAxis::logFraction(100, 200, 100), 0.0);
    EXPECT_EQ(WaterfallAxis::secondsText(3), "3");
    EXPECT_EQ(WaterfallAxis::secondsText(2.607), "2.6");
}

TEST(WaterfallCanvas, paletteIndexesAndColours) {
    // Index 0 takes the levels at or below the floor, so 0.02 itself stays invisible. One float
    // step higher, 0.02 * 127 = 2.54 becomes 3.
    EXPECT_EQ(WaterfallCanvas::paletteIndex(0.02f, 0.02f), 0);
    EXPECT_EQ(WaterfallCanvas::paletteIndex(std::nextafter(0.02f, 1.0f), 0.02f), 3);
    EXPECT_EQ(WaterfallCanvas::paletteIndex(1.5f, 0.02f), 127);
    // 0.001 * 127 is only 0.127, yet a level above the floor must not fall back to the transparent
    // entry 0.
    EXPECT_EQ(WaterfallCanvas::paletteIndex(0.001f, -0.5f), 1);
    EXPECT_EQ(WaterfallCanvas::paletteIndex(std::nanf(""), 0.02f), 0);
    const auto& palette = WaterfallCanvas::palette();
    EXPECT_EQ(palette[0], (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // The top entry is opaque red (hue 0, brightness 1, saturation 0.75).
    EXPECT_EQ(palette[127][3], 255);
    EXPECT_EQ(palette[127][0], 255);
    EXPECT_NEAR(palette[127][1], 64, 1);
    // Low entries are faint and blue.
    EXPECT_LT(palette[3][3], 80);
    EXPECT_GT(palette[3][2], palette[3][0]);
}

TEST(WaterfallCanvas, rowsPlaceNewestOnTopForAgeAndMergeByMaximum) {
    WaterfallCanvas::Input in;
    in.binCount = 2;
    in.capacity = 4;
    in.values = {0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.0f}; // three columns, oldest first
    in.timeAxis = WaterfallTime::age;
    // Age puts the newest column on row 0. The oldest of the three lands on row 2, and row 3 of
    // the four stays transparent.
    const QImage age = WaterfallCanvas::cellImage(in, 4);
    const auto alphaAt = [](const QImage& img, int x, int y) {
        return qAlpha(img.pixel(x, y));
    };
    const auto& pal = WaterfallCanvas::palette();
    EXPECT_EQ(alphaAt(age, 0, 0), pal[std::size_t(WaterfallCanvas::paletteIndex(0.9f, 0.02f))][3]);
    EXPECT_EQ(alphaAt(age, 1, 0), 0); // 0.0 is below the floor
    EXPECT_EQ(alphaAt(age, 0, 2), pal[std::size_t(WaterfallCanvas::paletteIndex(0.1f, 0.02f))][3]);
    EXPECT_EQ(alphaAt(age, 0, 3), 0); // not yet stored
    in.timeAxis = WaterfallTime::elapsed;
    const QImage elapsed = WaterfallCanvas::cellImage(in, 4);
    EXPECT_EQ(alphaAt(elapsed, 0, 0),
              pal[std::size_t(WaterfallCanvas::paletteIndex(0.1f, 0.02f))][3]);
    // Two rows for four columns: each row the maximum of its two columns.
    const QImage merged = WaterfallCanvas::cellImage(in, 2);
    // Row 0 covers the two oldest columns, bin by bin: max(0.1, 0.3) = 0.3 and max(0.2, 0.4) =
    // 0.4.
    EXPECT_EQ(alphaAt(merged, 0, 0),
              pal[std::size_t(WaterfallCanvas::paletteIndex(0.3f, 0.02f))][3]);
    EXPECT_EQ(alphaAt(merged, 1, 0),
              pal[std::size_t(WaterfallCanvas::paletteIndex(0.4f, 0.02f))][3]);
    // A trailing partial column is ignored.
    in.values.push_back(1.0f);
    EXPECT_EQ(WaterfallCanvas::cellImage(in, 4).pixel(0, 0), elapsed.pixel(0, 0));
}

TEST(WaterfallCanvas, paintsCellsInTheirHeatColourInsideThePlot) {
    testing::resetTheme();
    WaterfallCanvas::Input in;
    in.binCount = 4;
    in.capacity = 2;
    in.timeSpan = 1;
    in.timeAxis = WaterfallTime::elapsed;
    in.values = {1, 1, 1, 1, 0, 0, 0, 0};
    // The margins take 78 pixels across and 26 down. Two time rows share the 200 pixels of height,
    // so the first spans y 12 to 112 and the second 112 to 212; the samples at 60 and 160 lie well
    // inside them.
    const QSize size(278, 226); // plot 200 x 200 at (30, 12)
    const QImage image = testing::paintImage(size, [&](QPainter& p) {
        WaterfallCanvas::paintCanvas(p, QSizeF(size), in, true, Qt::white, Qt::gray);
    });
    const QColor hot = image.pixelColor(130, 60);    // top row: level 1
    const QColor empty = image.pixelColor(130, 160); // bottom row: floor
    EXPECT_EQ(hot.red(), 255);
    EXPECT_LT(hot.green(), 80);
    EXPECT_EQ(empty.rgb(), WaterfallAxis::plotBackground(true).rgb());
    // Nothing but the background when the canvas is too small for a plot.
    const QImage tiny = testing::paintImage(QSize(79, 100), [&](QPainter& p) {
        WaterfallCanvas::paintCanvas(p, QSizeF(79, 100), in, true, Qt::white, Qt::gray);
    });
    EXPECT_EQ(tiny.pixelColor(40, 50).rgb(), WaterfallAxis::plotBackground(true).rgb());
}

// Builds slices that are flat over 240 points, each 1 dB below the one before: slice 0 at -10,
// slice 79 at -89. The last of n slices has the offset (n - 1) * stepSeconds.
DecaySurfaceCanvas::Input decayInput(int slices, double stepSeconds, WaterfallTime time) {
    DecaySurfaceCanvas::Input in;
    in.timeAxis = time;
    for (int s = 0; s < slices; ++s) {
        in.slices.push_back(std::vector<double>(240, -10.0 - s));
        in.sliceOffsets.push_back(s * stepSeconds);
    }
    return in;
}

TEST(DecaySurface, captionsAndSlicePicks) {
    // Age is worded in frames and seconds, elapsed in slices and milliseconds. The span ends at
    // the last offset: 79 * 0.033 = 2.607 s reads 2.6, and 99 * 4 ms reads 396, not 400.
    EXPECT_EQ(DecaySurfaceCanvas::caption(decayInput(80, 0.033, WaterfallTime::age)),
              "80 frames, 33 ms apart, last 2.6 s");
    EXPECT_EQ(DecaySurfaceCanvas::caption(decayInput(80, 0.0005, WaterfallTime::elapsed)),
              "80 slices, 0.5 ms apart, 0 to 40 ms");
    EXPECT_EQ(DecaySurfaceCanvas::caption(decayInput(100, 0.004, WaterfallTime::elapsed)),
              "100 slices, 4 ms apart, 0 to 396 ms");
    // A single slice has no neighbour to measure from, so the gap reads 0.0 whatever step was
    // passed in.
    EXPECT_EQ(DecaySurfaceCanvas::caption(decayInput(1, 0.004, WaterfallTime::elapsed)),
              "1 slices, 0.0 ms apart, 0 to 0 ms");
    EXPECT_EQ(DecaySurfaceCanvas::caption(decayInput(1, 0.004, WaterfallTime::age)),
              "1 frames, 0.0 ms apart, last 0.0 s");
    auto smoothed = decayInput(80, 0.0005, WaterfallTime::elapsed);
    smoothed.smoothingFractionOfOctave = 6;
    EXPECT_TRUE(DecaySurfaceCanvas::caption(smoothed).endsWith(", smoothed 1/6 octave"));
    smoothed.smoothingFractionOfOctave = 0;
    EXPECT_FALSE(DecaySurfaceCanvas::caption(smoothed).contains("smoothed"));

    // Picks are spread evenly and keep both ends: pick i is i * 299 / 119, rounded. That is 2.51
    // -> 3 for the second, 5.03 -> 5 for the third and 299 for the last.
    const auto picks = DecaySurfaceCanvas::drawnSliceIndices(300, 120);
    ASSERT_EQ(picks.size(), 120u);
    EXPECT_EQ(picks[0], 0);
    EXPECT_EQ(picks[1], 3);
    EXPECT_EQ(picks[2], 5);
    EXPECT_EQ(picks.back(), 299);
    EXPECT_EQ(DecaySurfaceCanvas::drawnSliceIndices(80, 120).size(), 80u);
}

TEST(DecaySurface, projectionPlacesTheBoxAndDegenerateInputsDrawLess) {
    const QSizeF size(882, 460); // g = 800, l = 400
    EXPECT_EQ(DecaySurfaceCanvas::project(0, 0, 0, size), QPointF(3, 430));
    EXPECT_EQ(DecaySurfaceCanvas::project(1, 1, 1, size), QPointF(3 + 800, 30));
    testing::resetTheme();
    const auto paint = [&](const DecaySurfaceCanvas::Input& in, QSize s) {
        return testing::paintImage(s, [&](QPainter& p) {
            DecaySurfaceCanvas::paintCanvas(p, QSizeF(s), in, false, Qt::black, Qt::gray);
        });
    };
    // A surface point: the front slice at level -10 - 79 = -89 dB lies on the floor;
    // the back slice at -10 dB is 5/6 up the back wall.
    auto in = decayInput(80, 0.0005, WaterfallTime::elapsed);
    in.floorDB = -60;
    in.ceilingDB = 0;
    const QImage full = paint(in, size.toSize());
    // Slice 0 is the back one, at depth 1, and its height is (-10 + 60) / 60 = 50 / 60 of the box.
    const QPointF back = DecaySurfaceCanvas::project(0.5, 50.0 / 60.0, 1, size);
    const QColor atBack = full.pixelColor(back.toPoint() + QPoint(0, 3));
    EXPECT_NE(atBack.rgb(), WaterfallAxis::plotBackground(false).rgb());
    // An empty slice leaves the surface out instead of failing; the box remains.
    in.slices[10].clear();
    const QImage cut = paint(in, size.toSize());
    EXPECT_EQ(cut.pixelColor(back.toPoint() + QPoint(0, 3)).rgb(),
              WaterfallAxis::plotBackground(false).rgb());
    // Too small for a front face: nothing at all.
    const QImage tiny = paint(in, QSize(83, 200));
    // A pixel of 0 is fully transparent: not even the background is filled, whereas
    // WaterfallCanvas still fills it when it is too small.
    EXPECT_EQ(tiny.pixel(40, 100), 0u);
}

TEST(DecaySurface, mutedBelowTheReliableFrequency) {
    const auto& vivid = DecaySurfaceCanvas::vividPalette();
    const auto& muted = DecaySurfaceCanvas::mutedPalette();
    ASSERT_EQ(vivid.size(), 97u);
    EXPECT_EQ(muted.size(), 97u);
    EXPECT_LT(std::abs(muted[96].red() - muted[96].blue()), 20);
    EXPECT_GT(vivid[96].red() - vivid[96].blue(), 150);
}

TEST(Surfaces, bordersFollowTheAppearance) {
    testing::resetTheme();
    EXPECT_EQ(EQSurface::borderColor(EQSurface::Card), QColor::fromRgbF(0, 0, 0, 0.18f));
    EXPECT_EQ(EQSurface::borderColor(EQSurface::Bevel), QColor::fromRgbF(0, 0, 0, 0.10f));
    // The theme instance outlives this test, so the dark setting and the accent stored below last
    // until the closing resetTheme.
    DesignTheme::instance().system().setDark(true);
    EXPECT_EQ(EQSurface::borderColor(EQSurface::Card), QColor::fromRgbF(1, 1, 1, 0.20f));
    EXPECT_EQ(EQSurface::borderColor(EQSurface::Bevel), QColor::fromRgbF(1, 1, 1, 0.12f));
    Theme t;
    // Almost black, which would vanish on the dark appearance. The fill must therefore be lifted
    // from 0.02 to above 0.4.
    t.accent = RGBAColor{0.02, 0.02, 0.04, 1};
    DesignTheme::instance().setStoredTheme(t);
    // The accent bevel fills with the contrast-adjusted accent.
    EXPECT_EQ(EQSurface::fillColor(EQSurface::AccentBevel), DesignTheme::instance().accentFill());
    EXPECT_GT(EQSurface::fillColor(EQSurface::AccentBevel).redF(), 0.4);
    testing::resetTheme();
}

TEST(MiniCurve, oneSinePeriodThroughTheCentreLine) {
    const QSize size(84, 26);
    const QImage image = testing::paintImage(size, [&](QPainter& p) {
        MiniCurve::paintCurve(p, QSizeF(size), Qt::red, Qt::transparent);
    });
    const auto redAt = [&](double x, double y) {
        return image.pixelColor(int(x), int(y)).red();
    };
    // The crest is at pixel (21, 3) and the trough at (63, 22). The last check looks opposite the
    // crest, where an area filled below the curve would show.
    EXPECT_GT(redAt(0.25 * 84, 0.12 * 26), 100);
    EXPECT_GT(redAt(0.75 * 84, 0.88 * 26), 100);
    EXPECT_LT(redAt(0.25 * 84, 0.88 * 26), 30);
}

// A card's shadow (black 30 %, blur 24, 10 down): full under the card, below it more than
// above, fading over the blur as a Gaussian of half its width, nothing past it.
TEST(Surfaces, theDropShadowIsTheShapeMovedAndBlurred) {
    // Blur 24 plus offset 10 is the farthest the shadow reaches, so the image is 200 + 2 * 34 =
    // 268 wide and 168 high.
    const double m = 34;
    const QRectF card(m, m, 200, 100);
    const QImage image = EQShadow::shadowImage(QSize(268, 168), card, 14, 24, QPointF(0, 10),
                                               QColor::fromRgbF(0, 0, 0, 0.3f));
    ASSERT_EQ(image.size(), QSize(268, 168));
    const auto alpha = [&](int x, int y) {
        return qAlpha(image.pixel(x, y));
    };
    // The card spans y 34 to 134 and its shadow 44 to 144. Row 94 is the middle, where the alpha
    // is 0.3 * 255 = 76.5.
    EXPECT_NEAR(alpha(134, 94), 77, 2) << "the full colour under the card";
    EXPECT_EQ(qRed(image.pixel(134, 94)), 0) << "black";
    EXPECT_NEAR(alpha(134, 144), 38, 4) << "half at the moved edge";
    // About 16 % of a Gaussian lies beyond one standard deviation: 0.16 * 77 = 12.
    EXPECT_NEAR(alpha(134, 156), 12, 4) << "one standard deviation (12) past the edge";
    // Both rows are about four pixels outside the card, but 138 is still inside the moved shape
    // while 30 is 14 pixels above it.
    EXPECT_GT(alpha(134, 138), 3 * alpha(134, 30)) << "moved down, not up";
    EXPECT_LE(alpha(134, 167), 3) << "two standard deviations past: almost nothing";
    EXPECT_EQ(alpha(134, 0), 0);
    EXPECT_EQ(alpha(0, 0), 0);
    // The centre line runs between pixels 133 and 134, so 134 - dx and 133 + dx mirror each other;
    // 99 is just inside the side edges, 110 outside them.
    for (const int dx : {20, 99, 110})
        EXPECT_EQ(alpha(134 - dx, 120), alpha(133 + dx, 120)) << "no sideways offset";
}

} // namespace
} // namespace tavrin::design
