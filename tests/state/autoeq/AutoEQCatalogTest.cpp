/*
 * Checks how the headphone catalogue is read, written, indexed, logged and cached. Decoding has
 * two levels of strictness: a wrong type at the top level rejects the whole catalogue, while a bad
 * field inside an entry falls back to a default. Most cases feed small JSON texts through
 * decodeText or onlyEntry; the loading tests use real folders and compare the captured log
 * messages.
 */
#include "state/autoeq/AutoEQCatalog.h"

#include "platform/log/Log.h"
#include "state/json/JsonText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

const QString kShippedResources = QStringLiteral(TAVRIN_TEST_DATA_DIR "/../../resources");

// The text must be valid JSON, because the parsed value is dereferenced either way. These cases
// are about wrong shapes; broken syntax is tested through load().
std::unique_ptr<AutoEQCatalog> decodeText(const char* text, std::string* error = nullptr) {
    const auto parsed = json::parseJsonText(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return AutoEQCatalog::decode(*parsed.value, error);
}

// Wraps one entry in a minimal catalogue. If decoding fails, the failure is recorded and an empty
// entry is returned, so callers can still read its fields.
HeadphoneEntry onlyEntry(const char* entryJson) {
    const std::string text = std::string(R"({"entries": [)") + entryJson + "]}";
    auto catalog = decodeText(text.c_str());
    EXPECT_TRUE(catalog && catalog->entries().size() == 1) << entryJson;
    return catalog && !catalog->entries().empty() ? catalog->entries()[0] : HeadphoneEntry{};
}

TEST(AutoEQCatalogTest, TheShippedCatalogueLoadsWithItsData) {
    // The sink has to exist before load() to catch the message it logs.
    platform::log::CapturingSink log;
    const auto catalog = AutoEQCatalog::load(kShippedResources);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->entries().size(), 416u);
    EXPECT_EQ(catalog->license(), "MIT");
    EXPECT_EQ(catalog->attribution(),
              "Headphone correction presets from the AutoEq project (MIT License).");
    EXPECT_EQ(log.messages("autoeq-catalog"),
              std::vector<std::string>{"Loaded AutoEQ catalog: 416 entries (v1)"});
    // An id joins source, form and model with bars, which tells apart measurements of one model
    // from different sources.
    const auto hd650 = std::find_if(
        catalog->entries().begin(), catalog->entries().end(),
        [](const HeadphoneEntry& e) { return e.id == "oratory1990|over-ear|Sennheiser HD 650"; });
    ASSERT_NE(hd650, catalog->entries().end());
    EXPECT_EQ(hd650->brand, "Sennheiser");
    EXPECT_EQ(hd650->model, "Sennheiser HD 650");
    EXPECT_EQ(hd650->form, "over-ear");
    EXPECT_EQ(hd650->preampDB, -6.1);
    ASSERT_EQ(hd650->filters.size(), 10u);
    // The fields are type, frequency, gain in dB and Q.
    EXPECT_EQ(hd650->filters[0], (AutoEQFilter{"LSC", 105, 6.4, 0.7}));
    EXPECT_EQ(hd650->filters[5], (AutoEQFilter{"HSC", 10000, -2.1, 0.7}));
    EXPECT_EQ(hd650->filters[9], (AutoEQFilter{"PK", 5316, -1.0, 6.0}));
    EXPECT_TRUE(QFile::exists(kShippedResources + "/AutoEQ-LICENSE.txt"));
}

