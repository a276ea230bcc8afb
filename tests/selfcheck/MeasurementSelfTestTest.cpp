#include "selfcheck/MeasurementSelfTest.h"

#include "features/measurement/RoomMeasurement.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

// The known systems of the measurement suite are run as y = b·x − a·y: a sign slip in the
// feedback would make every analytic comparison of the suite compare against the wrong
// filter.
TEST(MeasurementSelfTest, ImpulseResponseRunsTheBiquadAsWritten) {
    struct Case {
        const char* name;
        double b0, b1, b2, a1, a2;
        std::vector<float> head;
    };
    const Case cases[] = {
        {"identity", 1, 0, 0, 0, 0, {1, 0, 0, 0}},
        {"two-sample delay", 0, 0, 1, 0, 0, {0, 0, 1, 0}},
        {"one pole at 0.5", 1, 0, 0, -0.5, 0, {1, 0.5f, 0.25f, 0.125f}},
        {"second-order feedback", 1, 0, 0, 0, 0.25, {1, 0, -0.25f, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<float> h =
            MeasurementSelfTest::impulseResponse(c.b0, c.b1, c.b2, c.a1, c.a2);
        ASSERT_EQ(h.size(), 16384u) << c.name;
        EXPECT_EQ(std::vector<float>(h.begin(), h.begin() + 4), c.head) << c.name;
    }
}

// The synthetic room puts each mode's peak at its centre and is referenced to the mid band,
// so a fit sees the bump it is meant to cut.
TEST(MeasurementSelfTest, RoomResponsePeaksAtTheModeAndIsReferencedToTheMidBand) {
    const std::vector<double> room = MeasurementSelfTest::roomResponse({{9.0, 60.0, 0.12}});
    const std::vector<double>& grid = RoomMeasurement::frequencies();
    ASSERT_EQ(room.size(), grid.size());
    const auto peak = std::max_element(room.begin(), room.end());
    EXPECT_NEAR(grid[std::size_t(peak - room.begin())], 60.0, 60.0 * 0.03);
    EXPECT_NEAR(*peak, 9.0, 0.1);
    const auto at1k = std::lower_bound(grid.begin(), grid.end(), 1000.0);
    EXPECT_NEAR(room[std::size_t(at1k - grid.begin())], 0.0, 0.01);
}

} // namespace
} // namespace tavrin::selfcheck
