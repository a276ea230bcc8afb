/*
 * Checks the headphone page's view model, mostly against a fake control whose fields the tests set
 * and read directly. The model starts loading its catalogue when it is built, so a test picks the
 * loader first and then settles the model before looking at results. The pure text helpers are
 * checked through tables of cases. The last test swaps the fake for the registered page over real
 * application state and the real catalogue.
 */
#include "pages/presets/HeadphonePresetsViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EqualizerController.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <future>

namespace tavrin::pages::presets {
namespace {

// Builds an entry from the fields that search and row texts depend on. The preamp and the two
// filters are the same for each entry, as no test here compares them. The model name carries the
// brand too, as in "Sennheiser HD 650".
HeadphoneEntry entry(std::string id, std::string brand, std::string model, std::string form,
                     std::string source = "oratory1990") {
    HeadphoneEntry e;
    e.id = std::move(id);
    e.brand = std::move(brand);
    e.model = std::move(model);
    e.source = std::move(source);
    e.form = std::move(form);
    e.preampDB = -4.0;
    e.filters = {AutoEQFilter{"LSC", 105.0, 5.0, 0.7}, AutoEQFilter{"PK", 3000.0, -3.0, 2.0}};
    return e;
}

// Three entries whose ids spell out catalogue order, so a result list can be compared as plain
// ids. The third has no brand.
std::shared_ptr<const AutoEQCatalog> fixtureCatalog() {
    return std::make_shared<AutoEQCatalog>(
        1, "Fixture credit line", "https://example.org/autoeq", "MIT",
        std::vector<HeadphoneEntry>{entry("a", "Sennheiser", "Sennheiser HD 650", "over-ear"),
                                    entry("b", "Apple", "Apple AirPods Pro", "in-ear"),
                                    entry("c", "", "Unbranded Buds", "earbud")});
}

// A stand-in for the domains the page reads, with a catalogue loader the test controls.
class FakeControl final : public HeadphonePresetsControl {
public:
    CatalogLoader catalogLoader() const override { return loader; }
    std::optional<QString> licenseText() const override { return license; }
    std::optional<QString> correctionSourceID() const override { return sourceID; }
    std::optional<QString> appliedHeadphoneID() const override { return appliedID; }
    QString storedDestination() const override { return stored; }
    // Stores the raw string and announces the change. A test that writes the fields directly emits
    // nothing, so what it reads next shows the model asking the control afresh.
    void setDestination(Destination destination) override {
        stored = PresetsController::rawValue(destination);
        Q_EMIT changed();
    }
    // Only records the call. The applied id and the source id stay as the test set them, so
    // applying through the fake does not make an entry count as applied.
    void applyHeadphoneCorrection(const HeadphoneEntry& e, Destination destination) override {
        applied.emplace_back(e.id, destination);
    }
    bool isEqualizerBypassed() const override { return bypassed; }
    double tiltBassDB() const override { return bass; }
    double tiltTrebleDB() const override { return treble; }
    void setPreferenceTilt(double b, double t) override {
        bass = b;
        treble = t;
        Q_EMIT changed();
    }
    bool isEngineRunning() const override { return running; }
    void openEQImport() override { ++imports; }
    void showSoundCorrection() override { ++soundCorrections; }

