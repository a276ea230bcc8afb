/*
 * Checks two static helpers of CustomizationSelfTest: the contrast floor, which is higher when
 * increased contrast is on, and the temporary names, which must differ from call to call.
 */
#include "selfcheck/CustomizationSelfTest.h"

#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

// The floors leave one millionth for rounding, and no more.
TEST(CustomizationSelfTest, ContrastFloorsForgiveRoundingOnly) {
    struct Case {
        double ratio;
        bool increaseContrast;
        bool passes;
    };
    // The floors are 3.0 and 4.5. A ratio of 2.9999995 is half a millionth short and passes,
    // 2.99999 is ten millionths short and fails; 3.2 clears the lower floor but not the higher.
    const Case cases[] = {
        {3.0, false, true}, {2.9999995, false, true}, {2.99999, false, false},
        {4.5, true, true},  {4.4999995, true, true},  {4.49999, true, false},
        {3.2, true, false}, {21.0, true, true},       {1.0, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CustomizationSelfTest::meetsFloor(c.ratio, c.increaseContrast), c.passes)
            << c.ratio << (c.increaseContrast ? " with" : " without") << " increased contrast";
}

TEST(CustomizationSelfTest, EveryFixtureNameIsFresh) {
    const QString first = CustomizationSelfTest::freshStateFile();
    EXPECT_NE(first, CustomizationSelfTest::freshStateFile());
    EXPECT_TRUE(first.contains(QStringLiteral("tavrin-ui-state-")));
    EXPECT_TRUE(first.endsWith(QStringLiteral(".json")));
    EXPECT_TRUE(
        CustomizationSelfTest::freshPresetsFolder().contains(QStringLiteral("tavrin-ui-presets-")));
    EXPECT_NE(CustomizationSelfTest::freshPresetsFolder(),
              CustomizationSelfTest::freshPresetsFolder());
}

} // namespace
} // namespace tavrin::selfcheck
