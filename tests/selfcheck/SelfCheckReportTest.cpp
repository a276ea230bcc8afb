/*
 * Runs SelfCheckReport through each of its recorder kinds with in-memory sinks, then checks a few
 * helpers that measure stereo levels and print floats. Captured supplies two callbacks that append
 * to strings, so a test can compare what the report printed with what it kept in lines(). The
 * parameterized test drives one whole run in order: title, checks, result, then finish with a
 * path. The tests after it each isolate one rule of the verdict, the layout or the file note. The
 * level tests use short interleaved buffers whose results can be worked out by hand.
 */
#include "selfcheck/SelfCheckReport.h"

#include "selfcheck/SelfCheckSignals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

using Kind = SelfCheckReport::Kind;

// The report's callbacks capture `this`, so a Captured has to stay where it is and outlive its
// report. The tests declare it first, which destroys it last.
struct Captured {
    std::string err;
    std::string out;
    SelfCheckReport report(Kind kind) {
        return SelfCheckReport(
            kind, [this](std::string_view t) { err += t; },
            [this](std::string_view t) { out += t; });
    }
};

// A file that can't be opened reads as a marker text, so a missing report can't pass for an empty
// one.
std::string readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

// One short run of each recorder kind: where its lines go, the shape of its check lines,
// and how it ends.
struct KindCase {
    Kind kind;
    // Must end with the check's text "good": the test appends " again" to get the third check's
    // line.
    std::string passLine;
    std::string failLine;
    // Picks the sink that gets everything; the other one must stay empty.
    bool toStandardError;
    std::string endingOnConsole; ///< after the file is written; %s = path
    // Whether the note about the written file also becomes an entry in lines().
    bool endingRecorded;
};

class RecorderKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(RecorderKinds, LinesChecksAndEnding) {
    const KindCase& c = GetParam();
    Captured captured;
    SelfCheckReport report = captured.report(c.kind);
    report.title("Title", 5);
    report.check(true, "good");
    report.check(false, "bad");
    // A pass after the failure must not restore the verdict.
    report.check(true, "good again");
    EXPECT_FALSE(report.allPassed()) << "one failure anywhere fails the run";
    report.result(5);
    EXPECT_EQ(report.exitStatus(), 1);

    const std::vector<std::string> expected = {"Title",
                                               "=====",
                                               c.passLine,
                                               c.failLine,
                                               c.passLine + " again",
                                               "=====",
                                               "RESULT: FAILURES PRESENT ❌"};
    EXPECT_EQ(report.lines(), expected);

    std::string lines;
    for (const auto& line : report.lines())
        lines += line + "\n";
    // Compared before finish(), which may add its note to the same sink.
    EXPECT_EQ(c.toStandardError ? captured.err : captured.out, lines);
    EXPECT_EQ(c.toStandardError ? captured.out : captured.err, "");

    QTemporaryDir dir;
    const QString path = dir.filePath("report.txt");
    report.finish(path);
    // `lines` was built before finish(), so even a kind that records its note must leave that note
    // out of the file.
    EXPECT_EQ(readAll(path), lines) << "the file: the lines, each ended, nothing after";
    std::string ending = c.endingOnConsole;
    // An ending without a placeholder, such as the empty one, is used as it is.
    if (const auto at = ending.find("%s"); at != std::string::npos)
        ending.replace(at, 2, path.toStdString());
    const std::string& console = c.toStandardError ? captured.err : captured.out;
    EXPECT_EQ(console, lines + ending);
    // Title, rule, three checks, rule and verdict make seven lines; a recorded note is the eighth.
    EXPECT_EQ(report.lines().size(), c.endingRecorded ? 8u : 7u);
}

// standardError prints its note without recording it, linesFirst does both, and standardOutput
// writes the file without a word.
INSTANTIATE_TEST_SUITE_P(
    SelfCheckReport, RecorderKinds,
    ::testing::Values(KindCase{Kind::standardError, "   [PASS] good", "   [FAIL] bad", true,
                               "\n[report written to %s]\n", false},
                      KindCase{Kind::standardOutput, "  [PASS] good", "  [FAIL] bad", false, "",
                               false},
                      KindCase{Kind::linesFirst, "  PASS — good", "  FAIL — bad", true,
                               "Report written to %s\n", true}));

// In this form of check() the label comes first and the verdict second. An empty detail drops the
// parentheses together with the two spaces before them.
TEST(SelfCheckReport, StandardOutputChecksCarryTheirDetailOnTheSameLine) {
    Captured captured;
    SelfCheckReport report = captured.report(Kind::standardOutput);
    report.check("plain", true, "");
    report.check("with detail", false, "3 of 4");
    EXPECT_EQ(captured.out, "  [PASS] plain\n  [FAIL] with detail  (3 of 4)\n");
    EXPECT_FALSE(report.allPassed());
}

// Neither note() nor log() counts as a check, so a run without a single check still passes with
// exit status 0. The rule above the verdict follows the width given to result(): 3 gives "===".
TEST(SelfCheckReport, NotesAndPlainLinesNeverTouchTheVerdict) {
    Captured captured;
    SelfCheckReport report = captured.report(Kind::linesFirst);
    report.note("nothing to see");
    report.log("a line");
    report.result(3);
    EXPECT_TRUE(report.allPassed());
    EXPECT_EQ(report.exitStatus(), 0);
    EXPECT_EQ(captured.err, "  NOTE — nothing to see\na line\n===\nRESULT: ALL CHECKS PASSED ✅\n");
}

