/*
 * Tests loading and saving of the state file against a real folder. Loading reads a bounded
 * regular file, normalises its sections and gives nothing if the file is missing or unusable; an
 * unusable regular file stays in place until the next save moves it aside. Saving replaces the
 * file through a temporary one and a rename, so a failure leaves the previous state intact. Queued
 * saves go through a serial writer that may skip superseded snapshots, and flush() waits for it. A
 * save returns an optional error, so a false result means success.
 */
#include "state/Persistence.h"

#include "platform/log/Log.h"
#include "state/PersistedStateJson.h"
#include "support/StateJsonTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {
namespace {

// Gives each test its own temporary folder, with the state file one level down in a folder that
// does not exist yet. The helpers read and write the file directly, so the tests can see the bytes
// without relying on the code under test.
class PersistenceTest : public ::testing::Test {
protected:
    QString path() const { return dir.path() + "/Tavrin/state.json"; }
    // Creates the folder first, because opening a file does not. A failed ASSERT leaves only this
    // helper, not the calling test.
    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(dir.path() + "/Tavrin");
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file reads as empty bytes, the same as an empty file.
    QByteArray readFile() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Uses a new Persistence for each text, so no pending corrupt file is carried from one case to
    // the next.
    std::optional<PersistedState> loadText(const QByteArray& bytes) {
        writeFile(bytes);
        return Persistence(path()).load();
    }

