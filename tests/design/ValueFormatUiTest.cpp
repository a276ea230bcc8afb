/*
 * Pins the text and number rules of the design code: formatting and parsing of values, the commit
 * rules of edit fields, and the choice of hues, text styles and hairlines. Most tests are tables
 * of input and expected result, run through pure functions or the shared DesignFormat instance.
 * The expected strings use a decimal point whatever the C locale says, so a formatter that relied
 * on the locale would fail under a German one.
 */
#include "design/DesignFormat.h"
#include "design/DesignPalette.h"
#include "design/ValueFormat.h"

#include <clocale>
#include <cstring>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

// U+2212, the true minus sign. formatGain writes it and the parser accepts it, while formatReadout
// and signedFixed write the ASCII hyphen.
const QString kMinus = QString(QChar(0x2212));

TEST(ValueFormat, runsUnderACommaLocale) {
    // Guards the premise of the tables below: the C library's numbers use a comma.
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    if (!numeric || std::strncmp(numeric, "de_DE", 5) != 0)
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    EXPECT_STREQ(buffer, "1,5");
}

TEST(ValueFormat, frequencies) {
    // The unit and the number of decimals are chosen before rounding. So 999.6 stays in Hz and
    // reads 1000 Hz, and 9999 keeps two decimals and reads 10.00 kHz.
    const std::vector<std::pair<double, const char*>> cases = {
        {20, "20 Hz"},       {999.6, "1000 Hz"},  {1000, "1.00 kHz"}, {2500, "2.50 kHz"},
        {9999, "10.00 kHz"}, {10000, "10.0 kHz"}, {20000, "20.0 kHz"}};
    for (const auto& [hz, text] : cases)
        EXPECT_EQ(formatFrequency(hz), QString::fromUtf8(text)) << hz;
    const std::vector<std::pair<double, const char*>> shortCases = {
        {20, "20"}, {1000, "1k"}, {1500, "1.5k"}, {10000, "10k"}, {125, "125"}, {16000, "16k"}};
    for (const auto& [hz, text] : shortCases)
        EXPECT_EQ(formatFrequencyShort(hz), QString::fromUtf8(text)) << hz;
}

TEST(ValueFormat, gains) {
    // Values nearer to zero than 0.05 would round to 0.0 and lose their sign, so they read as a
    // plain 0.
    EXPECT_EQ(formatGain(0.04), "0 dB");
    EXPECT_EQ(formatGain(-0.04), "0 dB");
    EXPECT_EQ(formatGain(3), "+3.0 dB");
    EXPECT_EQ(formatGain(-6), kMinus + "6.0 dB");
    EXPECT_EQ(formatGain(0.05), "+0.1 dB");
}

TEST(ValueFormat, trimmedEditText) {
    // Zeros are trimmed only behind the decimal point, so 50 does not shrink to 5, and a value
    // that rounds to zero loses its minus sign.
    const std::vector<std::tuple<double, int, const char*>> cases = {
        {1.5, 3, "1.5"}, {2, 3, "2"},   {1234.5678, 3, "1234.568"}, {-0.0001, 3, "0"},
        {-0.4, 0, "0"},  {50, 3, "50"}, {1.23456, 3, "1.235"}};
    for (const auto& [v, decimals, text] : cases)
        EXPECT_EQ(formatTrimmed(v, decimals), QString::fromUtf8(text)) << v;
}

TEST(ValueFormat, typedValues) {
    // The longest number at the start counts and the rest is ignored, apart from a k or K, which
    // multiplies by 1000. A comma works as a decimal point. At least one digit is needed, and it
    // may not be parted from its sign by a space.
    const std::vector<std::pair<QString, std::optional<double>>> cases = {
        {" 2,5k ", 2500},      {"1.5 kHz", 1500},   {kMinus + "6 dB", -6}, {"+3", 3},
        {"12abc", 12},         {"1.2.3", 1.2},      {".5", 0.5},           {"- 5", std::nullopt},
        {"abc", std::nullopt}, {"k", std::nullopt}, {"", std::nullopt},    {"-", std::nullopt},
        {".", std::nullopt},   {"3 K", 3000},       {"\t-10\n", -10}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseTypedValue(text), expected) << text.toStdString();
}

TEST(ValueFormat, readoutsAndPrintfForms) {
    EXPECT_EQ(formatReadout(0.04), "0.0");
    EXPECT_EQ(formatReadout(-0.04), "0.0");
    EXPECT_EQ(formatReadout(2.96), "+3.0");
    EXPECT_EQ(formatReadout(-12), "-12.0");
    EXPECT_EQ(formatReadout(0.05), "+0.1");
    EXPECT_EQ(formatGeneral(1000), "1000");
    EXPECT_EQ(formatGeneral(0.1), "0.1");
    // Six significant digits, as with printf's %g.
    EXPECT_EQ(formatGeneral(1234567), "1.23457e+06");
    EXPECT_EQ(DesignFormat::instance().spokenDecibels(3.5), "+3.5 decibels");
}

