/*
 * Runs PresetStore against real files in a temporary directory. A store lists what its folder
 * holds when it is built, so tests that ask what reached the disk build a second store on the same
 * folder and compare. Imported files are prepared in an inbox folder beside the presets folder,
 * and exports are written there too. Failures are checked through the kind and message of
 * PresetStoreError and through the lines logged under "preset-store".
 */
#include "state/presets/PresetStore.h"

#include "platform/log/Log.h"
#include "state/NameLimit.h"
#include "state/presets/PresetJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {
namespace {

// GoogleTest builds a new fixture for each test, so files and log lines do not carry over from one
// test to the next. The fixture does not create either folder: a test that needs one to exist
// makes it with writeFile, mkpath or a save.
class PresetStoreTest : public ::testing::Test {
protected:
    QString presetsDir() const { return dir.path() + "/presets"; }
    QString inbox() const { return dir.path() + "/inbox"; }

    // The fixed time of 1000 lets a test see whether the store has touched modifiedAt. The id is
    // left as Preset sets it, and two calls with the same name give two different presets.
    static Preset named(const QString& name) {
        Preset p;
        p.name = name;
        p.createdAt = p.modifiedAt = 1000;
        p.payload.eq = EQState{};
        return p;
    }
    // Creates the parent folders first. A failed ASSERT in here ends only this helper, so the
    // calling test carries on with the failure recorded.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that can't be opened gives the same empty result as an empty one, so callers compare
    // with the content they expect.
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QStringList names(const PresetStore& store) {
        QStringList result;
        for (const Preset& p : store.presets())
            result << p.name;
        return result;
    }
    QString inboxFile(const QString& name, const QByteArray& bytes) {
        const QString path = inbox() + "/" + name;
        writeFile(path, bytes);
        return path;
    }
    /// A preset carrying one hosted plug-in whose saved state is `stateBytes` bytes.
    static Preset withPluginState(const QString& name, qsizetype stateBytes) {
        Preset p = named(name);
        AUNodeState node;
        node.component.name = QStringLiteral("Big Synth");
        QByteArray state(stateBytes, '\0');
        // A varied pattern instead of zeros, so that a cut or shifted state does not compare equal
        // by chance. Byte 1 is 131, and byte 7 is 7 * 131 + 1 = 918, which the mask reduces to
        // 150.
        for (qsizetype i = 0; i < state.size(); ++i)
            state[i] = char((i * 131 + i / 7) & 0xff);
        node.fullState = state;
        p.payload.auChain = AUChainState::make(1, true, {node});
        return p;
    }
    // lstat looks at the path itself and does not follow a link. The struct starts zeroed, so a
    // missing file gives 0 and fails the comparison with 0600 or 0700. The mask removes the file
    // type bits.
    static int mode(const QString& path) {
        struct stat info{};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return static_cast<int>(info.st_mode & 0777);
    }

