/*
 * Encodes and decodes two small records, Item and the wider Sample, to pin down the JSON
 * convention that the object writer and reader share. Both records plug in through JsonValue
 * specializations, so encodeJson and decodeJson reach them like built-in types, with Item nested
 * inside Sample. The tests mostly start from stored(), whose values differ from Sample's defaults,
 * change one part of its JSON, decode it and compare whole records. That contrast shows whether a
 * field was read, fell back or was disturbed by a neighbour. The write direction is covered by
 * exact forms, omitted optionals and refused non-finite numbers.
 */
#include "state/json/JsonObjectReader.h"

#include "state/json/JsonObjectWriter.h"
#include "state/json/JsonText.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <utility>

namespace tavrin::json {

// A record with one field of each kind the convention knows.
enum class Shade { light, dark };

// Encoding and decoding of Shade rest on this table. The text must match exactly: "light" is
// accepted, while "Light" counts as unknown and makes the field fall back.
template <>
struct JsonEnumValues<Shade> {
    static constexpr std::array<std::pair<Shade, std::string_view>, 2> values{
        {{Shade::light, "light"}, {Shade::dark, "dark"}}};
};

// The initializers are the fallback values for missing or unusable members, so the tests depend on
// them: {"name": 5, "level": 2} decodes to Item{"item", 2}.
struct Item {
    QString name = "item";
    double level = 0.5;
    bool operator==(const Item&) const = default;
};

template <>
struct JsonValue<Item> {
    static Json encode(const Item& v, const CodingOptions& o) {
        JsonObjectWriter w(o);
        w.write("name", v.name);
        w.write("level", v.level);
        return w.take();
    }
    static std::optional<Item> decode(const Json& j, const CodingOptions& o) {
        // The results of read are not checked here: a member that cannot be used leaves its
        // default in v, and the record still decodes.
        return decodeRecord<Item>(j, o, [](const JsonObjectReader& r, Item& v) {
            r.read("name", v.name);
            r.read("level", v.level);
        });
    }
};

// Keep each default different from the value in stored(). If the two were equal, a field that was
// never read would look the same as one read correctly.
struct Sample {
    // An absent or unusable version does not fall back to this 3 but becomes 0, so old data cannot
    // pass for the current version.
    int schemaVersion = 3;
    double gainDB = -3;
    int count = 7;
    bool isEnabled = true;
    QString title = "default";
    Shade shade = Shade::dark;
    // Empty by default, so leaving the key out on write and finding it absent on read give the
    // same state.
    std::optional<double> limit;
    QUuid id = QUuid("{12345678-9abc-def0-1234-56789abcdef0}");
    QByteArray blob = "xyz";
    // Seconds since 1970 in memory. The quarter second is exact in binary, so comparing with == is
    // sound.
    double createdAt = 1'700'000'000.25;
    std::vector<Item> items{Item{"one", 1}};
    std::map<QString, double> levels{{"a", 1}};
    std::set<QString> tags{"t"};
    Item main;
    bool operator==(const Sample&) const = default;
};

// The keys in encode and decode must agree in spelling. A mismatch would show in the round trip,
// because the field would come back as its default instead of its stored value.
template <>
struct JsonValue<Sample> {
    static Json encode(const Sample& v, const CodingOptions& o) {
        JsonObjectWriter w(o);
        w.write("schemaVersion", v.schemaVersion);
        w.write("gainDB", v.gainDB);
        w.write("count", v.count);
        w.write("isEnabled", v.isEnabled);
        w.write("title", v.title);
        w.write("shade", v.shade);
        w.write("limit", v.limit);
        w.write("id", v.id);
        w.write("blob", v.blob);
        // A date is a plain double in the struct, so it needs its own call to have the epoch from
        // the options applied; write would store the number unshifted.
        w.writeDate("createdAt", v.createdAt);
        w.write("items", v.items);
        w.write("levels", v.levels);
        w.write("tags", v.tags);
        w.write("main", v.main);
        return w.take();
    }
    static std::optional<Sample> decode(const Json& j, const CodingOptions& o) {
        return decodeRecord<Sample>(j, o, [](const JsonObjectReader& r, Sample& v) {
            r.readSchemaVersion(v.schemaVersion);
            r.read("gainDB", v.gainDB);
            r.read("count", v.count);
            r.read("isEnabled", v.isEnabled);
            r.read("title", v.title);
            r.read("shade", v.shade);
            r.read("limit", v.limit);
            r.read("id", v.id);
            r.read("blob", v.blob);
            r.readDate("createdAt", v.createdAt);
            r.read("items", v.items);
            r.read("levels", v.levels);
            r.read("tags", v.tags);
            r.read("main", v.main);
        });
    }
};

namespace {

// The baseline record for most tests. The title holds a slash and non-ASCII letters, so the text
// round trip also passes through escaping and UTF-8.
Sample stored() {
    Sample s;
    s.schemaVersion = 2;
    s.gainDB = 4.25;
    s.count = -12;
    s.isEnabled = false;
    s.title = "a/b ünï";
    s.shade = Shade::light;
    s.limit = 9.5;
    s.id = QUuid("{c0ffee00-1234-4abc-8def-0123456789ab}");
    // The length is given explicitly because the first byte is zero; without it the literal would
    // be taken as an empty string. Three escaped bytes and the five letters of "hello" make 8.
    s.blob = QByteArray("\x00\x01\xFEhello", 8);
    s.createdAt = 1'600'000'000.5;
    s.items = {Item{"x", 0.25}, Item{"y", 2}};
    s.levels = {{"b", 2}, {"c", -1}};
    s.tags = {"p", "q"};
    s.main = Item{"m", 3};
    return s;
}

Json storedJson() {
    return encodeJson(stored());
}

// A failed decode is reported but does not stop the test; the default record returned then lets
// the caller's comparison run without touching an empty optional.
Sample decoded(const Json& j) {
    const auto result = decodeJson<Sample>(j);
    EXPECT_TRUE(result.has_value());
    return result.value_or(Sample{});
}

TEST(JsonObjectReaderTest, RoundTripThroughTextKeepsEveryField) {
    // The same options must serve both directions. Under reference2001 the date travels as
    // 1600000000.5 - 978307200 = 621692800.5 and must come back as the original.
    for (const auto epoch : {DateEpoch::unix1970, DateEpoch::reference2001}) {
        const CodingOptions options{epoch};
        const auto text = writeJsonText(encodeJson(stored(), options));
        ASSERT_TRUE(text.ok()) << text.error;
        const auto parsed = parseJsonText(*text.text);
        ASSERT_TRUE(parsed.ok());
        // Compares an optional with a record, so a failed decode counts as unequal and needs no
        // separate check.
        EXPECT_EQ(decodeJson<Sample>(*parsed.value, options), stored());
    }
}

TEST(JsonObjectReaderTest, WritesTheConventionalForms) {
    Sample s = stored();
    s.id = QUuid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}");
    s.blob = "ab";
    // 978307200 is the start of 2001 in 1970 seconds, so 10.5 is what must remain under the 2001
    // epoch, and 978307210.5 under the default options.
    s.createdAt = 978307200.0 + 10.5;
    const Json j = encodeJson(s, CodingOptions{DateEpoch::reference2001});
    EXPECT_EQ(j["id"], "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(j["blob"], "YWI=");
    EXPECT_EQ(j["createdAt"].get<double>(), 10.5);
    EXPECT_EQ(j["shade"], "light");
    EXPECT_EQ(encodeJson(s)["createdAt"].get<double>(), 978307210.5);
}

TEST(JsonObjectReaderTest, AbsentOptionalWritesNoKey) {
    Sample s = stored();
    s.limit.reset();
    const Json j = encodeJson(s);
    EXPECT_FALSE(j.contains("limit"));
    // The search covers the whole text, which works because none of the stored strings contains
    // "null".
    EXPECT_EQ(writeJsonText(j).text->find("null"), std::string::npos);
}

TEST(JsonObjectReaderTest, EmptyObjectDecodesAsDefaultsWithSchemaVersionZero) {
    Sample expected;
    // The version is the one field whose absent value differs from the struct's initializer, 0
    // instead of 3.
    expected.schemaVersion = 0;
    EXPECT_EQ(decoded(Json::object()), expected);
}

TEST(JsonObjectReaderTest, OnlyAnObjectDecodesARecord) {
    // A bad member costs only that member, but a root of the wrong kind has no members to read, so
    // the result is empty rather than a default record.
    for (const Json& j : {Json(), Json::array(), Json("x"), Json(1), Json(true)})
        EXPECT_FALSE(decodeJson<Sample>(j).has_value()) << j.dump();
}

// A whole number beyond a signed field's type reads as the nearer bound, however it is
// written, so the record's own limits apply to it instead of the default replacing it;
// an unsigned code beyond its range has no nearer meaning and fails.
TEST(JsonObjectReaderTest, WholeNumbersBeyondASignedTypeClampToItsRange) {
    constexpr int top = std::numeric_limits<int>::max();
    constexpr int bottom = std::numeric_limits<int>::min();
    // These values would go wrong under a plain narrowing cast: 4294967296 is 2^32 and would wrap
    // to 0, and the largest unsigned 64-bit value would wrap to -1. The last row is exactly the
    // upper bound and must pass unchanged.
    const std::pair<Json, int> cases[] = {
        {Json(std::int64_t{3'000'000'000}), top},
        {Json(std::uint64_t{18'446'744'073'709'551'615u}), top},
        {Json(4294967296.0), top},
        {Json(1e30), top},
        {Json(std::int64_t{-3'000'000'000}), bottom},
        {Json(-1e30), bottom},
        {Json(2147483647.0), top},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(decodeJson<int>(value), expected) << value.dump();
    EXPECT_EQ(decodeJson<std::int64_t>(Json(std::uint64_t{18'446'744'073'709'551'615u})),
              std::numeric_limits<std::int64_t>::max());
    // The unsigned counterpart refuses instead of clamping; 65536 is the first value past the
    // 16-bit range.
    EXPECT_EQ(decodeJson<std::uint32_t>(Json(-5)), std::nullopt);
    EXPECT_EQ(decodeJson<std::uint16_t>(Json(65536)), std::nullopt);
    EXPECT_EQ(decodeJson<std::uint32_t>(Json(1e30)), std::nullopt);
}

// The name labels failures and also picks out the one row whose key is erased rather than
// assigned.
struct FieldCase {
    const char* name;
    const char* key;
    Json value;
};

// Each bad value makes its own field fall back to the default instance's value, and
// leaves every other stored field alone.
TEST(JsonObjectReaderTest, BadFieldFallsBackAloneToTheDefault) {
    // Containers fall back as a whole: one element of the wrong kind, such as the 3 after a valid
    // object, discards the entire list, map or set instead of dropping that element.
    const FieldCase cases[] = {
        {"missing double", "gainDB", Json()}, // replaced by erase below
        {"null double", "gainDB", nullptr},
        {"string for double", "gainDB", "4.25"},
        {"bool for double", "gainDB", true},
        {"huge double", "gainDB", std::numeric_limits<double>::infinity()},
        {"fraction for int", "count", 1.5},
        {"infinite int", "count", std::numeric_limits<double>::infinity()},
        {"string for int", "count", "3"},
        {"number for bool", "isEnabled", 0},
        {"number for text", "title", 3},
        {"unknown enum", "shade", "Light"},
        {"number for enum", "shade", 1},
        {"wrong optional", "limit", "9"},
        {"short uuid", "id", "1234"},
        {"braced uuid", "id", "{12345678-9ABC-DEF0-1234-56789ABCDEF0}"},
        {"bad base64", "blob", "@@@@"},
        {"unpadded base64", "blob", "YWI"},
        {"string date", "createdAt", "yesterday"},
        {"list element not object", "items", Json::array({Json::object(), 3})},
        {"list not array", "items", Json::object()},
        {"map bad value", "levels", Json::object({{"a", 1}, {"b", "x"}})},
        {"map as array", "levels", Json::array({1})},
        {"set bad element", "tags", Json::array({"a", 1})},
        {"nested not object", "main", Json::array()},
    };
    const Sample defaults;
    for (const auto& c : cases) {
        // A fresh copy for each row, so one bad value cannot leak into the next case.
        Json j = storedJson();
        // Assigning a null Json would store an explicit null, which is the next row's case, so a
        // truly missing key has to be erased.
        if (std::string_view(c.name) == "missing double")
            j.erase(c.key);
        else
            j[c.key] = c.value;
        Sample expected = stored();
        const std::string key = c.key;
        // A row with a new key needs a branch here. Without one, expected stays equal to stored()
        // and the row fails although the fallback worked.
        if (key == "gainDB")
            expected.gainDB = defaults.gainDB;
        else if (key == "count")
            expected.count = defaults.count;
        else if (key == "isEnabled")
            expected.isEnabled = defaults.isEnabled;
        else if (key == "title")
            expected.title = defaults.title;
        else if (key == "shade")
            expected.shade = defaults.shade;
        else if (key == "limit")
            expected.limit = defaults.limit;
        else if (key == "id")
            expected.id = defaults.id;
        else if (key == "blob")
            expected.blob = defaults.blob;
        else if (key == "createdAt")
            expected.createdAt = defaults.createdAt;
        else if (key == "items")
            expected.items = defaults.items;
        else if (key == "levels")
            expected.levels = defaults.levels;
        else if (key == "tags")
            expected.tags = defaults.tags;
        else if (key == "main")
            expected.main = defaults.main;
        EXPECT_EQ(decoded(j), expected) << c.name;
    }
}

TEST(JsonObjectReaderTest, AcceptedAlternativeForms) {
    struct Case {
        const char* name;
        const char* key;
        Json value;
    };
    // The tolerant side of the rules above: 5.0 is a whole number and fits an int where 1.5 does
    // not, and a UUID may be lower case but not braced.
    const Case cases[] = {
        {"integral float for int", "count", 5.0},
        {"integer for double", "gainDB", 5},
        {"lower-case uuid", "id", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"},
    };
    for (const auto& c : cases) {
        Json j = storedJson();
        j[c.key] = c.value;
        const Sample s = decoded(j);
        if (std::string_view(c.key) == "count")
            EXPECT_EQ(s.count, 5) << c.name;
        else if (std::string_view(c.key) == "gainDB")
            EXPECT_EQ(s.gainDB, 5.0) << c.name;
        else
            EXPECT_EQ(s.id, QUuid("{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}")) << c.name;
    }
}

TEST(JsonObjectReaderTest, WrongTypedFieldsInsideListElementsKeepTheElements) {
    Json j = storedJson();
    // Both elements are objects, so the list survives and only the bad member falls back: the name
    // 5 becomes "item" while the level 2 is kept. An element that is not an object would cost the
    // whole list.
    j["items"] = Json::array({Json::object({{"name", 5}, {"level", 2}}), Json::object()});
    const Sample s = decoded(j);
    ASSERT_EQ(s.items.size(), 2u);
    EXPECT_EQ(s.items[0], (Item{"item", 2}));
    EXPECT_EQ(s.items[1], Item{});
}

TEST(JsonObjectReaderTest, UnknownKeysAreIgnoredAndDroppedOnTheNextWrite) {
    Json j = storedJson();
    // Sample has nowhere to hold an unknown member, so decoding and encoding again loses it.
    j["fromTheFuture"] = Json::object({{"x", 1}});
    const Sample s = decoded(j);
    EXPECT_EQ(s, stored());
    EXPECT_FALSE(encodeJson(s).contains("fromTheFuture"));
}

TEST(JsonObjectReaderTest, SchemaVersionIsKeptOrZero) {
    // Negative versions are kept as they are; only absent or unusable ones become 0. The empty
    // Json marks the row where the key is erased.
    const std::pair<Json, int> cases[] = {
        {Json(5), 5}, {Json(), 0}, {Json("5"), 0}, {Json(1.5), 0}, {Json(-1), -1}};
    for (const auto& [value, expected] : cases) {
        Json j = storedJson();
        if (value.is_null())
            j.erase("schemaVersion");
        else
            j["schemaVersion"] = value;
        EXPECT_EQ(decoded(j).schemaVersion, expected) << value.dump();
    }
}

TEST(JsonObjectReaderTest, HugeNumberInTextFallsBackToTheDefault) {
    Json j = storedJson();
    // Removed first so that the key inserted below is not a duplicate.
    j.erase("gainDB");
    std::string text = *writeJsonText(j).text;
    // Position 1 is just after the opening brace, and the trailing comma is valid because other
    // members follow. The number must go in as text, since a double cannot hold 1e400; it parses
    // as null, which then falls back to -3.
    text.insert(1, "\"gainDB\" : 1e400,");
    const auto parsed = parseJsonText(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    Sample expected = stored();
    expected.gainDB = Sample{}.gainDB;
    EXPECT_EQ(decoded(*parsed.value), expected);
}

TEST(JsonObjectReaderTest, NonFiniteFieldFailsTheWrite) {
    Sample s = stored();
    // Encoding itself accepts the NaN, even deep in a list; the refusal comes from writeJsonText.
    s.items[1].level = std::nan("");
    EXPECT_FALSE(writeJsonText(encodeJson(s)).ok());
    s = stored();
    s.limit = -std::numeric_limits<double>::infinity();
    EXPECT_FALSE(writeJsonText(encodeJson(s)).ok());
}

} // namespace
} // namespace tavrin::json
