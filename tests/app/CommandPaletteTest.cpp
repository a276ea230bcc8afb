#include "app/CommandPalette.h"

#include "AppTesting.h"
#include "app/CommandPaletteModel.h"
#include "state/presets/Preset.h"

#include <QSignalSpy>

namespace tavrin::app {
namespace {

std::vector<QString> ids(const std::vector<PaletteCommand>& commands) {
    std::vector<QString> out;
    for (const auto& c : commands)
        out.push_back(c.id);
    return out;
}

const PaletteCommand* find(const std::vector<PaletteCommand>& commands, const QString& id) {
    for (const auto& c : commands)
        if (c.id == id)
            return &c;
    return nullptr;
}

TEST(PaletteMatchScore, matchesPrefixesOfWordsNotScatteredLetters) {
    const struct {
        const char* query;
        const char* title;
        std::optional<int> score;
    } cases[] = {
        {"EQ", "Equalizer", 2},                          // a prefix of the first word
        {"EQ", "Reset Equalizer to Flat", 2 - 1},        // of the second word: ranks lower
        {"eq", "EQUALIZER", 2},                          // case folds
        {"routing", "Routing", 3},                       // a whole word counts more
        {"mix app", "App Mixer", (2 - 1) + (3 - 0)},     // any order
        {"app app", "App Mixer", std::nullopt},          // each query word its own title word
        {"a ap", "Apple App", (2 - 0) + (2 - 1)},        // the longer word first, then the rest
        {"rq", "Reset Equalizer to Flat", std::nullopt}, // letters across words
        {"qua", "Equalizer", std::nullopt},              // inside a word
        {"ulz", "Equalizer", std::nullopt},              // scattered through a word
        {"Equalizers", "Equalizer", std::nullopt},       // longer than the word
        {"device", "Output Device (Active)", 3 - 1},     // punctuation separates words
        {"ré", "Réglage", 2},                            // a letter, not its bytes
        {"-", "Equalizer", std::nullopt},                // no word in the query
    };
    for (const auto& c : cases)
        EXPECT_EQ(paletteMatchScore(QString::fromUtf8(c.query), QString::fromUtf8(c.title)),
                  c.score)
            << c.query << " / " << c.title;
}

TEST(PaletteFilter, blankQueriesKeepBuildOrderAndTiesStayStable) {
    const std::vector<PaletteCommand> commands = {
        {"1", "Reset Equalizer to Flat", "", "", {}},
        {"2", "Equalizer", "", "", {}},
        {"3", "Sound Correction", "", "", {}},
        {"4", "Equalizer", "", "", {}},
    };
    EXPECT_EQ(ids(filteredPaletteCommands(commands, "")),
              (std::vector<QString>{"1", "2", "3", "4"}));
    EXPECT_EQ(ids(filteredPaletteCommands(commands, QString::fromUtf8(" \t\u00a0"))),
              (std::vector<QString>{"1", "2", "3", "4"}));
    // Best first; the two equal "Equalizer" rows keep their order; no match drops out.
    EXPECT_EQ(ids(filteredPaletteCommands(commands, "  EQ\t")),
              (std::vector<QString>{"2", "4", "1"}));
    EXPECT_TRUE(filteredPaletteCommands(commands, "zzz").empty());
    // Letters of "Sound Correction" in order are not a match: no word starts "oc".
    EXPECT_TRUE(filteredPaletteCommands(commands, "oc").empty());
    EXPECT_EQ(ids(filteredPaletteCommands(commands, "corr")), (std::vector<QString>{"3"}));
}

class CommandPaletteTest : public test::ShellTest {};

TEST_F(CommandPaletteTest, listsShownSectionsActionsPresetsAndDevicesInOrder) {
    PersistedState saved;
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
    expected.insert(expected.end(), {"action-toggle-engine", "action-toggle-eq", "action-flat-eq",
                                     "action-flip-ab"});
    expected.push_back("preset-" + warm.id.toString(QUuid::WithoutBraces).toUpper());
    expected.push_back("preset-" + blank.id.toString(QUuid::WithoutBraces).toUpper());
    for (const auto& device : app.deviceManager().outputDevices())
        expected.push_back("device-" + QString::fromStdString(device.uid));
    EXPECT_EQ(ids(list), expected);

    const auto* routing = find(list, "section-routing");
    EXPECT_EQ(routing->title, "Routing");
    EXPECT_EQ(routing->kind, "Go to Section");
    EXPECT_EQ(routing->systemImage, "arrow.triangle.branch");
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
    std::optional<QUuid> applied;
    std::optional<QString> selected;
    ShellCommands commands;
    commands.applyPreset = [&](const Preset& p) {
        applied = p.id;
    };
    commands.selectOutputDevice = [&](const QString& uid) {
        selected = uid;
    };
    const auto list = buildPaletteCommands(app, commands);
    find(list, "preset-" + warm.id.toString(QUuid::WithoutBraces).toUpper())->run();
    find(list, QString("device-") + test::kHeadset)->run();
    EXPECT_EQ(applied, warm.id);
    EXPECT_EQ(selected, QString(test::kHeadset));
}

TEST_F(CommandPaletteTest, modelWrapsSelectionRunsBeforeClosingAndIgnoresAnOutOfRangeRow) {
    AppState& app = make();
    app.setCommandPalettePresented(true);
    CommandPaletteModel palette(app, {});
    const int all = palette.count();
    ASSERT_GT(all, 20);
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
    palette.setSelectedIndex(all + 3);
    palette.runSelected();
    EXPECT_TRUE(app.isCommandPalettePresented());
    EXPECT_FALSE(app.requestedSection());

    palette.setQuery("zzzz");
    EXPECT_EQ(palette.count(), 0);
    palette.moveSelection(1);
    EXPECT_EQ(palette.selectedIndex(), 0);
    palette.runSelected();
    EXPECT_TRUE(app.isCommandPalettePresented());

    // The command runs, then the palette closes.
    palette.setQuery("routing");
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
    QSignalSpy rowsChanged(&palette, &CommandPaletteModel::rowsChanged);
    Preset late;
    late.name = "Late Night";
    presets.setPresets({late});
    EXPECT_GE(rowsChanged.count(), 1);
    palette.setQuery("late");
    ASSERT_EQ(palette.count(), 1);
    EXPECT_EQ(palette.rows().front().toMap().value("title"), "Late Night");
}

} // namespace
} // namespace tavrin::app