    QTemporaryDir dir;
    // Collects for the whole test, so when a test builds several stores their messages end up in
    // the same list.
    platform::log::CapturingSink log;
};

TEST_F(PresetStoreTest, SaveWritesOnePrivateFileNamedByIdAndAFreshStoreReadsItBack) {
    PresetStore store(presetsDir());
    EXPECT_TRUE(store.presets().empty());
    const Preset p = store.save(named("Warm"));
    const QString file =
        presetsDir() + "/" + QString::fromStdString(json::uuidText(p.id)) + ".tavrinpreset";
    EXPECT_TRUE(QFileInfo::exists(file));
    // Under the common umask of 022 a plainly created file would be 0644, so the store has to
    // restrict the mode itself. The folder also needs the owner's execute bit, without which its
    // files could not be opened.
    EXPECT_EQ(mode(file), 0600);
    EXPECT_EQ(mode(presetsDir()), 0700);
    PresetStore again(presetsDir());
    ASSERT_EQ(again.presets().size(), 1u);
    EXPECT_EQ(again.presets().front(), p);
}

TEST_F(PresetStoreTest, ListingTakesOnlyVisibleFilesWithTheExactExtension) {
    Preset p = named("Only");
    writeFile(presetsDir() + "/a.tavrinpreset", PresetStore::encode(p));
    writeFile(presetsDir() + "/b.TAVRINPRESET", PresetStore::encode(named("Upper")));
    writeFile(presetsDir() + "/.c.tavrinpreset", PresetStore::encode(named("Hidden")));
    writeFile(presetsDir() + "/d.txt", PresetStore::encode(named("Text")));
    writeFile(presetsDir() + "/e.tavrinpreset", "not json");
    PresetStore store(presetsDir());
    EXPECT_EQ(names(store), QStringList{"Only"});
    // Comparing the whole list shows that the files passed over for their name are not logged.
    // Only e.tavrinpreset, whose name qualifies, is opened and reported.
    EXPECT_EQ(log.messages("preset-store"),
              std::vector<std::string>{"Skipping unreadable preset file: e.tavrinpreset"});
}

// A save that a kill interrupted leaves its hidden temporary file; the next start
// removes it and says so.
TEST_F(PresetStoreTest, ASaveInterruptedByAKillLeavesNothingAfterTheNextStart) {
    const Preset p = named("Kept");
    writeFile(presetsDir() + "/kept.tavrinpreset", PresetStore::encode(p));
    // The leading dot already keeps such a file out of the listing, so without the cleanup it
    // would stay in the folder unseen.
    const QString leftover = presetsDir() + "/.kept.tavrinpreset.tmp-9a8b7c";
    writeFile(leftover, PresetStore::encode(named("Half")).left(10));
    PresetStore store(presetsDir());
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_EQ(names(store), QStringList{"Kept"});
    EXPECT_EQ(log.messages("preset-store"),
              std::vector<std::string>{"Removed " + leftover.toStdString() +
                                       " left by an interrupted save"});
}

TEST_F(PresetStoreTest, AFileNamedOtherThanItsIdIsRewrittenAndDeletedInPlace) {
    Preset p = named("Odd");
    const QString odd = presetsDir() + "/my favourite.tavrinpreset";
    writeFile(odd, PresetStore::encode(p));
    PresetStore store(presetsDir());
    ASSERT_TRUE(store.contains(p.id));
    ASSERT_TRUE(store.rename(p.id, "Renamed"));
    // The store has to remember which file a preset came from. Writing to a file named by the id
    // would leave the old one behind, and the next start would find the same id twice.
    EXPECT_EQ(QDir(presetsDir()).entryList(QDir::Files), QStringList{"my favourite.tavrinpreset"});
    EXPECT_EQ(PresetStore::decodePreset(readFile(odd))->name, QStringLiteral("Renamed"));
    store.deletePreset(p.id);
    EXPECT_TRUE(QDir(presetsDir()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(PresetStore(presetsDir()).presets().empty());
}

TEST_F(PresetStoreTest, ADuplicateIdIsListedOnceAndDeletingRemovesEveryCopy) {
    Preset p = named("Twice");
    writeFile(presetsDir() + "/1.tavrinpreset", PresetStore::encode(p));
    writeFile(presetsDir() + "/2.tavrinpreset", PresetStore::encode(p));
    PresetStore store(presetsDir());
    EXPECT_EQ(names(store), QStringList{"Twice"});
    // Removing just one copy would bring the preset back at the next start, as the fresh store
    // below would show.
    store.deletePreset(p.id);
    EXPECT_TRUE(PresetStore(presetsDir()).presets().empty());
}

TEST_F(PresetStoreTest, SortingIsByNameCaseInsensitiveAndStable) {
    PresetStore store(presetsDir());
    for (const char* name : {"beta", "Alpha", "alpha 2"})
        store.save(named(name));
    EXPECT_EQ(names(store), (QStringList{"Alpha", "alpha 2", "beta"}));

    // "b" and "B" compare as equal, so a stable sort keeps them in the order given: a, b, B.
    std::vector<Preset> list{named("b"), named("B"), named("a")};
    PresetStore::sortByName(list);
    EXPECT_EQ(list[1].name, QStringLiteral("b"));
    EXPECT_EQ(list[2].name, QStringLiteral("B"));
}

TEST_F(PresetStoreTest, SaveReplacesInPlaceAndNotifiesOnlyOnChange) {
    PresetStore store(presetsDir());
    Preset first = store.save(named("Same"));
    Preset second = store.save(named("Same"));
    // Two presets may share a name, because the id is what tells them apart. The one saved later
    // is listed after the first.
    EXPECT_EQ(store.presets()[1].id, second.id);
    int changes = 0;
    // Connected after the two saves above, so the counter covers only what follows.
    QObject::connect(&store, &PresetStore::presetsChanged, [&] { ++changes; });
    first.payload.loudness = LoudnessState{};
    store.save(first);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store.presets()[0], first);
    // Setting a list equal to the current one must not notify, so the count stays at 1.
    store.setPresets(store.presets());
    EXPECT_EQ(changes, 1);
}

TEST_F(PresetStoreTest, AFailedWriteIsReportedAndLeavesTheListAlone) {
    // A regular file where the folder belongs makes the save fail even when the tests run as root,
    // whom permission bits would not stop.
    writeFile(presetsDir(), "a file where the folder should be");
    PresetStore store(presetsDir());
    try {
        store.save(named("Lost"));
        FAIL() << "save claimed success";
    } catch (const PresetStoreError& error) {
        EXPECT_EQ(error.kind(), PresetStoreError::Kind::writeFailed);
        // Only the start is compared, because what follows the colon is the reason for this
        // particular failure.
        EXPECT_TRUE(error.message().startsWith("The preset “Lost” couldn’t be saved: "));
    }
    EXPECT_TRUE(store.presets().empty());
    ASSERT_FALSE(log.messages("preset-store").empty());
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(log.messages("preset-store").front().rfind("Failed to write preset ", 0), 0u);
}

TEST_F(PresetStoreTest, APresetOverOneMebibyteSavesAndComesBackOnTheNextLoad) {
    PresetStore store(presetsDir());
    // 900 KiB is 921,600 bytes, which Base64 turns into 1,228,800 characters, above the 1,048,576
    // of one mebibyte.
    const Preset saved = store.save(withPluginState("Heavy", 900 * 1024));
    const QString file =
        presetsDir() + "/" + QString::fromStdString(json::uuidText(saved.id)) + ".tavrinpreset";
    ASSERT_GT(QFileInfo(file).size(), 1024 * 1024) << "the fixture must exceed 1 MiB";
    PresetStore again(presetsDir());
    ASSERT_EQ(again.presets().size(), 1u);
    EXPECT_EQ(again.presets().front(), saved);
    EXPECT_TRUE(log.messages("preset-store").empty());
}

TEST_F(PresetStoreTest, SaveRefusesAPresetWhoseFileWouldExceedWhatIsRead) {
    PresetStore store(presetsDir());
    const Preset kept = store.save(named("Kept"));
    // 25 MiB of state is over 33 MiB as Base64 text.
    const Preset huge = withPluginState("Huge", 25 * 1024 * 1024);
    try {
        store.save(huge);
        FAIL() << "save claimed success";
    } catch (const PresetStoreError& error) {
        EXPECT_EQ(error.kind(), PresetStoreError::Kind::writeFailed);
        EXPECT_EQ(error.message(),
                  QStringLiteral("The preset “Huge” couldn’t be saved: the preset file would be "
                                 "larger than 32 MiB."));
    }
    // The list must not change before the write has succeeded, or it would show a preset that the
    // next start can't load.
    EXPECT_EQ(store.presets(), std::vector<Preset>{kept});
    // Hidden files are counted too, so a temporary file left by the refused save would make this
    // 2.
    EXPECT_EQ(QDir(presetsDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    ASSERT_EQ(log.messages("preset-store").size(), 1u);
    EXPECT_EQ(log.messages("preset-store").front(),
              "Failed to write preset " + json::uuidText(huge.id) +
                  ": the preset file would be larger than 32 MiB.");
    EXPECT_EQ(PresetStore(presetsDir()).presets(), std::vector<Preset>{kept});
}

TEST_F(PresetStoreTest, RenameTrimsAndRefusesBlanksAndUnknownIds) {
    PresetStore store(presetsDir());
    const Preset p = store.save(named("Old"));
    // Trimming leaves nothing of this name, so it is refused and the old name stays.
    EXPECT_FALSE(store.rename(p.id, " \n\t"));
    EXPECT_FALSE(store.rename(QUuid::createUuid(), "New"));
    const auto renamed = store.rename(p.id, "  New  \n");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, QStringLiteral("New"));
    // The preset was saved with a time of 1000, so any present-day clock value is greater.
    EXPECT_GT(renamed->modifiedAt, p.modifiedAt);
    EXPECT_EQ(store.preset(p.id), renamed);
}

TEST_F(PresetStoreTest, DeletingAnIdWithoutAFileStillRemovesTheEntry) {
    PresetStore store(presetsDir());
    const Preset p = store.save(named("Gone"));
    // The folder goes away behind the store's back. A file that is already gone must not keep the
    // entry in the list.
    QDir(presetsDir()).removeRecursively();
    store.deletePreset(p.id);
    EXPECT_TRUE(store.presets().empty());
}

TEST_F(PresetStoreTest, ImportingTheSameFileThreeTimesNumbersTheNames) {
    PresetStore store(presetsDir());
    const QString file = inboxFile("shared.tavrinpreset", PresetStore::encode(named(" Shared ")));
    const Preset a = store.importPreset(file);
    const Preset b = store.importPreset(file);
    const Preset c = store.importPreset(file);
    // Without a clash the name is kept as it is, blanks included. The later imports clash, so
    // their names are trimmed and numbered from 2.
    EXPECT_EQ(a.name, QStringLiteral(" Shared "));
    EXPECT_EQ(b.name, QStringLiteral("Shared 2"));
    EXPECT_EQ(c.name, QStringLiteral("Shared 3"));
    // The file carries the same id each time, so a later import needs a new one or it would
    // replace the first. Its modification time is renewed as well, while the first import keeps
    // the 1000 from the file.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.modifiedAt, 1000);
    EXPECT_GT(b.modifiedAt, 1000);
    EXPECT_EQ(store.presets().size(), 3u);
}

TEST_F(PresetStoreTest, ImportRefusalsAndTheirSentences) {
    PresetStore store(presetsDir());
    const QString invalid = "This file isn’t a valid Tavrin preset.";
    const QString newer =
        "This preset was made with a newer version of Tavrin. Update Tavrin to import it.";
    struct Case {
        const char* name;
        QByteArray bytes;
        QString message;
    };
    // The NUL case passes its length of 14, because a plain literal would end at the zero byte.
    // The last two cases differ in whether the version can be read at all: a file that parses can
    // be called newer, one that is cut short is simply invalid.
    const Case cases[] = {
        {"text.tavrinpreset", "just some words", invalid},
        {"array.tavrinpreset", "[1,2]", invalid},
        {"nul.tavrinpreset", QByteArray("{\"name\":\"a\0b\"}", 14), invalid},
        {"utf8.tavrinpreset", "{\"name\": \"\xff\xfe\"}", invalid},
        {"newer-empty.tavrinpreset", R"({"schemaVersion": 3, "payload": {"hologram": {}}})", newer},
        {"newer-broken.tavrinpreset", R"({"schemaVersion": 3, "payload": )", invalid},
    };
    for (const Case& c : cases) {
        try {
            store.importPreset(inboxFile(c.name, c.bytes));
            // ADD_FAILURE records the problem and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << c.name << " was imported";
        } catch (const PresetStoreError& error) {
            EXPECT_EQ(error.message(), c.message) << c.name;
        }
    }
    EXPECT_TRUE(store.presets().empty());
    // A newer file is accepted when it has at least one section known here, and it is then held as
    // version 2.
    const Preset kept = store.importPreset(
        inboxFile("newer-eq.tavrinpreset", R"({"schemaVersion": 3, "payload": {"eq": {}}})"));
    EXPECT_EQ(kept.schemaVersion, 2);
    EXPECT_TRUE(kept.payload.eq);
}

TEST_F(PresetStoreTest, ImportReadsAtMostTheCapAndNothingButRegularFiles) {
    PresetStore store(presetsDir());
    // 32 MiB exactly is read, one byte more is refused; the same bound when listing.
    const QByteArray base = PresetStore::encode(named("Padded"));
    QByteArray exact = base;
    // The blanks go in right after the opening brace, where JSON ignores them, so the file grows
    // to 32 * 1024 * 1024 = 33,554,432 bytes and still holds the same preset.
    exact.insert(1, QByteArray(33'554'432 - base.size(), ' '));
    ASSERT_EQ(exact.size(), 33'554'432);
    EXPECT_NO_THROW(store.importPreset(inboxFile("exact.tavrinpreset", exact)));
    QByteArray over = exact;
    over.insert(1, ' ');
    try {
        store.importPreset(inboxFile("over.tavrinpreset", over));
        ADD_FAILURE() << "a file of 33,554,433 bytes was imported";
    } catch (const PresetStoreError& error) {
        EXPECT_EQ(error.kind(), PresetStoreError::Kind::invalidFile);
    }
    {
        // A store opened on the inbox itself puts the same two files through the listing, which
        // skips and logs the larger one where the import threw.
        PresetStore listing(inbox());
        ASSERT_EQ(listing.presets().size(), 1u);
        EXPECT_EQ(listing.presets().front().name, QStringLiteral("Padded"));
        EXPECT_TRUE(
            log.contains("preset-store", "Skipping unreadable preset file: over.tavrinpreset"));
    }
    QFile::remove(inbox() + "/over.tavrinpreset");

    const QString huge = inbox() + "/huge.tavrinpreset";
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // resize sets the length without any content being written here, which is enough for a
        // check on size.
        ASSERT_TRUE(file.resize(50LL * 1024 * 1024));
    }
    EXPECT_THROW(store.importPreset(huge), PresetStoreError);

    const QString fifo = inbox() + "/pipe.tavrinpreset";
    // Opening a FIFO for reading normally blocks until something writes to it, so a mistake here
    // would show up as a test that hangs.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A link the user opened leads to what they chose: a preset is imported, and anything
    // else at its end is refused as it would be opened directly.
    const auto link = [&](const QString& name, const QString& to) {
        const QString path = inbox() + "/" + name;
        // EXPECT and not ASSERT, because the bare return in ASSERT does not fit a lambda that
        // returns a path.
        EXPECT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(path).constData()),
                  0);
        return path;
    };
    const QString toPreset = link("link.tavrinpreset", inbox() + "/exact.tavrinpreset");
    const QString toLink = link("link-to-link.tavrinpreset", toPreset);
    // The trailing blank in "Padded " matters: the plain name was taken by the first import, so
    // these copies get a number after it.
    for (const QString& path : {toPreset, toLink})
        EXPECT_TRUE(store.importPreset(path).name.startsWith(QStringLiteral("Padded ")))
            << path.toStdString() << " (a copy of the preset imported first)";
    for (const QString& path :
         {fifo, link("to-fifo.tavrinpreset", fifo), link("dangling.tavrinpreset", "nowhere"),
          link("to-folder.tavrinpreset", inbox()), inbox() + "/missing.tavrinpreset", inbox()}) {
        try {
            store.importPreset(path);
            ADD_FAILURE() << path.toStdString() << " was imported";
        } catch (const PresetStoreError& error) {
            // These are refused as unreadable, unlike the oversized file, which counts as
            // invalidFile.
            EXPECT_EQ(error.kind(), PresetStoreError::Kind::unreadable) << path.toStdString();
        }
    }
    // The same refusals while listing, links too (nobody chose them): the store does not
    // hang on the FIFO.
    QFile::rename(fifo, presetsDir() + "/pipe.tavrinpreset");
    // Renaming moves the link itself. Its target is a full path, so it still leads to a real
    // preset from the new folder.
    QFile::rename(toPreset, presetsDir() + "/link.tavrinpreset");
    PresetStore listed(presetsDir());
    EXPECT_EQ(listed.presets().size(), 3u) << "the three imports, no link";
}

