/*
 * Checks the plug-in chain's view model, its rows and the generic editor's model without loading a
 * page. Most tests use the fixture, which builds the view model through the page registry on first
 * use and works on the real host. They call a gesture, let the plug-in thread and the main queue
 * settle, and then compare the host, the rows and the saved chain, which must agree. The tests at
 * the end replace the host with a hand-filled control, because grouping, trimming and the latency
 * threshold depend only on the data given.
 */
#include "pages/plugins/PluginChainViewModel.h"

#include "PluginChainTesting.h"
#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/HostedAU.h"
#include "features/pluginhost/Lv2PluginInstance.h"
#include "pages/plugins/PluginEditorModel.h"
#include "pages/plugins/PluginEditorPresenter.h"
#include "pages/plugins/PluginRowsModel.h"

#include <chrono>
#include <thread>

namespace tavrin::pages::plugins {
namespace {

using test::pluginURI;

// The view model over the registry's own adapter and the state's real host, with the
// host tests' LV2 plug-ins as the only ones installed.
class PluginChainViewModelTest : public test::ShellTest {
protected:
    // Builds everything on the first call and returns the same object afterwards. Tests call it
    // before host(), because it is also what makes the state if there is none yet. It returns only
    // after discovery has produced something, so that availableIndex() has a list to search.
    PluginChainViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("PluginChain");
            EXPECT_NE(entry, nullptr);
            EXPECT_EQ(entry->section, AppSection::effects);
            object_ = entry->makeViewModel(state ? *state : make());
            // A borrowed pointer: object_ owns the view model and has to live as long as this is
            // used.
            model_ = qobject_cast<PluginChainViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
            model_->refresh();
            // The wait runs once, inside the first call, so later calls cost nothing and start no
            // new search.
            EXPECT_TRUE(settleUntil([this] { return !host().available().empty(); }));
        }
        return *model_;
    }
    // Needs the state to exist, so call model() first.
    AUHost& host() { return state->effects().auHost(); }
    /// Lets the plug-in thread and the main queue run until `done` holds.
    bool settleUntil(const std::function<bool()>& done) {
        // The limit is there so that a plug-in that never finishes loading fails the test and does
        // not hang it. The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The thread goes first and the main queue second, so that what the thread handed over
            // in this pass is delivered before `done` is asked. The condition is tested after at
            // least one full pass, even if it held from the start.
            host().waitForPluginThread();
            advance(0.0);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Waits only for loading to end: failed and missing units count as settled, and so does an
    // empty chain. The result is not looked at, so running out of time shows up in the checks that
    // follow.
    void settle() {
        settleUntil([this] {
            for (const auto& unit : host().hosted()) {
                if (unit->availability() == HostedAU::Availability::loading)
                    return false;
            }
            return true;
        });
    }
    // Gives the position in the host's list of available plug-ins, which is what addComponent()
    // takes. When the name is unknown the test is marked as failed and -1 is returned.
    int availableIndex(const char* name) {
        const auto& available = host().available();
        for (std::size_t i = 0; i < available.size(); ++i) {
            if (available[i].id.uri == pluginURI(name))
                return int(i);
        }
        ADD_FAILURE() << "not discovered: " << name;
        return -1;
    }
    QStringList hostedNames() {
        QStringList names;
        for (const auto& unit : host().hosted())
            names << unit->displayName();
        return names;
    }
    QStringList rowNames() {
        QStringList names;
        // Goes through the model's public data() as a view would, so the names are those the page
        // gets and not a second reading of the host.
        PluginRowsModel& rows = *model().rows();
        for (int row = 0; row < rows.rowCount(); ++row)
            names << rows.data(rows.index(row), PluginRowsModel::NameRole).toString();
        return names;
    }
    QVariant rowData(int row, int role) {
        PluginRowsModel& rows = *model().rows();
        return rows.data(rows.index(row), role);
    }

    test::ScopedPluginPath pluginPath_;
    PageRegistry registry_;
    // Declared after the registry, so it is destroyed before the registry whose entry created it.
    std::unique_ptr<QObject> object_;
    PluginChainViewModel* model_ = nullptr;
};

TEST_F(PluginChainViewModelTest, gesturesReachTheHostAndTheSavedChainRowByRow) {
    PluginChainViewModel& m = model();
    PluginRowsModel& rows = *m.rows();
    // Both counters are attached while the chain is still empty, so they cover every gesture in
    // the table.
    const auto resets = test::countEmissions(rows, &QAbstractItemModel::modelReset);
    const auto layouts = test::countEmissions(rows, &QAbstractItemModel::layoutChanged);
    // What one gesture does and how the whole chain must look afterwards. The lists are indexed by
    // position in the chain, so a value that belongs to a unit moves to another index when the
    // unit moves.
    struct Case {
        const char* gesture;
        std::function<void()> act;
        QStringList order;
        std::vector<bool> bypassed;
        bool enabled;
        std::vector<double> mix = {}; ///< checked when given
    };
    const QString gain = "Test Gain", latency = "Test Latency", controls = "Test Controls";
    // The cases build on one another and cannot be reordered or left out singly: each starts with
    // the chain its predecessor left. The value moveBy() returns is the row's index afterwards, so
    // moveBy(0, 1) gives 1, while moveBy(2, 1) on three rows stays at 2.
    const std::vector<Case> cases = {
        {"first add turns the chain on",
         [&] { m.addComponent(availableIndex("gain")); },
         {gain},
         {false},
         true},
        {"second add",
         [&] { m.addComponent(availableIndex("latency")); },
         {gain, latency},
         {false, false},
         true},
        {"third add",
         [&] { m.addComponent(availableIndex("controls")); },
         {gain, latency, controls},
         {false, false, false},
         true},
        {"drag the first onto the third",
         [&] {
             // The dragged row takes the place of the one it enters and the rows between close up.
             // Gain, latency, controls becomes latency, controls, gain; swapping the two would
             // have given controls, latency, gain.
             m.beginDrag(0);
             m.dragEnter(2);
             m.endDrag();
         },
         {latency, controls, gain},
         {false, false, false},
         true},
        {"drag the third onto the first",
         [&] {
             // The same gesture upwards: gain goes from index 2 to 0 and pushes the others down,
             // which restores the order before the previous case.
             m.beginDrag(2);
             m.dragEnter(0);
             m.endDrag();
         },
         {gain, latency, controls},
         {false, false, false},
         true},
        {"a row entered by itself",
         [&] {
             // Entering its own row must change nothing, since a pointer that has hardly moved is
             // still over the row it started on.
             m.beginDrag(1);
             m.dragEnter(1);
             m.endDrag();
         },
         {gain, latency, controls},
         {false, false, false},
         true},
        {"an entry without a drag",
         [&] { m.dragEnter(0); },
         {gain, latency, controls},
         {false, false, false},
         true},
        {"keyboard down",
         [&] { EXPECT_EQ(m.moveBy(0, 1), 1); },
         {latency, gain, controls},
         {false, false, false},
         true},
        {"keyboard up past the top stays",
         [&] { EXPECT_EQ(m.moveBy(0, -1), 0); },
         {latency, gain, controls},
         {false, false, false},
         true},
        {"keyboard down past the end stays",
         [&] { EXPECT_EQ(m.moveBy(2, 1), 2); },
         {latency, gain, controls},
         {false, false, false},
         true},
        {"bypass the middle",
         [&] { m.setActive(1, false); },
         {latency, gain, controls},
         {false, true, false},
         true},
        {"chain off",
         [&] { m.setEnabled(false); },
         {latency, gain, controls},
         {false, true, false},
         false},
        {"chain on",
         [&] { m.setEnabled(true); },
         {latency, gain, controls},
         {false, true, false},
         true},
        {"remove asks first",
         [&] { m.requestRemoval(0); },
         {latency, gain, controls},
         {false, true, false},
         true},
        {"cancel keeps it",
         [&] { m.cancelRemoval(); },
         {latency, gain, controls},
         {false, true, false},
         true},
        {"confirm removes the named one",
         [&] {
             // The title is read between request and confirmation, as it names the unit the
             // pending removal refers to. Index 2 is controls here, and the next case confirms
             // again to show that the request was used up.
             m.requestRemoval(2);
             EXPECT_EQ(m.removalTitle(), "Remove “Test Controls” from the chain?");
             m.confirmRemoval();
         },
         {latency, gain},
         {false, true},
         true},
        {"confirming with nothing pending",
         [&] { m.confirmRemoval(); },
         {latency, gain},
         {false, true},
         true},
        {"mix the first to a quarter",
         [&] { m.setMix(0, 0.25); },
         {latency, gain},
         {false, true},
         true,
         {0.25, 1.0}},
        {"a mix below dry is dry",
         [&] { m.setMix(1, -1.0); },
         {latency, gain},
         {false, true},
         true,
         {0.25, 0.0}},
        {"the mix moves with its unit",
         [&] { EXPECT_EQ(m.moveBy(0, 1), 1); },
         {gain, latency},
         {true, false},
         true,
         {0.0, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        c.act();
        // An added unit loads on the plug-in thread, so nothing is compared until loading has
        // ended.
        settle();
        EXPECT_EQ(hostedNames(), c.order);
        EXPECT_EQ(rowNames(), c.order) << "the rows follow the host";
        EXPECT_EQ(host().isEnabled(), c.enabled);
        EXPECT_EQ(m.isEnabled(), c.enabled);
        // The chain saved with the settings and presets has the same units, in order.
        const AUChainState& saved = state->effects().auChain();
        // Fatal, because the loop below uses the saved chain's size to index the host's list and
        // the expected values.
        ASSERT_EQ(saved.nodes.size(), c.order.size());
        EXPECT_EQ(saved.isEnabled, c.enabled);
        for (std::size_t i = 0; i < saved.nodes.size(); ++i) {
            // Compares ids and not names, so the saved chain must hold the very same units and not
            // merely the same plug-ins.
            EXPECT_EQ(saved.nodes[i].id, host().hosted()[i]->id());
            EXPECT_EQ(saved.nodes[i].isBypassed, c.bypassed[i]);
            EXPECT_EQ(rowData(int(i), PluginRowsModel::IsBypassedRole).toBool(), c.bypassed[i]);
            // Most cases leave the list empty and skip this. Where it is given, 0.25 must read as
            // 25%, and the -1.0 written to the second unit must be stored as 0.0.
            if (!c.mix.empty()) {
                EXPECT_EQ(saved.nodes[i].mix, c.mix[i]);
                EXPECT_EQ(host().hosted()[i]->mix(), c.mix[i]);
                EXPECT_EQ(rowData(int(i), PluginRowsModel::MixTextRole).toString(),
                          QString::number(qRound(c.mix[i] * 100)) + "%");
            }
            // The flag belongs to the position, not the unit, so it has to be handed over whenever
            // the last row is moved, removed or followed by a new one.
            EXPECT_EQ(rowData(int(i), PluginRowsModel::IsLastRole).toBool(),
                      i + 1 == saved.nodes.size());
        }
        // A request may be pending only while there are three rows, after the case that asks and
        // does not answer. With two rows it has been confirmed or was never made.
        EXPECT_FALSE(m.isRemovalPending() && c.order.size() == 2);
    }
    // A reset would make a view rebuild its items, and with them lose things such as focus.
    EXPECT_EQ(*resets, 0) << "rows change one by one, never by a reset";
    EXPECT_EQ(*layouts, 0);
    // Three drags were begun and ended above, so no mark may be left on the row.
    EXPECT_FALSE(rowData(0, PluginRowsModel::IsDraggedRole).toBool());
}

TEST_F(PluginChainViewModelTest, aRowShowsItsUnitsStateAndTroubleRowsGoWithoutAsking) {
    PluginChainViewModel& m = model();
    m.addComponent(availableIndex("latency"));
    settle();
    ASSERT_EQ(m.rows()->rowCount(), 1);
    EXPECT_EQ(rowData(0, PluginRowsModel::SubtitleRole).toString(), "Tavrin Tests · effect");
    EXPECT_EQ(rowData(0, PluginRowsModel::InitialRole).toString(), "T");
    EXPECT_TRUE(rowData(0, PluginRowsModel::CanOpenEditorRole).toBool());
    EXPECT_EQ(rowData(0, PluginRowsModel::BypassHelpRole).toString(), "Active: click to bypass");

    // Valid only while the unit is in the chain. Its last use is the change to failed, just before
    // the removal that takes it out.
    HostedAU& unit = *host().hosted().front();
    const auto changed = test::countEmissions(*m.rows(), &QAbstractItemModel::dataChanged);
    struct Case {
        HostedAU::Availability availability;
        bool trouble;
        QString title, text, retryHelp, subtitle;
        bool canOpen;
    };
    const QString maker = "Tavrin Tests · effect";
    // The unit is ready when the loop begins and each entry differs from the one before, so every
    // pass makes a real change. The list ends with ready again, because the removal check below
    // needs a working unit.
    for (const Case& c : std::vector<Case>{
             {HostedAU::Availability::loading, false, "", "", "", "Loading…", false},
             {HostedAU::Availability::failed, true, "Stopped responding",
              "This plugin was bypassed to protect your audio. The rest of your chain is fine.",
              "Reload the plugin with its settings restored", maker, false},
             {HostedAU::Availability::missing, true, "Missing plugin",
              "This plugin isn't installed on this computer, so it's skipped. Its settings are "
              "kept "
              "for when it returns.",
              "Look for the plugin again (after installing it)", maker, false},
             {HostedAU::Availability::ready, false, "", "", "", maker, true},
         }) {
        SCOPED_TRACE(int(c.availability));
        *changed = 0;
        unit.setAvailability(c.availability);
        // Exactly one signal: none would leave the row showing the old state, and more would mean
        // repeated work for one change.
        EXPECT_EQ(*changed, 1) << "the row is told";
        EXPECT_EQ(rowData(0, PluginRowsModel::IsTroubleRole).toBool(), c.trouble);
        EXPECT_EQ(rowData(0, PluginRowsModel::TroubleTitleRole).toString(), c.title);
        EXPECT_EQ(rowData(0, PluginRowsModel::TroubleTextRole).toString(), c.text);
        // The retry hint has a meaning only on a trouble row, so its text is not fixed for the
        // other states.
        if (c.trouble) {
            EXPECT_EQ(rowData(0, PluginRowsModel::RetryHelpRole).toString(), c.retryHelp);
        }
        // The subtitle gives way to the loading text only while loading. A unit in trouble still
        // shows its maker, so the user can tell which plug-in it is.
        EXPECT_EQ(rowData(0, PluginRowsModel::SubtitleRole).toString(), c.subtitle);
        EXPECT_EQ(rowData(0, PluginRowsModel::CanOpenEditorRole).toBool(), c.canOpen);
    }
    // A working unit's trash only asks; a failed one goes at once.
    m.requestRemoval(0);
    EXPECT_TRUE(m.isRemovalPending());
    m.cancelRemoval();
    // The earlier request was cancelled first, so the false expected next can only mean that this
    // request did not ask.
    unit.setAvailability(HostedAU::Availability::failed);
    m.requestRemoval(0);
    EXPECT_FALSE(m.isRemovalPending());
    settle();
    EXPECT_TRUE(host().hosted().empty());
    // The saved chain is checked as well, otherwise the failed unit could come back with the
    // settings.
    EXPECT_TRUE(state->effects().auChain().nodes.empty());
}

// One plug-in is added again and again, so this also shows that the same effect may stand in the
// chain several times, as separate units.
TEST_F(PluginChainViewModelTest, theAddMenuClosesAtEightAndTheNoteFollowsTheChain) {
    PluginChainViewModel& m = model();
    EXPECT_EQ(m.noteText(), "Plugins process in order, after the EQ and before the volume stage.");
    EXPECT_EQ(m.noteSymbol(), "info.circle");
    // Seven adds leave exactly one place free, so the limit is tested on both sides: at seven
    // another is welcome, at eight no more.
    for (int i = 0; i < 7; ++i)
        m.addComponent(availableIndex("gain"));
    settle();
    EXPECT_TRUE(m.canAdd());
    EXPECT_EQ(m.addHelp(), "Add an effect plugin to the chain");
    m.addComponent(availableIndex("gain"));
    settle();
    EXPECT_FALSE(m.canAdd());
    EXPECT_EQ(m.addHelp(), "The maximum number of plugins is loaded");
    // Calls the model directly, although canAdd() is already false: the limit must hold even if a
    // caller does not ask first.
    m.addComponent(availableIndex("gain"));
    settle();
    EXPECT_EQ(host().hosted().size(), 8u) << "a full chain takes no ninth";

    // The note for a switched-off chain wins over the ones that depend on the engine, so its text
    // is the same whether the engine runs or not.
    m.setEnabled(false);
    EXPECT_EQ(m.noteText(), "The chain is off. Turn it on to run your plugins.");
    EXPECT_EQ(m.noteSymbol(), "power");
    m.setEnabled(true);
    // The test does not start or stop the engine; it reads the state and expects the note and the
    // symbol that go with it.
    const bool running = state->engine().isRunning();
    EXPECT_EQ(m.noteText(), running ? "Drag to reorder. A plugin that stops responding is "
                                      "bypassed automatically, so your audio keeps playing."
                                    : "Plugins process while Tavrin is on.");
    EXPECT_EQ(m.noteSymbol(), running ? "checkmark.shield" : "waveform");
}

TEST_F(PluginChainViewModelTest, theGenericEditorSetsTheInstancesControlsAndFollowsThem) {
    PluginChainViewModel& m = model();
    m.addComponent(availableIndex("controls"));
    settle();
    const QUuid id = host().hosted().front()->id();
    // The adapter between the view model and the host, found as a child of the registry's object.
    // The editor is given this one, so its writes reach the same instance that is read below.
    auto control = object_->findChild<PluginChainControl*>();
    ASSERT_NE(control, nullptr);
    // Built by hand, without presenter or window, so only the model is under test. It refers to
    // the control, which object_ keeps alive.
    PluginEditorModel editor(*control, id, "Test Controls");
    ASSERT_TRUE(editor.hasParameters());
    EXPECT_TRUE(editor.ownWindowNote().isEmpty()) << "Test Controls has no window of its own";
    ASSERT_EQ(editor.rowCount(), 4);
    const auto cell = [&](int row, int role) {
        return editor.data(editor.index(row), role);
    };
    struct Port {
        const char* symbol;
        const char* kind;
        const char* text;
    };
    // One entry for each row, in row order: the index in this table is the row in the editor. The
    // texts are those of the default values, so the loop has to run before anything is written.
    const std::vector<Port> ports = {{"level", "slider", "0.0 dB"},
                                     {"mute", "toggle", "Off"},
                                     {"mode", "choice", "Warm"},
                                     {"peak", "meter", "0.00"}};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(ports[std::size_t(row)].symbol);
        EXPECT_EQ(cell(row, PluginEditorModel::SymbolRole).toString(),
                  ports[std::size_t(row)].symbol);
        EXPECT_EQ(cell(row, PluginEditorModel::KindRole).toString(), ports[std::size_t(row)].kind);
        EXPECT_EQ(cell(row, PluginEditorModel::ValueTextRole).toString(),
                  ports[std::size_t(row)].text);
    }
    // The picker lists the labelled values in value order.
    const QVariantList choices = cell(2, PluginEditorModel::ChoicesRole).toList();
    ASSERT_EQ(choices.size(), 3);
    EXPECT_EQ(choices[0].toMap()["label"].toString(), "Clean");
    EXPECT_EQ(choices[2].toMap()["label"].toString(), "Bright");

    const auto instance = host().unit(id);
    ASSERT_NE(instance, nullptr);
    // One write through the editor and what must be found afterwards, both in the live instance
    // and in the row's text. The symbol says which control is read back, which need not be the row
    // written to.
    struct Write {
        const char* what;
        std::function<void()> act;
        const char* symbol;
        float expected;
        const char* text;
        int row;
    };
    // The writes run in order on one instance. -90 is held at the lower limit of -24, and the NaN
    // after it must leave that -24 alone. A toggle given 0.8 becomes 1, and 0.4 on the picker goes
    // to the nearest label, 0. The meter's write must leave mode at 0.
    for (const Write& w : std::vector<Write>{
             {"slider", [&] { editor.setValue(0, -6.5); }, "level", -6.5f, "−6.5 dB", 0},
             {"below the range", [&] { editor.setValue(0, -90); }, "level", -24.0f, "−24.0 dB", 0},
             {"not a number", [&] { editor.setValue(0, std::nan("")); }, "level", -24.0f,
              "−24.0 dB", 0},
             {"toggle", [&] { editor.setValue(1, 0.8); }, "mute", 1.0f, "On", 1},
             {"picker", [&] { editor.choose(2, 2); }, "mode", 2.0f, "Bright", 2},
             {"between labels", [&] { editor.setValue(2, 0.4); }, "mode", 0.0f, "Clean", 2},
             {"a meter takes nothing", [&] { editor.setValue(3, 0.5); }, "mode", 0.0f, "0.00", 3},
         }) {
        SCOPED_TRACE(w.what);
        w.act();
        // The fallback lies far outside the expected values, so a symbol the instance does not
        // know fails the check.
        EXPECT_EQ(instance->control(w.symbol).value_or(-1000), w.expected);
        // Negative values are written with the typographic minus sign and not with a hyphen, so
        // the expected strings must use the same character.
        EXPECT_EQ(cell(w.row, PluginEditorModel::ValueTextRole).toString(), w.text);
    }
    // A change made elsewhere (a state restore) shows after the next read.
    const auto changed = test::countEmissions(editor, &QAbstractItemModel::dataChanged);
    // Goes straight to the instance, past the editor, which therefore learns of it only by
    // comparing values in refresh().
    instance->setControl("level", 6.0f);
    editor.refresh();
    // Four rows were read but only level had changed, so a single signal is expected and not one
    // for each row.
    EXPECT_EQ(*changed, 1);
    EXPECT_EQ(cell(0, PluginEditorModel::ValueTextRole).toString(), "6.0 dB");
    editor.refresh();
    EXPECT_EQ(*changed, 1) << "nothing changed, nothing reported";
}

// Add Plugin… says it is searching while the host looks for effects, and "none found"
// only after it looked; the menu is told at both ends.
TEST_F(PluginChainViewModelTest, theAddMenuSaysItIsSearchingUntilTheHostHasLooked) {
    PluginChainViewModel& m = model();
    int told = 0;
    // Connected after model() has completed its own first search, so only the search started below
    // is counted.
    QObject::connect(&m, &PluginChainViewModel::availableChanged, [&] { ++told; });
    m.refresh();
    // Must hold directly after refresh(), before any queue has run, or the menu could claim that
    // nothing was found while the search is only beginning.
    ASSERT_TRUE(host().isDiscovering());
    EXPECT_EQ(m.emptyMenuText(), QStringLiteral("Searching for effect LV2 plugins…"));
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(settleUntil([this] { return !host().isDiscovering(); }));
    // The text follows the state of the search alone. It would be shown only for an empty menu,
    // and the last check confirms that this one does have groups.
    EXPECT_EQ(m.emptyMenuText(), QStringLiteral("No effect LV2 plugins found"));
    EXPECT_EQ(told, 2) << "the same effects found again: only the end of the search is told";
    EXPECT_FALSE(m.componentGroups().isEmpty());
}

// The page's pure decisions over a hand-made control: the add menu's groups and the
// latency badge.
class FakeChain final : public PluginChainControl {
public:
    // Filled in by the tests directly. The getters return references to these lists, so a later
    // change is visible to a model that already exists, though no signal announces it.
    std::vector<std::shared_ptr<HostedAU>> units;
    std::vector<AUComponentInfo> components;
    const std::vector<std::shared_ptr<HostedAU>>& hosted() const override { return units; }
    const std::vector<AUComponentInfo>& available() const override { return components; }
    bool isChainEnabled() const override { return true; }
    bool isEngineRunning() const override { return true; }
    // The commands do nothing and adding gives no id, because the tests using this control only
    // read what the models derive from it.
    void setChainEnabled(bool) override {}
    std::optional<QUuid> addUnit(const AUComponentID&) override { return {}; }
    void removeUnit(const QUuid&) override {}
    void moveUnits(const std::set<int>&, int) override {}
    void setUnitBypassed(bool, const QUuid&) override {}
    void setUnitMix(double, const QUuid&) override {}
    void retryUnit(const QUuid&) override {}
    void refreshAvailable() override {}
    bool isSearching() const override { return searching; }
    bool searching = false;
    void installPlugin(const QString&, bool, std::function<void(AUHost::InstallOutcome)>) override {
    }
    // No live instance stands behind a unit here, so this control suits rows and groups but not an
    // editor's parameters.
    std::shared_ptr<Lv2PluginInstance> instance(const QUuid&) const override { return nullptr; }
};

// The URI is made from the name, so entries with different names have different ids.
AUComponentInfo component(const QString& name, const QString& maker) {
    AUComponentInfo info;
    info.id.name = name;
    info.id.manufacturerName = maker;
    info.id.uri = "urn:x#" + name;
    return info;
}

TEST(PluginChainViewModelPureTest, groupsAreSortedByMakerIgnoringCaseWithOtherAmongThem) {
    // The chain comes first because the presenter and the model are built on it. Being destroyed
    // in reverse order, they are gone before it is.
    FakeChain chain;
    PluginEditorPresenter presenter(chain);
    PluginChainViewModel model(chain, presenter);
    EXPECT_TRUE(model.componentGroups().isEmpty());
    // Assigned after the model was made and after it had answered with no groups, so the next call
    // has to read the control afresh.
    chain.components = {component("Zed One", "Zeta"), component("Blank", ""),
                        component("Apple Delay", "apple"), component("Zed Two", "Zeta"),
                        component("  ", "apple")};
    const QVariantList groups = model.componentGroups();
    ASSERT_EQ(groups.size(), 3);
    const auto names = [&](int g) {
        QStringList list;
        for (const QVariant& c : groups[g].toMap()["components"].toList())
            list << c.toMap()["name"].toString();
        return list;
    };
    // Upper-case letters come before lower-case ones in a plain comparison, which would put apple
    // last. Ignoring case gives apple, Other, Zeta, with the blank maker sorted under the name it
    // is shown by.
    EXPECT_EQ(groups[0].toMap()["manufacturer"].toString(), "apple");
    EXPECT_EQ(names(0), (QStringList{"Apple Delay", "  "})) << "names as stored, not trimmed";
    EXPECT_EQ(groups[1].toMap()["manufacturer"].toString(), "Other");
    EXPECT_EQ(groups[2].toMap()["manufacturer"].toString(), "Zeta");
    EXPECT_EQ(names(2), (QStringList{"Zed One", "Zed Two"}));
    // The index is the position in the whole list, as addComponent() expects it, and not the one
    // within the group: Zed Two is second under Zeta but entry 3 overall.
    EXPECT_EQ(groups[2].toMap()["components"].toList()[1].toMap()["index"].toInt(), 3);
}

TEST(PluginChainViewModelPureTest, theLatencyBadgeStartsAtHalfAMillisecond) {
    FakeChain chain;
    AUComponentID id;
    id.name = "Delay";
    id.manufacturerName = "  Maker \n";
    chain.units = {std::make_shared<HostedAU>(QUuid::createUuid(), id, false)};
    // Needed for the subtitle below, since a unit that is still loading shows the loading text in
    // place of its maker.
    chain.units[0]->setAvailability(HostedAU::Availability::ready);
    PluginRowsModel rows(chain);
    const auto cell = [&](int role) {
        return rows.data(rows.index(0), role);
    };
    // Space and line break around the maker are removed for display, unlike the component names in
    // the add menu.
    EXPECT_EQ(cell(PluginRowsModel::SubtitleRole).toString(), "Maker · effect");
    // 0.0004 s is 0.4 ms and stays hidden, while 0.0005 s is exactly the limit and already shows.
    // The limit itself therefore counts as visible.
    chain.units[0]->setLatencySeconds(0.0004);
    EXPECT_FALSE(cell(PluginRowsModel::ShowsLatencyRole).toBool());
    chain.units[0]->setLatencySeconds(0.0005);
    EXPECT_TRUE(cell(PluginRowsModel::ShowsLatencyRole).toBool());
    EXPECT_EQ(cell(PluginRowsModel::LatencyTextRole).toString(), "+0.5 ms");
    EXPECT_EQ(cell(PluginRowsModel::LatencyHelpRole).toString(),
              "This plugin reports 0.5 ms of processing latency");
    EXPECT_EQ(cell(PluginRowsModel::LatencyAccessibleRole).toString(),
              "Adds 0.5 milliseconds of latency");

    AUComponentID blank;
    blank.name = " \n";
    blank.manufacturerName = " \t";
    // A maker of nothing but white space counts as absent, so the subtitle falls back to a general
    // text and does not begin with a bare separator.
    EXPECT_EQ(PluginRowsModel::subtitleOf(blank), "LV2 effect");
    blank.name = " delay";
    // Leading space is skipped and the letter is put in upper case, so the row's initial is never
    // a blank for a name that has letters.
    EXPECT_EQ(PluginRowsModel::initialOf(blank), "D");
}

} // namespace
} // namespace tavrin::pages::plugins