    QTemporaryDir dir;
    platform::log::CapturingSink log;
};

TEST_F(PersistenceTest, MissingFileLoadsNothingAndTheFirstSaveCreatesTheFolder) {
    Persistence persistence(path());
    EXPECT_FALSE(persistence.load());
    ASSERT_FALSE(log.messages("persistence").empty());
    // rfind with position 0 returns 0 only if the message starts with the text, so whatever
    // follows the path is left open.
    EXPECT_EQ(log.messages("persistence")
                  .front()
                  .rfind("No state file to load at " + path().toStdString(), 0),
              0u);
    EXPECT_FALSE(persistence.save(PersistedState{}));
    EXPECT_TRUE(QFileInfo::exists(path()));
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // The state is readable and writable by its owner alone; the mask removes the file type bits
    // from the mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(persistence.load(), PersistedState{});
}

// A kill between the temporary write and the rename leaves a hidden temporary file; the
// next start removes it (a link itself, never what it points at).
TEST_F(PersistenceTest, TemporaryFilesOfAnInterruptedSaveAreRemovedAtTheNextStart) {
    ASSERT_FALSE(Persistence(path()).save(PersistedState{}));
    const QString folder = dir.path() + "/Tavrin/";
    const QString outside = dir.path() + "/outside.txt";
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    QFile(outside).open(QIODevice::WriteOnly);
    for (const char* name : {".state.json.tmp-1f2e3d4c5b6a7980", ".state.json.tmp-0"}) {
        QFile leftover(folder + name);
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.write(QByteArray(4096, 'x'));
    }
    ASSERT_TRUE(QFile::link(outside, folder + ".state.json.tmp-link"));
    // A folder and a file with another base name show the bounds of the clean-up: neither matches
    // what a save leaves, so both must still be there afterwards.
    ASSERT_TRUE(QDir().mkpath(folder + ".state.json.tmp-folder"));
    QFile(folder + ".other.json.tmp-1").open(QIODevice::WriteOnly);

    EXPECT_EQ(Persistence(path()).load(), PersistedState{});
    // Hidden is needed because the names start with a dot, and System so that a link whose target
    // is gone would be listed too. A left-over link could otherwise escape the check.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot,
                                     QDir::Name),
              (QStringList{".other.json.tmp-1", ".state.json.tmp-folder", "state.json"}));
    // Following the link while removing it would have deleted this file.
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(PersistenceTest, RoundTripOfAFullState) {
    PersistedState s;
    s.isEnabled = true;
    s.appearance = AppAppearance::dark;
    s.activePresetID = QUuid::createUuid();
    s.perDeviceSettings["usb/dac"] =
        PerDeviceSettings{0.5, 0.25, QString("x"), 1'700'000'000.0, 1.0};
    s.preferredOutputUID = QString("usb/dac");
    s.eq.mode = EQMode::advanced;
    s.eq.advanced.gainsDB[2] = 3;
    s.eqAB.inactive = s.eq;
    s.loudness.isEnabled = true;
    s.settings.firstLaunchAt = 1'765'432'100.5;
    s.settings.hotkeys = s.settings.hotkeys.settingBinding(
        HotkeyBinding{14, HotkeyBinding::commandKey}, HotkeyAction::toggleEQ);
    s.recording.pushRecentRecording({"/r/a.wav", 1'765'000'000.0, 3, "wav"});
    VirtualDevice device;
    device.name = "Stream";
    s.routing.devices.push_back(device);
    // Loading returns normalised routing, so the state is normalised before it is saved; otherwise
    // the comparison below could fail on a harmless difference.
    s.routing = s.routing.normalized();
    Persistence persistence(path());
    ASSERT_FALSE(persistence.save(s));
    EXPECT_EQ(persistence.load(), s);

    const auto parsed = json::parseJsonText(readFile().toStdString());
    ASSERT_TRUE(parsed.ok());
    // 30 keys with both optional IDs set. Once they are reset the keys are left out rather than
    // written as null, which gives 28 below. A new root field changes both numbers.
    EXPECT_EQ(parsed.value->size(), 30u);
    EXPECT_EQ((*parsed.value)["preferredOutputUID"].get<std::string>(), "usb/dac");
    // Dates count from 2001 in this file.
    EXPECT_EQ((*parsed.value)["settings"]["firstLaunchAt"].get<double>(),
              1'765'432'100.5 - 978'307'200.0);
    s.activePresetID.reset();
    s.preferredOutputUID.reset();
    ASSERT_FALSE(persistence.save(s));
    EXPECT_EQ(json::parseJsonText(readFile().toStdString()).value->size(), 28u);
}

TEST_F(PersistenceTest, CorruptFilesAreKeptAndCopiedBeforeTheFirstSave) {
    // Two of these are valid JSON, an array and a string, but the root must be an object, so they
    // count as corrupt like the broken ones.
    const QByteArray cases[] = {"", "[]", "not json", "{\"eq\":", "\"text\""};
    for (const auto& bytes : cases) {
        writeFile(bytes);
        Persistence persistence(path());
        // Clearing here limits the count below to the messages of this load.
        log.clear();
        EXPECT_FALSE(persistence.load());
        // Loading must not touch the damaged file. The user's data is moved aside by the first
        // save, and until then hasPendingCorruptFile() reports it.
        EXPECT_EQ(readFile(), bytes);
        ASSERT_EQ(log.messages("persistence").size(), 1u);
        EXPECT_EQ(log.messages("persistence")[0].rfind(
                      "State file is corrupt, ignoring and using defaults: ", 0),
                  0u);
        EXPECT_TRUE(persistence.hasPendingCorruptFile());

        ASSERT_FALSE(persistence.save(PersistedState{}));
        const auto copy = persistence.corruptCopyPath();
        ASSERT_TRUE(copy);
        EXPECT_TRUE(copy->startsWith(path() + ".corrupt-"));
        QFile kept(*copy);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        EXPECT_FALSE(persistence.hasPendingCorruptFile());
        // With the kept copy removed, any match after the second save could only be a new one.
        kept.remove();
        // Later saves do not copy again.
        ASSERT_FALSE(persistence.save(PersistedState{}));
        EXPECT_EQ(QDir(dir.path() + "/Tavrin").entryList({"state.json.corrupt-*"}).size(), 0);
    }
}

// A corrupt file of a sparse gigabyte is renamed aside within its folder, not copied:
// the save that replaces it stays as quick as any other.
TEST_F(PersistenceTest, AGiantCorruptFileIsRenamedAsideNotCopied) {
    writeFile("not json");
    // Extending the file leaves a hole that takes hardly any disk space. At 1 GiB it is far over
    // the size limit, so it is rejected without being read.
    ASSERT_TRUE(QFile::resize(path(), 1024LL * 1024 * 1024));
    struct stat before{};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &before), 0);
    Persistence persistence(path());
    EXPECT_FALSE(persistence.load());
    ASSERT_FALSE(persistence.save(PersistedState{}));
    const auto copy = persistence.corruptCopyPath();
    ASSERT_TRUE(copy);
    EXPECT_EQ(QFileInfo(*copy).absolutePath(), QFileInfo(path()).absolutePath());
    struct stat kept{};
    ASSERT_EQ(::stat(QFile::encodeName(*copy).constData(), &kept), 0);
    // A rename within one file system keeps the inode, while a copy would get a new one.
    EXPECT_EQ(kept.st_ino, before.st_ino) << "copied rather than renamed";
    // The file was created by the test with default permissions, so the save has to tighten them
    // on the copy it keeps.
    EXPECT_EQ(kept.st_mode & 0777, 0600u);
    EXPECT_TRUE(persistence.load());
    QFile::remove(*copy);
}

// A state file that is not a bounded regular file is ignored at once (no hang, no
// unbounded read); the next save replaces the entry, never a link's target.
TEST_F(PersistenceTest, StateFileThatIsNotASmallRegularFileIsIgnoredAndReplaced) {
    QDir().mkpath(dir.path() + "/Tavrin");
    const QByteArray native = QFile::encodeName(path());
    const QString target = dir.path() + "/elsewhere.json";
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    const struct {
        const char* name;
        std::function<void()> make;
        // Only an oversized regular file holds data worth keeping. A FIFO or a link is simply
        // replaced, with no pending copy.
        bool keptAside;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); }, false},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0); },
         false},
        {"link to a file",
         [&] {
             // The target holds a valid state, so the empty result shows that the link itself is
             // refused, not its content.
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), native.constData()), 0);
         },
         false},
        {"over 16 MiB", [&] { writeFile(QByteArray(16 * 1024 * 1024 + 1, ' ')); }, true},
    };
    for (const auto& c : cases) {
        // Each round leaves a regular file behind, and mkfifo and symlink fail if the name is
        // taken.
        QFile::remove(path());
        c.make();
        // Opening a FIFO that has no writer normally blocks, and /dev/zero never ends. The load
        // must therefore look at the kind of file before it waits or reads.
        Persistence persistence(path());
        log.clear();
        EXPECT_FALSE(persistence.load()) << c.name;
        ASSERT_EQ(log.messages("persistence").size(), 1u) << c.name;
        EXPECT_EQ(persistence.hasPendingCorruptFile(), c.keptAside) << c.name;
        ASSERT_FALSE(persistence.save(PersistedState{})) << c.name;
        // isFile() follows links and would be true for a link to a file, hence the second
        // condition.
        EXPECT_TRUE(QFileInfo(path()).isFile() && !QFileInfo(path()).isSymLink()) << c.name;
        EXPECT_TRUE(persistence.load()) << c.name;
        EXPECT_EQ(persistence.corruptCopyPath().has_value(), c.keptAside) << c.name;
        if (const auto copy = persistence.corruptCopyPath())
            QFile::remove(*copy);
    }
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "{}") << "a link's target is never written";
}