// A preset file may name its preset with millions of characters: the name is cut where
// it enters, so the import notice, the list and every later start see a short one.
TEST_F(PresetStoreTest, AnImportedPresetsNameIsBounded) {
    PresetStore store(presetsDir());
    Preset preset = named("long");
    preset.name = QString(1'000'000, u'n');
    const auto summary =
        store.importPresets({inboxFile("long.tavrinpreset", PresetStore::encode(preset))});
    ASSERT_EQ(summary.imported.size(), 1u);
    EXPECT_EQ(summary.imported[0].name.size(), kMaxNameLength);
    // The words around the name, Imported “”. with its blank, add 12 characters, so a bounded name
    // stays within the margin of 20.
    EXPECT_LT(summary.message().size(), kMaxNameLength + 20);
    // Read back from the disk, to show that the short name holds for a later start as well.
    PresetStore again(presetsDir());
    ASSERT_EQ(again.presets().size(), 1u);
    EXPECT_EQ(again.presets().front().name.size(), kMaxNameLength);
    // A name given by a command (a rename, a shortcut's intent) is bounded the same way.
    const auto renamed = again.rename(again.presets().front().id, QString(1'000'000, u'r'));
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->name.size(), kMaxNameLength);
}

TEST_F(PresetStoreTest, ImportingSeveralFilesSummarisesSuccessesAndFailures) {
    PresetStore store(presetsDir());
    const QString good = inboxFile("good.tavrinpreset", PresetStore::encode(named("Good")));
    // A file that fails does not throw here or stop the others; it is collected in failures with
    // its bare file name.
    const auto summary = store.importPresets({good, inbox() + "/missing.tavrinpreset"});
    ASSERT_EQ(summary.imported.size(), 1u);
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].filename, QStringLiteral("missing.tavrinpreset"));
    EXPECT_EQ(summary.message(),
              QStringLiteral("Imported “Good”.\n“missing.tavrinpreset” couldn’t be imported: ") +
                  summary.failures[0].message);
    // Filled by hand to reach the wording for several presets, which gives a count in place of the
    // names.
    PresetImportSummary two;
    two.imported = {named("a"), named("b")};
    EXPECT_EQ(two.message(), QStringLiteral("Imported 2 presets."));
    EXPECT_EQ(PresetImportSummary{}.message(), QString());
}

