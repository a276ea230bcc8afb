/*
 * Pins clampOr, which limits a value to a range and returns the last argument for NaN, since NaN
 * compares false with both bounds and needs its own answer.
 */
#include "engine/dsp/Clamp.h"

#include "support/TestValues.h"

#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

using ::tavrin::test::kInf;
using ::tavrin::test::kNaN;

TEST(ClampTest, MapsNaNToTheFallbackAndInfinitiesToTheBounds) {
    EXPECT_EQ(clampOr(kNaN, -24.0, 24.0, 0.0), 0.0);
    EXPECT_EQ(clampOr(kInf, -24.0, 24.0, 0.0), 24.0);
    EXPECT_EQ(clampOr(-kInf, -24.0, 24.0, 0.0), -24.0);
    EXPECT_EQ(clampOr(3.5, -24.0, 24.0, 0.0), 3.5);
    EXPECT_EQ(clampOr(5.0f, 0.0f, 1.0f, 0.5f), 1.0f);
}

} // namespace
} // namespace tavrin
