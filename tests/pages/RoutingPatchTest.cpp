/*
 * Checks the pure value code behind the patchboard, with no view model or window: port keys and
 * their parser, column sizes for a pane width, wire curves and the dot grid. Each test feeds
 * literal inputs to a function and compares the answer with literal results, so the tables below
 * are the record of the expected geometry.
 */
#include "pages/routing/RoutingPatch.h"

#include <gtest/gtest.h>

namespace tavrin::pages::routing {
namespace {

TEST(RoutingPatchTest, portKeysAreDistinctPerCaseOwnerAndChannelAndReadBack) {
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // The ports differ from one another in just one or two parts, so a key that dropped the case,
    // the owner or the channel would make two of them collide.
    const std::vector<PortID> ports = {PortID::sourceOut(a, 1), PortID::sourceOut(b, 1),
                                       PortID::sourceOut(a, 0), PortID::outputIn(0),
                                       PortID::outputOut(0),    PortID::monitorIn(a, 1)};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(PortID::parse(ports[i].key()), ports[i]) << ports[i].key().toStdString();
        for (std::size_t j = i + 1; j < ports.size(); ++j)
            EXPECT_NE(ports[i].key(), ports[j].key());
    }
    // Malformed keys give no port: a missing, non-numeric or negative channel, a missing or broken
    // owner, an unknown case, and one part too many.
    for (const char* bad : {"", "outputIn", "outputIn/x", "outputIn/-1", "sourceOut/1",
                            "sourceOut/not-a-uuid/1", "monitorOut/1", "outputIn/1/2"})
        EXPECT_FALSE(PortID::parse(QString::fromLatin1(bad))) << bad;
}

TEST(RoutingPatchTest, columnsGrowWithThePaneAndMonitorsDropBelowUnder780Points) {
    struct Case {
        double width;
        bool monitors;
        PatchboardMetrics expected;
    };
    // Columns, gaps and margins add up to the pane. At 602 without monitors, 272 + 236 + 52 + 2 *
    // 21 = 602; at 926 a third column and second gap join: 2 * 272 + 236 + 2 * 52 + 2 * 21 = 926.
    // Zero and negative widths get the full sizes.
    const std::vector<Case> cases = {
        {0, true, {300, 264, 76, 28, false}},    {-5, false, {300, 264, 76, 28, false}},
        {508, false, {244, 208, 28, 14, false}}, {400, false, {244, 208, 28, 14, false}},
        {602, false, {272, 236, 52, 21, false}}, {700, true, {300, 264, 76, 28, true}},
        {779, true, {300, 264, 76, 28, true}},   {780, true, {244, 208, 28, 14, false}},
        {926, true, {272, 236, 52, 21, false}},  {1072, true, {300, 264, 76, 28, false}},
        {2000, true, {300, 264, 76, 28, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PatchboardMetrics::make(c.width, c.monitors), c.expected)
            << c.width << (c.monitors ? " with monitors" : "");
}

TEST(RoutingPatchTest, wiresBowForwardAndLoopOutWhenShortOrBackward) {
    struct Case {
        QPointF from, to, c1, c2;
    };
    // A long forward wire puts both handles halfway: 100 + 200 / 2 = 200. Shorter ones push the
    // handles 48 outwards, as in 100 + 48 = 148 and 120 - 48 = 72. In the last case 20 - 48 would
    // be -28, but the handle stays at 4.
    const std::vector<Case> cases = {
        {{100, 50}, {300, 80}, {200, 50}, {200, 80}},
        {{100, 50}, {120, 200}, {148, 125}, {72, 125}},
        {{100, 200}, {110, 50}, {148, 228}, {62, 22}},
        {{10, 10}, {20, 10}, {58, 38}, {4, -18}},
    };
    for (const Case& c : cases) {
        const auto [c1, c2] = wireControlPoints(c.from, c.to);
        EXPECT_EQ(c1, c.c1);
        EXPECT_EQ(c2, c.c2);
    }
}

TEST(RoutingPatchTest, gridDotsStartHalfASpacingInAndNeedRoomForOne) {
    // Dots sit at 11, 33, 55 and so on. Across, 11 + 54 * 22 = 1199 still fits in 1200, giving 55;
    // down, 11 + 35 * 22 = 781 fits in 800 and 803 does not, giving 36.
    EXPECT_EQ(PatchGrid::dots({1200, 800}, 22).size(), 55u * 36u);
    EXPECT_TRUE(PatchGrid::dots({10, 800}, 22).empty());
    EXPECT_TRUE(PatchGrid::dots({100, 100}, 0).empty());
    const auto dots = PatchGrid::dots({30, 30}, 22);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_EQ(dots.front(), QPointF(11, 11));
}

} // namespace
} // namespace tavrin::pages::routing
