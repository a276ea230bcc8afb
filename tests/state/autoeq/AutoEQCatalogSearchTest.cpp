#include "state/autoeq/AutoEQCatalog.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

HeadphoneEntry entry(const std::string& id, const std::string& brand, const std::string& model,
                     const std::string& source = "oratory1990",
                     const std::string& form = "over-ear") {
    return {id, brand, model, source, form, 0, {}};
}

std::vector<std::string> ids(const std::vector<HeadphoneEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& e : entries)
        result.push_back(e.id);
    return result;
}

class AutoEQCatalogSearchTest : public ::testing::Test {
protected:
    AutoEQCatalog catalog{
        1,
        "",
        "",
        "",
        {
            entry("a", "Sennheiser", "Sennheiser HD 6XX"),
            entry("b", "Sennheiser", "Sennheiser HD 650"),
            entry("c", "Sennheiser", "Sennheiser HD 650", "Rtings"),
            entry("d", "Sennheiser", "Sennheiser HD 6500 Prototype"),
            entry("e", "Sennheiser", "Sennheiser IE 800", "oratory1990", "in-ear"),
            entry("f", "AKG", "AKG K701"),
            entry("g", "Beyerdynamic", "Beyerdynamic DT 770 Pro 250 Ohm"),
            entry("h", "Café", "Café Héros", "x", "earbud"),
        }};
};

