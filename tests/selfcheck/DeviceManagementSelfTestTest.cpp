/*
 * Checks the pure helpers that DeviceManagementSelfTest applies to sample-rate tables: their text,
 * the lookup of a current rate and the ascending order.
 */
#include "selfcheck/DeviceManagementSelfTest.h"

#include <gtest/gtest.h>
#include <limits>

namespace tavrin::selfcheck {
namespace {

using DeviceSuite = DeviceManagementSelfTest;

TEST(DeviceManagementSelfTest, RateTableText) {
    EXPECT_EQ(DeviceSuite::rateTableText({}), "[]");
    EXPECT_EQ(DeviceSuite::rateTableText({44100, 48000, 88200, 96000}),
              "[44.1 kHz, 48 kHz, 88.2 kHz, 96 kHz]");
    // Whole kilohertz print without decimals, others with one. 11025 Hz is 11.025 kHz and prints
    // as 11.0, so the form follows the rate before rounding.
    EXPECT_EQ(DeviceSuite::rateTableText({8000, 11025}), "[8 kHz, 11.0 kHz]");
}

struct MembershipCase {
    const char* name;
    double rate;
    std::vector<double> table;
    bool listed;
};

TEST(DeviceManagementSelfTest, CurrentRateMembership) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The distance must be strictly under 0.5 Hz: 0.3 passes, 0.5 does not. Comparisons with NaN
    // are false, so it matches no entry, while an empty table accepts the rate.
    const MembershipCase cases[] = {
        {"empty table passes", 44100, {}, true},
        {"exact entry", 48000, {44100, 48000}, true},
        {"within half a hertz", 44100.3, {44100, 48000}, true},
        {"half a hertz is too far", 44100.5, {44100, 48000}, false},
        {"not in the table", 96000, {44100, 48000}, false},
        {"NaN is never listed", nan, {44100, 48000}, false},
    };
    for (const MembershipCase& c : cases)
        EXPECT_EQ(DeviceSuite::rateIsListed(c.rate, c.table), c.listed) << c.name;
}

TEST(DeviceManagementSelfTest, SortedTables) {
    EXPECT_TRUE(DeviceSuite::isSortedAscending({}));
    EXPECT_TRUE(DeviceSuite::isSortedAscending({44100, 48000, 96000}));
    EXPECT_FALSE(DeviceSuite::isSortedAscending({96000, 48000, 44100}));
    EXPECT_FALSE(DeviceSuite::isSortedAscending({44100, 96000, 48000}));
}

} // namespace
} // namespace tavrin::selfcheck
