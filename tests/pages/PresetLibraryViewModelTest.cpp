/*
 * Drives the preset library's view model through its public calls and checks what comes back as
 * rows, sentences, error text, files on disk and the shared preset store. The fixture builds the
 * view model on demand from the page registry, and the tests then act on it, on the presets
 * controller or on the equalizer, all of which work over one application state. Import and export
 * cases use real files in a scratch folder and read the results back through the store's own
 * decoder. The last test needs no view model: it calls the controller's static export directly
 * with a temporary directory of its own.
 */
#include "pages/presets/PresetLibraryViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/PresetsController.h"
#include "state/presets/PresetStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>

namespace tavrin::pages::presets {
namespace {

// The library's view model over the registry's own adapter: each gesture must reach the
// presets controller and its store, and the rows and sentences follow.
class PresetLibraryViewModelTest : public test::ShellTest {
protected:
    // Builds the view model on the first call and returns the same one afterwards, so the registry
    // is filled once per test. A state that already exists is reused; otherwise make() supplies
    // it. Tests that use controller(), rowName() or state call this first, since those helpers
    // dereference what it sets up.
    PresetLibraryViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("PresetLibrary");
            EXPECT_NE(entry, nullptr);
            object_ = entry->makeViewModel(state ? *state : make());
            // The cast yields null if the registry's entry builds another type, so this also
            // checks that the page name is wired to this view model.
            model_ = qobject_cast<PresetLibraryViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    // Dereferences state without a check, so it belongs after model().
    PresetsController& controller() { return state->presets(); }
    // Reads the row through the view model's own list, not the store, so a row that failed to
    // follow the store shows up here. The bounds-checked at() catches an index past the end.
    QString rowName(int row) const {
        return model_->rows().rows().at(static_cast<std::size_t>(row)).name;
    }
    // Writes the bytes under the scratch folder, replacing a file of that name, and returns its
    // file URL. The QFile closes as it goes out of scope, so the content is flushed before a
    // caller can import it. The open is checked with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    QUrl writeOutside(const QString& name, const QByteArray& bytes) {
        const QString path = outside.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(path);
    }
    // Encodes a preset that carries a default equalizer section and nothing else, so an import has
    // some content besides the name.
    QByteArray presetBytes(const QString& name) {
        Preset preset;
        preset.name = name;
        preset.payload.eq = EQState{};
        return PresetStore::encode(preset);
    }