    // Must be replaced before a model is built if the first load is to use another one, because
    // construction already starts that load.
    CatalogLoader loader = [] {
        return fixtureCatalog();
    };
    // No value means the text could not be had, which differs from a licence that is present but
    // empty.
    std::optional<QString> license;
    std::optional<QString> sourceID, appliedID;
    // Empty until a destination is chosen, and an empty value means replacing the equalizer.
    QString stored;
    std::vector<std::pair<std::string, Destination>> applied;
    bool bypassed = false, running = true;
    double bass = 0, treble = 0;
    int imports = 0, soundCorrections = 0;
};

class HeadphonePresetsViewModelTest : public test::ShellTest {
protected:
    // Waits until loading ends, in Ready or in Failed, so callers check which one it was. Events
    // are processed on each poll because the load's outcome reaches the model through the event
    // loop of this thread.
    bool settle(HeadphonePresetsViewModel& model) {
        return test::waitFor([&] {
            QCoreApplication::processEvents();
            return model.phase() != HeadphonePresetsViewModel::Phase::Loading;
        });
    }
    std::vector<std::string> ids(const HeadphonePresetsViewModel& model) {
        std::vector<std::string> out;
        for (const auto& e : model.resultEntries())
            out.push_back(e.id);
        return out;
    }
    FakeControl control;
};

TEST_F(HeadphonePresetsViewModelTest, SearchListsAndNarrowsAsTheUserTypes) {
    HeadphonePresetsViewModel model(control);
    // Nothing has processed events since construction, so the model is still loading. An empty
    // list in this phase must not be reported as a search without matches.
    EXPECT_EQ(model.phase(), HeadphonePresetsViewModel::Phase::Loading);
    EXPECT_TRUE(model.resultEntries().empty());
    EXPECT_FALSE(model.showsNoMatches());
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.phase(), HeadphonePresetsViewModel::Phase::Ready);
    EXPECT_EQ(ids(model), (std::vector<std::string>{"a", "b", "c"})) << "catalogue order";
    EXPECT_EQ(model.matchCount(), QStringLiteral("3"));
    EXPECT_EQ(model.modelCount(), QStringLiteral("3"));
    EXPECT_EQ(model.subtitle(),
              QStringLiteral("3 models · applies the full parametric AutoEQ correction in one "
                             "action."));

    struct Case {
        QString query;
        std::vector<std::string> ids;
        bool noMatches;
        QString matchText;
    };
    // The second query has its words in another order and another case than "Sennheiser HD 650"
    // and still finds it. Blanks alone count as no search: the whole catalogue is listed and the
    // match text is empty, while a real search with no hits says "0 matches".
    const Case cases[] = {
        {QStringLiteral("airpods"), {"b"}, false, QStringLiteral("1 match")},
        {QStringLiteral("HD 650 SENN"), {"a"}, false, QStringLiteral("1 match")},
        {QStringLiteral("   "), {"a", "b", "c"}, false, QString()},
        {QStringLiteral(" zzz "), {}, true, QStringLiteral("0 matches")},
    };
    int results = 0;
    QObject::connect(&model, &HeadphonePresetsViewModel::resultsChanged, [&] { ++results; });
    for (const Case& c : cases) {
        // Reset for each query, so the check below shows that this very query announced its
        // results and not an earlier one.
        results = 0;
        model.setQuery(c.query);
        EXPECT_EQ(ids(model), c.ids) << c.query.toStdString();
        EXPECT_EQ(model.showsNoMatches(), c.noMatches) << c.query.toStdString();
        // The badge beside "Models" counts the catalogue; the matches have their own count,
        // told when it changes.
        EXPECT_EQ(model.modelCount(), QStringLiteral("3")) << c.query.toStdString();
        EXPECT_EQ(model.matchCount(), QString::number(c.ids.size())) << c.query.toStdString();
        EXPECT_EQ(model.matchCountText(), c.matchText) << c.query.toStdString();
        EXPECT_GT(results, 0) << c.query.toStdString();
    }
    EXPECT_EQ(model.subtitle(),
              QStringLiteral("3 models · applies the full parametric AutoEQ correction in one "
                             "action."))
        << "the subtitle names the whole catalogue";
    // The blanks around zzz stay in the message, so the user sees what was really typed.
    EXPECT_TRUE(model.noMatchesBlurb().startsWith(QStringLiteral("No headphones match “ zzz ”.")))
        << "the query is quoted exactly as typed";
    model.clearQuery();
    EXPECT_EQ(model.resultCount(), 3);
}

TEST_F(HeadphonePresetsViewModelTest, ASupersededLoadNeverLandsAndAFailureCanBeRetried) {
    // Holds the first load back until the second has finished, which makes the order of arrival
    // certain instead of a matter of timing.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    control.loader = [gate] {
        gate.wait();
        return std::shared_ptr<const AutoEQCatalog>{};
    };
    // The gated loader is already in place, so the load started by this constructor blocks in a
    // worker until the promise is fulfilled.
    HeadphonePresetsViewModel model(control);
    // The second load finds a catalogue; the first, released afterwards, finds none.
    control.loader = [] {
        return fixtureCatalog();
    };
    // Starts a second load while the first still waits. From here on the first one's outcome is
    // out of date, whatever it brings.
    model.load();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.phase(), HeadphonePresetsViewModel::Phase::Ready);
    // The order of these three steps matters. The old load is let go, the pool is waited on until
    // its worker has ended, and then events are processed so that a queued outcome would be
    // delivered. Only after that does an unchanged phase prove that the old, empty outcome was
    // dropped.
    release.set_value();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(model.phase(), HeadphonePresetsViewModel::Phase::Ready);
    EXPECT_EQ(model.resultCount(), 3);

    control.loader = [] {
        return std::shared_ptr<const AutoEQCatalog>{};
    };
    model.load();
    // The phase must return to Loading within load() itself; otherwise settle() would see the
    // earlier Ready and stop before the new load had ended.
    EXPECT_EQ(model.phase(), HeadphonePresetsViewModel::Phase::Loading);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.phase(), HeadphonePresetsViewModel::Phase::Failed);
    EXPECT_EQ(model.resultCount(), 0);
    // With no catalogue there is no credit line to take from it, yet the source and its licence
    // are still named.
    EXPECT_TRUE(model.attributionLine().contains(QStringLiteral("AutoEq")));
    EXPECT_TRUE(model.attributionLine().contains(QStringLiteral("MIT License")));
    EXPECT_EQ(model.subtitle(),
              QStringLiteral("Applies a reference AutoEQ correction in one action."));
}