TEST_F(PersistenceTest, NonFiniteNumberFailsTheSaveAndKeepsThePreviousFile) {
    Persistence persistence(path());
    ASSERT_FALSE(persistence.save(PersistedState{}));
    const QByteArray before = readFile();
    PersistedState bad;
    // JSON has no way to write NaN. The save has to notice this before it replaces anything, so
    // the earlier bytes stay identical.
    bad.crossfeed.feedDB = std::nan("");
    const auto error = persistence.save(bad);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isEmpty());
    EXPECT_EQ(readFile(), before);
}

TEST_F(PersistenceTest, RootDecodingNormalisesSections) {
    struct Case {
        const char* text;
        void (*edit)(PersistedState&);
    };
    const Case cases[] = {
        {"{}",
         [](PersistedState&) {
         }},
        {R"({"schemaVersion":7,"isEnabled":true,"launchAtLogin":true,"showInDock":true,"appearance":"dark"})",
         [](PersistedState& s) {
             // The version 7 in the text is not kept: the expected state still has the default
             // version, as in the rows below that put it into single sections.
             s.isEnabled = s.launchAtLogin = s.showInDock = true,
             s.appearance = AppAppearance::dark;
         }},
        {R"({"appearance":"Dark","isEnabled":"yes","activePresetID":"nope","unknownKey":{"a":1}})",
         [](PersistedState&) {
         }},
        {R"({"preferredOutputUID":"alsa_output.hdmi"})",
         [](PersistedState& s) {
             s.preferredOutputUID = QString("alsa_output.hdmi");
         }},
        {R"({"preferredOutputUID":""})",
         [](PersistedState&) {
         }},
        {R"({"preferredOutputUID":7})",
         [](PersistedState&) {
         }},
        {R"({"crossfeed":{"cutoffHz":5000,"feedDB":0.5,"schemaVersion":7}})",
         [](PersistedState& s) {
             // Both values are clamped when read: 5000 Hz comes down to 2000 and 0.5 dB goes up to
             // 1.
             s.crossfeed.cutoffHz = 2000, s.crossfeed.feedDB = 1;
         }},
        {R"({"eq":{"loudnessCompensation":true,"schemaVersion":7}})",
         [](PersistedState& s) {
             // The old loudness switch of the EQ section moves to the loudness section, but only
             // if the file has no such section. An object there wins, even one that does not
             // mention isEnabled, as the next row shows.
             s.loudness.isEnabled = true;
         }},
        {R"({"eq":{"loudnessCompensation":true},"loudness":{"strength":4}})",
         [](PersistedState&) {
         }},
        {R"({"eq":{"loudnessCompensation":true},"loudness":3})",
         [](PersistedState& s) {
             // A loudness section of the wrong type counts as absent, so the old switch is still
             // honoured.
             s.loudness.isEnabled = true;
         }},
        {R"({"perDeviceSettings":{"a":{"volume":0.5},"b":4}})",
         [](PersistedState&) {
         }},
        {R"({"perDeviceSettings":{"a":{"volume":"x","balance":0.5}}})",
         [](PersistedState& s) {
             // A volume of the wrong type falls back to 1 and the balance is kept. In the row
             // before, an entry that was no object emptied the map without failing the whole load.
             s.perDeviceSettings["a"] = PerDeviceSettings{1, 0.5, {}, {}, {}};
         }},
        {R"({"convolution":{"schemaVersion":7},"appMixer":{"schemaVersion":7},"analysis":{"schemaVersion":7},
            "separateLR":{"schemaVersion":7},"routing":{"schemaVersion":7},"eqAB":{"schemaVersion":7}})",
         [](PersistedState&) {
         }},
        {R"({"measurement":{"startHz":5,"endHz":30000}})",
         [](PersistedState& s) {
             s.measurement.startHz = 5, s.measurement.endHz = 24000;
         }},
        {R"({"audioSources":{"recentFilePaths":["1","2","3","4","5","6","7"]}})",
         [](PersistedState& s) {
             // The first five paths are kept and the rest cut off.
             s.audioSources.recentFilePaths = {"1", "2", "3", "4", "5"};
         }},
        {R"({"settings":{"hotkeys":{"schemaVersion":5,"bindings":{"toggleEQ":{"keyCode":0,"carbonModifiers":512},"bogus":{"keyCode":122}}}}})",
         [](PersistedState&) {
         }},
        {R"({"eqAB":{"inactive":{"loudnessCompensation":true}}})",
         [](PersistedState& s) {
             // The switch moves only from the active EQ. The inactive side of the A/B pair keeps
             // its own flag, and loudness stays off.
             s.eqAB.inactive = EQState{}, s.eqAB.inactive->loudnessCompensation = true;
         }},
        {R"({"ui":{"hiddenModuleIDs":["settings","mixer"],"moduleOrder":["presets"]}})",
         [](PersistedState& s) {
             // The settings module cannot be hidden, so its ID is dropped. A partial order puts
             // the listed modules first and the others after them; 13 is the default position of
             // presets and must follow any change to the default list.
             s.ui.hiddenModuleIDs = {"mixer"}, s.ui = s.ui.movingModules({13}, 0);
         }},
        {R"({"superPresets":{"rules":[{"condition":{"kind":"timeOfDay","value":"x"}}]}})",
         [](PersistedState&) {
         }},
        {R"({"correction":{"params":{"preampDB":99}}})",
         [](PersistedState& s) {
             s.correction.params.preampDB = 24;
         }},
    };
    for (const auto& c : cases) {
        PersistedState expected;
        c.edit(expected);
        EXPECT_EQ(loadText(c.text), expected) << c.text;
    }
}