    PageRegistry registry_;
    // Owns the view model; model_ is a typed, non-owning pointer to the same object and is valid
    // as long as this is.
    std::unique_ptr<QObject> object_;
    PresetLibraryViewModel* model_ = nullptr;
    // Removed with its content when the fixture goes, so files from one test are not seen by the
    // next.
    QTemporaryDir outside;
};

TEST_F(PresetLibraryViewModelTest, TheStatusLineTellsWhetherTheSoundIsSavedAndEdited) {
    PresetLibraryViewModel& m = model();
    EXPECT_TRUE(m.isEmpty());
    EXPECT_TRUE(m.statusLine().isEmpty()) << "an empty library's header has no subtitle";
    EXPECT_EQ(m.activeStatus(),
              QStringLiteral("No preset active. Your current sound isn’t saved."));

    // The spaces around the name are trimmed: "  Warm " is saved as "Warm", and the new preset
    // becomes the active one at once.
    ASSERT_TRUE(m.saveNewPreset(QStringLiteral("  Warm ")));
    EXPECT_EQ(m.statusLine(), QStringLiteral("Active: Warm"));
    ASSERT_EQ(m.rows().rows().size(), 1u);
    EXPECT_TRUE(m.rows().rows()[0].isActive);
    EXPECT_FALSE(m.rows().rows()[0].isModified);
    EXPECT_EQ(m.accessibleValue(0), QStringLiteral("Active"));

    // Band 0 is the bass, as the later check of bassDB shows. Moving it away from the saved sound
    // marks the active preset as edited without touching the store.
    state->equalizer().setBasicGain(4.0, 0);
    EXPECT_EQ(m.statusLine(), QStringLiteral("Active: Warm (edited)"));
    EXPECT_TRUE(m.rows().rows()[0].isModified);
    EXPECT_EQ(m.accessibleValue(0), QStringLiteral("Active, modified"));

    // Stores the current sound in the active preset, so the saved bass becomes 4.0 and the edited
    // mark goes.
    m.update();
    EXPECT_EQ(m.statusLine(), QStringLiteral("Active: Warm"));
    EXPECT_EQ(presets.presets()[0].payload.eq, state->equalizer().eq());

    // With 4.0 saved and -2.0 playing, revert has to bring back 4.0. Had update() not reached the
    // store, the bass would return to its value from before the first edit.
    state->equalizer().setBasicGain(-2.0, 0);
    m.revert(0);
    EXPECT_EQ(state->equalizer().eq().basic.bassDB, 4.0) << "revert re-applies the saved preset";
    EXPECT_FALSE(m.rows().rows()[0].isModified);

    // A name of spaces is shown as the untitled preset.
    Preset blank;
    blank.name = QStringLiteral("   ");
    // Saved straight into the store, past saveNewPreset(), so the name of spaces arrives untrimmed
    // and the display has to cope with it.
    presets.save(blank);
    controller().applyPreset(blank);
    EXPECT_EQ(m.statusLine(), QStringLiteral("Active: Untitled Preset"))
        << "only what a preset carries can make it edited: the empty one never is";
    EXPECT_EQ(PresetLibraryViewModel::summary(blank), QStringLiteral("Empty preset"));

    // An equalizer-only preset, as the equalizer's quick action saves it, is not edited
    // by the volume or any section it does not carry.
    ASSERT_TRUE(controller().saveEQAsPreset(QStringLiteral("Bass only")));
    EXPECT_EQ(m.statusLine(), QStringLiteral("Active: Bass only"));
    // The gain has to differ from the one just captured, because the edited mark comes from
    // comparing the sound with what the preset carries.
    state->equalizer().setBasicGain(3.0, 0);
    EXPECT_EQ(m.statusLine(), QStringLiteral("Active: Bass only (edited)"));
}

TEST_F(PresetLibraryViewModelTest, RowsFollowTheStoreOneByOneInItsOrder) {
    PresetLibraryViewModel& m = model();
    int resets = 0, inserts = 0, moves = 0, removes = 0;
    // The counters are connected before the first save, so they see each change from the empty
    // list on. Views rely on these signals: a reset makes them drop their selection and rebuild,
    // while single-row signals let them keep their place.
    QAbstractItemModel* rows = m.presets();
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(rows, &QAbstractItemModel::rowsMoved, [&] { ++moves; });
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved, [&] { ++removes; });

    ASSERT_TRUE(m.saveNewPreset(QStringLiteral("Bravo")));
    ASSERT_TRUE(m.saveNewPreset(QStringLiteral("Delta")));
    // Saved last but sorted between the other two, so this insert has to land at row 1 and not at
    // the end.
    ASSERT_TRUE(m.saveNewPreset(QStringLiteral("Charlie")));
    EXPECT_EQ(inserts, 3);
    ASSERT_EQ(m.rows().rows().size(), 3u);
    EXPECT_EQ(rowName(0), QStringLiteral("Bravo"));
    EXPECT_EQ(rowName(1), QStringLiteral("Charlie"));
    EXPECT_EQ(rowName(2), QStringLiteral("Delta"));
    EXPECT_TRUE(m.rows().rows()[1].isActive) << "the last saved is active";

    // Renaming moves the row to its sorted place.
    m.rename(m.rows().rows()[2].id.toString(QUuid::WithoutBraces), QStringLiteral("Alpha"));
    // Row 2 was "Delta"; as "Alpha" it goes to row 0, giving Alpha, Bravo, Charlie. It has to be
    // announced as one move, not as a remove and an insert.
    EXPECT_EQ(rowName(0), QStringLiteral("Alpha"));
    EXPECT_EQ(moves, 1);
    EXPECT_TRUE(m.actionError().isEmpty());

    // Takes a row number, unlike rename(), which takes an id. Row 1 is now "Bravo", so Alpha and
    // Charlie remain.
    m.remove(1);
    ASSERT_EQ(m.rows().rows().size(), 2u);
    EXPECT_EQ(removes, 1);
    EXPECT_EQ(rowName(1), QStringLiteral("Charlie"));
    EXPECT_EQ(resets, 0) << "no change resets the whole list";

    // A rename of a preset gone meanwhile, or to a blank name, shows nothing.
    m.rename(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("X"));
    m.rename(m.rows().rows()[0].id.toString(QUuid::WithoutBraces), QStringLiteral("  "));
    EXPECT_TRUE(m.actionError().isEmpty());
    EXPECT_EQ(rowName(0), QStringLiteral("Alpha"));
}

