/*
 * Checks the text layer beneath the records: writeJsonText must give one fixed layout, and
 * parseJsonText must read it back or report an error in its result. Writing is strict about
 * non-finite numbers but repairs invalid UTF-8, while parsing refuses invalid UTF-8 but turns
 * numbers too large for a double into null. The remaining tests cover the nesting limit and
 * independence from the process locale, which CommaLocale switches for the length of one test.
 */
#include "state/json/JsonText.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>

namespace tavrin::json {
namespace {

// Reports a failed write without ending the test, then returns an empty string, so the caller's
// comparison fails as well instead of reading an empty optional.
std::string written(const Json& value) {
    const auto result = writeJsonText(value);
    EXPECT_TRUE(result.ok()) << result.error;
    return result.text.value_or("");
}

TEST(JsonTextTest, WritesSortedKeysOneMemberPerLine) {
    Json value = Json::object();
    value["zeta"] = 1;
    value["Alpha"] = true; // upper case sorts before lower case in byte order
    value["alpha"] = Json::array({1, 2});
    value["empty"] = Json::object();
    value["none"] = Json::array();
    // The layout is compared byte for byte: two spaces per level, a space on both sides of the
    // colon, empty containers on one line and a final newline.
    EXPECT_EQ(written(value), "{\n"
                              "  \"Alpha\" : true,\n"
                              "  \"alpha\" : [\n"
                              "    1,\n"
                              "    2\n"
                              "  ],\n"
                              "  \"empty\" : {},\n"
                              "  \"none\" : [],\n"
                              "  \"zeta\" : 1\n"
                              "}\n");
}

TEST(JsonTextTest, EscapesSlashesAndControlCharacters) {
    const Json value = std::string("a/b \"q\" \\ \n\t\x01 é");
    EXPECT_EQ(written(value), "\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 é\"\n");
    // Readers accept both forms of the slash.
    EXPECT_EQ(parseJsonText(R"("a\/b")").value, Json("a/b"));
    EXPECT_EQ(parseJsonText(R"("a/b")").value, Json("a/b"));
}

TEST(JsonTextTest, InvalidUtf8IsReplacedSoTheFileReadsBack) {
    // The literal is split because "e" is a hex digit: in one piece, \xAFend would be read as a
    // longer escape. Each of the three bad bytes becomes its own U+FFFD, which is EF BF BD in
    // UTF-8.
    const Json value = std::string("ok\xFF\xC0\xAF"
                                   "end");
    const std::string text = written(value);
    const auto parsed = parseJsonText(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.value->get<std::string>(), "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                                "end");
}

TEST(JsonTextTest, NumbersReadBackExactly) {
    // Includes values that expose rounding or range errors: -24.000000000000004 needs 17
    // significant digits, and 5e-324 is the smallest positive double.
    const double values[] = {0.1,
                             1.0 / 3.0,
                             -24.000000000000004,
                             1e-300,
                             5e-324,
                             std::numeric_limits<double>::max(),
                             978307200.123456,
                             1000,
                             -0.5};
    for (const double v : values) {
        const std::string text = written(Json(v));
        const auto parsed = parseJsonText(text);
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_EQ(parsed.value->get<double>(), v) << text;
    }
    EXPECT_EQ(written(Json(0.1)), "0.1\n");
    // A whole double loses its fraction in the text and therefore reads back as an integer; the
    // value is equal, but the JSON number type is not preserved.
    EXPECT_EQ(written(Json(1000.0)), "1000\n");
    // This magnitude is 2^53 + 1, which a double cannot hold, so integers must not pass through
    // one on their way to text.
    EXPECT_EQ(written(Json(std::int64_t{-9007199254740993})), "-9007199254740993\n");
    EXPECT_EQ(written(Json(std::uint64_t{18446744073709551615u})), "18446744073709551615\n");
}

TEST(JsonTextTest, NonFiniteNumberFailsTheWholeWrite) {
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (const double v : bad) {
        Json value = Json::object();
        value["fine"] = 1.5;
        // The bad number sits two levels down beside good ones, so the check proves that no
        // partial text is returned.
        value["nested"] = Json::object({{"list", Json::array({1.0, v})}});
        const auto result = writeJsonText(value);
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.text.has_value());
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(JsonTextTest, RefusesDocumentsNestedTooDeeply) {
    // Builds, for example, "[[[]]]" for a depth of 3.
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    // The limit is inclusive: exactly kMaxNestingDepth levels parse, and one more is refused.
    EXPECT_TRUE(parseJsonText(nested(kMaxNestingDepth)).ok());
    EXPECT_FALSE(parseJsonText(nested(kMaxNestingDepth + 1)).ok());
    EXPECT_FALSE(parseJsonText(nested(100000)).ok());
    // Brackets inside strings do not count.
    const std::string inString = "\"" + std::string(2000, '[') + "\"";
    EXPECT_TRUE(parseJsonText(inString).ok());
    // Objects count as well.
    std::string objects;
    // The <= opens kMaxNestingDepth + 1 objects, matched by as many closing braces below. The text
    // is otherwise well formed, so depth is the only reason to refuse it.
    for (int i = 0; i <= kMaxNestingDepth; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(kMaxNestingDepth + 1, '}');
    EXPECT_FALSE(parseJsonText(objects).ok());
}

TEST(JsonTextTest, MalformedTextFailsWithoutThrowing) {
    // Covers empty and truncated input, a trailing comma and a second value after the first. The
    // \xFF row shows that reading refuses bad UTF-8, although writing replaces it.
    const char* bad[] = {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\" 1}", "\"\xFF\"", "1 2"};
    for (const char* text : bad) {
        const auto result = parseJsonText(text);
        EXPECT_FALSE(result.ok()) << text;
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(JsonTextTest, NumbersTooLargeForADoubleReadAsNull) {
    // The size is judged from digits and exponent together: 0.000e500 is still zero, and 123.5
    // equals 1.235e2, so its exponent lands two past the 64-bit maximum. Values too small become 0
    // rather than null, and the 1e400 inside a string stays untouched.
    const std::pair<const char*, Json> cases[] = {
        {"1e400", nullptr},
        {"-1e400", nullptr},
        {"[1E+400, 2]", Json::array({nullptr, 2})},
        {"1e999999999999999999999", nullptr},
        {"{\"a\":1e400,\"b\":\"1e400\"}", Json::object({{"a", nullptr}, {"b", "1e400"}})},
        {"1e-400", 0.0},
        {"0.000e500", 0.0},
        {"1.5e308", 1.5e308},
        // Exponents at the ends of a 64-bit integer (once a signed overflow).
        {"[1e9223372036854775807]", Json::array({nullptr})},
        {"[123.5e9223372036854775807]", Json::array({nullptr})},
        {"[0.0001e-9223372036854775808]", Json::array({0.0})},
        {"[1e-9223372036854775807]", Json::array({0.0})},
    };
    for (const auto& [text, expected] : cases) {
        const auto result = parseJsonText(text);
        ASSERT_TRUE(result.ok()) << text << ": " << result.error;
        EXPECT_EQ(*result.value, expected) << text;
    }
    // Nearly 1e400 without any exponent, so the number of digits alone must trigger the null.
    const std::string longNumber = std::string(400, '9');
    EXPECT_EQ(parseJsonText(longNumber).value, Json(nullptr));
    // Turning huge numbers into null must not hide bad syntax, such as a leading zero or a point
    // with no digits after it.
    for (const char* malformed : {"01e400", "1.e400", "1e400.5", "+1e400"})
        EXPECT_FALSE(parseJsonText(malformed).ok()) << malformed;
    EXPECT_FALSE(parseJsonText(longNumber + "e").ok());
}

/// Puts a locale whose decimal separator is a comma in place for C and C++, and
/// restores the previous ones.
class CommaLocale {
public:
    CommaLocale()
        : previousCpp_(std::locale()) {
        // Copied into a string because a later setlocale call may overwrite the buffer this
        // pointer refers to.
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            previousC_ = current;
        try {
            // Throws when the locale is not installed. The catch turns that into an inactive
            // object, so construction still completes and the destructor still runs.
            std::locale::global(std::locale("de_DE.UTF-8")); // also sets the C locale
            active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        } catch (const std::runtime_error&) {
            active_ = false;
        }
    }
    ~CommaLocale() {
        // The order matters: setting a named global C++ locale also changes the C locale, so the
        // saved C locale has to be restored last.
        std::locale::global(previousCpp_);
        std::setlocale(LC_ALL, previousC_.c_str());
    }
    bool active() const { return active_; }

private:
    std::locale previousCpp_;
    std::string previousC_ = "C";
    bool active_ = false;
};

TEST(JsonTextTest, NumbersIgnoreTheLocale) {
    // Must stay alive for the whole test; the skip below also leaves through its destructor.
    CommaLocale locale;
    if (!locale.active())
        GTEST_SKIP() << "no German locale installed";
    // Confirms that the comma is really in force, since the checks below would prove nothing under
    // a point locale.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(written(Json(1.25)), "1.25\n");
    // A reader that followed the locale would stop at the point in 1.25, and a writer that did
    // would print "1,25".
    const auto parsed = parseJsonText("[1.25, 2e-3]");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ((*parsed.value)[0].get<double>(), 1.25);
    EXPECT_EQ((*parsed.value)[1].get<double>(), 2e-3);
}

} // namespace
} // namespace tavrin::json
