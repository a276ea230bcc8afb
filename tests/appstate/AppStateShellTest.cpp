/*
 * Checks the requests by which AppState steers its window: the command palette, the section to
 * show and the equalizer import. The import runs twice, first without an openMainWindowHook and
 * then with one that records the section it is given. Request and presented flag are cleared in
 * between, so what the second run finds is its own doing.
 */
#include "AppStateFixture.h"

namespace tavrin::test {
namespace {

class AppStateShellTest : public AppStateTest {};

TEST_F(AppStateShellTest, requestsNotifyOnlyOnARealChangeAndSaveNothing) {
    AppState& app = make();
    const auto palette = countEmissions(app, &AppState::isCommandPalettePresentedChanged);
    const auto request = countEmissions(app, &AppState::requestedSectionChanged);
    // The palette starts closed, so this is no change; of the three calls the first true alone
    // notifies.
    app.setCommandPalettePresented(false);
    app.setCommandPalettePresented(true);
    app.setCommandPalettePresented(true);
    app.setRequestedSection(AppSection::routing);
    app.setRequestedSection(AppSection::routing);
    // Clearing counts as a change too: none to routing, then routing to none, makes two.
    app.setRequestedSection(std::nullopt);
    EXPECT_EQ(*palette, 1);
    EXPECT_EQ(*request, 2);
    EXPECT_FALSE(app.hasPendingSave());
}

TEST_F(AppStateShellTest, eqImportGoesToTheAdvancedEditorThroughTheOpenerWhenThereIsOne) {
    AppState& app = make();
    ASSERT_EQ(app.equalizer().eq().mode, EQMode::basic);
    app.openEQImport("Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 1");
    EXPECT_EQ(app.equalizer().eq().mode, EQMode::advanced);
    EXPECT_EQ(app.eqImportPrefill(), "Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 1");
    EXPECT_EQ(app.requestedSection(), AppSection::equalizer) << "no opener: a request";
    EXPECT_TRUE(app.isEQImportPresented());

    app.setRequestedSection(std::nullopt);
    app.setEQImportPresented(false);
    app.equalizer().setEQMode(EQMode::expert);
    std::vector<std::optional<AppSection>> opened;
    shell.openMainWindowHook = [&](std::optional<AppSection> section) {
        opened.push_back(section);
    };
    app.openEQImport("");
    EXPECT_EQ(app.equalizer().eq().mode, EQMode::expert) << "only the basic editor is switched";
    EXPECT_EQ(opened, (std::vector<std::optional<AppSection>>{AppSection::equalizer}));
    // With the hook set, the section goes to the opener and no request is left behind.
    EXPECT_FALSE(app.requestedSection());
    EXPECT_EQ(app.eqImportPrefill(), "");
    EXPECT_TRUE(app.isEQImportPresented());
}

} // namespace
} // namespace tavrin::test
