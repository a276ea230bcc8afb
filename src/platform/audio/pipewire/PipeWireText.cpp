/*
 * Cleans or checks text that comes from outside, reads and writes the small JSON values exchanged
 * through metadata, and converts between linear and cubic volume. Cleaning and checking both walk
 * the text through one UTF-8 decoder but differ in outcome: sanitizing repairs what it can, while
 * the identifier check rejects the whole text. The JSON name reader passes its result through that
 * check, so its callers get a valid identifier or nothing. No state is kept between calls.
 */
#include "platform/audio/pipewire/PipeWireText.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace tavrin::platform::audio::pipewire {

namespace {

// One decoded code point and its length; an invalid sequence reads as U+FFFD of
// length 1, so decoding always moves on.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// Needs at < text.size(), since the first byte is read unchecked. Each header byte gives the
// length, its own payload bits and the smallest value that length may encode: C3 A9 starts as 3,
// then (3 << 6) | 0x29 gives U+00E9, while C0 80 gives 0, below the minimum 0x80, and is invalid.
Decoded decodeUTF8(std::string_view text, std::size_t at) {
    constexpr Decoded invalid{0xFFFD, 1};
    const auto byte = [&](std::size_t i) {
        return std::uint8_t(text[at + i]);
    };
    const std::uint8_t first = byte(0);
    if (first < 0x80)
        return {first, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = first & 0x1F;
        minimum = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = first & 0x0F;
        minimum = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        value = first & 0x07;
        minimum = 0x10000;
    } else {
        return invalid;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would be
    // read past the view. A trailing E2 82 yields two invalid results, one per byte.
    if (at + length > text.size())
        return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return invalid;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return invalid;
    return {value, length};
}

// Does not validate c. U+2026, for example, becomes E2 80 A6.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Tab and newline also count as controls in isRemoved(), so sanitizing has to ask this first;
// otherwise the words on either side of a line break would run together.
bool isWhiteSpace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0xA0 ||
           c == 0x2028 || c == 0x2029 || c == 0x3000 || (c >= 0x2000 && c <= 0x200A);
}

// Controls, and the characters that reorder, join or hide text without showing: the
// format characters (bidirectional marks, overrides and isolates, zero-width
// characters, the byte order mark, interlinear annotations, musical and hieroglyph
// format controls, the tags), the soft hyphen, the combining grapheme joiner, the
// Hangul fillers and the invisible Khmer vowels.
bool isRemoved(char32_t c) {
    struct Range {
        char32_t first, last;
    };
    static constexpr Range kHidden[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
        {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},
        {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFEFF, 0xFEFF},
        {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
    };
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    return std::any_of(std::begin(kHidden), std::end(kHidden),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// The result points into the caller's storage and lives no longer than it.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string sanitizeOutsideText(std::string_view text, std::size_t maxCharacters) {
    std::vector<char32_t> kept;
    // Bounded by the limit as well, so a huge input does not reserve memory for its whole length.
    kept.reserve(std::min<std::size_t>(text.size(), 4 * maxCharacters + 4));
    bool pendingSpace = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = decodeUTF8(text, at);
        at += length;
        if (isWhiteSpace(c)) {
            // A space is only remembered here and written before the next kept character. Leading
            // and trailing space therefore vanish and runs collapse, even across removed
            // characters: " a \n b " becomes "a b".
            pendingSpace = !kept.empty();
            continue;
        }
        if (isRemoved(c))
            continue;
        if (pendingSpace)
            kept.push_back(' ');
        pendingSpace = false;
        kept.push_back(c);
        // Enough to know the text is too long; the rest is never looked at.
        if (kept.size() > maxCharacters)
            break;
    }
    // The ellipsis counts towards the limit, and spaces before it are dropped: with a limit of 6,
    // "abcd efgh" is cut to "abcd " and ends as "abcd…". The test for zero keeps maxCharacters - 1
    // from wrapping around.
    if (maxCharacters > 0 && kept.size() > maxCharacters) {
        kept.resize(maxCharacters - 1);
        while (!kept.empty() && kept.back() == ' ')
            kept.pop_back();
        kept.push_back(0x2026);
    }
    std::string out;
    out.reserve(kept.size());
    for (const auto c : kept)
        appendUTF8(out, c);
    return out;
}

// Takes the cube root of the channels' mean, so {0.25, 0} gives 0.125 and then 0.5. Negative or
// non-finite channels add nothing but still count in the divisor. Results above 1 are not clamped.
float cubicVolumeFromLinear(const std::vector<float>& channelVolumes) {
    if (channelVolumes.empty())
        return 0.0f;
    double sum = 0;
    for (const auto v : channelVolumes)
        sum += std::isfinite(v) ? std::max(0.0f, v) : 0.0f;
    return float(std::cbrt(sum / double(channelVolumes.size())));
}

// Undoes the cube root within 0 to 1: 0.5 gives 0.125. Infinity, like NaN, becomes 0 rather than
// full volume.
float linearFromCubicVolume(float volume) {
    const double v = std::isfinite(volume) ? std::clamp(double(volume), 0.0, 1.0) : 0.0;
    return float(v * v * v);
}

bool isOutsideIdentifier(std::string_view text) {
    if (text.empty() || text.size() > kOutsideIdentifierMaxBytes)
        return false;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = decodeUTF8(text, at);
        // A genuine U+FFFD in the text decodes with length 3, so length 1 marks a decoding
        // failure.
        if (c == 0xFFFD && length == 1 && std::uint8_t(text[at]) >= 0x80)
            return false; // not UTF-8
        // The plain space is the one white space allowed; a tab or U+3000 rejects the text.
        if (isRemoved(c) || (c != ' ' && isWhiteSpace(c)))
            return false;
        at += length;
    }
    return true;
}

std::optional<std::string> defaultNodeNameFromJSON(std::string_view json) {
    // The session manager writes {"name":"<node.name>"}; anyone may write the metadata.
    if (json.size() > 4 * kOutsideIdentifierMaxBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // A missing key yields an undefined value, which fails the string test below.
    const QJsonValue name = document.object().value(QLatin1String("name"));
    if (!name.isString())
        return std::nullopt;
    std::string text = name.toString().toStdString();
    if (!isOutsideIdentifier(text))
        return std::nullopt;
    return text;
}

// Escapes only quotes and backslashes, so the name must hold no control characters, as
// isOutsideIdentifier() ensures.
std::string defaultNodeJSON(std::string_view nodeName) {
    std::string json = "{ \"name\": \"";
    for (const char c : nodeName) {
        if (c == '"' || c == '\\')
            json += '\\';
        json += c;
    }
    json += "\" }";
    return json;
}

std::vector<double> numbersFromJSONArray(std::string_view json) {
    json = trimmed(json);
    std::vector<double> numbers;
    if (json.size() < 2 || json.front() != '[' || json.back() != ']')
        return numbers;
    // The copy gives strtod the terminating null a view lacks. With commas turned into spaces,
    // which strtod skips, "[0.5, 0.25]" reads as two numbers in a row.
    std::string body(json.substr(1, json.size() - 2));
    std::replace(body.begin(), body.end(), ',', ' ');
    const char* at = body.c_str();
    while (*at != '\0') {
        char* end = nullptr;
        const double value = std::strtod(at, &end);
        // Nothing was converted: only spaces are left, or something that is no number. What came
        // before is kept, so "[1, x, 3]" gives just 1.
        if (end == at)
            break;
        // strtod also accepts "nan" and "inf"; these are skipped and reading goes on, so later
        // values move up an index.
        if (std::isfinite(value))
            numbers.push_back(value);
        at = end;
    }
    return numbers;
}

} // namespace tavrin::platform::audio::pipewire
