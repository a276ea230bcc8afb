/*
 * Drives AppState into its storage troubles and reads the notice the user would see. The troubles
 * are real ones on disk: a folder in the place of the state file, a truncated JSON file and a
 * preset file that does not parse. Edits start the delayed save, and the virtual clock carries it
 * through before the notice is read again. Notices end in two ways here, by a save that succeeds
 * or by dismissal.
 */
#include "AppStateFixture.h"
#include "appstate/AppState.h"
#include "appstate/StorageNotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::AppStateTest;
using Kind = StorageNotices::Kind;

// A failed ASSERT leaves just this helper, not the calling test. The file is closed, and so
// flushed, when it goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

std::optional<Kind> shownKind(AppState& app) {
    const auto notice = app.storageNotices().current();
    return notice ? std::optional(notice->kind) : std::nullopt;
}

// A folder where state.json should be makes every write fail, for any user (a read-only
// folder does not stop root); taking it away lets the next save through.
TEST_F(AppStateTest, AFailingSaveIsShownWithItsSentenceUntilASaveSucceeds) {
    AppState& app = make();
    ASSERT_TRUE(QDir().mkpath(statePath()));
    app.setEnabled(!app.isEnabled());
    // Two seconds outlast the 0.4 s save delay; runPending then runs what is still queued on the
    // clock, so the notice is read after the outcome has arrived.
    advance(2.0);
    clock.runPending();
    const auto notice = app.storageNotices().current();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, Kind::saveFailed);
    EXPECT_EQ(notice->title, "Your settings couldn't be saved");
    // The writer's own sentence, naming the file, then what becomes of the changes.
    EXPECT_TRUE(notice->detail.startsWith("Tavrin could not save the file \"" + statePath()))
        << notice->detail.toStdString();
    EXPECT_TRUE(notice->detail.endsWith("tries again with your next change."))
        << notice->detail.toStdString();

    ASSERT_TRUE(QDir(statePath()).removeRecursively());
    // Removing the folder alone does not save anything; a further edit is needed to start the save
    // that clears the notice.
    app.setEnabled(!app.isEnabled());
    advance(2.0);
    clock.runPending();
    EXPECT_FALSE(app.storageNotices().current().has_value());
    EXPECT_TRUE(QFileInfo(statePath()).isFile());
}

TEST_F(AppStateTest, UnreadableSettingsAreShownAndThenNameTheCopyKeptAside) {
    writeFile(statePath(), "{\"isEnabled\": tru");
    AppState& app = make();
    auto notice = app.storageNotices().current();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, Kind::unreadableState);
    EXPECT_EQ(notice->title, "Your saved settings couldn't be read");

    // The first save after an unreadable load keeps the old file aside, so the notice can name the
    // copy only from here on.
    app.setEnabled(!app.isEnabled());
    advance(2.0);
    clock.runPending();
    notice = app.storageNotices().current();
    ASSERT_TRUE(notice.has_value());
    const auto copy = persistence.corruptCopyPath();
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(notice->detail.contains(*copy)) << notice->detail.toStdString();
    // The broken text is 17 bytes long, so the copy is the whole original and not the newly saved
    // state.
    EXPECT_EQ(QFile(*copy).size(), 17);

    app.storageNotices().dismiss();
    EXPECT_FALSE(app.storageNotices().current().has_value());
}

TEST_F(AppStateTest, ReadableFilesShowNothing) {
    PersistedState saved;
    saved.isEnabled = true;
    AppState& app = makeFrom(saved);
    EXPECT_FALSE(app.storageNotices().current().has_value());
}

TEST_F(AppStateTest, SkippedPresetFilesAreNamedAndAFailingSaveComesFirst) {
    // Opening a file for writing does not create its parent folder, so the folder must exist
    // first.
    ASSERT_TRUE(QDir().mkpath(presets.directory()));
    writeFile(presets.directory() + "/broken.tavrinpreset", "not a preset");
    // The store has to meet the broken file before AppState is built, because the notice is
    // expected right after construction.
    presets.reload();
    AppState& app = make();
    auto notice = app.storageNotices().current();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->kind, Kind::unreadablePresets);
    EXPECT_TRUE(notice->detail.contains("broken.tavrinpreset")) << notice->detail.toStdString();

    ASSERT_TRUE(QDir().mkpath(statePath()));
    app.setEnabled(!app.isEnabled());
    advance(2.0);
    clock.runPending();
    // Both notices are now pending, and the failed save outranks the older one about presets.
    EXPECT_EQ(shownKind(app), Kind::saveFailed);
    // Dismissing the failure uncovers the presets' notice, which stays until dismissed.
    app.storageNotices().dismiss();
    EXPECT_EQ(shownKind(app), Kind::unreadablePresets);
    app.storageNotices().dismiss();
    EXPECT_EQ(shownKind(app), std::nullopt);
}

} // namespace
} // namespace tavrin
