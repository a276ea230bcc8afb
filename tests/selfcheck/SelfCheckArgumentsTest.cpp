/*
 * Pins down how the self-check command line is read: where the report goes, which step numbers are
 * named, and which steps the resulting filter lets run. The tests build argument lists with one
 * helper and compare results only, so no suite runs and no path is opened. Common to both switches
 * is that the first occurrence counts and that the next word is its value, whatever it looks like.
 * A switch without a value behaves as if it were absent.
 */
#include "selfcheck/SelfCheckArguments.h"

#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

// Puts a program path in front, as on a real command line, so the switches start at the second
// word.
QStringList args(std::initializer_list<const char*> words) {
    QStringList list{QStringLiteral("/usr/bin/Tavrin")};
    for (const char* w : words)
        list << QString::fromUtf8(w);
    return list;
}

struct PathCase {
    const char* name;
    QStringList arguments;
    QString expected;
};

TEST(SelfCheckArguments, ReportPath) {
    // The directory is handed in, so the result does not depend on the machine's own temporary
    // directory. It applies to the default name only: a given relative path comes back unchanged.
    const QString tmp = QStringLiteral("/private/tmp/");
    const PathCase cases[] = {
        {"absent", args({"--tavrin-engine-selftest"}), tmp + "tavrin-engine-selftest.txt"},
        {"given", args({"--tavrin-selftest-out", "out/r.txt"}), "out/r.txt"},
        {"last argument", args({"--tavrin-engine-selftest", "--tavrin-selftest-out"}),
         tmp + "tavrin-engine-selftest.txt"},
        {"twice: the first wins",
         args({"--tavrin-selftest-out", "a", "--tavrin-selftest-out", "b"}), "a"},
        {"value taken as it is", args({"--tavrin-selftest-out", "--x"}), "--x"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(SelfCheckArguments::reportPath(c.arguments, "tavrin-engine-selftest.txt", tmp),
                  c.expected)
            << c.name;
}

struct OnlyCase {
    const char* name;
    QStringList arguments;
    // Being a set, it drops order and repetition: "6,3,6" is the same as "3,6".
    std::set<std::int64_t> expected;
};

TEST(SelfCheckArguments, StepFilterSyntax) {
    // The list is split at commas and each piece must convert as a whole; one that does not is
    // dropped without affecting the others. From " 2,4 ,5" only 5 remains, because the spaces stay
    // with the 2 and the 4. The number 9223372036854775808 is one past the 64-bit maximum, so it
    // is dropped and the 7 beside it stays.
    const OnlyCase cases[] = {
        {"no switch", args({"--tavrin-drivershm-selftest"}), {}},
        {"switch last", args({"--tavrin-selftest-only"}), {}},
        {"two steps", args({"--tavrin-selftest-only", "3,6"}), {3, 6}},
        {"order and repetition", args({"--tavrin-selftest-only", "6,3,6"}), {3, 6}},
        {"empty pieces", args({"--tavrin-selftest-only", ",2,,5,"}), {2, 5}},
        {"nothing converts", args({"--tavrin-selftest-only", "abc"}), {}},
        {"lone comma", args({"--tavrin-selftest-only", ","}), {}},
        {"bad pieces dropped", args({"--tavrin-selftest-only", "2,x,4"}), {2, 4}},
        {"spaces are not trimmed", args({"--tavrin-selftest-only", " 2,4 ,5"}), {5}},
        {"plus sign", args({"--tavrin-selftest-only", "+4"}), {4}},
        {"negative and zero convert", args({"--tavrin-selftest-only", "-1,0"}), {-1, 0}},
        {"lone sign", args({"--tavrin-selftest-only", "+,-"}), {}},
        {"double sign", args({"--tavrin-selftest-only", "+-3,--3"}), {}},
        {"first occurrence only",
         args({"--tavrin-selftest-only", "2", "--tavrin-selftest-only", "5"}),
         {2}},
        {"taken even when it looks like a switch",
         args({"--tavrin-selftest-only", "--tavrin-selftest-out"}),
         {}},
        {"glued value does not match", args({"--tavrin-selftest-only=3"}), {}},
        {"64-bit limits",
         args({"--tavrin-selftest-only", "9223372036854775807,-9223372036854775808"}),
         {INT64_MAX, INT64_MIN}},
        {"overflow dropped", args({"--tavrin-selftest-only", "9223372036854775808,7"}), {7}},
    };
    for (const OnlyCase& c : cases)
        EXPECT_EQ(SelfCheckArguments::onlySteps(c.arguments), c.expected) << c.name;
}

TEST(StepFilter, EmptyRunsEverythingOtherwiseOnlyTheNamedSteps) {
    const StepFilter none;
    EXPECT_TRUE(none.shouldRunStep(1));
    EXPECT_TRUE(none.shouldRunStep(8));
    const auto some = StepFilter::fromArguments(args({"--tavrin-selftest-only", "3,6"}));
    EXPECT_TRUE(some.shouldRunStep(3));
    EXPECT_TRUE(some.shouldRunStep(6));
    EXPECT_FALSE(some.shouldRunStep(1));
    EXPECT_FALSE(some.shouldRunStep(4));
    // Both numbers convert, so this filter is not the empty one that runs everything.
    const auto nothingValid = StepFilter::fromArguments(args({"--tavrin-selftest-only", "0,-2"}));
    EXPECT_FALSE(nothingValid.shouldRunStep(1)) << "numbers that name no step run no step";
}

} // namespace
} // namespace tavrin::selfcheck
