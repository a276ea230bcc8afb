// The volume-keys suite's step filter takes exactly one whole number; anything else
// (a list, a sign alone, an overflow, a missing value) means every step runs.
#include "selfcheck/VolumeKeysSelfTest.h"

#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

TEST(VolumeKeysSelfCheckFilter, OneWholeNumberOrNothing) {
    const QString only = QStringLiteral("--tavrin-selftest-only");
    const struct {
        QStringList arguments;
        std::optional<std::int64_t> step;
    } cases[] = {
        {{"Tavrin", only, "3"}, 3},
        {{"Tavrin", only, "+9"}, 9},
        {{"Tavrin", only, "-2"}, -2},
        {{"Tavrin", only, "3,4"}, std::nullopt},
        {{"Tavrin", only, "+"}, std::nullopt},
        {{"Tavrin", only, ""}, std::nullopt},
        {{"Tavrin", only, "٣"}, std::nullopt},
        {{"Tavrin", only, "99999999999999999999"}, std::nullopt},
        {{"Tavrin", only}, std::nullopt},
        {{"Tavrin"}, std::nullopt},
        {{"Tavrin", only, "2", only, "5"}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeKeysSelfTest::onlyStep(c.arguments), c.step)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace tavrin::selfcheck
