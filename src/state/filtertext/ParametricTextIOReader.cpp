/*
 * Turns filter text, either Filter lines or a GraphicEQ curve, into clamped equalizer parameters,
 * or into a Problem that says why it could not. parse() goes through the text line by line,
 * gathers the name, preamp, bands and curve points, and decides only at the end which of them make
 * the result. Number tokens go through parseNumber(), which settles minus signs and decimal marks
 * before the strict reading. Curve points are not used directly: they are sampled at fixed band
 * centres and fitted. readFilterText() supplies decoded text from the first usable file.
 */
#include "engine/dsp/AdvancedBandCenters.h"
#include "engine/dsp/Clamp.h"
#include "state/GraphicEQFit.h"
#include "state/NameLimit.h"
#include "state/detail/BoundedFileRead.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace tavrin::ParametricTextIO {
namespace {

constexpr char16_t kMinusSign = u'\u2212';
constexpr char16_t kByteOrderMark = u'\uFEFF';

/// The text as the C library reads numbers, or nothing: the whole token must be used.
std::optional<double> readCNumber(const QString& token, bool finiteOnly) {
    if (token.isEmpty())
        return std::nullopt;
    // A character outside ASCII is never part of a number.
    if (std::any_of(token.begin(), token.end(), [](QChar c) { return c.unicode() >= 0x80; }))
        return std::nullopt;
    // The text is pure ASCII by now, so each character becomes exactly one byte.
    const QByteArray bytes = token.toLatin1();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    // from_chars takes no '+'; the C library does, once.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+')
        ++begin;
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // A leftover tail refuses the token, so "105Hz" is no number; so does a value outside the
    // range of a double.
    if (error != std::errc() || stop != end)
        return std::nullopt;
    // from_chars also accepts "inf" and "nan". isTypeCandidate() lets them count as numbers so
    // that they are not taken for a filter type; parseNumber() refuses them.
    if (finiteOnly && !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Must run before readCNumber(), which refuses every character outside ASCII, the typographic
// minus included.
QString withAsciiMinus(QString token) {
    return token.replace(QChar(kMinusSign), QLatin1Char('-'));
}

/// The decimal-mark normalisation of number tokens.
QString normalisedCommas(const QString& token, CommaRule rule) {
    const bool hasComma = token.contains(u',');
    const bool hasPoint = token.contains(u'.');
    if (hasComma && hasPoint) {
        QString result = token;
        // With both marks present, the last one is the decimal mark: "1,234.5" and "1.234,5" both
        // become "1234.5".
        if (token.lastIndexOf(u'.') > token.lastIndexOf(u','))
            return result.remove(u',');
        return result.remove(u'.').replace(u',', u'.');
    }
    if (!hasComma)
        return token;
    const QStringList pieces = token.split(u',');
    // Under this rule "3,250" means 3.25. Otherwise the grouping test below decides, and the same
    // token means 3250.
    if (rule == CommaRule::singleCommaIsDecimal && pieces.size() == 2)
        return pieces.join(u'.');
    // Commas group thousands only when exactly three digits follow each one: "10,500" becomes
    // 10500, but "10,5" becomes 10.5. "1,2,3" turns into "1.2.3", which readCNumber() then
    // refuses.
    const bool thousands =
        pieces.size() >= 2 && std::all_of(pieces.begin() + 1, pieces.end(), [](const QString& p) {
            return p.size() == 3 &&
                   std::all_of(p.begin(), p.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        });
    QString result = token;
    return thousands ? result.remove(u',') : result.replace(u',', u'.');
}

/// Trims blanks (not line breaks) and byte-order marks at both ends.
QString trimmedLine(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    const auto trimmable = [](QChar c) {
        return c == kByteOrderMark || c.isSpace();
    };
    while (start < end && trimmable(line[start]))
        ++start;
    while (end > start && trimmable(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

// Only spaces and tabs separate tokens, and runs of them leave no empty tokens.
QStringList splitAtBlanks(const QString& text) {
    QStringList tokens;
    for (const QString& piece : text.split(u' ', Qt::SkipEmptyParts))
        tokens << piece.split(u'\t', Qt::SkipEmptyParts);
    return tokens;
}

// Keeps the word "Filter", its number and labels ending in a colon from being taken for a type
// code.
bool isTypeCandidate(const QString& token) {
    return !token.isEmpty() && token.toUpper() != QLatin1String("FILTER") && token[0].isLetter() &&
           !readCNumber(token, false) && !token.endsWith(u':');
}

// Bands from filter lines, from a fitted curve and from AutoEQFilter records are all built here,
// so they get the same range limits and the same Q unit.
ParametricBand makeBand(FilterType type, double frequency, double gainDB, double q, bool enabled) {
    ParametricBand band;
    band.type = type;
    band.frequency = clampOr(frequency, ParametricBand::minFrequencyHz,
                             ParametricBand::maxFrequencyHz, ParametricBand::defaultFrequencyHz);
    band.gainDB = clampOr(gainDB, ParametricBand::minGainDB, ParametricBand::maxGainDB,
                          ParametricBand::defaultGainDB);
    band.q = clampOr(q, ParametricBand::minQ, ParametricBand::maxQ, ParametricBand::defaultQ);
    band.bandwidthUnit = BandwidthUnit::q;
    band.isEnabled = enabled;
    band.dynThresholdDB = ParametricBand::defaultThresholdDB;
    return band;
}

/// Gain of a GraphicEQ curve at one frequency: linear in dB over log frequency.
double curveGainAt(const std::vector<std::pair<double, double>>& sorted, double hz) {
    if (hz <= sorted.front().first)
        return sorted.front().second;
    if (hz >= sorted.back().first)
        return sorted.back().second;
    // The two returns above guarantee a match that is not the first point, so stepping back to the
    // lower neighbour stays in range.
    const auto upper = std::find_if(sorted.begin(), sorted.end(),
                                    [&](const auto& point) { return point.first >= hz; });
    const auto lower = upper - 1;
    const double l0 = std::log10(lower->first);
    const double l1 = std::log10(upper->first);
    // Points this close would make the division below blow up.
    if (l1 - l0 <= 1e-12)
        return upper->second;
    // Between 100 Hz at 0 dB and 1000 Hz at 10 dB, 316.2 Hz lies halfway on the log scale: t is
    // 0.5 and the gain 5 dB.
    const double t = (std::log10(hz) - l0) / (l1 - l0);
    return lower->second + t * (upper->second - lower->second);
}

QString filterText(const char* text) {
    return QCoreApplication::translate("ParametricTextIO", text);
}

/// Windows-1252 for the bytes 0x80 ... 0x9F; 0 marks the five it leaves undefined.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Tries UTF-8 first and reads the bytes as Windows-1252 only if that fails. The order matters,
// since nearly any bytes would pass as Windows-1252 and accented UTF-8 text would come out
// garbled.
std::optional<QString> decodeText(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        if (b >= 0x80 && b <= 0x9F) {
            const char16_t mapped = kWindows1252High[b - 0x80];
            if (mapped == 0)
                return std::nullopt;
            text += QChar(mapped);
        } else {
            // Outside 0x80 to 0x9F the byte value is already the code point: 0xE9 becomes U+00E9.
            text += QChar(b);
        }
    }
    return text;
}

} // namespace

// The count appears only in the message for unreadable filters. The unrecognized kind leaves the
// switch and shares the final return.
QString Problem::message() const {
    switch (kind) {
    case Kind::empty:
        return filterText("Paste a filter list to see the result here.");
    case Kind::filtersUnreadable:
        return filterText(
                   "Found %1 filter lines but none had a center frequency (Fc). Check that the "
                   "lines were not cut off.")
            .arg(count);
    case Kind::looksLikeJSON:
        return filterText(
            "This looks like a JSON file, not a filter list. Use the ParametricEQ.txt or "
            "GraphicEQ.txt export instead.");
    case Kind::looksLikePreset:
        return filterText(
            "This is an Tavrin preset, not a filter list. Import it from the Presets pane.");
    case Kind::preampOnly:
        return filterText(
            "Found a Preamp line but no filters. The Filter lines are probably missing from "
            "the paste.");
    case Kind::unrecognized:
        break;
    }
    return filterText(
        "No filters found. Expected AutoEQ or REW lines like “Filter 1: ON PK Fc 105 Hz Gain "
        "-3.2 dB Q 0.70”, or a GraphicEQ curve.");
}

// The steps build on one another: a typographic minus becomes ASCII, commas are settled, then the
// token is read strictly. With a single decimal comma, "−3,2" ends as -3.2.
std::optional<double> parseNumber(const QString& token, CommaRule rule) {
    return readCNumber(normalisedCommas(withAsciiMinus(token), rule), true);
}

std::optional<double> firstNumber(const QString& text) {
    const QString line = withAsciiMinus(text);
    QString buffer;
    // Runs one step past the end, so that a number at the very end of the text is still read.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const QChar c = i < line.size() ? line[i] : QChar();
        // A comma joins the number only between its digits and only once: "-6,5 dB" gives -6.5,
        // while in "6, 5" the comma ends the number at 6.
        const bool decimalComma = c == u',' && !buffer.isEmpty() && i + 1 < line.size() &&
                                  line[i + 1].isDigit() && !buffer.contains(u',');
        if (i < line.size() &&
            (c.isNumber() || c == u'.' || c == u'-' || c == u'+' || decimalComma)) {
            buffer += c;
            continue;
        }
        if (!buffer.isEmpty()) {
            // A run that is no number, such as a lone ".", is dropped and the search goes on.
            if (auto value = parseNumber(buffer, CommaRule::singleCommaIsDecimal))
                return value;
            buffer.clear();
        }
    }
    return std::nullopt;
}

// Reads keywords in any order, each value being the token after its keyword. "Filter 1: ON PK Fc
// 105 Hz Gain -3.2 dB Q 0.70" gives an enabled band with code PK, 105 Hz, -3.2 dB and Q 0.70. Only
// the frequency is required; without it the result is empty and parse() counts the line as
// unreadable.
std::optional<ParametricBand> filterBand(const QStringList& tokens) {
    bool enabled = true;
    std::optional<double> frequency;
    double gainDB = 0.0;
    double q = 1.0;
    bool qGiven = false;
    std::optional<QString> typeToken;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString upper = tokens[i].toUpper();
        const bool hasNext = i + 1 < tokens.size();
        if (upper == QLatin1String("ON")) {
            enabled = true;
        } else if (upper == QLatin1String("OFF")) {
            enabled = false;
        } else if (upper == QLatin1String("FC")) {
            // The line was cut off right after Fc.
            if (!hasNext)
                return std::nullopt;
            // An unreadable value clears the frequency, even one set by an earlier Fc.
            frequency = parseNumber(tokens[i + 1]);
        } else if (upper == QLatin1String("GAIN")) {
            // A missing or unreadable gain keeps the value so far, at first 0 dB. Q below works
            // the same way from 1.0.
            if (hasNext)
                if (auto value = parseNumber(tokens[i + 1], CommaRule::singleCommaIsDecimal))
                    gainDB = *value;
        } else if (upper == QLatin1String("Q")) {
            if (hasNext)
                if (auto value = parseNumber(tokens[i + 1], CommaRule::singleCommaIsDecimal)) {
                    q = *value;
                    qGiven = true;
                }
        } else if (upper == QLatin1String("6DB")) {
            // The slope sets Q only while no Q was given. A Q later in the line still replaces it,
            // so an explicit Q wins in either order.
            if (!qGiven)
                q = 0.5;
        } else if (upper == QLatin1String("12DB")) {
            if (!qGiven)
                q = 0.7071;
        } else if (!typeToken && isTypeCandidate(tokens[i])) {
            // The first candidate wins, so after PK the units "Hz" and "dB" are passed over.
            // Keywords never get here, as the branches above take them.
            typeToken = tokens[i];
        }
    }
    if (!frequency)
        return std::nullopt;
    // A line without a type code is read as PK.
    const FilterType type =
        filterTypeFromTextCode(typeToken ? typeToken->toStdString() : std::string("PK"));
    if (!filterTypeUsesGain(type))
        gainDB = 0.0;
    return makeBand(type, *frequency, gainDB, q, enabled);
}

// "GraphicEQ: 20 -1.5; 25 -1.2" gives (20, -1.5) and (25, -1.2). Entries with fewer than two
// fields or an unreadable number are skipped, and the points stay in text order, unsorted.
std::vector<std::pair<double, double>> graphicEQPoints(const QString& line) {
    const qsizetype colon = line.indexOf(u':');
    const QString body = colon < 0 ? line : trimmedLine(line.mid(colon + 1));
    std::vector<std::pair<double, double>> points;
    for (const QString& entry : body.split(u';', Qt::SkipEmptyParts)) {
        const QStringList fields = splitAtBlanks(entry);
        if (fields.size() < 2)
            continue;
        const auto hz = parseNumber(fields[0]);
        const auto gain = parseNumber(fields[1], CommaRule::singleCommaIsDecimal);
        // Zero and negative frequencies must stay out, because curveGainAt() takes logarithms.
        if (hz && *hz > 0 && gain)
            points.emplace_back(*hz, *gain);
    }
    return points;
}

// Needs at least one point, since curveGainAt() reads the first and last; parse() calls it with
// two or more. The points are taken by value because they are sorted here.
ExpertEQParams expertParamsFromGraphicEQ(std::vector<std::pair<double, double>> points,
                                         double preampDB, double sampleRate) {
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> target;
    for (const double centre : advancedBandCentersHz)
        target.push_back(curveGainAt(points, centre));
    // The bands take the fitted gains, not the sampled curve, and the preamp stored below is the
    // one the fit returns.
    const GraphicEQFit fit = fitGraphicEQ(target, preampDB, sampleRate);
    ExpertEQParams params;
    // Gains are matched to centres by index, so the fit must return at least one for each centre.
    for (std::size_t i = 0; i < advancedBandCentersHz.size(); ++i)
        params.bands.push_back(makeBand(FilterType::peaking, advancedBandCentersHz[i],
                                        fit.gainsDB[i], advancedBandQ, true));
    params.bands = ExpertEQParams::clampedBands(std::move(params.bands));
    params.preampDB = ExpertEQParams::clampedPreampDB(fit.preampDB);
    return params;
}

// Keeps the filters in order, all enabled. Those past maxBands are left out without being counted.
ExpertEQParams expertParams(const std::vector<AutoEQFilter>& filters, double preampDB) {
    ExpertEQParams params;
    for (const AutoEQFilter& filter : filters) {
        if (params.bands.size() == ExpertEQParams::maxBands)
            break;
        params.bands.push_back(makeBand(filterTypeFromTextCode(filter.typeToken), filter.frequency,
                                        filter.gainDB, filter.q, true));
    }
    params.bands = ExpertEQParams::clampedBands(std::move(params.bands));
    params.preampDB = ExpertEQParams::clampedPreampDB(preampDB);
    return params;
}

// Nothing is returned until all lines are read. Bands come first, then a curve, and only then is a
// Problem chosen, so the order of the checks at the end decides which message the user sees.
ParseResult parse(const QString& text) {
    std::optional<QString> name;
    std::optional<double> preamp;
    std::vector<std::pair<double, double>> points;
    std::vector<ParametricBand> bands;
    int sourceCount = 0;
    int unreadableCount = 0;
    bool hasContent = false;

    QString unified = text;
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    for (const QString& rawLine : unified.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = trimmedLine(rawLine);
        if (line.isEmpty())
            continue;
        hasContent = true;
        const QString lower = line.toLower();
        const qsizetype colon = line.indexOf(u':');
        // A name needs a colon and a value. If several lines have one, the last wins.
        if (lower.startsWith(QLatin1String("name")) && colon >= 0) {
            const QString value = trimmedLine(line.mid(colon + 1));
            if (!value.isEmpty()) {
                name = boundedName(value);
                continue;
            }
        }
        if (lower.startsWith(QLatin1String("preamp"))) {
            std::optional<double> value;
            // The part after the colon is tried first, so that a digit in the label is not taken
            // for the gain: "Preamp 1: -6.2 dB" gives -6.2.
            if (colon >= 0)
                value = firstNumber(line.mid(colon + 1));
            // Covers lines without a colon, such as "Preamp -6.2 dB".
            if (!value)
                value = firstNumber(line);
            // An unreadable preamp line does not erase an earlier value.
            if (value)
                preamp = value;
        } else if (lower.startsWith(QLatin1String("graphiceq"))) {
            // Points from several curve lines add up to one curve.
            const auto found = graphicEQPoints(line);
            points.insert(points.end(), found.begin(), found.end());
        } else if (lower.startsWith(QLatin1String("filter"))) {
            const QStringList tokens = splitAtBlanks(line);
            // Lines with no number token, such as a "Filter Settings" heading, are not counted at
            // all. "Filter 1: ON PK Gain -3.2 dB" has one but no Fc, so it counts as unreadable.
            if (std::none_of(tokens.begin(), tokens.end(),
                             [](const QString& t) { return parseNumber(t).has_value(); }))
                continue;
            ++sourceCount;
            if (auto band = filterBand(tokens))
                bands.push_back(std::move(*band));
            else
                ++unreadableCount;
        }
    }

    if (!bands.empty()) {
        ParsedFile file;
        if (bands.size() > ExpertEQParams::maxBands) {
            // Must be worked out before the resize. sourceCount still includes the dropped and the
            // unreadable lines.
            file.droppedCount = static_cast<int>(bands.size() - ExpertEQParams::maxBands);
            bands.resize(ExpertEQParams::maxBands);
        }
        file.params.bands = ExpertEQParams::clampedBands(std::move(bands));
        file.params.preampDB = ExpertEQParams::clampedPreampDB(preamp.value_or(0.0));
        file.name = name;
        file.sourceCount = sourceCount;
        file.unreadableCount = unreadableCount;
        return file;
    }
    // A single point is not taken as a curve.
    if (points.size() >= 2) {
        ParsedFile file;
        file.dialect = ParsedFile::Dialect::graphic;
        // The size has to be read before the points are moved away on the next line.
        file.sourceCount = static_cast<int>(points.size());
        file.params = expertParamsFromGraphicEQ(std::move(points), preamp.value_or(0.0), 48000.0);
        file.name = name;
        return file;
    }
    if (!hasContent)
        return Problem{Problem::Kind::empty};
    // With no band made, every counted line was unreadable, so sourceCount is the number to
    // report.
    if (sourceCount > 0)
        return Problem{Problem::Kind::filtersUnreadable, sourceCount};
    const QString whole = text.trimmed();
    // Comes after the filter checks, so text that gave bands or a curve is accepted even if it
    // starts with a bracket.
    if (whole.startsWith(u'{') || whole.startsWith(u'[')) {
        // Either key marks the text as a preset; other text starting with a bracket is reported as
        // plain JSON.
        if (whole.contains(QLatin1String("\"payload\"")) ||
            whole.contains(QLatin1String("\"schemaVersion\"")))
            return Problem{Problem::Kind::looksLikePreset};
        return Problem{Problem::Kind::looksLikeJSON};
    }
    if (preamp)
        return Problem{Problem::Kind::preampOnly};
    return Problem{Problem::Kind::unrecognized};
}

// Returns the text and bare file name of the first path that can be read, is not empty and can be
// decoded. Failing paths are skipped silently, and the result is empty when none is left.
std::optional<std::pair<QString, QString>> readFilterText(const QStringList& paths) {
    for (const QString& path : paths) {
        const auto read = detail::readBoundedFile(path, detail::kSmallFileCap);
        if (!read.ok() || read.bytes.isEmpty())
            continue;
        if (auto text = decodeText(read.bytes))
            return std::make_pair(*text, QFileInfo(path).fileName());
    }
    return std::nullopt;
}

} // namespace tavrin::ParametricTextIO