TEST(ValueFormat, latencyWithoutARateUsesFortyEightKilohertz) {
    // 480 frames / 48000 Hz = 10 ms; a rate of 0 must not be divided by.
    EXPECT_DOUBLE_EQ(latencyMilliseconds(480, 0), 10.0);
    EXPECT_DOUBLE_EQ(latencyMilliseconds(441, 44100), 10.0);
    EXPECT_EQ(DesignFormat::instance().latencyText(11.6), "+12 ms");
}

TEST(ValueFieldRules, commitScalesClampsAndRejects) {
    const DesignFormat& f = DesignFormat::instance();
    EXPECT_EQ(f.fieldDraft(1.0, 100), "100");
    EXPECT_EQ(f.fieldDraft(0.5, 100), "50");
    // The typed number is divided by the scale first and clamped to the range after that: 250 /
    // 100 = 2.5 becomes 2.0.
    EXPECT_EQ(f.fieldCommit("150", 100, 0, 2).toDouble(), 1.5);
    EXPECT_EQ(f.fieldCommit("250", 100, 0, 2).toDouble(), 2.0);
    EXPECT_EQ(f.fieldCommit(kMinus + "10", 100, 0, 2).toDouble(), 0.0);
    EXPECT_FALSE(f.fieldCommit("abc", 100, 0, 2).isValid());
    EXPECT_FALSE(f.fieldModified(1.0000005, 1.0));
    EXPECT_TRUE(f.fieldModified(1.00001, 1.0));
    // The tolerance grows with the size of the value: 0.0005 off 1000 is no change, although
    // 0.00001 off 1 is one.
    EXPECT_FALSE(f.fieldModified(1000.0005, 1000.0));
    EXPECT_FALSE(f.fieldModified(5, QVariant()));
    EXPECT_EQ(f.clamped(5, 0, 2), 2);
}

TEST(ConsoleRules, trimReadoutShowsOnlyWithASwitchAndTheEqualizerOn) {
    const DesignFormat& f = DesignFormat::instance();
    // Each hidden case breaks one condition alone. The limit of 0.05 is where the readout would
    // begin to show 0.1.
    EXPECT_FALSE(f.trimVisible(false, false, true, 6));
    EXPECT_FALSE(f.trimVisible(true, false, false, 6));
    EXPECT_FALSE(f.trimVisible(true, false, true, 0.049));
    EXPECT_TRUE(f.trimVisible(false, true, true, 0.05));
    EXPECT_EQ(f.signedFixed(0.05, 1), "+0.1");
    EXPECT_EQ(f.signedFixed(-3.04, 1), "-3.0");
}

TEST(Tokens, bandColoursWrapAndTransportsHaveTints) {
    // The eight hues repeat in both directions. In C++ -1 % 8 is -1, so a bare remainder would be
    // no valid index for negative bands.
    const std::vector<std::pair<int, Hue>> bands = {
        {0, Hue::blue}, {1, Hue::green},   {2, Hue::orange}, {3, Hue::purple},
        {4, Hue::pink}, {5, Hue::cyan},    {6, Hue::yellow}, {7, Hue::indigo},
        {8, Hue::blue}, {-1, Hue::indigo}, {-8, Hue::blue}};
    for (const auto& [index, hue] : bands)
        EXPECT_EQ(bandHue(index), hue) << index;
    EXPECT_EQ(transportTint(TransportType::virtualDevice), Hue::cyan);
    EXPECT_EQ(transportTint(TransportType::aggregate), Hue::cyan);
    EXPECT_EQ(transportTint(TransportType::builtIn), Hue::blue);
    EXPECT_EQ(transportTint(TransportType::other), Hue::blue);
    EXPECT_EQ(transportTint(*transportTypeFromRawValue("usb")), Hue::orange);
    EXPECT_FALSE(transportTypeFromRawValue("floppy"));
    EXPECT_EQ(monoTextStyle(11), TextStyle::caption);
    EXPECT_EQ(monoTextStyle(11.5), TextStyle::callout);
    EXPECT_EQ(monoTextStyle(12.5), TextStyle::callout);
    EXPECT_EQ(monoTextStyle(13), TextStyle::body);
}

TEST(Tokens, hairlinesFollowTheAppearance) {
    const DesignPalette dark = DesignPalette::make(ColorScheme::dark, false);
    const DesignPalette light = DesignPalette::make(ColorScheme::light, false);
    // QColor compares its stored channels exactly, so even a small change of an opacity fails
    // here.
    EXPECT_EQ(dark.hairline, QColor::fromRgbF(1, 1, 1, 0.20f));
    EXPECT_EQ(dark.softHairline, QColor::fromRgbF(1, 1, 1, 0.12f));
    EXPECT_EQ(light.hairline, QColor::fromRgbF(0, 0, 0, 0.18f));
    EXPECT_EQ(light.softHairline, QColor::fromRgbF(0, 0, 0, 0.10f));
}

} // namespace
} // namespace tavrin::design
