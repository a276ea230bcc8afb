/*
 * Checks the ordering of version strings against a table and the strict parsing of signed 64-bit
 * decimals.
 */
#include "support/VersionComparison.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

struct VersionCase {
    const char* a;
    const char* b;
    int expected;
};

class VersionComparisonTable : public ::testing::TestWithParam<VersionCase> {};

// Each pair is compared in both directions, so the table needs it only once; an expected 0 stays 0
// when negated.
TEST_P(VersionComparisonTable, OrdersAndIsAntisymmetric) {
    const auto& c = GetParam();
    EXPECT_EQ(compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected)
        << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected)
        << c.b << " vs " << c.a;
}

// Number runs compare by value, so "1.2.10" beats "1.2.9" and "a007" equals "a7". Missing parts
// count as zero, letters are case-sensitive, and a run too long for 64 bits must still compare
// correctly.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionComparisonTable,
    ::testing::Values(VersionCase{"1.2.10", "1.2.9", 1}, VersionCase{"2", "1", 1},
                      VersionCase{"1.0", "1", 0}, VersionCase{"1.0.1", "1", 1},
                      VersionCase{"1.01", "1.1", 0}, VersionCase{"1_2", "1.2", 0},
                      VersionCase{"1..2", "1.2", 0}, VersionCase{"1.2.", "1.2", 0},
                      VersionCase{"1.0-beta", "1.0", 1}, VersionCase{"1.0-beta", "1.0-rc", -1},
                      VersionCase{"1.2a", "1.10a", -1}, VersionCase{"", "0", 0},
                      VersionCase{"1.0-Beta", "1.0-beta", -1}, VersionCase{"1.+2", "1.2", 0},
                      VersionCase{"99999999999999999999", "1", 1}, VersionCase{"a007", "a7", 0}));

TEST(ParseSignedDecimal, AcceptsSignsAndRejectsEverythingElse) {
    EXPECT_EQ(parseSignedDecimal(u"+42"), 42);
    EXPECT_EQ(parseSignedDecimal(u"-42"), -42);
    EXPECT_EQ(parseSignedDecimal(u"9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseSignedDecimal(u"-9223372036854775808"), INT64_MIN);
    // 9223372036854775808 is one above INT64_MAX and must fail, not wrap; spaces are not skipped
    // either.
    for (const char16_t* bad : {u"", u"+", u"4 2", u"0x10", u"9223372036854775808", u"1e3", u" 1"})
        EXPECT_FALSE(parseSignedDecimal(bad)) << QString::fromUtf16(bad).toStdString();
}

} // namespace
} // namespace tavrin
