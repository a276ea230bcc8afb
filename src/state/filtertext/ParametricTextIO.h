#pragma once

#include "state/AutoEQFilter.h"
#include "state/ExpertEQParams.h"
#include "state/SeparateLREQState.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

/// Equalizer filter text, as headphone-correction databases and room-measurement tools
/// exchange it: a parametric list ("Preamp: -6.5 dB", "Filter 1: ON PK Fc 100 Hz Gain
/// 3 dB Q 1.41"), a GraphicEQ line ("GraphicEQ: 20 -1.2; 21 -1.1; ..."), and files with
/// Channel sections for the left and right ear.
///
/// Reading never fails: values are clamped to the band limits, lines that give no band
/// are counted, and text that gives nothing ends in a Problem with a sentence for the
/// user. Numbers take a point or a comma as the decimal mark and the minus sign U+2212;
/// infinities and not-a-number words are not numbers. Writing always uses a point.
///
/// Threading: pure functions; any thread (Problem::message() on the main thread, for
/// the translator).
namespace tavrin::ParametricTextIO {

/// A curve read from filter text with its reading counts.
struct ParsedFile {
    enum class Dialect { parametric, graphic };

    ExpertEQParams params;
    /// The text of the last "Name:" line that has one.
    std::optional<QString> name;
    Dialect dialect = Dialect::parametric;
    /// Parametric: Filter lines holding a number; graphic: points read.
    int sourceCount = 0;
    /// Parametric: those Filter lines that gave no band.
    int unreadableCount = 0;
    /// Parametric: bands read beyond the first 24.
    int droppedCount = 0;

    bool operator==(const ParsedFile&) const = default;
};

/// Why a text gave no curve.
struct Problem {
    enum class Kind {
        empty,
        filtersUnreadable,
        looksLikeJSON,
        looksLikePreset,
        preampOnly,
        unrecognized
    };

    Kind kind = Kind::unrecognized;
    /// filtersUnreadable: the number of Filter lines that held numbers.
    int count = 0;

    bool operator==(const Problem&) const = default;

    /// The sentence shown to the user. [main thread]
    QString message() const;
};

using ParseResult = std::variant<ParsedFile, Problem>;

/// The left and right readings of a per-channel file (both the same reading when the
/// text has no Channel sections); at least one side is present.
struct PerChannelFile {
    std::optional<ParsedFile> left;
    std::optional<ParsedFile> right;
    bool hasChannelSections = false;

    bool operator==(const PerChannelFile&) const = default;

    /// Whether the two sides hold different curves (bands compared with their ids).
    bool channelsDiffer() const;
};

using PerChannelResult = std::variant<PerChannelFile, Problem>;

/// Which decimal-mark rule a number follows.
enum class CommaRule {
    /// "1,234" and "-1,000" are thousands; other commas are decimal marks.
    thousandsOrDecimal,
    /// A single comma without a point is a decimal mark ("1,000" is 1.0): gains and
    /// Q values never need thousands.
    singleCommaIsDecimal,
};

// --- Reading (filter text reader) ------------------------------------------------------

/// Reads filter text into a curve, or says why it could not.
ParseResult parse(const QString& text);
/// One token as a number: entirely a number after the decimal-mark normalisation, finite.
std::optional<double> parseNumber(const QString& token,
                                  CommaRule rule = CommaRule::thousandsOrDecimal);
/// The first number inside a text ("Preamp: -6,5 dB" gives -6.5).
std::optional<double> firstNumber(const QString& text);
/// The band of one Filter line's tokens, or nothing when it names no frequency.
std::optional<ParametricBand> filterBand(const QStringList& tokens);
/// The (frequency, gain) points of one GraphicEQ line.
std::vector<std::pair<double, double>> graphicEQPoints(const QString& line);
/// A GraphicEQ curve fitted onto ten peaking bands at the graphic-EQ centres.
ExpertEQParams expertParamsFromGraphicEQ(std::vector<std::pair<double, double>> points,
                                         double preampDB, double sampleRate);
/// Catalogue filters as enabled bands (clamped, at most 24) and a clamped preamp.
ExpertEQParams expertParams(const std::vector<AutoEQFilter>& filters, double preampDB);

/// Filter text from the first of `paths` that holds text (a regular file of at most
/// 1 MiB without NUL bytes, UTF-8 or else Windows-1252), with that file's name.
std::optional<std::pair<QString, QString>> readFilterText(const QStringList& paths);

// --- Per-channel filter files -----------------------------------------------------------

struct ChannelSections {
    QStringList left;
    QStringList right;
    bool sawChannelLine = false;
};

/// Splits text into the lines of the left and right sections at its Channel lines;
/// lines before the first Channel line belong to both.
ChannelSections channelSections(const QString& text);
/// Reads each section (or the whole text, for both sides, when there are none).
PerChannelResult parsePerChannel(const QString& text);
/// The channel a file name names ("HD650 L.txt", "right_ear.txt"), or nothing.
std::optional<SeparateLRChannel> channel(const QString& fileName);

// --- Writing (filter text writers) ------------------------------------------------------

/// The 127 whole frequencies of the GraphicEQ curve, 20 Hz ... 20000 Hz.
const std::array<int, 127>& graphicEQFrequencies();
/// "Preamp: %.1f dB", then one "Filter n: ON|OFF <type> Fc %g Hz Gain %.1f dB Q %.2f"
/// line per band; every line ends with a line feed.
QString exportParametric(const ExpertEQParams& params);
/// One "GraphicEQ: f g; ..." line sampling the audible curve (preamp included) at the
/// 127 frequencies, gains in tenths of a dB.
QString graphicEQText(const ExpertEQParams& params, double sampleRate);

} // namespace tavrin::ParametricTextIO