TEST_F(HeadphonePresetsViewModelTest, AnEntryIsAppliedWhileItIsTheLayersSourceOrTheAppliedOne) {
    HeadphonePresetsViewModel model(control);
    const HeadphoneEntry e = entry("a", "B", "M", "over-ear");
    struct Case {
        std::optional<QString> source, applied;
        bool expected;
    };
    // A match on either id is enough. In the fourth case the layer holds "x" but the applied id is
    // "a", so the entry still counts; two missing ids never match.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {QStringLiteral("a"), std::nullopt, true},
        {std::nullopt, QStringLiteral("a"), true},
        {QStringLiteral("x"), QStringLiteral("a"), true},
        {QStringLiteral("x"), std::nullopt, false},
        {std::nullopt, QStringLiteral("x"), false},
    };
    for (const Case& c : cases) {
        // Set without a signal and without waiting for the catalogue: the answer depends only on
        // the entry and on what the control says at the time of the call.
        control.sourceID = c.source;
        control.appliedID = c.applied;
        EXPECT_EQ(model.isApplied(e), c.expected)
            << c.source.value_or("-").toStdString() << "/" << c.applied.value_or("-").toStdString();
    }
}

TEST_F(HeadphonePresetsViewModelTest, RowsSayFormSourceAndBrand) {
    struct Case {
        HeadphoneEntry entry;
        bool applied;
        QString subtitle, symbol;
    };
    // The edge cases are in the later rows. An empty brand drops out together with its separator,
    // but a brand of one blank is kept as it is. A form is named only if it is known in lower
    // case, so "Over-ear" and "other" add nothing. In the third row the checkmark wins over the
    // symbol for the form.
    const Case cases[] = {
        {entry("1", "AKG", "AKG K240", "over-ear", "crinacle"), false,
         QStringLiteral("AKG · Reference correction · crinacle · Over-ear"),
         QStringLiteral("headphones")},
        {entry("2", "", "Buds", "earbud", "Rtings"), false,
         QStringLiteral("Reference correction · Rtings · Earbud"), QStringLiteral("airpods")},
        {entry("3", "X", "X1", "in-ear"), true,
         QStringLiteral("X · Reference correction · oratory1990 · In-ear"),
         QStringLiteral("checkmark")},
        {entry("4", "Y", "Y1", "Over-ear"), false,
         QStringLiteral("Y · Reference correction · oratory1990"), QStringLiteral("headphones")},
        {entry("5", " ", "Z", "other"), false,
         QStringLiteral("  · Reference correction · oratory1990"), QStringLiteral("headphones")},
        {entry("6", "Q", "Q", "on-ear"), false,
         QStringLiteral("Q · Reference correction · oratory1990 · On-ear"),
         QStringLiteral("headphones")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeadphonePresetsViewModel::rowSubtitle(c.entry), c.subtitle) << c.entry.id;
        EXPECT_EQ(HeadphonePresetsViewModel::rowSymbol(c.entry, c.applied), c.symbol) << c.entry.id;
    }
}