TEST_F(PresetLibraryViewModelTest, ImportsByPanelAndDropReportEveryFailedFile) {
    PresetLibraryViewModel& m = model();
    // Each importable file holds a different preset name, so a preset found later can be traced to
    // the file it came from.
    const QUrl good = writeOutside(QStringLiteral("good.tavrinpreset"), presetBytes("Shared"));
    const QUrl json = writeOutside(QStringLiteral("other.json"), presetBytes("Json"));
    const QUrl broken = writeOutside(QStringLiteral("broken.tavrinpreset"), "{nope");
    const QUrl upper = writeOutside(QStringLiteral("caps.JSON"), presetBytes("Caps"));
    const QUrl text = writeOutside(QStringLiteral("notes.txt"), "hello");
    const QUrl remote(QStringLiteral("https://example.com/x.tavrinpreset"));

    const struct Case {
        const char* name;
        QList<QUrl> urls;
        bool drop;
        // True as soon as one file was imported: good with broken answers true and still reports
        // the broken one, while broken alone answers false. Panel imports return nothing to
        // compare, so the field is not read for them.
        bool accepted;     ///< the drop's answer
        QStringList added; ///< names new in the library
        bool showsError;
    } cases[] = {
        {"drop of good and broken", {good, broken}, true, true, {"Shared"}, true},
        {"drop of broken only", {broken}, true, false, {}, true},
        {"drop of capitals, text and a web address", {upper, text, remote}, true, false, {}, false},
        {"drop of json", {json}, true, true, {"Json"}, false},
        {"panel takes capitals", {upper}, false, true, {"Caps"}, false},
    };
    // The cases share one library and run in order, so sizes are compared with the count just
    // before each case, not with fixed totals.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the message of the case before; otherwise the error from a broken file would
        // still be there when a case expects none.
        m.dismissActionError();
        const auto before = presets.presets().size();
        if (c.drop) {
            EXPECT_EQ(m.dropFiles(c.urls), c.accepted);
        } else {
            m.importFiles(c.urls);
        }
        ASSERT_EQ(presets.presets().size(), before + static_cast<std::size_t>(c.added.size()));
        for (const QString& name : c.added) {
            const auto& all = presets.presets();
            EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                                    [&](const Preset& p) { return p.name == name; }));
        }
        if (c.showsError) {
            EXPECT_TRUE(m.actionError().contains(QStringLiteral("broken.tavrinpreset")))
                << m.actionError().toStdString();
        } else {
            // Files of an unsupported kind are passed over without an alert. For a drop that
            // includes "caps.JSON", since its suffix is matched by case, while the panel imports
            // the same file.
            EXPECT_TRUE(m.actionError().isEmpty()) << m.actionError().toStdString();
        }
    }
    // One suitable file is enough for a drop to be welcome: a text file beside a good preset is
    // accepted, but three unsuitable URLs together are not.
    EXPECT_FALSE(m.acceptsDrop({upper, text, remote}));
    EXPECT_TRUE(m.acceptsDrop({text, good}));
}

TEST_F(PresetLibraryViewModelTest, ExportsWriteFilesAndTellWhyTheyCouldNot) {
    PresetLibraryViewModel& m = model();
    ASSERT_TRUE(m.saveNewPreset(QStringLiteral("Rock/Pop: Live")));
    // The slash and the colon each become a hyphen, since they cannot stand in file names on every
    // system. Only the file name changes: the preset read back below still has its own name.
    EXPECT_EQ(m.exportName(0), QStringLiteral("Rock-Pop- Live.tavrinpreset"));

    const QString file = outside.filePath(m.exportName(0));
    m.exportPreset(0, QUrl::fromLocalFile(file));
    EXPECT_TRUE(m.actionError().isEmpty());
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const auto decoded = PresetStore::decodePreset(written.readAll());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name, QStringLiteral("Rock/Pop: Live"));

    const QString folder = outside.filePath(QStringLiteral("all"));
    // The folder must exist beforehand, because exportAll() does not create it: the missing "gone"
    // folder below is reported as an error.
    ASSERT_TRUE(QDir().mkpath(folder));
    m.exportAll(QUrl::fromLocalFile(folder));
    EXPECT_TRUE(m.actionError().isEmpty());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);

    // Into a folder that is not there: the system's sentence reaches the alert.
    m.exportPreset(0, QUrl::fromLocalFile(outside.filePath(QStringLiteral("gone/x.tavrinpreset"))));
    EXPECT_FALSE(m.actionError().isEmpty());
    // Without this the check after exportAll() could pass on the message left by the single
    // export.
    m.dismissActionError();
    m.exportAll(QUrl::fromLocalFile(outside.filePath(QStringLiteral("gone"))));
    EXPECT_FALSE(m.actionError().isEmpty());
}

