/*
 * Calls the page's text and geometry functions directly, with no window, state or engine, and
 * compares what they return with fixed expectations. Most checks are tables that pair an input
 * with its result, and no test depends on another. Wording, rounding and clamping are all pinned
 * here, so a changed sentence or limit in those functions has to be changed here as well.
 */
#include "pages/analysis/AnalysisTexts.h"

#include "pages/analysis/AnalysisItems.h"

#include <gtest/gtest.h>

namespace tavrin::pages::analysis {
namespace {

// The analysis page's sentences and the floating meters' read-outs and placement, at
// the edges where a strict comparison, a truncation or a screen decides.

TEST(AnalysisTextsTest, correlationVerdictComparesStrictlyOnTheStoredValue) {
    struct Case {
        float c;
        const char* text;
    };
    // Floats rarely hold the decimal written: 0.9f is stored as about 0.89999998 and prints as
    // +0.90, yet it takes the sentence below "almost mono".
    for (const Case& c : {
             Case{0.95f, "+0.95: almost mono. Both channels carry nearly the same signal."},
             Case{0.9f, "+0.90: mostly centered with some width."},
             Case{0.0f, "+0.00: wide and mono-safe. This is where most music sits."},
             Case{-0.1f, "-0.10: very wide. Some content will thin out when summed to mono."},
             Case{-0.5f, "-0.50: out of phase. Much of this would cancel if summed to mono."},
         }) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(correlationVerdict(c.c, true), QString::fromUtf8(c.text));
    }
    // NaN makes every ordered comparison false, so it falls through to the last sentence. Only the
    // ending is compared, which leaves open how the number itself prints.
    EXPECT_TRUE(correlationVerdict(std::nanf(""), true)
                    .endsWith(QStringLiteral(
                        ": out of phase. Much of this would cancel if summed to mono.")));
    // With the second argument false the value is not consulted: 0.5 would otherwise earn a
    // verdict.
    EXPECT_EQ(correlationVerdict(0.5f, false),
              QStringLiteral("Nothing playing, so there is no stereo relationship to measure."));
}

TEST(AnalysisTextsTest, spectrogramSecondsForTheMapAndTheWaterfall) {
    struct Case {
        int columns;
        const char* map;
        const char* waterfall;
    };
    // The map cuts to whole seconds while the waterfall keeps one decimal. 30 columns last just
    // under a second, hence "0" against "1.0". The waterfall also stops growing: 100 and 512
    // columns both give 2.6, while the map goes from 3 to 16.
    for (const Case& c :
         {Case{0, "0", "0"}, Case{30, "0", "1.0"}, Case{100, "3", "2.6"}, Case{512, "16", "2.6"}}) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(mapAccessibleValue(c.columns),
                  QStringLiteral("Showing the last %1 seconds of the output spectrum")
                      .arg(QString::fromLatin1(c.map)));
        EXPECT_EQ(waterfallAccessibleValue(c.columns),
                  QStringLiteral("Showing the last %1 seconds of the output spectrum as a "
                                 "receding surface")
                      .arg(QString::fromLatin1(c.waterfall)));
    }
}

TEST(AnalysisTextsTest, overlayReadoutsBarsAndHeights) {
    // With both levels at -119 a dash replaces the number; otherwise the higher of the two is
    // shown, so -3.26 and -1.04 give -1.0.
    EXPECT_EQ(overlayLevelText(-119, -119), QStringLiteral("—"));
    EXPECT_EQ(overlayLevelText(-3.26, -1.04), QStringLiteral("-1.0 dB"));
    EXPECT_EQ(overlayLevelAccessibleValue(-119), QStringLiteral("Silent"));
    EXPECT_EQ(overlayLevelAccessibleValue(-6.26), QStringLiteral("-6.3 decibels"));
    // Linear from -60 to 0, so -30 is half way. Anything above 0 stays at 1, and NaN gives an
    // empty bar instead of spreading into the drawing.
    EXPECT_DOUBLE_EQ(overlayFraction(-60), 0.0);
    EXPECT_DOUBLE_EQ(overlayFraction(-30), 0.5);
    EXPECT_DOUBLE_EQ(overlayFraction(3), 1.0);
    EXPECT_DOUBLE_EQ(overlayFraction(std::nan("")), 0.0);
    EXPECT_EQ(overlayHeight(false), 132);
    EXPECT_EQ(overlayHeight(true), 208);
    // The correlation bar: −0.2 fills from 40 % of the width to the centre; beyond ±1
    // draws as ±1.
    const auto [x, w] = CorrelationBarItem::fill(100, -0.2);
    EXPECT_DOUBLE_EQ(x, 40);
    EXPECT_DOUBLE_EQ(w, 10);
    EXPECT_EQ(CorrelationBarItem::fill(100, 3), (std::pair<double, double>{50, 50}));
}

TEST(AnalysisTextsTest, overlayKeepsASavedPlaceOnAScreenAndOtherwiseTakesTheCorner) {
    const QSizeF size(260, 132);
    const std::vector<QRectF> screens{QRectF(0, 0, 1440, 900)};
    const QRectF available(0, 25, 1440, 875);
    struct Case {
        const char* name;
        std::optional<QPointF> saved;
        std::vector<QRectF> screens;
        std::optional<QPointF> expected;
    };
    for (const Case& c : {
             // The corner is the top right of the available area, 24 in from both edges: 1440 -
             // 260 - 24 = 1156 and 25 + 24 = 49.
             Case{"no saved place", std::nullopt, screens, QPointF(1156, 49)},
             Case{"saved on the screen", QPointF(100, 200), screens, QPointF(100, 200)},
             Case{"saved partly off the screen", QPointF(1400, 850), screens, QPointF(1400, 850)},
             Case{"its screen was removed", QPointF(2000, 100), screens, QPointF(1156, 49)},
             Case{"a second screen holds it",
                  QPointF(2000, 100),
                  {screens[0], QRectF(1440, 0, 1920, 1080)},
                  QPointF(2000, 100)},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlayPlacement(c.saved, size, c.screens, available), c.expected);
    }
    EXPECT_EQ(overlayPlacement(std::nullopt, size, {}, std::nullopt), std::nullopt)
        << "no screen at all: the panel stays where it is";
}

} // namespace
} // namespace tavrin::pages::analysis