TEST_F(HeadphonePresetsViewModelTest, TiltsShowOneDecimalAndNeverANegativeZero) {
    // Halves round away from zero: 1.25 gives +1.3 and -0.05 gives -0.1. A value that rounds to
    // zero loses its sign, so -0.04 reads 0.0.
    const std::pair<double, const char*> cases[] = {
        {1.25, "+1.3 dB"}, {-0.04, "0.0 dB"},  {-6.0, "-6.0 dB"}, {0.0, "0.0 dB"},
        {0.05, "+0.1 dB"}, {-0.05, "-0.1 dB"}, {2.0, "+2.0 dB"},
    };
    for (const auto& [dB, text] : cases)
        EXPECT_EQ(HeadphonePresetsViewModel::tiltText(dB), QString::fromUtf8(text)) << dB;
    // The accessible text keeps a sign in front of zero as well, unlike the visible one.
    EXPECT_EQ(HeadphonePresetsViewModel::tiltAccessibleValue(-0.04),
              QStringLiteral("-0.0 decibels"));
    EXPECT_EQ(HeadphonePresetsViewModel::tiltAccessibleValue(0.0), QStringLiteral("+0.0 decibels"));
}

TEST_F(HeadphonePresetsViewModelTest, CardsFollowTheEqualizerTheEngineAndTheStoredDestination) {
    HeadphonePresetsViewModel model(control);
    ASSERT_TRUE(settle(model));
    struct Status {
        bool bypassed, running;
        const char* symbol;
    };
    // Bypass is looked at first: with the equalizer bypassed the symbol is "power" whether the
    // engine runs or not. Only without bypass does the engine decide between the seal and the
    // waveform.
    for (const Status& s : {Status{true, true, "power"}, Status{false, true, "checkmark.seal"},
                            Status{false, false, "waveform"}, Status{true, false, "power"}}) {
        control.bypassed = s.bypassed;
        control.running = s.running;
        EXPECT_EQ(model.statusSymbol(), QLatin1String(s.symbol));
    }
    control.running = false;
    control.bypassed = false;
    EXPECT_EQ(model.statusLine(), QStringLiteral("Corrections apply while Tavrin is on."));

    // Anything but the layer's raw value replaces the equalizer.
    const std::pair<const char*, PresetsController::HeadphoneApplyDestination> destinations[] = {
        {"correctionLayer", PresetsController::HeadphoneApplyDestination::correctionLayer},
        {"replaceEqualizer", PresetsController::HeadphoneApplyDestination::replaceEqualizer},
        {"", PresetsController::HeadphoneApplyDestination::replaceEqualizer},
        {"CorrectionLayer", PresetsController::HeadphoneApplyDestination::replaceEqualizer},
    };
    // The stored string must equal the raw value exactly. The empty string and the one with a
    // capital C both fall back to replacing the equalizer, which is index 0 in the picker; the
    // layer is index 1.
    for (const auto& [stored, expected] : destinations) {
        control.stored = QString::fromLatin1(stored);
        control.applied.clear();
        // Rows are numbered from zero in the listed order, so row 1 is entry "b".
        model.apply(1);
        ASSERT_EQ(control.applied.size(), 1u);
        EXPECT_EQ(control.applied[0].first, "b");
        EXPECT_EQ(control.applied[0].second, expected) << stored;
        EXPECT_EQ(model.destinationIndex(),
                  expected == PresetsController::HeadphoneApplyDestination::correctionLayer ? 1
                                                                                            : 0);
    }
    // Only three rows are listed. The single record left is the one from the last pass of the loop
    // above.
    model.apply(7);
    EXPECT_EQ(control.applied.size(), 1u) << "a row that is not there applies nothing";

    EXPECT_FALSE(model.showsReset());
    model.setBass(2.0);
    EXPECT_TRUE(model.showsReset());
    // The control takes both tilts in one call, so changing treble has to pass the current bass
    // along; otherwise the 2.0 set before would be lost.
    model.setTreble(-1.0);
    EXPECT_EQ(control.bass, 2.0) << "moving treble leaves bass";
    model.resetTilts();
    EXPECT_EQ(control.bass, 0.0);
    EXPECT_EQ(control.treble, 0.0);
    EXPECT_EQ(model.licenseSheetText(), QStringLiteral("License text unavailable."));
    // A QString with no text still fills the optional, so the fallback sentence must not appear.
    control.license = QString();
    EXPECT_EQ(model.licenseSheetText(), QString()) << "an empty licence is shown as empty";
}