// Whatever the save panel hands back, the file is written or the alert says why not.
TEST_F(PresetLibraryViewModelTest, EverySingleExportWritesItsFileOrSaysWhyNot) {
    PresetLibraryViewModel& m = model();
    ASSERT_TRUE(m.saveNewPreset(QStringLiteral("Warm")));
    const QDir home = QDir::home();
    struct Case {
        const char* name;
        int row;
        QUrl file;
        QString written; ///< empty: nothing is written and the alert explains
    };
    // The library holds one preset, so row 0 exists and row 5 does not. Each successful case
    // writes to a path of its own, so a file from one case cannot stand in for another's.
    const std::vector<Case> cases = {
        {"a full local path", 0, QUrl::fromLocalFile(outside.filePath("a.tavrinpreset")),
         outside.filePath("a.tavrinpreset")},
        {"a bare name goes home", 0, QUrl(QStringLiteral("Typed.tavrinpreset")),
         home.filePath("Typed.tavrinpreset")},
        {"a name without a suffix gets one", 0, QUrl::fromLocalFile(outside.filePath("b")),
         outside.filePath("b.tavrinpreset")},
        {"a web address", 0, QUrl(QStringLiteral("https://example.com/c.tavrinpreset")), {}},
        {"a folder, not a file", 0, QUrl::fromLocalFile(outside.path() + "/"), {}},
        {"a row that is gone", 5, QUrl::fromLocalFile(outside.filePath("d.tavrinpreset")), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.dismissActionError();
        m.exportPreset(c.row, c.file);
        if (c.written.isEmpty()) {
            EXPECT_FALSE(m.actionError().isEmpty());
            continue;
        }
        EXPECT_TRUE(m.actionError().isEmpty()) << m.actionError().toStdString();
        QFile file(c.written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto decoded = PresetStore::decodePreset(file.readAll());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->name, QStringLiteral("Warm"));
    }
    m.dismissActionError();
    m.exportAll(QUrl(QStringLiteral("https://example.com/")));
    EXPECT_FALSE(m.actionError().isEmpty()) << "Export All… says why not too";
    // The proposed target is a whole file URL in the home folder, built from the preset's name and
    // the suffix.
    EXPECT_EQ(m.exportFile(0), QUrl::fromLocalFile(home.filePath("Warm.tavrinpreset")));
}

TEST_F(PresetLibraryViewModelTest, TheImportNoticeIsShownUntilDismissed) {
    PresetLibraryViewModel& m = model();
    int notices = 0;
    QObject::connect(&m, &PresetLibraryViewModel::importNoticeChanged, [&] { ++notices; });
    // Goes through the controller, as when files are opened from outside the page, so the view
    // model has to learn of the notice by signal.
    controller().openPresetFiles(
        {writeOutside(QStringLiteral("a.tavrinpreset"), presetBytes("Opened")).toLocalFile()});
    EXPECT_FALSE(m.importNotice().isEmpty());
    EXPECT_EQ(notices, 1);
    m.dismissImportNotice();
    EXPECT_TRUE(m.importNotice().isEmpty());
    // Dismissing has to clear the controller's notice too, not merely hide the page's copy of it.
    EXPECT_FALSE(controller().presetImportNotice().has_value());
}

// A row dragged out of the window carries the file URL of the preset written afresh
// under the temporary directory's export folder; the file reads back as the same preset.
TEST_F(PresetLibraryViewModelTest, ADraggedRowCarriesAFreshFileOfTheSamePreset) {
    QTemporaryDir temporary;
    // Points TMPDIR, which Qt reads for the temporary path on Unix, at this test's own folder. It
    // is declared after that folder, so it is destroyed first and the variable stops naming the
    // folder before it is removed.
    struct TemporaryDirectory {
        explicit TemporaryDirectory(const QString& path) { qputenv("TMPDIR", path.toLocal8Bit()); }
        ~TemporaryDirectory() { qputenv("TMPDIR", previous); }
        // A member initializer runs before the constructor's body, so this holds the value from
        // before the redirect.
        QByteArray previous = qgetenv("TMPDIR");
    } redirected(temporary.path());
    PresetLibraryViewModel& m = model();
    ASSERT_TRUE(m.saveNewPreset(QStringLiteral("Live: A/B")));

    QStringList folders;
    for (int drag = 0; drag < 2; ++drag) {
        const QVariantMap data = m.dragData(0);
        const QUrl url(data.value(QStringLiteral("text/uri-list")).toString());
        ASSERT_TRUE(url.isLocalFile()) << url.toString().toStdString();
        const QFileInfo file(url.toLocalFile());
        EXPECT_EQ(file.fileName(), QStringLiteral("Live- A-B.tavrinpreset"));
        const QDir folder = file.dir();
        // A UUID written without braces has 32 hex digits and 4 hyphens, 36 characters in all;
        // with braces it would be 38.
        EXPECT_EQ(folder.dirName().size(), 36) << "a folder named by a fresh UUID";
        EXPECT_EQ(QFileInfo(folder.absolutePath()).dir().absolutePath(),
                  QDir(temporary.path()).filePath(QStringLiteral("TavrinPresetExports")));
        folders << folder.absolutePath();

        QFile written(file.absoluteFilePath());
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const auto decoded = PresetStore::decodePreset(written.readAll());
        ASSERT_TRUE(decoded);
        // Comparing the encoded bytes covers whatever the file format carries, not just the name.
        EXPECT_EQ(PresetStore::encode(*decoded),
                  PresetStore::encode(controller().presetStore().presets().at(0)));
    }
    EXPECT_NE(folders[0], folders[1]) << "a second drag never overwrites the first file";
}

// The temporary directory may be shared: an export folder that another account made,
// or a link in its place, is never written into, and the drag does not start.
TEST_F(PresetLibraryViewModelTest, ASquattedExportFolderIsRefused) {
    Preset preset;
    preset.name = QStringLiteral("Mine");
    preset.payload.eq = EQState{};
    struct Case {
        const char* name;
        // Puts the obstacle at the export folder's path before the export runs. It returns void so
        // that ASSERT can be used inside; a failed ASSERT leaves the lambda, not the test.
        std::function<void(const QString& shared, const QString& elsewhere)> prepare;
    };
    const Case cases[] = {
        {"a link to another folder",
         [](const QString& shared, const QString& elsewhere) {
             ASSERT_TRUE(QFile::link(elsewhere, shared));
         }},
        {"a folder open to everyone",
         [](const QString& shared, const QString&) {
             ASSERT_TRUE(QDir().mkdir(shared));
             // Qt's permission flags use one hex digit each for owner, user, group and others, and
             // 7 is read, write and execute. 0x7777 therefore lets any account write into the
             // folder.
             ASSERT_TRUE(QFile::setPermissions(shared, QFileDevice::Permissions(0x7777)));
         }},
        {"a file",
         [](const QString& shared, const QString&) {
             QFile file(shared);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh folders for each case, so an obstacle from one case cannot cause the refusal in
        // the next.
        QTemporaryDir temporary, elsewhere;
        const QString shared =
            QDir(temporary.path())
                .filePath(QLatin1String(PresetsController::temporaryExportFolder));
        c.prepare(shared, elsewhere.path());
        const auto written = PresetsController::exportTemporaryFile(preset, temporary.path());
        EXPECT_FALSE(written.ok());
        EXPECT_FALSE(written.message().isEmpty());
        // Matters most for the link: had the export followed it, the preset's folder would have
        // appeared here.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    }
    // A folder of this user's own, closed to others, is used as it is.
    QTemporaryDir temporary;
    const auto written = PresetsController::exportTemporaryFile(preset, temporary.path());
    ASSERT_TRUE(written.ok()) << written.message().toStdString();
    // The mask 0x0077 keeps the group and others digits, so zero means that neither has any
    // access.
    EXPECT_EQ((QFileInfo(written.value()).permissions() & 0x0077).toInt(), 0)
        << "the file is private";
    // The first export created the shared folder, so this one meets an existing folder and has to
    // accept it as its own.
    EXPECT_TRUE(PresetsController::exportTemporaryFile(preset, temporary.path()).ok());
}

} // namespace
} // namespace tavrin::pages::presets
