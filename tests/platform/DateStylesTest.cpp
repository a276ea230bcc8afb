#include "platform/locale/DateStyles.h"

#include <gtest/gtest.h>

namespace tavrin::platform::locale {
namespace {

struct Case {
    const char* locale;
    const char* expected;
};

class AbbreviatedDate : public ::testing::TestWithParam<Case> {};

// The month named short, no weekday, the year in full, in each locale's own order and
// punctuation, whether its long form puts the weekday first or last.
TEST_P(AbbreviatedDate, isTheLongFormWithoutTheWeekdayAndWithTheMonthShort) {
    EXPECT_EQ(abbreviatedDate(QDate(2026, 12, 16), QLocale(QString::fromLatin1(GetParam().locale)))
                  .toStdString(),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Locales, AbbreviatedDate,
                         ::testing::Values(Case{"en_US", "Dec 16, 2026"},
                                           Case{"en_GB", "16 Dec 2026"},
                                           Case{"de_DE", "16. Dez. 2026"},
                                           Case{"fr_FR", "16 déc. 2026"},
                                           Case{"ja_JP", "2026年12月16日"}),
                         [](const auto& info) { return std::string(info.param.locale); });

} // namespace
} // namespace tavrin::platform::locale