TEST_F(AutoEQCatalogSearchTest, BlankQueriesAndLimits) {
    EXPECT_EQ(ids(catalog.search(" \n\t ", 3)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(catalog.search("", 100).size(), 8u);
    EXPECT_TRUE(catalog.search("sennheiser", 0).empty());
    EXPECT_TRUE(catalog.search("", -1).empty());
    EXPECT_TRUE(catalog.search("zzxqw-not-a-headphone-9999", 200).empty());
}

// The count of matches is the search's, not the rows a limit lets through.
TEST_F(AutoEQCatalogSearchTest, MatchesCountEveryMatchPastTheLimit) {
    const struct {
        const char* query;
        int limit;
        std::size_t rows, matches;
    } cases[] = {
        {"", 3, 3, 8},           {"  ", 0, 0, 8},      {"sennheiser", 2, 2, 5},
        {"sennheiser", 0, 0, 5}, {"hd 650", 10, 3, 3}, {"zzxqw", 10, 0, 0},
    };
    for (const auto& c : cases) {
        std::size_t matches = 99;
        EXPECT_EQ(catalog.search(c.query, c.limit, &matches).size(), c.rows) << c.query;
        EXPECT_EQ(matches, c.matches) << c.query;
    }
}

TEST_F(AutoEQCatalogSearchTest, AnExactModelComesFirstInFileOrder) {
    // 1500 + 60 + 25 + 25 + 25 - 17 / 8 = 1633 for both sources, kept in file order; the
    // longer model that begins with the same words earns 500 instead.
    const auto found = ids(catalog.search("  Sennheiser HD 650 ", 10));
    EXPECT_EQ(found, (std::vector<std::string>{"b", "c", "d"}));
}

TEST_F(AutoEQCatalogSearchTest, Scores) {
    struct Case {
        const char* query;
        std::vector<std::pair<std::int32_t, std::int32_t>> scored; // (score, index)
    };
    const Case cases[] = {
        // Sennheiser HD 650: 1500 + 60 + 25 + 25 + 25 - 17 / 8.
        {"Sennheiser HD 650", {{1633, 1}, {1633, 2}, {632, 3}}},
        // A brand word: 500 + 200 + 60 + 25 less the length penalty.
        {"akg", {{784, 5}}},
        // A token inside a word earns nothing but the match; a form word earns 25.
        {"701", {{-1, 5}}},
        {"in-ear", {{23, 4}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::int32_t, std::int32_t>> scored;
        for (const auto& candidate : catalog.rank(QString::fromUtf8(c.query)))
            scored.emplace_back(candidate.score, candidate.index);
        EXPECT_EQ(scored, c.scored) << c.query;
    }
}

TEST_F(AutoEQCatalogSearchTest, ABrandWordRanksShortModelsFirstThenAlphabetically) {
    // Each scores 500 + 200 + 60 + 25 less one point per full eight characters.
    EXPECT_EQ(ids(catalog.search("SENNHEISER", 10)),
              (std::vector<std::string>{"b", "c", "a", "e", "d"}));
}

TEST_F(AutoEQCatalogSearchTest, TokensMatchAnywhereButBonusesNeedKeyOrder) {
    EXPECT_EQ(ids(catalog.search("650 sennheiser", 10)), ids(catalog.search("sennheiser 650", 10)));
    const auto inside = ids(catalog.search("650", 10));
    EXPECT_EQ(inside, (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(ids(catalog.search("in-ear", 10)), std::vector<std::string>{"e"});
    EXPECT_EQ(ids(catalog.search("rtings", 10)), std::vector<std::string>{"c"});
    EXPECT_EQ(ids(catalog.search("héros", 10)), std::vector<std::string>{"h"});
    EXPECT_TRUE(catalog.search("heros", 10).empty());
    EXPECT_EQ(ids(catalog.search("CAFÉ", 10)), std::vector<std::string>{"h"});
}

TEST(AutoEQCatalogSearchSpacesTest, DoubleSpacesLoseTheWholeQueryBonuses) {
    const AutoEQCatalog catalog(1, "", "", "",
                                {entry("exact", "A", "A B"), entry("other", "A", "A Aa B")});
    // "a b": 1500 + 60 + 25 + 25 against 60 + 25 + 25. "a  b": both 110, and the
    // tie goes to the model that sorts first.
    EXPECT_EQ(ids(catalog.search("a b", 10)), (std::vector<std::string>{"exact", "other"}));
    EXPECT_EQ(ids(catalog.search("a  b", 10)), (std::vector<std::string>{"other", "exact"}));
}

TEST(AutoEQCatalogSearchOrderTest, EqualScoresOrderByModelThenFileOrder) {
    const std::string composed = "Caf\u00E9 1";
    const std::string decomposed = "Cafe\u0301 1";
    const AutoEQCatalog catalog(1, "", "", "",
                                {entry("1", "X", "Zed 1"), entry("2", "X", decomposed),
                                 entry("3", "X", composed), entry("4", "X", "Abc 1")});
    // Same length band, same score: model order, canonically equal models in file order.
    EXPECT_EQ(ids(catalog.search("x", 10)), (std::vector<std::string>{"4", "2", "3", "1"}));
}

// A search orders only the head it lists; that head must be the head of the whole
// ranking, ties (equal scores, equal models) included, for every limit.
TEST(AutoEQCatalogSearchOrderTest, ALimitedSearchIsTheHeadOfTheWholeRanking) {
    std::vector<HeadphoneEntry> entries;
    for (int i = 0; i < 300; ++i) {
        const std::string model = "Brand " + std::to_string((i * 37) % 23) + (i % 3 ? " Pro" : "");
        entries.push_back(entry(std::to_string(i), "Brand", model));
    }
    const AutoEQCatalog catalog(1, "", "", "", std::move(entries));
    for (const char* query : {"brand", "brand 1", "pro"}) {
        std::vector<std::string> whole;
        for (const auto& candidate : catalog.rank(QString::fromUtf8(query)))
            whole.push_back(std::to_string(candidate.index));
        for (const int limit : {1, 7, 50, 299, 300, 400}) {
            SCOPED_TRACE(std::string(query) + " limit " + std::to_string(limit));
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(limit), whole.size());
            EXPECT_EQ(ids(catalog.search(QString::fromUtf8(query), limit)),
                      std::vector<std::string>(whole.begin(),
                                               whole.begin() + static_cast<std::ptrdiff_t>(n)));
        }
    }
}

} // namespace
} // namespace tavrin
