/*
 * Checks how calibration text becomes sorted frequency and level points, how those points are
 * subtracted from a response on the 240-point frequency grid, and how target curves are obtained.
 * Parsing and correction are tested in memory, while the CalibrationFile fixture writes real files
 * for the two loaders. Both loaders get the same bad files and must refuse them in matching
 * sentences.
 */
#include "features/measurement/MicCalibration.h"

#include "features/measurement/RoomMeasurement.h"
#include "features/measurement/RoomTargetCurve.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

namespace rm = RoomMeasurement;
using Point = MicCalibration::Point;

std::vector<Point> pointsOf(const QString& text) {
    const auto calibration = MicCalibration::parse(text, QStringLiteral("mic.txt"));
    return calibration ? calibration->points : std::vector<Point>{};
}

TEST(MicCalibration, ReadsTheFieldsOfEveryLineForm) {
    struct Case {
        const char* line;
        double hz, db;
    };
    const Case cases[] = {
        {"1000,0.5", 1000, 0.5},           // comma alone: the comma split
        {"1000;0.5", 1000, 0.5},           // semicolon
        {"1000\t0.5", 1000, 0.5},          // tab
        {"1000, 0.5", 1000, 0.5},          // split at the blank; "1000," reads 1000
        {"  1000   0,5  90.0", 1000, 0.5}, // decimal comma, phase column ignored
        {"1,000 -1.25", 1000, -1.25},      // thousands grouping
        {"1000 \u22122", 1000, -2},        // the minus sign
    };
    for (const auto& c : cases) {
        // parse needs two points, so a second line is added. Its 10 Hz sorts below each case's
        // 1000 Hz, which puts the point under test at index 1.
        const auto points = pointsOf(QString::fromUtf8(c.line) + QStringLiteral("\n10 0\n"));
        ASSERT_EQ(points.size(), 2u) << c.line;
        EXPECT_EQ(points[1], (Point{c.hz, c.db})) << c.line;
    }
}

TEST(MicCalibration, SkipsCommentsAndUnreadableLines) {
    // Seven data lines drop out, for a zero, negative, non-finite or unreadable frequency or a NaN
    // or missing level. The vertical tab must end a line, or the last two pairs would merge into
    // one. The literal is split after that escape because a hex escape would otherwise swallow the
    // digits of 20000.
    const QString text = QStringLiteral("* Sensitivity -38 dB\r\n# header\n; note\n// more\n\n   \n"
                                        "0 1\n-5 1\ninf 1\nnan 1\n100 nan\n100\nabc 2\n"
                                        "20 1.5\x0b"
                                        "20000 -2.0\u2028");
    const auto calibration = MicCalibration::parse(text, QStringLiteral("umik.txt"));
    ASSERT_TRUE(calibration);
    EXPECT_EQ(calibration->label, QStringLiteral("umik.txt"));
    EXPECT_EQ(calibration->points, (std::vector<Point>{{20, 1.5}, {20000, -2.0}}));

    EXPECT_FALSE(MicCalibration::parse(QStringLiteral("1000 0.5\n# only one\n"), {}));
    EXPECT_FALSE(MicCalibration::parse({}, {}));
}

TEST(MicCalibration, SortsAscendingAndKeepsTheFileOrderOfEqualFrequencies) {
    // The order of the two 500 Hz points matters: such a pair describes a step, and interpolation
    // above it must start from the second level.
    const auto points = pointsOf(QStringLiteral("500 3\n100 1\n500 -3\n50 0\n"));
    EXPECT_EQ(points, (std::vector<Point>{{50, 0}, {100, 1}, {500, 3}, {500, -3}}));
}

TEST(ApplyCalibration, SubtractsTheInterpolatedMicrophoneResponse) {
    const auto calibration = MicCalibration::parse(QStringLiteral("20 1.5\n20000 -2.0\n"), {});
    ASSERT_TRUE(calibration);
    const auto out = rm::applyCalibration(std::vector<double>(240, 0.0), calibration);
    EXPECT_DOUBLE_EQ(out[0], -1.5);
    EXPECT_DOUBLE_EQ(out[239], 2.0);
    // 632.46 Hz, the geometric middle, is grid point 119.5: halfway in log frequency.
    const auto& f = rm::frequencies();
    // The grid is even in log frequency from 20 to 20000 Hz, so t equals j / 239. At j = 60, t is
    // about 0.251, the microphone reads 1.5 - 3.5 * 0.251 = 0.62 dB, and the correction is -0.62
    // dB.
    for (std::size_t j : {std::size_t(60), std::size_t(119), std::size_t(200)}) {
        const double t = std::log(f[j] / 20) / std::log(1000.0);
        EXPECT_NEAR(out[j], -(1.5 + (-3.5) * t), 1e-9) << j;
    }

    // Held at the end values outside the points; the first of two equal points wins.
    const auto narrow = MicCalibration::parse(QStringLiteral("100 4\n1000 2\n1000 -6\n"), {});
    const auto held = rm::applyCalibration(std::vector<double>(240, 0.0), narrow);
    EXPECT_DOUBLE_EQ(held[0], -4);
    EXPECT_DOUBLE_EQ(held[239], 6); // beyond the last point: the last point's value
    const auto at1k =
        rm::applyCalibration(std::vector<double>(240, 0.0),
                             MicCalibration{{{100, 4}, {1000, 2}, {1000, -6}, {2000, 0}}, {}});
    // Finds the first grid point above 1000 Hz, about 1019 Hz. Starting from -6 dB gives a
    // correction near +5.8 dB there; starting from the 2 dB point would make it negative, so the
    // sign alone shows which point was used.
    std::size_t above = 0;
    while (f[above] <= 1000)
        ++above;
    EXPECT_GT(at1k[above], 0.0); // between the two 1000 Hz points and 2000 Hz: from -6 up

    EXPECT_EQ(rm::applyCalibration({1, 2}, calibration), std::vector<double>({1, 2}));
    EXPECT_EQ(rm::applyCalibration(std::vector<double>(240, 1.0), std::nullopt),
              std::vector<double>(240, 1.0));
}

