/*
 * Checks a ring of 512 spectrogram columns, each 240 values long, from which recent() returns the
 * newest ones as one flat array, oldest first. Each test column is filled with its own number, so
 * the order and any mixing of columns can be read from the values. The write slot wraps around,
 * and the push count lets a view notice new columns.
 */
#include "analysis/SpectrogramHistory.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

std::vector<float> column(int id) {
    return std::vector<float>(240, float(id));
}

/// The ids of the columns in a recent() result, checking each column is uniform.
std::vector<int> ids(const std::vector<float>& values) {
    std::vector<int> out;
    // Column c occupies values c·240 to c·240 + 239, so its first value is enough to name it once
    // the others are found equal.
    for (std::size_t c = 0; c * 240 < values.size(); ++c) {
        for (std::size_t i = 0; i < 240; ++i)
            EXPECT_EQ(values[c * 240 + i], values[c * 240]);
        out.push_back(int(values[c * 240]));
    }
    return out;
}

std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

TEST(SpectrogramHistoryTest, ReturnsTheNewestColumnsOldestFirst) {
    struct Case {
        int pushes, asked;
        std::vector<int> expected;
    };
    // Requests are cut to what is stored: asking for 600 after 10 pushes gives 10 columns. After
    // 513 pushes column 1 has been overwritten, and zero or negative requests give nothing.
    const Case cases[] = {
        {10, 600, range(1, 10)},
        {513, 512, range(2, 513)},
        {600, 3, {598, 599, 600}},
        {10, 0, {}},
        {10, -1, {}},
        {0, 5, {}},
    };
    for (const Case& c : cases) {
        SpectrogramHistory history;
        for (int i = 1; i <= c.pushes; ++i)
            history.push(column(i));
        EXPECT_EQ(ids(history.recent(c.asked)), c.expected)
            << c.pushes << " pushes, " << c.asked << " asked";
    }
    SpectrogramHistory history;
    for (int i = 1; i <= 513; ++i)
        history.push(column(i));
    // The 513th push went into slot 0, so the next slot is 1 while the fill count stays at 512.
    EXPECT_EQ(history.writeColumn(), 1);
    EXPECT_EQ(history.filledColumns(), 512);
}

TEST(SpectrogramHistoryTest, IgnoresColumnsOfAnotherLength) {
    SpectrogramHistory history;
    history.push(column(1));
    history.push(std::vector<float>(239, 9.0f));
    history.push(std::vector<float>(241, 9.0f));
    EXPECT_EQ(history.writeColumn(), 1);
    EXPECT_EQ(history.filledColumns(), 1);
    EXPECT_EQ(history.pushedColumns(), 1) << "a refused column is not new to a view";
    EXPECT_EQ(ids(history.recent(5)), std::vector<int>{1});
}

TEST(SpectrogramHistoryTest, ResetEmptiesAndRestartsAtSlotZero) {
    SpectrogramHistory history;
    for (int i = 1; i <= 7; ++i)
        history.push(column(i));
    history.reset();
    EXPECT_TRUE(history.recent(10).empty());
    history.push(column(42));
    // Without the restart, eight pushes would have left the write slot at 8.
    EXPECT_EQ(history.writeColumn(), 1);
    EXPECT_EQ(history.pushedColumns(), 1) << "a view sees the history start again";
    EXPECT_EQ(ids(history.recent(10)), std::vector<int>{42});
}

} // namespace
} // namespace tavrin