TEST(AutoEQCatalogTest, TheTopLevelIsStrict) {
    struct Case {
        const char* text;
        bool loads;
    };
    // Null counts as absent for an optional text, and unknown keys are ignored. 3.0 is accepted as
    // an integer, but 3.5, "3" and true are not. "entries" is required, and a single element that
    // is not an object rejects the whole list.
    const Case cases[] = {
        {R"({"entries": []})", true},
        {R"({"v": 3, "attribution": null, "entries": [], "other": "x"})", true},
        {R"({"v": 3.0, "entries": []})", true},
        {R"({"v": "3", "entries": []})", false},
        {R"({"v": 3.5, "entries": []})", false},
        {R"({"v": true, "entries": []})", false},
        {R"({"url": 5, "entries": []})", false},
        {R"({"attribution": [], "entries": []})", false},
        {R"({"license": {}, "entries": []})", false},
        {R"({})", false},
        {R"({"entries": null})", false},
        {R"({"entries": {}})", false},
        {R"({"entries": [{}, 5]})", false},
        {R"([])", false},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto catalog = decodeText(c.text, &error);
        EXPECT_EQ(catalog != nullptr, c.loads) << c.text;
        // The error text is filled exactly when decoding fails, so callers can log it.
        EXPECT_EQ(error.empty(), c.loads) << c.text;
    }
    const auto defaults = decodeText(R"({"entries": []})");
    EXPECT_EQ(defaults->catalogVersion(), 0);
    EXPECT_EQ(defaults->license(), "MIT");
    EXPECT_EQ(defaults->sourceURL(), "https://github.com/jaakkopasanen/AutoEq");
}

TEST(AutoEQCatalogTest, EntriesAreTolerant) {
    // With just a model given, the brand is its first word and the form is "other". The id is
    // built from the parts, and the empty source leaves it starting with a bar.
    const HeadphoneEntry hd650 = onlyEntry(R"({"m": "Sennheiser HD 650"})");
    EXPECT_EQ(hd650.brand, "Sennheiser");
    EXPECT_EQ(hd650.source, "");
    EXPECT_EQ(hd650.form, "other");
    EXPECT_EQ(hd650.id, "|other|Sennheiser HD 650");
    EXPECT_EQ(hd650.preampDB, 0);
    EXPECT_TRUE(hd650.filters.empty());

    const HeadphoneEntry empty = onlyEntry("{}");
    EXPECT_EQ(empty.id, "|other|");
    EXPECT_EQ(empty.brand, "");
    // A model of spaces has no first word, so the brand is the model text as it stands.
    EXPECT_EQ(onlyEntry(R"({"m": "   "})").brand, "   ");

    // A wrong type is treated like a missing key and is not converted: the string "-3" gives a
    // preamp of 0, and the number 1 as id gives way to the built "S|other|".
    const HeadphoneEntry wrongTypes =
        onlyEntry(R"({"m": 5, "s": "S", "f": null, "b": [], "i": 1, "p": "-3", "fl": {}})");
    EXPECT_EQ(wrongTypes, (HeadphoneEntry{"S|other|", "", "", "S", "other", 0, {}}));

    // An element that is not an object empties the whole filter list, including the valid filter
    // before it. An empty object, by contrast, is a filter made of defaults.
    EXPECT_TRUE(onlyEntry(R"({"fl": [{"t": "PK", "c": 100, "g": 1, "q": 1}, 5]})").filters.empty());
    EXPECT_EQ(onlyEntry(R"({"fl": [{}]})").filters, std::vector<AutoEQFilter>{AutoEQFilter{}});
    // Fallbacks apply field by field: the valid gain of -2 stays while type, frequency and Q take
    // their defaults.
    EXPECT_EQ(onlyEntry(R"({"fl": [{"t": 1, "c": "x", "g": -2, "q": null}]})").filters[0],
              (AutoEQFilter{"PK", 1000, -2, 0.707}));
}

TEST(AutoEQCatalogTest, EncodingWritesEveryKeyAndReadsBack) {
    const HeadphoneEntry entry{"i", "B", "B M", "S", "in-ear", -1.5, {{"LSC", 105, 6, 0.7}}};
    const json::Json written = AutoEQCatalog::encodeEntry(entry);
    EXPECT_EQ(written.size(), 7u);
    EXPECT_EQ(written.at("fl").at(0).size(), 4u);
    const AutoEQCatalog catalog(2, "a", "u", "l", {entry, HeadphoneEntry{}});
    // The entry with defaults must come back equal as well, not just the filled one.
    const auto back = AutoEQCatalog::decode(catalog.encode(), nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->entries(), catalog.entries());
    EXPECT_EQ(back->catalogVersion(), 2);
}