TEST_F(PresetStoreTest, ExportNamesAreUniqueSafeAndNeverOverwrite) {
    PresetStore store(presetsDir());
    for (const char* name :
         {"Mix", "mix", "", "a/b:c\\d", "../../escape", "-rf", "bell\x07ring", "\x1b[31mred"})
        store.save(named(QString::fromUtf8(name)));
    QDir().mkpath(inbox());
    // Takes the name the first preset would get, so its export has to move on to "Mix 2" and leave
    // this content alone.
    writeFile(inbox() + "/Mix.tavrinpreset", "keep me");
    const QStringList written = store.exportAll(inbox());
    ASSERT_EQ(written.size(), 8);
    EXPECT_EQ(readFile(inbox() + "/Mix.tavrinpreset"), QByteArray("keep me"));
    QStringList files;
    for (const QString& path : written) {
        // Used as it stands, the name "../../escape" would lead out of the chosen folder.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(inbox()).absoluteFilePath());
        EXPECT_EQ(mode(path), 0600);
        files << QFileInfo(path).fileName();
    }
    // Sorting makes the comparison independent of the export order. It goes by character code, so
    // capitals come first, then the bracket, then small letters.
    files.sort();
    EXPECT_EQ(files.join('|').toStdString(),
              "Mix 2.tavrinpreset|Untitled Preset.tavrinpreset|[31mred.tavrinpreset|"
              "a-b-c-d.tavrinpreset|bellring.tavrinpreset|escape.tavrinpreset|"
              "mix 2.tavrinpreset|rf.tavrinpreset");
    const auto second = PresetStore::decodePreset(readFile(inbox() + "/mix 2.tavrinpreset"));
    ASSERT_TRUE(second);
    // The number is also in the name stored inside the file, so importing it elsewhere gives "mix
    // 2" and not "mix".
    EXPECT_EQ(second->name, QStringLiteral("mix 2"));
    EXPECT_TRUE(
        QDir(inbox()).entryList(QDir::Hidden | QDir::Files).filter(".tavrin-new").isEmpty());
}

TEST_F(PresetStoreTest, ExportCapsLongNamesAndNeedsAnExistingFolder) {
    PresetStore store(presetsDir());
    // With no presets there is nothing to write, so the missing folder is not an error yet. It
    // becomes one after the save below.
    EXPECT_TRUE(store.exportAll(inbox()).isEmpty());
    // This letter takes two bytes in UTF-8, so 300 of them make 600 bytes. The usual limit of 255
    // for a file name counts bytes, and a cap on characters alone could miss it.
    store.save(named(QString(300, QChar(0x00E9))));
    EXPECT_THROW(store.exportAll(inbox()), PresetStoreError);
    QDir().mkpath(inbox());
    const QStringList first = store.exportAll(inbox());
    const QStringList again = store.exportAll(inbox());
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(again.size(), 1);
    EXPECT_LE(QFile::encodeName(QFileInfo(first[0]).fileName()).size(), 255);
    // The second export adds " 2" to a name that is already near the limit, so the text before it
    // has to be cut further to make room.
    EXPECT_LE(QFile::encodeName(QFileInfo(again[0]).fileName()).size(), 255);
    EXPECT_TRUE(again[0].endsWith(" 2.tavrinpreset"));
}

} // namespace
} // namespace tavrin
