// The routing suite's runner with stand-in sections: the order they run in, the skip
// rules, and that a missing section can never pass.
#include "selfcheck/RoutingSelfTest.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

struct Recorded {
    std::vector<int> ran;
    std::string console;
};

RoutingSelfTest::Section section(Recorded& r, int number, bool passes = true) {
    return [&r, number, passes](SelfCheckReport& report) {
        r.ran.push_back(number);
        report.check(passes, "section " + std::to_string(number));
    };
}

// The numbers are those of the suite's sections and not the running order: 12 and 13 run before 4.
// Filling every slot lets a test take out exactly the one it is about.
RoutingSelfTest::Sections allSections(Recorded& r, bool mixDevice, bool slotPool) {
    RoutingSelfTest::Sections s;
    s.plan = section(r, 1);
    s.matrix = section(r, 2);
    s.gateNull = section(r, 3);
    s.monitorEQ = section(r, 12);
    s.quickSend = section(r, 13);
    // Unlike the other sections this one returns a value: the runner uses it to decide whether the
    // sections after it can run at all. It also reports a check, so a missing mix device fails the
    // run.
    s.device = [&r, mixDevice](SelfCheckReport& report) {
        r.ran.push_back(4);
        report.check(mixDevice, "mix device published");
        return mixDevice;
    };
    s.passThru = section(r, 5);
    s.liveRoute = section(r, 6);
    s.slotPool = section(r, 7);
    s.multiDevice = section(r, 8);
    s.nChannel = section(r, 9);
    s.monitor = section(r, 10);
    s.virtualOut = section(r, 11);
    // A query and not a section, so it notes nothing in the record. It answers for one device of
    // the slot pool only; asking for another UID would look like a driver without the pool.
    s.deviceAnswers = [slotPool](const std::string& uid) {
        return slotPool && uid == "TavrinMixDevice2_UID";
    };
    return s;
}

struct RunnerCase {
    const char* name;
    bool mixDevice;
    bool slotPool;
    // The complete sequence of calls, so an extra, missing or misplaced section fails the
    // comparison.
    std::vector<int> ran;
    const char* skipLine; ///< nullptr: nothing skipped
    int status;
};

class RoutingRunner : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(RoutingRunner, OrderSkipsAndVerdict) {
    const RunnerCase& c = GetParam();
    Recorded r;
    SelfCheckReport report(SelfCheckReport::Kind::standardError,
                           [&r](std::string_view t) { r.console += t; }, {});
    QTemporaryDir dir;
    const QString path = dir.filePath("routing.txt");
    const int status = RoutingSelfTest::run({"Tavrin", "--tavrin-selftest-out", path}, report,
                                            allSections(r, c.mixDevice, c.slotPool));
    EXPECT_EQ(r.ran, c.ran);
    EXPECT_EQ(status, c.status);
    const auto& lines = report.lines();
    EXPECT_EQ(lines[0], "Tavrin — Audio Routing self-test");
    // A null skipLine is tested first, so it never reaches the string comparison; in that case the
    // recorded sequence is what shows that nothing was left out.
    const bool skipped =
        c.skipLine != nullptr && std::find(lines.begin(), lines.end(), c.skipLine) != lines.end();
    EXPECT_EQ(skipped, c.skipLine != nullptr);
    EXPECT_EQ(lines.back(),
              status == 0 ? "RESULT: ALL CHECKS PASSED ✅" : "RESULT: FAILURES PRESENT ❌");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), report.fileText());
    // The note with the path goes to the console alone; the verdict stays the last of the report's
    // lines.
    EXPECT_TRUE(r.console.ends_with("\n[report written to " + path.toStdString() + "]\n"));
}

// The two kinds of skip differ in their verdict. Without the mix device, section 4 itself fails
// and the status is 1; without the slot pool, 5 and 6 still run, the rest is skipped and the
// status stays 0.
INSTANTIATE_TEST_SUITE_P(
    RoutingSelfTest, RoutingRunner,
    ::testing::Values(
        RunnerCase{"NoMixDevice",
                   false,
                   false,
                   {1, 2, 3, 12, 13, 4},
                   "   ▲ Sections 5–11 skipped: install the updated driver first:",
                   1},
        RunnerCase{
            "NoSlotPool",
            true,
            false,
            {1, 2, 3, 12, 13, 4, 5, 6},
            "   ▲ Sections 7–11 skipped: the installed driver predates the Phase-3 slot pool.",
            0},
        RunnerCase{
            "Everything", true, true, {1, 2, 3, 12, 13, 4, 5, 6, 7, 8, 9, 10, 11}, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoutingSelfTest, AMissingSectionIsAFailureNotAPass) {
    Recorded r;
    // Both devices are present, so section 6 is really reached and not passed over by a skip rule.
    auto sections = allSections(r, true, true);
    sections.liveRoute = {};
    SelfCheckReport report(SelfCheckReport::Kind::standardError, {}, {});
    // Runs the steps without the command line around them, so no report file is involved.
    RoutingSelfTest::runSteps(report, sections);
    EXPECT_FALSE(report.allPassed());
    const auto& lines = report.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "   [FAIL] section 6 is not part of this build"),
        lines.end());
    EXPECT_EQ(r.ran.back(), 11) << "the run goes on after it";
}

} // namespace
} // namespace tavrin::selfcheck