TEST(AutoEQCatalogTest, TheIndexHoldsLowerCasedKeyTexts) {
    const AutoEQCatalog catalog(1, "", "", "",
                                {{"1", "Sennheiser", "Sennheiser HD 650", "S", "over-ear", 0, {}},
                                 {"2", "ÅKG", "ÅKG K\u00C9 ﬁ", "Ü", "EarBud", 0, {}}});
    // The key text is brand, model, source and form, lower-cased and joined by single spaces. The
    // brand appears twice because the model begins with it.
    EXPECT_EQ(catalog.keyText(0), "sennheiser sennheiser hd 650 s over-ear");
    EXPECT_EQ(catalog.modelText(0), "sennheiser hd 650");
    EXPECT_EQ(catalog.modelLength(0), 17);
    // Lower-casing reaches accented letters, but the ligature stays one character and is not split
    // into "fi". That gives a model length of 3 + 1 + 2 + 1 + 1 = 8.
    EXPECT_EQ(catalog.keyText(1), "åkg åkg k\u00E9 ﬁ ü earbud");
    EXPECT_EQ(catalog.modelLength(1), 8);
}

TEST(AutoEQCatalogTest, FilesThatFailToLoad) {
    QTemporaryDir dir;
    platform::log::CapturingSink log;
    EXPECT_FALSE(AutoEQCatalog::load(dir.path()));
    EXPECT_EQ(log.messages("autoeq-catalog"),
              std::vector<std::string>{"AutoEQ catalog resource not found in bundle"});
    struct Case {
        QByteArray bytes;
        const char* message;
    };
    // The last case passes its length, 15 characters and a zero byte, since a plain C string would
    // end before that byte.
    const Case cases[] = {
        {"{\"entries\": ", "Failed to load AutoEQ catalog: not valid JSON"},
        {R"({"v": "3", "entries": []})", "Failed to load AutoEQ catalog: \"v\" is not an integer"},
        {QByteArray("{\"entries\": []}\0", 16),
         "Failed to load AutoEQ catalog: The file holds binary data."},
    };
    for (const Case& c : cases) {
        // A new sink for each case, so the list holds just the message of this load.
        platform::log::CapturingSink one;
        QFile file(dir.path() + "/AutoEQCatalog.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        // Closing flushes the buffered bytes, so that load() reads the complete file.
        file.close();
        EXPECT_FALSE(AutoEQCatalog::load(dir.path()));
        EXPECT_EQ(one.messages("autoeq-catalog"), std::vector<std::string>{c.message});
    }
}

TEST(AutoEQCatalogTest, OnlyWebAddressesAreOpenable) {
    struct Case {
        const char* url;
        bool openable;
    };
    for (const Case& c : {Case{"https://github.com/jaakkopasanen/AutoEq", true},
                          Case{"HTTP://example.org/x", true}, Case{"file:///etc/passwd", false},
                          Case{"javascript:alert(1)", false}, Case{"ftp://example.org", false},
                          Case{"https://", false}, Case{"", false}, Case{"not a url", false}}) {
        const AutoEQCatalog catalog(0, "", c.url, "", {});
        EXPECT_EQ(catalog.openableSourceURL().has_value(), c.openable) << c.url;
    }
}

TEST(AutoEQCatalogTest, TheApplicationsCopyIsLoadedOnce) {
    // The test program's own resources: the build copies them beside it.
    const QString own = AutoEQCatalog::applicationResourceDirectory();
    platform::log::CapturingSink log;
    const auto first = AutoEQCatalog::shared(own);
    // The trailing slash makes a different string for the same folder; it must still find the
    // cached copy.
    const auto second = AutoEQCatalog::shared(own + "/");
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    // At most one message: there is none if something in this process loaded the catalogue before
    // the sink existed.
    EXPECT_LE(log.messages("autoeq-catalog").size(), 1u);
    // Another folder is never cached.
    EXPECT_NE(AutoEQCatalog::shared(kShippedResources).get(), first.get());
}

} // namespace
} // namespace tavrin
