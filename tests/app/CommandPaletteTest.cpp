/*
 * Checks the command palette from its parts up to the whole. First come the pure functions that
 * score a title against a query and filter a list, then the list built from a live AppState, then
 * the model that holds query, selection and rows. Commands are built from the state at one moment
 * and carry a closure to run, so a test that changes the state builds the list again before
 * looking at titles. The model, in contrast, follows changes to the presets by itself.
 */
#include "app/CommandPalette.h"

#include "AppTesting.h"
#include "app/CommandPaletteModel.h"
#include "state/presets/Preset.h"

#include <QSignalSpy>

namespace tavrin::app {
namespace {

// Reduces a list to its ids, so that one comparison checks both which rows are there and their
// order.
std::vector<QString> ids(const std::vector<PaletteCommand>& commands) {
    std::vector<QString> out;
    for (const auto& c : commands)
        out.push_back(c.id);
    return out;
}

// Returns a pointer into the given vector, valid only while that vector lives unchanged, or null
// when no row has the id. Callers keep the list in a local variable when they use the result
// beyond one expression.
const PaletteCommand* find(const std::vector<PaletteCommand>& commands, const QString& id) {
    for (const auto& c : commands)
        if (c.id == id)
            return &c;
    return nullptr;
}

TEST(PaletteFuzzyScore, scoresLetterByLetterThroughTheTitle) {
    // The scores add up as 1 for each matched letter, 4 more if it starts a word and 3 more if it
    // directly follows the previous match. In "a m" the "m" earns both extras: 5 for "a", 1 for
    // the space, 1 + 4 + 3 for "m", 14 in all. Matching takes the first letter that fits, not the
    // best one, so "EQ" in "Reset Equalizer to Flat" spends its "e" on "Reset" and gets 2 instead
    // of 9.
    const struct {
        const char* query;
        const char* title;
        std::optional<int> score;
    } cases[] = {
        {"EQ", "Equalizer", 9},                             // 5 at the start, then 1 + 3 adjacent
        {"EQ", "Reset Equalizer to Flat", 2},               // "e" at 1, "q" at 7: 1 + 1
        {"eq", "EQUALIZER", 9},                             // case folds
        {"rcd", "Recording", 5 + 1 + 1},                    // letters scattered through a word
        {"outdev", "Output Device", 5 + 4 + 4 + 5 + 4 + 4}, // "d" starts the second word
        {"ap", "App Mixer", 5 + 4},                         // greedy: the first "p" after "a"
        {"am", "App Mixer", 5 + 5},                         // "m" starts a word
        {"a m", "App Mixer", 5 + 1 + 5 + 3},                // a space matches the title's space
        {"zq", "Equalizer", std::nullopt},                  // a letter the title lacks
        {"qe", "Equalizer", 1 + 1},                         // a later "e" still matches
        {"lq", "Equalizer", std::nullopt},                  // order matters
        {"Equalizers", "Equalizer", std::nullopt},          // longer than the title
        {"é", "Réglage", 1},                                // one character, not its bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(paletteFuzzyScore(QString::fromUtf8(c.query), QString::fromUtf8(c.title)),
                  c.score)
            << c.query << " / " << c.title;
}

TEST(PaletteFilter, blankQueriesKeepBuildOrderAndTiesStayStable) {
    // For "EQ" both "Equalizer" rows score 9 and the reset row 2, while the other two have no "q".
    // The reset row stands first here so that sorting by score has to move it.
    const std::vector<PaletteCommand> commands = {
        {"1", "Reset Equalizer to Flat", "", "", {}},
        {"2", "Equalizer", "", "", {}},
        {"3", "Sound Correction", "", "", {}},
        {"4", "Equalizer", "", "", {}},
        {"5", "Recording", "", "", {}},
    };
    EXPECT_EQ(ids(filteredPaletteCommands(commands, "")),
              (std::vector<QString>{"1", "2", "3", "4", "5"}));
    // Space, tab and no-break space all count as blank, so this query filters nothing, just like
    // the empty one.
    EXPECT_EQ(ids(filteredPaletteCommands(commands, QString::fromUtf8(" \t\u00a0"))),
              (std::vector<QString>{"1", "2", "3", "4", "5"}));
    // Best first; the two equal "Equalizer" rows keep their order; no match drops out.
    EXPECT_EQ(ids(filteredPaletteCommands(commands, "  EQ\t")),
              (std::vector<QString>{"2", "4", "1"}));
    EXPECT_TRUE(filteredPaletteCommands(commands, "zzz").empty());
    // Letters in order match across and inside words.
    EXPECT_EQ(ids(filteredPaletteCommands(commands, "rcd")), (std::vector<QString>{"5"}));
    EXPECT_EQ(ids(filteredPaletteCommands(commands, "sc")), (std::vector<QString>{"3"}));
    // A line break is not trimmed: it must match, and no title holds one.
    EXPECT_TRUE(filteredPaletteCommands(commands, "EQ\n").empty());
}

class CommandPaletteTest : public test::ShellTest {};

TEST_F(CommandPaletteTest, listsShownSectionsActionsPresetsAndDevicesInOrder) {
    PersistedState saved;
    // Only two sections are given an order and two are hidden; the rest are expected after the
    // ordered ones, in their usual sequence.
    saved.ui.moduleOrder = {"routing", "devices"};
    saved.ui.hiddenModuleIDs = {"mixer", "sources"};
    Preset warm;
    warm.name = "Warm";
    Preset blank; // an empty name still gets a row
    presets.setPresets({warm, blank});
    saved.activePresetID = warm.id;
    AppState& app = makeFrom(saved);

    const auto list = buildPaletteCommands(app, {});
    std::vector<QString> expected = {"section-routing", "section-devices"};
    for (const QString id : {"equalizer", "separateLR", "headphones", "measurement", "spatial",
                             "convolution", "effects", "recording", "analysis", "presets",
                             "superPresets", "customization", "settings"})
        expected.push_back("section-" + id);
    // Compare is absent from the expected actions, since it is listed only while processing is on.
    expected.insert(expected.end(), {"action-toggle-engine", "action-toggle-eq", "action-flat-eq",
                                     "action-flip-ab"});
    // Preset rows are identified by the UUID in upper case without braces; the lookups further
    // down must spell it the same way.
    expected.push_back("preset-" + warm.id.toString(QUuid::WithoutBraces).toUpper());
    expected.push_back("preset-" + blank.id.toString(QUuid::WithoutBraces).toUpper());
    // The devices are read from the manager, so this checks the prefix and that the rows keep the
    // manager's order, whatever the machine offers.
    for (const auto& device : app.deviceManager().outputDevices())
        expected.push_back("device-" + QString::fromStdString(device.uid));
    EXPECT_EQ(ids(list), expected);

    const auto* routing = find(list, "section-routing");
    EXPECT_EQ(routing->title, "Routing");
    EXPECT_EQ(routing->kind, "Go to Section");
    EXPECT_EQ(routing->systemImage, "arrow.triangle.branch");
    // The active mark comes from the activePresetID saved above; the other preset is offered for
    // applying.
    EXPECT_EQ(find(list, "preset-" + warm.id.toString(QUuid::WithoutBraces).toUpper())->kind,
              "Preset (Active)");
    EXPECT_EQ(find(list, "preset-" + blank.id.toString(QUuid::WithoutBraces).toUpper())->kind,
              "Apply Preset");
    EXPECT_EQ(find(list, "preset-" + blank.id.toString(QUuid::WithoutBraces).toUpper())->title, "");
    const auto* speakers = find(list, QString("device-") + test::kSpeakers);
    ASSERT_NE(speakers, nullptr);
    EXPECT_EQ(speakers->kind, "Output Device (Active)");
    EXPECT_EQ(speakers->systemImage, "laptopcomputer");
    EXPECT_EQ(find(list, QString("device-") + test::kHeadset)->kind, "Set Output Device");
    EXPECT_EQ(find(list, QString("device-") + test::kHeadset)->systemImage, "cable.connector");
}

TEST_F(CommandPaletteTest, actionTitlesFollowTheStateAndRunningThemActs) {
    AppState& app = make();
    app.setHasCompletedOnboarding(true); // turning on waits for setup
    // Each row: what to run, then what must hold afterwards.
    struct Step {
        QString id;
        QString titleBefore;
        std::function<bool()> after;
    };
    // The steps form one sequence, each starting from the state the previous one left. Turning the
    // engine on must come first, because the compare row exists only then, and each toggle appears
    // twice to show both of its titles and the way back.
    const std::vector<Step> steps = {
        {"action-toggle-engine", "Turn Tavrin On",
         [&] {
             return app.isEnabled() && app.engine().isRunning();
         }},
        {"action-compare", "Compare with Original Sound",
         [&] {
             return app.isComparing();
         }},
        {"action-compare", "Stop Comparing: Back to Processing",
         [&] {
             return !app.isComparing();
         }},
        {"action-toggle-eq", "Turn Equalizer Off",
         [&] {
             return app.equalizer().eq().isBypassed;
         }},
        {"action-toggle-eq", "Turn Equalizer On",
         [&] {
             return !app.equalizer().eq().isBypassed;
         }},
        {"action-flip-ab", "Flip Equalizer to Slot B",
         [&] {
             return app.equalizer().eqAB().activeSlot == EQABState::Slot::b;
         }},
        {"action-flip-ab", "Flip Equalizer to Slot A",
         [&] {
             return app.equalizer().eqAB().activeSlot == EQABState::Slot::a;
         }},
        {"section-analysis", "Analysis",
         [&] {
             return app.requestedSection() == AppSection::analysis;
         }},
        {"action-toggle-engine", "Turn Tavrin Off",
         [&] {
             return !app.isEnabled() && !app.engine().isRunning();
         }},
    };
    for (const Step& step : steps) {
        // Built anew for each step: a title is fixed when the list is built, so an old list would
        // still offer "Turn Equalizer Off" after it was turned off.
        const auto list = buildPaletteCommands(app, {});
        const auto* command = find(list, step.id);
        ASSERT_NE(command, nullptr) << step.id.toStdString();
        EXPECT_EQ(command->title, step.titleBefore);
        command->run();
        EXPECT_TRUE(step.after()) << step.id.toStdString() << " after "
                                  << step.titleBefore.toStdString();
    }
    // Processing off: no compare entry.
    EXPECT_EQ(find(buildPaletteCommands(app, {}), "action-compare"), nullptr);
}

TEST_F(CommandPaletteTest, presetAndDeviceRowsCallTheBoundCommandsWithTheirTargets) {
    Preset warm;
    warm.name = "Warm";
    presets.setPresets({warm});
    AppState& app = make();
    // Empty until a command is called, so a row that runs nothing fails the comparison below
    // instead of matching a default value.
    std::optional<QUuid> applied;
    std::optional<QString> selected;
    ShellCommands commands;
    commands.applyPreset = [&](const Preset& p) {
        applied = p.id;
    };
    commands.selectOutputDevice = [&](const QString& uid) {
        selected = uid;
    };
    // The list is kept in a variable because the closures run from inside it; each one has to pass
    // on the preset or device of its own row.
    const auto list = buildPaletteCommands(app, commands);
    find(list, "preset-" + warm.id.toString(QUuid::WithoutBraces).toUpper())->run();
    find(list, QString("device-") + test::kHeadset)->run();
    EXPECT_EQ(applied, warm.id);
    EXPECT_EQ(selected, QString(test::kHeadset));
}

TEST_F(CommandPaletteTest, modelWrapsSelectionRunsBeforeClosingAndIgnoresAnOutOfRangeRow) {
    AppState& app = make();
    // Set by hand, since building the model does not open the palette; without it the later checks
    // that it stays open, and the close signal, would mean nothing.
    app.setCommandPalettePresented(true);
    CommandPaletteModel palette(app, {});
    const int all = palette.count();
    ASSERT_GT(all, 20);
    // The selection starts at row 0, so one step back wraps to the last row and one step forward
    // from there returns to 0.
    palette.moveSelection(-1);
    EXPECT_EQ(palette.selectedIndex(), all - 1);
    palette.moveSelection(1);
    EXPECT_EQ(palette.selectedIndex(), 0);

    palette.setQuery("anal");
    EXPECT_EQ(palette.rows().front().toMap().value("id"), "section-analysis");
    palette.moveSelection(1);
    palette.setQuery("analy"); // every keystroke selects the first row again
    EXPECT_EQ(palette.selectedIndex(), 0);

    // A list that shrank under the selection: nothing runs, the palette stays.
    palette.setQuery("");
    // Three past the last row stands in for a stale selection. Both checks after the run matter:
    // no command was carried out, and the palette was not closed as though one had been.
    palette.setSelectedIndex(all + 3);
    palette.runSelected();
    EXPECT_TRUE(app.isCommandPalettePresented());
    EXPECT_FALSE(app.requestedSection());

    palette.setQuery("zzzz");
    EXPECT_EQ(palette.count(), 0);
    // With no rows there is nothing to wrap around, so the selection has to stay at 0, and running
    // it must leave the palette open.
    palette.moveSelection(1);
    EXPECT_EQ(palette.selectedIndex(), 0);
    palette.runSelected();
    EXPECT_TRUE(app.isCommandPalettePresented());

    // The command runs, then the palette closes.
    palette.setQuery("routing");
    // The observers are connected only now, so the log holds just this run. The order is taken
    // from the state's own signals: the section request has to arrive before the palette's flag
    // changes.
    std::vector<std::string> order;
    QObject::connect(&app, &AppState::requestedSectionChanged, [&] { order.push_back("request"); });
    QObject::connect(&app, &AppState::isCommandPalettePresentedChanged,
                     [&] { order.push_back("close"); });
    palette.runSelected();
    EXPECT_EQ(order, (std::vector<std::string>{"request", "close"}));
    EXPECT_EQ(app.requestedSection(), AppSection::routing);
}

TEST_F(CommandPaletteTest, aPresetAddedWhileOpenIsListedAtOnce) {
    AppState& app = make();
    CommandPaletteModel palette(app, {});
    // The spy is attached after the model is built, so it counts only what the new preset causes.
    // The check asks for at least one signal, leaving open how many a single change may send.
    QSignalSpy rowsChanged(&palette, &CommandPaletteModel::rowsChanged);
    Preset late;
    late.name = "Late Night";
    presets.setPresets({late});
    EXPECT_GE(rowsChanged.count(), 1);
    palette.setQuery("late");
    // Stops the test unless exactly one row is left, as front() on an empty list is undefined. The
    // row can be there only if the model rebuilt its list after construction, when the preset did
    // not exist yet.
    ASSERT_EQ(palette.count(), 1);
    EXPECT_EQ(palette.rows().front().toMap().value("title"), "Late Night");
}

} // namespace
} // namespace tavrin::app