// fail() takes the finished line, indent and tag included, and adds only the line end.
TEST(SelfCheckReport, AFailureLineClearsTheVerdict) {
    Captured captured;
    SelfCheckReport report = captured.report(Kind::standardError);
    report.fail("   [FAIL] read default output");
    EXPECT_FALSE(report.allPassed());
    EXPECT_EQ(captured.err, "   [FAIL] read default output\n");
}

// The header has 13 characters, but its dash takes three bytes in UTF-8, so counting bytes would
// draw 15 dashes instead of 13.
TEST(SelfCheckReport, StepHeadersAreUnderlinedByCharactersNotBytes) {
    Captured captured;
    SelfCheckReport report = captured.report(Kind::standardOutput);
    report.stepHeader("1. STATE — ok", true);
    EXPECT_EQ(captured.out, "\n1. STATE — ok\n-------------\n");
}

// The parent folder doesn't exist, so no file can be created. The note is printed all the same,
// and the failed write doesn't count as a failed check.
TEST(SelfCheckReport, AnUnwritableReportChangesNeitherVerdictNorNote) {
    Captured captured;
    SelfCheckReport report = captured.report(Kind::standardError);
    report.check(true, "fine");
    QTemporaryDir dir;
    const QString path = dir.filePath("missing-folder/report.txt");
    report.finish(path);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(report.allPassed());
    EXPECT_NE(captured.err.find("[report written to "), std::string::npos);
}

// Uses the kind that would otherwise both print and record its note, so one unchanged line count
// rules out both.
TEST(SelfCheckReport, WithoutAPathNothingIsWrittenOrNoted) {
    Captured captured;
    SelfCheckReport report = captured.report(Kind::linesFirst);
    report.log("x");
    report.finish(std::nullopt);
    EXPECT_EQ(captured.err, "x\n");
    EXPECT_EQ(report.lines().size(), 1u);
}

// The second argument counts frames, not samples: the buffers are interleaved, left sample first.
TEST(LeftChannelRMS, Cases) {
    const std::vector<float> halfLeft = {0.5f, 9.0f, -0.5f, -9.0f, 0.5f, 3.0f};
    EXPECT_EQ(leftChannelRMS({}, 0), 0.0);
    EXPECT_DOUBLE_EQ(leftChannelRMS(halfLeft, 0), 0.5) << "right samples are ignored";
    // Six samples are three frames, so frame 3 is already past the last one. An empty range gives
    // 0.0 rather than a division by zero.
    EXPECT_EQ(leftChannelRMS(halfLeft, 3), 0.0) << "first frame at the end";
    EXPECT_EQ(leftChannelRMS(halfLeft, 30), 0.0);
    // Five samples hold two whole frames with left values 1 and 3; the 100 has no right partner.
    // From frame 0 the result is sqrt((1 + 9) / 2) = sqrt(5).
    const std::vector<float> odd = {1.0f, 0.0f, 3.0f, 0.0f, 100.0f};
    EXPECT_DOUBLE_EQ(leftChannelRMS(odd, 1), 3.0) << "a trailing half frame is ignored";
    EXPECT_DOUBLE_EQ(leftChannelRMS(odd, 0), std::sqrt(5.0));
}

// NaN is the answer for channels whose levels differ. It compares unequal to every number, so a
// one-sided result can't match an expected level by chance.
TEST(SharedChannelRMS, OnlyWhenBothChannelsCameOutEqual) {
    const std::vector<float> equal = {0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f};
    EXPECT_DOUBLE_EQ(sharedChannelRMS(equal, 0), 0.5);
    // With no frames to compare the answer is 0.0, not NaN.
    EXPECT_EQ(sharedChannelRMS(equal, 3), 0.0) << "an empty range";
    // A stage that left the right channel alone: its level matches nothing.
    const std::vector<float> leftOnly = {1.0f, 0.5f, -1.0f, -0.5f};
    EXPECT_TRUE(std::isnan(sharedChannelRMS(leftOnly, 0)));
    // A silent right channel counts as a difference too; it isn't skipped as absent.
    const std::vector<float> silentRight = {0.5f, 0.0f, -0.5f, 0.0f};
    EXPECT_TRUE(std::isnan(sharedChannelRMS(silentRight, 0)));
    // 0.0005 dB apart is rounding, not a one-sided stage.
    const float nearly = 0.5f * float(std::pow(10.0, 0.0005 / 20.0));
    // `nearly` is about 0.5000288. The tight tolerance shows that the left level is returned as it
    // is: an average of the two would be about 0.5000144 and fail.
    EXPECT_NEAR(sharedChannelRMS(std::vector<float>{0.5f, nearly}, 0), 0.5, 1e-9);
}

TEST(ShortestFloatText, ReadsBackToTheSameValueWithAPoint) {
    EXPECT_EQ(shortestFloatText(0.0f), "0.0");
    EXPECT_EQ(shortestFloatText(0.5f), "0.5");
    EXPECT_EQ(shortestFloatText(3.0f), "3.0");
    // Checked by reading it back rather than against a fixed text, which leaves the notation for
    // small values open.
    const float tiny = 1.1920929e-07f;
    EXPECT_EQ(std::stof(shortestFloatText(tiny)), tiny);
}

} // namespace
} // namespace tavrin::selfcheck