TEST_F(PersistenceTest, LimitsOfListsAndTheLoudnessMigrationSurviveASave) {
    // Ten plug-in nodes and twelve recordings go over the limits of 8 and 10, so both lists must
    // come back shortened.
    std::string nodes;
    for (int i = 0; i < 10; ++i)
        nodes +=
            std::string(i ? "," : "") + R"({"component":{"subType":)" + std::to_string(i) + "}}";
    std::string recent;
    for (int i = 0; i < 12; ++i)
        recent += std::string(i ? "," : "") + R"({"path":"p","finishedAt":)" + std::to_string(i) +
                  R"(,"seconds":1,"formatRaw":"aac"})";
    const std::string text = R"({"eq":{"loudnessCompensation":true},"auChain":{"nodes":[)" + nodes +
                             R"(]},"recording":{"recentRecordings":[)" + recent + "]}}";
    Persistence persistence(path());
    writeFile(QByteArray::fromStdString(text));
    auto loaded = persistence.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->auChain.nodes.size(), 8u);
    EXPECT_EQ(loaded->recording.recentRecordings.size(), 10u);
    EXPECT_TRUE(loaded->loudness.isEnabled);
    // The old switch is cleared once it has been moved. The save then writes it as false, so a
    // later load cannot turn loudness on again after the user has switched it off.
    EXPECT_FALSE(loaded->eq.loudnessCompensation);
    ASSERT_FALSE(persistence.save(*loaded));
    const auto saved = json::parseJsonText(readFile().toStdString());
    EXPECT_EQ((*saved.value)["eq"]["loudnessCompensation"], false);
    EXPECT_EQ((*saved.value)["loudness"]["isEnabled"], true);
}