class CalibrationFile : public ::testing::Test {
protected:
    // The QFile closes when it leaves scope, so the bytes are written out before the caller loads
    // the path. WriteOnly truncates, which lets a test reuse one name.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(CalibrationFile, LoadsGoodFilesAndRefusesTheRestWithASentence) {
    const QString good = write(QStringLiteral("ecm8000.txt"), "20 1.5\n20000 -2.0\n");
    const auto loaded = loadMicCalibration(good);
    ASSERT_TRUE(loaded.calibration);
    EXPECT_EQ(loaded.calibration->label, QStringLiteral("ecm8000.txt"));
    EXPECT_TRUE(loaded.error.isEmpty());
    // Two points at 3 dB fill all 240 grid values with +3: the end values are held, and a target
    // keeps its sign where a calibration is subtracted.
    const auto target = RoomTargetCurve::loadCustom(
        write(QStringLiteral("target.txt"), "# my curve\n100 3\n1000 3\n"));
    EXPECT_EQ(target.curve, std::vector<double>(240, 3.0));
    EXPECT_TRUE(target.error.isEmpty());

    // The link points to the good file, so its refusal depends on the path being a link and not on
    // the contents.
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(good, link));
    const QByteArray huge(MicCalibration::maxFileBytes + 1, '1');
    struct Case {
        QString path;
        const char* problem; ///< "The calibration file …" / "The target file …"
    };
    // bin.txt still has two readable lines around the bad bytes, so the whole file must be
    // refused, not just one line. words.txt loses its heading and keeps a single pair, one short
    // of the minimum.
    const Case cases[] = {
        {dir.filePath(QStringLiteral("none.txt")), "is missing."},
        {link, "is not a regular file."},
        {dir.path(), "is not a regular file."},
        {write(QStringLiteral("big.txt"), huge), "is too large."},
        {write(QStringLiteral("bin.txt"), QByteArray("20 1\n\xff\xfe 2\n30 1\n")),
         "is not UTF-8 text."},
        {write(QStringLiteral("words.txt"), "frequency level\n1000 0\n"),
         "holds fewer than two frequency and level pairs."},
    };
    for (const auto& c : cases) {
        const auto calibration = loadMicCalibration(c.path);
        EXPECT_FALSE(calibration.calibration) << c.problem;
        EXPECT_EQ(calibration.error, QStringLiteral("The calibration file ") + c.problem);
        const auto custom = RoomTargetCurve::loadCustom(c.path);
        EXPECT_FALSE(custom.curve) << c.problem;
        EXPECT_EQ(custom.error, QStringLiteral("The target file ") + c.problem);
    }
}

// A custom target with such a point is refused alike: leaving the point out silently
// would correct toward a curve the user did not choose.
TEST_F(CalibrationFile, RefusesValuesNoMicrophoneHasWithASentence) {
    // These values are all finite and the frequencies positive, so the rules by which parse skips
    // a line do not cover them. The first two texts would keep two good points without the extreme
    // one, yet the whole file is refused.
    for (const QByteArray& text :
         {QByteArray("20 0\n1000 1e308\n20000 0\n"), QByteArray("20 0\n1000 -1e308\n20000 0\n"),
          QByteArray("0.001 0\n20000 0\n"), QByteArray("20 0\n1e300 0\n")}) {
        const QString path = write(QStringLiteral("mic.txt"), text);
        const auto loaded = loadMicCalibration(path);
        EXPECT_FALSE(loaded.calibration) << text.constData();
        EXPECT_EQ(loaded.error, QStringLiteral("The calibration file holds a frequency or level "
                                               "outside the range of a microphone calibration."));
        const auto custom = RoomTargetCurve::loadCustom(path);
        EXPECT_FALSE(custom.curve) << text.constData();
        EXPECT_EQ(custom.error, QStringLiteral("The target file holds a frequency or level "
                                               "outside the range of a target curve."));
    }
}

TEST(RoomTargetCurve, GivesEachTargetItsCurve) {
    EXPECT_EQ(RoomTargetCurve::curve(RoomTarget::flat, std::nullopt),
              std::vector<double>(240, 0.0));
    const auto harman = RoomTargetCurve::curve(RoomTarget::harman, std::nullopt);
    EXPECT_NEAR(harman[0], 3.86, 0.005);
    EXPECT_NEAR(harman[80], 0.84, 0.005); // 201.94 Hz
    EXPECT_NEAR(harman[239], -5.315, 0.001);
    std::vector<double> custom(240, 2.0);
    EXPECT_EQ(RoomTargetCurve::curve(RoomTarget::custom, custom), custom);
    // A custom curve one value short of the grid falls back to flat.
    EXPECT_EQ(RoomTargetCurve::curve(RoomTarget::custom, std::vector<double>(239, 2.0)),
              std::vector<double>(240, 0.0));
    EXPECT_EQ(RoomTargetCurve::displayName(RoomTarget::harman), QStringLiteral("Natural Tilt"));
}

} // namespace
} // namespace tavrin
