/*
 * Checks the reading and writing of equalizer curves as text: parametric filter lines, GraphicEQ
 * lines and files with a section for each channel. parse() returns either a ParsedFile or a
 * Problem, and the helpers parsed() and problemOf() unwrap the side a test expects. The reader is
 * lenient with layout but clamps values and counts the lines it can't use or has no room for.
 * Writer tests compare exact text and also send it back through the reader, so the two must stay
 * in step. The last tests cover telling a channel from a file name and choosing which files may be
 * read.
 */
#include "state/filtertext/ParametricTextIO.h"

#include "support/BandTesting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrin {
namespace {

namespace io = ParametricTextIO;

// Unwraps a successful result. A problem is recorded as a failure with its message and an empty
// file is returned, so tests check the band count before they index into the bands.
io::ParsedFile parsed(const QString& text) {
    auto result = io::parse(text);
    if (auto* problem = std::get_if<io::Problem>(&result)) {
        ADD_FAILURE() << "problem: " << problem->message().toStdString();
        return {};
    }
    return std::get<io::ParsedFile>(result);
}

// The counterpart of parsed(): text that does yield a curve is the failure here.
io::Problem problemOf(const QString& text) {
    auto result = io::parse(text);
    if (!std::holds_alternative<io::Problem>(result)) {
        ADD_FAILURE() << "read a curve from: " << text.toStdString();
        return {};
    }
    return std::get<io::Problem>(result);
}

const char* const kAutoEqExport = "Preamp: -6.7 dB\n"
                                  "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70\n"
                                  "Filter 2: ON PK Fc 1000 Hz Gain -2.0 dB Q 1.00\n"
                                  "Filter 3: ON PK Fc 3000 Hz Gain 1.5 dB Q 2.00\n"
                                  "Filter 4: ON HSC Fc 10000 Hz Gain -3.0 dB Q 0.70\n";

TEST(FilterTextReaderTest, ATypicalParametricExport) {
    // The same export with plain line ends, with CRLF, and with a byte order mark in front. The
    // mark must not hide the "Preamp" word on the first line.
    for (const QString& text :
         {QString(kAutoEqExport), QString(kAutoEqExport).replace("\n", "\r\n"),
          QString(QChar(0xFEFF)) + kAutoEqExport}) {
        const io::ParsedFile file = parsed(text);
        ASSERT_EQ(file.params.bands.size(), 4u);
        EXPECT_EQ(file.params.bands[0].type, FilterType::lowShelf);
        EXPECT_EQ(file.params.bands[0].frequency, 105);
        EXPECT_EQ(file.params.bands[0].gainDB, 5.5);
        EXPECT_EQ(file.params.bands[0].q, 0.7);
        EXPECT_EQ(file.params.bands[3].type, FilterType::highShelf);
        EXPECT_EQ(file.params.preampDB, -6.7);
        EXPECT_EQ(file.dialect, io::ParsedFile::Dialect::parametric);
        EXPECT_EQ(file.sourceCount, 4);
        EXPECT_EQ(file.unreadableCount, 0);
        EXPECT_EQ(file.droppedCount, 0);
        EXPECT_FALSE(file.name);
    }
}

TEST(FilterTextReaderTest, OtherApplicationsExports) {
    // A room-measurement export: a header, a Name line, no preamp, shelves with a slope
    // word instead of Q, a disabled filter and a line for an unused slot.
    const io::ParsedFile rew =
        parsed("Filter Settings file\n"
               "Name: Living room\n"
               "Filter  1: ON  PK       Fc   63.5 Hz  Gain  -7.50 dB  Q  4.100\n"
               "Filter  2: ON  LS 12dB  Fc   80.0 Hz  Gain   3.00 dB\n"
               "Filter  3: OFF PK       Fc   1200 Hz  Gain   2.00 dB  Q  1.000\n"
               "Filter  4: ON  LP       Fc  18000 Hz  Gain   6.00 dB\n"
               "Filter  5: None\n");
    // The OFF filter becomes a band; the "None" slot does not, and sourceCount leaves it out as
    // well.
    ASSERT_EQ(rew.params.bands.size(), 4u);
    EXPECT_EQ(rew.name, QStringLiteral("Living room"));
    EXPECT_EQ(rew.params.preampDB, 0);
    EXPECT_EQ(rew.params.bands[0].q, 4.1);
    EXPECT_EQ(rew.params.bands[1].type, FilterType::lowShelf);
    // A shelf with a slope word and no Q gets 0.7071. The low-pass below, also without Q, gets
    // 1.0.
    EXPECT_EQ(rew.params.bands[1].q, 0.7071);
    EXPECT_FALSE(rew.params.bands[2].isEnabled);
    EXPECT_EQ(rew.params.bands[3].type, FilterType::lowpass);
    // A low-pass has no gain, so the 6 dB on its line is read as 0.
    EXPECT_EQ(rew.params.bands[3].gainDB, 0);
    EXPECT_EQ(rew.params.bands[3].q, 1.0);
    EXPECT_EQ(rew.sourceCount, 4);

    // A shelf with an explicit Q wins over the slope word in either order; no type reads PK.
    const io::ParsedFile shelves = parsed("Filter 1: ON LSC Q 0.9 12dB Fc 100 Hz Gain 2 dB\n"
                                          "Filter 2: ON HS 6dB Fc 9000 Hz Gain -2 dB Q 1.2\n"
                                          "Filter 3: Fc 500 Gain 1\n");
    EXPECT_EQ(shelves.params.bands[0].q, 0.9);
    EXPECT_EQ(shelves.params.bands[1].q, 1.2);
    EXPECT_EQ(shelves.params.bands[2].type, FilterType::peaking);
}

TEST(FilterTextReaderTest, ATokenEndingWithAColonIsNeverTheType) {
    // In the first two lines the word before the colon is the line's label, with or without a
    // number. In the third, "HS:" would be a shelf without its colon; with it the token is passed
    // over and the band falls back to peaking.
    const struct {
        const char* line;
        FilterType type;
        double gainDB;
    } cases[] = {
        {"Filter1: ON LP Fc 5000 Hz Gain 3 dB", FilterType::lowpass, 0},
        {"Filter: ON HP Fc 80 Hz", FilterType::highpass, 0},
        // The only other word is the unit: peaking.
        {"Filter 1: ON HS: Fc 8000 Hz Gain 2 dB", FilterType::peaking, 2},
    };
    for (const auto& c : cases) {
        const io::ParsedFile file = parsed(QString::fromUtf8(c.line));
        ASSERT_EQ(file.params.bands.size(), 1u) << c.line;
        EXPECT_EQ(file.params.bands[0].type, c.type) << c.line;
        EXPECT_EQ(file.params.bands[0].gainDB, c.gainDB) << c.line;
    }
}

TEST(FilterTextReaderTest, MalformedLinesAreSkippedAndCounted) {
    const io::ParsedFile file = parsed("Preamp: -3 dB\n"
                                       "Filter 1: ON PK Fc 105Hz Gain -3.2 dB Q 0.70\n"
                                       "Filter 2: ON PK Fc 200 Hz Gain 2 dB Q 1\n"
                                       "Filter 3: ON PK Gain 2 dB Q 1\n"
                                       "Filter 4: ON PK Fc 3000 Fc\n"
                                       "Filter 5: ON PK Fc inf Hz Gain 1 dB Q 1\n");
    // Just filter 2 is readable. In filter 1 the unit is glued to the number, filter 3 has no Fc,
    // filter 4 ends in an Fc without a value, and filter 5 has an infinite frequency. All five
    // count as source lines.
    EXPECT_EQ(file.params.bands.size(), 1u);
    EXPECT_EQ(file.sourceCount, 5);
    EXPECT_EQ(file.unreadableCount, 4);

    const io::Problem none =
        problemOf("Filter 1: Gain 1 Q 1\nFilter 2: Gain 2 Q 1\nFilter 3: Q 3\n");
    // When no filter line can be read the result is a problem, not an empty curve, and it carries
    // the number of lines found for the message.
    EXPECT_EQ(none, (io::Problem{io::Problem::Kind::filtersUnreadable, 3}));
    EXPECT_EQ(none.message().toStdString(),
              "Found 3 filter lines but none had a center frequency (Fc). Check that the lines "
              "were not cut off.");
}

TEST(FilterTextReaderTest, ThirtyFiltersKeepTwentyFourAndLimitsClamp) {
    QString text = "Preamp: 30 dB\n";
    // Frequencies run from 2 to 60 Hz. The first 24 lines in file order are kept and the other 6
    // are counted as dropped.
    for (int i = 1; i <= 30; ++i)
        text += QStringLiteral("Filter %1: ON PK Fc %2 Hz Gain 40 dB Q 0\n").arg(i).arg(i * 2);
    const io::ParsedFile file = parsed(text);
    EXPECT_EQ(file.params.bands.size(), 24u);
    EXPECT_EQ(file.droppedCount, 6);
    // Out-of-range values are pulled to the nearest limit and the band is kept: preamp 30 to 24
    // dB, frequency 2 to 20 Hz, gain 40 to 24 dB, Q 0 to 0.1.
    EXPECT_EQ(file.params.preampDB, 24);
    EXPECT_EQ(file.params.bands[0].frequency, 20);
    EXPECT_EQ(file.params.bands[0].gainDB, 24);
    EXPECT_EQ(file.params.bands[0].q, 0.1);
    EXPECT_EQ(file.params.bands[0].bandwidthUnit, BandwidthUnit::q);
    EXPECT_EQ(file.params.bands[0].dynThresholdDB, -24);
}

TEST(FilterTextReaderTest, Numbers) {
    struct Case {
        const char* token;
        io::CommaRule rule;
        std::optional<double> value;
    };
    // A single comma before three digits is ambiguous, so the caller picks the rule: "1,000" is
    // 1000 under the first and 1.0 under the second. With other digit counts the first rule also
    // reads a decimal, as in "0,70".
    const auto general = io::CommaRule::thousandsOrDecimal;
    const auto gain = io::CommaRule::singleCommaIsDecimal;
    // When both separators occur, the later one is the decimal mark, so "1,234.5" and "1.234,5"
    // are equal. The Unicode minus sign is accepted. Infinity, NaN, overflow such as 1e400,
    // hexadecimal, non-Latin digits, spaces and attached units give no value.
    const Case cases[] = {
        {"-3,5", general, -3.5},      {"1,000", general, 1000},     {"1,000", gain, 1.0},
        {"1,41", gain, 1.41},         {"0,70", general, 0.7},       {",5", general, 0.5},
        {"5,", general, 5},           {"1,234.5", general, 1234.5}, {"1.234,5", general, 1234.5},
        {"-1,000", general, -1000},   {"+3", general, 3},           {"1e3", general, 1000},
        {"\u22126.5", general, -6.5}, {"inf", general, {}},         {"NaN", general, {}},
        {"infinity", gain, {}},       {"1e400", general, {}},       {"", general, {}},
        {" 1", general, {}},          {"105Hz", general, {}},       {"--1", general, {}},
        {"\u0661", general, {}},      {"0x10", general, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(io::parseNumber(QString::fromUtf8(c.token), c.rule), c.value) << c.token;
}

TEST(FilterTextReaderTest, PreampValues) {
    struct Case {
        const char* line;
        double preamp;
    };
    // The colon, the unit and the letter case are optional, and a decimal comma or a Unicode minus
    // is understood.
    for (const Case& c :
         {Case{"Preamp: +3 dB", 3}, Case{"Preamp: -6,5 dB", -6.5},
          Case{"Preamp: \u22124.5 dB", -4.5}, Case{"Preamp -2 dB", -2}, Case{"PREAMP: 1.5", 1.5}}) {
        // The filter line is needed because a preamp without filters is reported as a problem.
        const io::ParsedFile file =
            parsed(QString::fromUtf8(c.line) + "\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n");
        EXPECT_EQ(file.params.preampDB, c.preamp) << c.line;
    }
}

TEST(FilterTextReaderTest, Problems) {
    using Kind = io::Problem::Kind;
    struct Case {
        const char* text;
        Kind kind;
    };
    // The kind decides what the user is told. JSON with "payload" or "schemaVersion" is taken for
    // a preset, and the plain array for other JSON. A GraphicEQ line with one point is not enough
    // for a curve. "Filter Settings file" starts with the word Filter but is a header, so it must
    // not count as an unreadable filter.
    const Case cases[] = {
        {"", Kind::empty},
        {"  \n\t\r\n ", Kind::empty},
        {"Name: Only a name", Kind::unrecognized},
        {"Preamp: -3 dB", Kind::preampOnly},
        {"{\"payload\": {}}", Kind::looksLikePreset},
        {" {\"schemaVersion\": 2}", Kind::looksLikePreset},
        {"[1, 2, 3]", Kind::looksLikeJSON},
        {"GraphicEQ: 100 -3", Kind::unrecognized},
        {"Filter Settings file", Kind::unrecognized},
    };
    for (const Case& c : cases)
        EXPECT_EQ(problemOf(c.text).kind, c.kind) << c.text;
    EXPECT_EQ(io::Problem{Kind::preampOnly}.message().toStdString(),
              "Found a Preamp line but no filters. The Filter lines are probably missing from the "
              "paste.");
}

TEST(FilterTextReaderTest, GraphicEQCurvesFitTenBands) {
    QString line = "GraphicEQ: ";
    // Builds a step: 3 dB below 1000 Hz and -2 dB from there up, with a point at each of the
    // writer's own frequencies.
    for (const int hz : io::graphicEQFrequencies())
        line += QStringLiteral("%1 %2; ").arg(hz).arg(hz < 1000 ? 3.0 : -2.0);
    const io::ParsedFile file = parsed("Preamp: -20 dB\n" + line);
    EXPECT_EQ(file.dialect, io::ParsedFile::Dialect::graphic);
    // For a graphic curve the count is of points on the line, not of the bands fitted to them.
    EXPECT_EQ(file.sourceCount, 127);
    // A preamp of -20 dB comes out as -12 here, a narrower range than the -24 dB that catalogue
    // filters can reach.
    EXPECT_EQ(file.params.preampDB, -12);
    ASSERT_EQ(file.params.bands.size(), 10u);
    EXPECT_EQ(file.params.bands.front().frequency, 31);
    EXPECT_EQ(file.params.bands.back().frequency, 16000);
    for (const ParametricBand& band : file.params.bands) {
        EXPECT_EQ(band.type, FilterType::peaking);
        EXPECT_EQ(band.q, 1.41);
    }
    // The fit is approximate, so these check the direction and a rough size on each side of the
    // step instead of exact gains.
    EXPECT_GT(file.params.bands[2].gainDB, 1.0);
    EXPECT_LT(file.params.bands[8].gainDB, -1.0);

    // Filter lines win over a GraphicEQ line in the same text.
    const io::ParsedFile both = parsed(line + "\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n");
    EXPECT_EQ(both.dialect, io::ParsedFile::Dialect::parametric);
    EXPECT_EQ(both.params.bands.size(), 1u);
}

TEST(FilterTextReaderTest, CatalogueFiltersBecomeEnabledClampedBands) {
    // 30 filters, each beyond the limits except the first. The lower-case "lp" also shows that
    // type names are matched without regard to case.
    std::vector<AutoEQFilter> filters(30, AutoEQFilter{"lp", 30000, -40, 50});
    filters[0] = {"LSC", 105, 6, 0.7};
    const ExpertEQParams params = io::expertParams(filters, -30);
    ASSERT_EQ(params.bands.size(), 24u);
    EXPECT_EQ(params.preampDB, -24);
    EXPECT_EQ(params.bands[0].type, FilterType::lowShelf);
    EXPECT_EQ(params.bands[1].type, FilterType::lowpass);
    // The limits are the same kind as for text lines: 30000 Hz becomes 20000, -40 dB becomes -24
    // and Q 50 becomes 24.
    EXPECT_EQ(params.bands[1].frequency, 20000);
    EXPECT_EQ(params.bands[1].gainDB, -24); // kept for pass types, unlike text lines
    EXPECT_EQ(params.bands[1].q, 24);
}

TEST(FilterTextWriterTest, ParametricText) {
    ExpertEQParams params;
    // The preamp line is written even when there are no bands.
    EXPECT_EQ(io::exportParametric(params).toStdString(), "Preamp: 0.0 dB\n");
    // Both values sit at a rounding edge. -6.55 has no exact binary form and is stored slightly
    // nearer to zero, so one decimal gives -6.5; -2.25 is an exact tie and goes to the even digit,
    // -2.2.
    params.preampDB = -6.55;
    ParametricBand off = test::band(FilterType::peaking, 1000, -2.25, 1.414);
    off.isEnabled = false;
    params.bands = {test::band(FilterType::lowShelf, 105, 5.5, 0.7), off,
                    test::band(FilterType::lowpass, 12345.67, 6, 0.71)};
    // Whole frequencies are written without a decimal and others with one, Q with two. The
    // low-pass writes 0.0 for its stored gain of 6, and a disabled band is kept as OFF.
    EXPECT_EQ(io::exportParametric(params).toStdString(),
              "Preamp: -6.5 dB\n"
              "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70\n"
              "Filter 2: OFF PK Fc 1000 Hz Gain -2.2 dB Q 1.41\n"
              "Filter 3: ON LP Fc 12345.7 Hz Gain 0.0 dB Q 0.71\n");
}

TEST(FilterTextWriterTest, ParametricTextReadsBack) {
    ExpertEQParams params;
    params.preampDB = -3.5;
    // The values fit the written precision: whole frequencies, one decimal of gain, two of Q. They
    // can therefore be compared exactly, and each type gets its own frequency, such as 1440 Hz for
    // type value 2.
    for (const FilterType type : allFilterTypes)
        params.bands.push_back(test::band(type, 40 + 700 * static_cast<int>(type), -4.5, 2.25));
    params.bands[2].isEnabled = false;
    const io::ParsedFile back = parsed(io::exportParametric(params));
    ASSERT_EQ(back.params.bands.size(), params.bands.size());
    EXPECT_EQ(back.params.preampDB, -3.5);
    for (std::size_t i = 0; i < params.bands.size(); ++i) {
        const ParametricBand& a = params.bands[i];
        const ParametricBand& b = back.params.bands[i];
        EXPECT_EQ(b.type, a.type);
        EXPECT_EQ(b.frequency, a.frequency);
        // Types without gain lose the stored -4.5 on the way, so for them 0 is expected.
        EXPECT_EQ(b.gainDB, filterTypeUsesGain(a.type) ? a.gainDB : 0.0);
        EXPECT_EQ(b.q, a.q);
        EXPECT_EQ(b.isEnabled, a.isEnabled);
    }
}

TEST(FilterTextWriterTest, GraphicEQFrequenciesAndText) {
    const auto& f = io::graphicEQFrequencies();
    // The points are evenly spaced on a logarithmic scale from 20 to 20000 Hz and then rounded.
    // The ratio is about 1.056, so 20 leads to 21.1, 22.3 and 23.6, which is why 23 is missing.
    EXPECT_EQ((std::vector<int>(f.begin(), f.begin() + 12)),
              (std::vector<int>{20, 21, 22, 24, 25, 26, 28, 29, 31, 33, 35, 37}));
    EXPECT_EQ((std::vector<int>(f.end() - 8, f.end())),
              (std::vector<int>{13626, 14394, 15205, 16062, 16967, 17923, 18933, 20000}));

    const QString flat = io::graphicEQText(ExpertEQParams{}, 48000);
    EXPECT_TRUE(flat.startsWith("GraphicEQ: 20 0.0; 21 0.0; "));
    EXPECT_TRUE(flat.endsWith("; 20000 0.0\n"));
    // 127 points need 126 separators; there is none after the last point.
    EXPECT_EQ(flat.count(';'), 126);

    // The preamp is in every value; a disabled band and, while one is soloed, the others
    // are not; a value that rounds to zero from below is written 0.0.
    ExpertEQParams params;
    params.preampDB = -0.04;
    ParametricBand soloed = test::band(FilterType::peaking, 2000, 6, 1);
    soloed.isSoloed = true;
    ParametricBand disabled = test::band(FilterType::peaking, 2000, 12, 1);
    disabled.isEnabled = false;
    // If the disabled band or the one at 100 Hz took part, the values would rise at 2000 Hz and at
    // the low end. With the soloed band alone, 2000 Hz gives 6 - 0.04 = 5.96, written as 6.0.
    params.bands = {soloed, disabled, test::band(FilterType::peaking, 100, 12, 1)};
    const QString text = io::graphicEQText(params, 48000);
    EXPECT_TRUE(text.startsWith("GraphicEQ: 20 0.0; ")) << text.toStdString();
    const qsizetype at = text.indexOf("; 2000 ");
    // A missing match returns -1, which must not reach mid() below.
    ASSERT_GE(at, 0);
    EXPECT_EQ(text.mid(at, 12).toStdString(), "; 2000 6.0; ");
}

TEST(PerChannelFilterTextTest, TheExportOfTwoCurvesReadsBack) {
    ExpertEQParams left;
    left.preampDB = -2;
    left.bands = {test::band(FilterType::peaking, 100, 3, 1.5)};
    ExpertEQParams right;
    right.bands = {test::band(FilterType::highShelf, 8000, -2, 0.7),
                   test::band(FilterType::peaking, 300, 1, 2)};
    // A file for two channels is the two ordinary exports, each under its own Channel line. Each
    // section has a preamp line, so the left -2 dB stays with the left curve.
    const QString text =
        "Channel: L\n" + io::exportParametric(left) + "Channel: R\n" + io::exportParametric(right);
    const auto result = io::parsePerChannel(text);
    ASSERT_TRUE(std::holds_alternative<io::PerChannelFile>(result));
    const auto& file = std::get<io::PerChannelFile>(result);
    EXPECT_TRUE(file.hasChannelSections);
    ASSERT_TRUE(file.left && file.right);
    EXPECT_EQ(file.left->params.preampDB, -2);
    ASSERT_EQ(file.left->params.bands.size(), 1u);
    ASSERT_EQ(file.right->params.bands.size(), 2u);
    EXPECT_EQ(file.right->params.bands[0].type, FilterType::highShelf);
    EXPECT_TRUE(file.channelsDiffer());
}

TEST(PerChannelFilterTextTest, SectionsAndSharedLines) {
    // Lines before the first Channel line belong to both sides. "Channel L" works without a colon,
    // while "Channel:" names nothing and stays as ordinary text in the current section. Left
    // therefore has 2 + 2 lines and right has 2.
    const auto sections =
        io::channelSections("Preamp: -1 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n"
                            "Channel L\nFilter 2: ON PK Fc 200 Hz Gain 1 dB Q 1\n"
                            "Channel:\n");
    EXPECT_TRUE(sections.sawChannelLine);
    EXPECT_EQ(sections.left.size(), 4);
    EXPECT_EQ(sections.right.size(), 2);
    EXPECT_EQ(sections.left.back(), QStringLiteral("Channel:"));

    struct Case {
        const char* value;
        bool left;
        bool right;
    };
    for (const Case& c : {Case{"1", true, false}, Case{"Left", true, false}, Case{"l", true, false},
                          Case{"2", false, true}, Case{"Right", false, true},
                          Case{"r", false, true}, Case{"All", true, true}, Case{"L R", true, true},
                          Case{"L,R", true, true}, Case{"X", false, false}}) {
        // One line follows the Channel line, so a side's size tells whether the value selected it.
        // An unknown name such as X selects neither side, and the line is left out of both.
        const auto s = io::channelSections(QStringLiteral("Channel: %1\nline").arg(c.value));
        EXPECT_EQ(s.left.size() == 1, c.left) << c.value;
        EXPECT_EQ(s.right.size() == 1, c.right) << c.value;
    }

    const auto rightOnly = std::get<io::PerChannelFile>(
        io::parsePerChannel("Channel: R\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n"));
    // A side without a section stays empty and is not copied from the other, so the channels count
    // as different.
    EXPECT_FALSE(rightOnly.left);
    EXPECT_TRUE(rightOnly.right);
    EXPECT_TRUE(rightOnly.channelsDiffer());

    // The filter stands under an unknown channel and the L section is empty, so neither side has a
    // curve. The text is not blank, hence "unrecognized" and not "empty".
    const auto outside =
        io::parsePerChannel("Channel: X\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nChannel: L\n");
    EXPECT_EQ(std::get<io::Problem>(outside).kind, io::Problem::Kind::unrecognized);

    // Without Channel lines the one curve serves both sides.
    const auto plain = std::get<io::PerChannelFile>(io::parsePerChannel(kAutoEqExport));
    EXPECT_FALSE(plain.hasChannelSections);
    EXPECT_EQ(plain.left, plain.right);
    EXPECT_FALSE(plain.channelsDiffer());
    EXPECT_EQ(std::get<io::Problem>(io::parsePerChannel("")).kind, io::Problem::Kind::empty);
}

TEST(PerChannelFilterTextTest, ChannelFromFileName) {
    using C = SeparateLRChannel;
    struct Case {
        const char* name;
        std::optional<C> channel;
    };
    // The side must stand as a word of its own, so "l1" does not count, and the extension is
    // ignored, as "curve.l" shows. Naming both sides gives no answer, but repeating one side is
    // fine.
    const Case cases[] = {
        {"HD650 Left.txt", C::left},
        {"HD650_R.txt", C::right},
        {"lch-eq.txt", C::left},
        {"my right ear.txt", C::right},
        {"rch.txt", C::right},
        {"l and r.txt", {}},
        {"l1.txt", {}},
        {"headphones.txt", {}},
        {"curve.l", {}},
        {"L left l.txt", C::left},
    };
    for (const Case& c : cases)
        EXPECT_EQ(io::channel(c.name), c.channel) << c.name;
}

TEST(FilterTextFilesTest, OnlyRegularSmallTextFilesAreRead) {
    QTemporaryDir dir;
    // Returns the full path. The file closes when the lambda ends, so the bytes are on disk before
    // a test reads them.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.path() + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    // The explicit length of 9 keeps the zero byte and what follows it, which a plain C string
    // would cut off.
    const QString nul = write("nul.txt", QByteArray("Preamp\0 1", 9));
    const QString empty = write("empty.txt", "");
    // One byte above 1 MiB.
    const QString big = write("big.txt", QByteArray(1024 * 1024 + 1, 'a'));
    // The lone byte E9 is not valid UTF-8, so reading it as é takes a fallback to a single-byte
    // encoding. Byte 81 in the next file has no character in Windows-1252, and that file is
    // refused.
    const QString latin = write("latin.txt", "Name: Caf\xe9");
    const QString undefined = write("undefined.txt", "a\x81");
    const QString fifo = dir.path() + "/pipe.txt";
    // Opening a pipe that has no writer normally blocks, so a reader that simply opened the path
    // could hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(io::readFilterText({nul, empty, big, undefined, fifo, dir.path()}));
    // A path that can't be read is passed over and the next one is tried. The result pairs the
    // text with the file name, without its folder.
    const auto text = io::readFilterText({nul, latin});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->first, QStringLiteral("Name: Caf\u00e9"));
    EXPECT_EQ(text->second, QStringLiteral("latin.txt"));
    // The literal is split because a hex escape takes as many hex digits as follow; joined, the
    // "3" would become part of the escape.
    const QString utf8 = write("utf8.txt", "Preamp: \xe2\x88\x92"
                                           "3 dB");
    EXPECT_EQ(io::readFilterText({utf8})->first, QStringLiteral("Preamp: \u22123 dB"));
}

} // namespace
} // namespace tavrin