// The registry's adapter over the real state and the real catalogue resource.
TEST_F(HeadphonePresetsViewModelTest, TheRealCatalogueAppliesIntoTheEqualizerOrTheLayer) {
    // Going through the registry also checks that the page is registered under this name and that
    // its factory makes the expected type.
    PageRegistry registry;
    app::registerPageFamilies(registry);
    const PageEntry* page = registry.named("HeadphonePresets");
    ASSERT_NE(page, nullptr);
    AppState& s = make();
    // The unique_ptr owns the view model; the cast pointer below only borrows it.
    std::unique_ptr<QObject> object = page->makeViewModel(s);
    auto* model = qobject_cast<HeadphonePresetsViewModel*>(object.get());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(settle(*model));
    ASSERT_EQ(model->phase(), HeadphonePresetsViewModel::Phase::Ready);
    ASSERT_GT(model->resultCount(), 0);
    // The list is capped but the count beside "Models" is not, so a catalogue of 500 entries would
    // list 200 and still say 500.
    EXPECT_EQ(static_cast<std::size_t>(model->resultCount()),
              std::min<std::size_t>(200, model->catalog()->entries().size()))
        << "a blank search lists the first 200 entries";
    EXPECT_EQ(model->modelCount(), QString::number(model->catalog()->entries().size()));
    EXPECT_TRUE(model->licenseSheetText().contains(QStringLiteral("MIT")));

    // Kept as a copy, because later steps change the query and with it the list.
    const HeadphoneEntry first = model->resultEntries().front();
    // No destination has been chosen yet, so this goes into the equalizer itself: it switches to
    // expert mode and gets the entry's filters as bands.
    model->apply(0);
    EXPECT_EQ(s.equalizer().eq().mode, EQMode::expert);
    EXPECT_FALSE(s.equalizer().eq().expert.bands.empty());
    EXPECT_TRUE(model->isApplied(first));

    model->chooseDestination(1);
    EXPECT_EQ(s.presets().correction().applyDestination, QStringLiteral("correctionLayer"));
    // Searching for the last listed model brings another part of the catalogue to the front.
    // Several entries may share a model name, so the check uses whichever one comes first, not the
    // one whose name was searched.
    model->setQuery(QString::fromStdString(model->resultEntries().back().model));
    const HeadphoneEntry second = model->resultEntries().front();
    model->apply(0);
    EXPECT_EQ(s.presets().correction().sourceID, QString::fromStdString(second.id));
    EXPECT_TRUE(s.presets().correction().isEnabled);
    // Applying must not reset the picker to the equalizer.
    EXPECT_EQ(model->destinationIndex(), 1) << "the chosen destination stays chosen";
    EXPECT_TRUE(model->isApplied(second));

    // The real state limits the tilt, where the fake control takes any value.
    model->setBass(9.0);
    EXPECT_EQ(s.equalizer().eq().tiltBassDB, 6.0) << "tilts are limited to ±6 dB";
    model->showSoundCorrection();
    EXPECT_EQ(s.requestedSection(), AppSection::convolution);
    model->openImport();
    EXPECT_TRUE(s.isEQImportPresented());
}

} // namespace
} // namespace tavrin::pages::presets