TEST_F(PersistenceTest, SerialWriterDropsSupersededSnapshotsAndFlushWaits) {
    Persistence persistence(path());
    // Atomic because the completions may run on the writer's thread. It is captured by reference,
    // so flush() has to return before the test reads it.
    std::atomic<int> completions{0};
    PersistedState s;
    std::uint64_t last = 0;
    for (int i = 0; i < 50; ++i) {
        // Neighbouring snapshots differ in both fields, so a wrong one in the file is noticed. The
        // last has i = 49, which gives 2 bands and a bass tilt of 4.9 dB.
        s.measurement.maxBands = 1 + i % 24;
        s.eq.tiltBassDB = i / 10.0;
        last = persistence.saveLater(s, [&](const Persistence::SaveResult& r) {
            EXPECT_FALSE(r);
            ++completions;
        });
    }
    persistence.flush();
    // A superseded snapshot may never reach the disk, but its completion is still called without
    // an error, so callers can rely on one call per request.
    EXPECT_EQ(completions.load(), 50);
    EXPECT_EQ(persistence.lastWrittenSequence(), last);
    EXPECT_EQ(persistence.load(), s);
    // A synchronous save after queued ones leaves its own snapshot in the file.
    s.isEnabled = true;
    PersistedState older = s;
    older.isEnabled = false;
    // Queued and not waited for, so it may still be pending when save() runs. The flush afterwards
    // gives a late write the chance to show itself before the file is read.
    persistence.saveLater(older);
    ASSERT_FALSE(persistence.save(s));
    persistence.flush();
    EXPECT_EQ(persistence.load(), s);
}

TEST_F(PersistenceTest, DefaultFileIsInTheApplicationSupportFolder) {
    // The folder comes from TAVRIN_HOME, which has to be set for the test run.
    EXPECT_EQ(Persistence::defaultFilePath(), qEnvironmentVariable("TAVRIN_HOME") + "/state.json");
}

} // namespace
} // namespace tavrin
