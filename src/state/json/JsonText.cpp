#include "state/json/JsonText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrin::json {
namespace {

struct WriteFailure {
    std::string message;
};

/// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid
/// (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(s[k]);
    };
    const unsigned char b0 = byte(i);
    const auto continuation = [&](std::size_t k) {
        return k < s.size() && (byte(k) & 0xC0) == 0x80;
    };
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2))
            return 0;
        const unsigned char b1 = byte(i + 1);
        if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0))
            return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
            return 0;
        const unsigned char b1 = byte(i + 1);
        if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

void writeString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            const std::size_t length = utf8SequenceLength(s, i);
            if (length == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20)
                out += fmt::format("\\u{:04x}", u);
            else
                out.push_back(c);
        }
        ++i;
    }
    out.push_back('"');
}

template <class T>
void writeChars(std::string& out, T value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        throw WriteFailure{"a number could not be formatted"};
    out.append(buffer, end);
}

void indent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeValue(std::string& out, const Json& value, int depth) {
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        writeChars(out, value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        writeChars(out, value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            throw WriteFailure{fmt::format("a number is not finite ({})", d)};
        // Shortest text that reads back to the same double; never locale-dependent.
        writeChars(out, d);
        break;
    }
    case Json::value_t::string:
        writeString(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ",\n";
            first = false;
            indent(out, depth + 1);
            writeValue(out, element, depth + 1);
        }
        out.push_back('\n');
        indent(out, depth);
        out.push_back(']');
        break;
    }
    case Json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        bool first = true;
        // The object's map is ordered by std::string comparison, which is byte order.
        for (const auto& [key, element] : value.items()) {
            if (!first)
                out += ",\n";
            first = false;
            indent(out, depth + 1);
            writeString(out, key);
            out += " : ";
            writeValue(out, element, depth + 1);
        }
        out.push_back('\n');
        indent(out, depth);
        out.push_back('}');
        break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
        throw WriteFailure{"a value has no JSON text form"};
    }
}

/// Whether a token follows the JSON number grammar: -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?
bool isJsonNumber(std::string_view t) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < t.size() && t[i] == '-')
        ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (digits() == 0)
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (digits() == 0)
            return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == t.size();
}

/// Whether a number token that does not fit a double is too large (rather than too
/// small, which reads as zero and is harmless).
bool overflows(std::string_view token) {
    std::size_t i = token.empty() || token[0] != '-' ? 0 : 1;
    long long magnitude = 0; // decimal exponent of the first significant digit, roughly
    bool seenSignificant = false;
    bool afterPoint = false;
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
        const char c = token[i];
        if (c == '.') {
            afterPoint = true;
        } else if (!seenSignificant && c == '0') {
            if (afterPoint)
                --magnitude;
        } else {
            seenSignificant = true;
            if (!afterPoint)
                ++magnitude;
        }
    }
    if (!seenSignificant)
        return false;
    if (i + 1 < token.size()) {
        long long exponent = 0;
        std::from_chars(token.data() + i + 1 + (token[i + 1] == '+' ? 1 : 0),
                        token.data() + token.size(), exponent);
        if (exponent == 0 && token.find_first_not_of("0+-", i + 1) != std::string_view::npos)
            return token[i + 1] != '-'; // exponent beyond long long: its sign decides
        // Saturated: the digits before it shift the magnitude by at most the text's
        // length, so the sum cannot overflow and the sign still decides.
        constexpr long long kSaturated = 1LL << 53;
        magnitude += std::clamp(exponent, -kSaturated, kSaturated);
    }
    return magnitude > 0;
}

struct Scan {
    int deepest = 0;
    /// Number tokens too large for a double, as (offset, length).
    std::vector<std::pair<std::size_t, std::size_t>> hugeNumbers;
};

/// Scans the text outside strings: the deepest nesting of arrays and objects (stops
/// once past the limit) and the numbers that would not fit a double.
Scan scan(std::string_view text) {
    Scan result;
    int depth = 0;
    int& deepest = result.deepest;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString && (c == '-' || (c >= '0' && c <= '9'))) {
            const std::size_t end = text.find_first_not_of("0123456789+-.eE", i);
            const std::string_view token =
                text.substr(i, end == std::string_view::npos ? end : end - i);
            double ignored = 0;
            const auto parsed = std::from_chars(token.data(), token.data() + token.size(), ignored);
            // Only a whole, well-formed token is replaced; anything else is left for the
            // parser to refuse.
            if (parsed.ec == std::errc::result_out_of_range && isJsonNumber(token) &&
                overflows(token))
                result.hugeNumbers.emplace_back(i, token.size());
            i += token.size() - 1;
            continue;
        }
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > kMaxNestingDepth)
                    return result;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return result;
}

} // namespace

JsonWriteResult writeJsonText(const Json& value) {
    JsonWriteResult result;
    std::string out;
    try {
        writeValue(out, value, 0);
    } catch (const WriteFailure& failure) {
        result.error = failure.message;
        return result;
    }
    out.push_back('\n');
    result.text = std::move(out);
    return result;
}

JsonParseResult parseJsonText(std::string_view text) {
    JsonParseResult result;
    const Scan found = scan(text);
    if (found.deepest > kMaxNestingDepth) {
        result.error = fmt::format("nested deeper than {} levels", kMaxNestingDepth);
        return result;
    }
    // A number too large for a double (1e400) is valid JSON but has no value here: it
    // reads as null, so that its field alone falls back to its default instead of the
    // whole document failing.
    std::string patched;
    if (!found.hugeNumbers.empty()) {
        std::size_t from = 0;
        for (const auto& [offset, length] : found.hugeNumbers) {
            patched.append(text.substr(from, offset - from));
            patched += "null";
            from = offset + length;
        }
        patched.append(text.substr(from));
        text = patched;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        result.error = "not valid JSON";
        return result;
    }
    result.value = std::move(value);
    return result;
}

} // namespace tavrin::json
