/*
 * Checks that a ring asked for 1000 frames holds 1024, the next power of two.
 */
#include "engine/FrameRing.h"

#include <gtest/gtest.h>

TEST(FrameRing, CreatesWithRoundedCapacity) {
    tavrin::FrameRing* ring = tavrin::ringBufferCreate(1000, 2);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(tavrin::ringBufferCapacityFrames(ring), 1024u);
    tavrin::ringBufferDestroy(ring);
}
