/*
 * Exercises the life of convolution profiles through the effects controller: import, selection,
 * compare, edits and removal. An import copies a source file into the library folder, stores a
 * profile for it, makes that profile active and hands the decoded impulse to the engine's stage,
 * so the tests compare the stored section, the folder and the stage. Background work takes two
 * steps: drainImpulseImports() finishes the file work, and running the virtual clock then delivers
 * the result on the main queue. Saves wait on the same clock, so a test advances it before it
 * looks at the disk.
 */
#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/io/ImpulseResponseLoader.h"
#include "support/AudioFileFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <functional>
#include <vector>

namespace tavrin {
namespace {

using test::AppStateTest;
using test::countEmissions;

// Adds source files and a view of the library folder to the shared fixture. The sources live in a
// temporary folder of their own, so nothing a test writes there shows up in libraryFiles().
class AppStateConvolutionTest : public AppStateTest {
protected:
    /// A short two-channel impulse response file named `name` in a folder of its own.
    QString impulseFile(const QString& name, float peakValue = 0.5f) {
        // The counter gives each file its own folder, as in 1/a.wav and 2/b.wav, so a name can be
        // used again without overwriting an earlier source.
        const QString folder = sources.filePath(QString::number(++fileCount));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name);
        std::vector<std::vector<float>> channels(2, std::vector<float>(256, 0.0f));
        // One spike per channel in 256 silent frames. With the default peak the first channel
        // holds 0.5 at frame 3 and the second 0.25 at frame 5, so the file's peak is the value
        // passed in.
        channels[0][3] = peakValue;
        channels[1][5] = peakValue / 2;
        test::writeWav(QFile::encodeName(path).toStdString(), channels, 48000,
                       test::WavEncoding::float32);
        return path;
    }
    // Hidden and system entries are listed too, so a leftover temporary file would change the
    // count or the list a test compares.
    QStringList libraryFiles() const {
        return QDir(state->effects().impulsesDirectory())
            .entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir sources;
    int fileCount = 0;
};

TEST_F(AppStateConvolutionTest, ImportingTheSameFileTwiceMakesTwoProfilesAndTwoLibraryFiles) {
    AppState& app = make();
    const QString room = impulseFile(QStringLiteral("Room.wav"));
    const QUuid first = app.effects().importImpulse(room).value();
    const QUuid second = app.effects().importImpulse(room).value();

    ASSERT_EQ(app.effects().convolution().profiles.size(), 2u);
    EXPECT_NE(first, second);
    // These references point into the stored profile list, so they are only good while no further
    // profile is added or removed; the rest of the test just reads.
    const ConvolutionProfile& a = app.effects().convolution().profiles[0];
    const ConvolutionProfile& b = app.effects().convolution().profiles[1];
    EXPECT_EQ(a.displayName, QStringLiteral("Room.wav"));
    EXPECT_EQ(b.displayName, QStringLiteral("Room.wav"));
    EXPECT_NE(a.fileName, b.fileName);
    for (const ConvolutionProfile* p : {&a, &b}) {
        // A library name is an upper-case UUID, a dash and the source's name. The UUID's text
        // takes 36 characters, 32 digits and 4 hyphens, which is why left(36) cuts out exactly
        // that part. It keeps two copies of Room.wav apart.
        EXPECT_TRUE(p->fileName.endsWith(QStringLiteral("-Room.wav")));
        EXPECT_EQ(p->fileName.left(36), p->fileName.left(36).toUpper());
        EXPECT_FALSE(QUuid::fromString(p->fileName.left(36)).isNull());
        EXPECT_NE(QUuid::fromString(p->fileName.left(36)), p->id) << "independent ids";
        EXPECT_EQ(p->gainDB, 0.0);
        EXPECT_FALSE(p->normalize);
    }
    EXPECT_EQ(libraryFiles().size(), 2);
    EXPECT_EQ(app.effects().convolution().activeProfileID, second);
    EXPECT_TRUE(app.effects().convolution().isEnabled);
    // The second import took over from the first profile, yet nothing is remembered for compare:
    // here only a selection fills that memory.
    EXPECT_FALSE(app.effects().previousConvolutionProfileID().has_value());

    // The change handler loaded the library copy into the engine.
    EXPECT_EQ(app.effects().loadedImpulseFileName(), b.fileName);
    ASSERT_TRUE(app.effects().convolutionImpulseInfo().has_value());
    EXPECT_EQ(app.effects().convolutionImpulseInfo()->channelCount, 2);
    EXPECT_TRUE(app.engine().convolution()->isEnabled());
    EXPECT_TRUE(app.engine().convolution()->impulse().has_value());
    // The save is delayed; 0.41 seconds on the virtual clock are enough for it to be written.
    advance(0.41);
    ASSERT_TRUE(onDisk().has_value());
    EXPECT_EQ(onDisk()->convolution, app.effects().convolution());
}

// At launch the active profile's file is read away from the main thread: the state is
// ready (and the window with it) before the file is read, and the stage takes it once it
// has been.
TEST_F(AppStateConvolutionTest, TheActiveResponseIsReadAwayFromTheMainThreadAtLaunch) {
    PersistedState saved;
    {
        // This first state only serves to put a real file into the library and to yield a matching
        // section. It is destroyed before the next one starts, while the file stays in the library
        // folder for the second launch to find.
        AppState& first = make();
        first.effects().importImpulse(impulseFile(QStringLiteral("Room.wav"))).value();
        saved.convolution = first.effects().convolution();
        state.reset();
    }
    const QString fileName = saved.convolution.activeProfile()->fileName;
    AppState& app = makeFrom(saved);
    EXPECT_FALSE(app.effects().loadedImpulseFileName().has_value()) << "read on the main thread";
    // Both steps are needed: the drain waits until the file has been read, and advance(0.0) runs
    // the delivery that is due on the main queue. The loaded name is set only after that.
    app.effects().drainImpulseImports();
    advance(0.0);
    EXPECT_EQ(app.effects().loadedImpulseFileName(), fileName);
    ASSERT_TRUE(app.effects().convolutionImpulseInfo().has_value());
    EXPECT_EQ(app.effects().convolutionImpulseInfo()->frames, 256);
    EXPECT_TRUE(app.engine().convolution()->impulse().has_value());
}

TEST_F(AppStateConvolutionTest, AFailedImportThrowsAndChangesNothing) {
    AppState& app = make();
    const QUuid kept = app.effects().importImpulse(impulseFile(QStringLiteral("kept.wav"))).value();
    // Lets the good import's own save finish first, so that hasPendingSave() below can only speak
    // of the failed imports.
    advance(0.41);
    const ConvolutionState before = app.effects().convolution();
    const QStringList filesBefore = libraryFiles();

    const QString filterList = sources.filePath(QStringLiteral("ParametricEQ.txt"));
    {
        QFile f(filterList);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Preamp: -6.2 dB\nFilter 1: ON PK Fc 105 Hz Gain 5.0 dB Q 0.70\n");
    }
    const QString notAudio = sources.filePath(QStringLiteral("notes.wav"));
    {
        // The extension fits but the content does not, so this file has to fail in the reader and
        // not by its type.
        QFile f(notAudio);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is no audio at all");
    }
    // A valid response followed by a gigabyte of nothing (sparse: a few blocks on disk).
    const QString sparse = impulseFile(QStringLiteral("sparse.wav"));
    // Growing the file keeps its valid start, so it is the size that has to turn it away. One
    // gigabyte is far past the 64 MB the message names.
    ASSERT_TRUE(QFile::resize(sparse, 1024LL * 1024 * 1024));
    using LoadError = ImpulseResponseLoader::LoadError;
    // The user's sentence for each kind of failure (an unreadable file adds the reader's).
    const QString wrongType = QString::fromUtf8(LoadError::wrongFileType().what());
    // Built with an empty detail, this leaves just the fixed sentence. The comparison below trims
    // it and looks only at the start of the message, since a real failure goes on with the
    // reader's words.
    const QString unreadable = QString::fromUtf8(LoadError::unreadable({}).what());
    const struct {
        const char* name;
        QString path;
        QString sentence;
    } cases[] = {
        {"filter list", filterList, wrongType},
        {"unreadable", notAudio, unreadable},
        {"missing", sources.filePath(QStringLiteral("absent.wav")), unreadable},
        {"larger than the library takes", sparse,
         QStringLiteral("The impulse response could not be imported: the file is larger than "
                        "64 MB.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = app.effects().importImpulse(c.path);
        ASSERT_FALSE(result.ok()) << "imported";
        EXPECT_TRUE(result.message().startsWith(c.sentence.trimmed()))
            << result.message().toStdString();
        // A refused import leaves no trace: the section is equal to the one before, no partial
        // copy stays in the folder and no save is queued. The loop runs on one state, so a
        // leftover from one case would also fail the following ones.
        EXPECT_EQ(app.effects().convolution(), before);
        EXPECT_EQ(libraryFiles(), filesBefore);
        EXPECT_FALSE(app.hasPendingSave());
    }
    EXPECT_EQ(app.effects().convolution().activeProfileID, kept);
}

TEST_F(AppStateConvolutionTest, ImportedNamesStayInsideTheLibraryFolder) {
    AppState& app = make();
    const QString dir = QFileInfo(app.effects().impulsesDirectory()).absoluteFilePath();
    // On Linux a backslash, a tab and a line break are ordinary characters in a file name, so
    // these sources can really be created. The display name keeps them as they are, while the
    // stored name still has to resolve to a file directly in the library folder.
    for (const QString& name : {QStringLiteral("..\\..\\evil.wav"), QStringLiteral("tab\there.wav"),
                                QStringLiteral("line\nbreak.wav")}) {
        SCOPED_TRACE(name.toStdString());
        const QUuid id = app.effects().importImpulse(impulseFile(name)).value();
        const ConvolutionProfile& p = app.effects().convolution().profiles.back();
        ASSERT_EQ(p.id, id);
        EXPECT_EQ(p.displayName, name);
        const auto path = app.effects().impulseFileURL(p.fileName);
        ASSERT_TRUE(path.has_value()) << p.fileName.toStdString();
        EXPECT_EQ(QFileInfo(*path).absolutePath(), dir);
        EXPECT_TRUE(QFile::exists(*path));
        EXPECT_EQ(app.effects().loadedImpulseFileName(), p.fileName) << "the copy is what plays";
    }
}

TEST_F(AppStateConvolutionTest, CompareSwapsBetweenTheLastTwoProfiles) {
    AppState& app = make();
    const QUuid a = app.effects().importImpulse(impulseFile(QStringLiteral("a.wav"))).value();
    const QUuid b = app.effects().importImpulse(impulseFile(QStringLiteral("b.wav"))).value();
    app.effects().selectConvolutionProfile(a);
    // Selecting a and then b leaves b active and a remembered. The two imports alone would not
    // have set up the pair.
    app.effects().selectConvolutionProfile(b);
    EXPECT_EQ(app.effects().previousConvolutionProfileID(), a);

    // The switch trades the two places, so a second call leads back to where it began. The loaded
    // file is checked as well, because the stage has to follow the selection.
    app.effects().switchToPreviousConvolutionProfile();
    EXPECT_EQ(app.effects().convolution().activeProfileID, a);
    EXPECT_EQ(app.effects().previousConvolutionProfileID(), b);
    EXPECT_EQ(app.effects().loadedImpulseFileName(),
              app.effects().convolution().profiles[0].fileName);
    app.effects().switchToPreviousConvolutionProfile();
    EXPECT_EQ(app.effects().convolution().activeProfileID, b);

    // The active profile while off: only switches on, remembers nothing new.
    app.effects().setConvolutionEnabled(false);
    // If selecting the active profile were remembered like any other choice, b would become its
    // own predecessor and compare would have nothing to go back to.
    app.effects().selectConvolutionProfile(b);
    EXPECT_TRUE(app.effects().convolution().isEnabled);
    EXPECT_EQ(app.effects().previousConvolutionProfileID(), a);

    // A remembered profile that was removed makes compare do nothing.
    app.effects().removeConvolutionProfile(a);
    const ConvolutionState before = app.effects().convolution();
    app.effects().switchToPreviousConvolutionProfile();
    EXPECT_EQ(app.effects().convolution(), before);
    // An id that belongs to no profile is ignored; the active profile stays as it was.
    app.effects().selectConvolutionProfile(QUuid::createUuid());
    EXPECT_EQ(app.effects().convolution(), before);
}

TEST_F(AppStateConvolutionTest, RemovingAProfileDeletesItsFileAndOnlyTheActiveOneStopsTheStage) {
    AppState& app = make();
    const QUuid a = app.effects().importImpulse(impulseFile(QStringLiteral("a.wav"))).value();
    const QUuid b = app.effects().importImpulse(impulseFile(QStringLiteral("b.wav"))).value();
    // The paths are taken before the removals, because the profile that holds the file name is
    // gone afterwards.
    const QString fileA =
        *app.effects().impulseFileURL(app.effects().convolution().profiles[0].fileName);
    const QString fileB =
        *app.effects().impulseFileURL(app.effects().convolution().profiles[1].fileName);

    // b was imported last and is the active one, so removing a only deletes its file and entry;
    // the stage stays on.
    app.effects().removeConvolutionProfile(a);
    EXPECT_FALSE(QFile::exists(fileA));
    EXPECT_EQ(app.effects().convolution().activeProfileID, b);
    EXPECT_TRUE(app.effects().convolution().isEnabled);

    // Removing the active profile also clears the active id, switches the section and the stage
    // off and forgets the loaded name and its facts.
    app.effects().removeConvolutionProfile(b);
    EXPECT_FALSE(QFile::exists(fileB));
    EXPECT_TRUE(app.effects().convolution().profiles.empty());
    EXPECT_FALSE(app.effects().convolution().activeProfileID.has_value());
    EXPECT_FALSE(app.effects().convolution().isEnabled);
    EXPECT_FALSE(app.engine().convolution()->isEnabled());
    EXPECT_FALSE(app.effects().loadedImpulseFileName().has_value());
    EXPECT_FALSE(app.effects().convolutionImpulseInfo().has_value());

    // A stored name that points outside the library is never deleted.
    const QString outside = home.filePath(QStringLiteral("precious.wav"));
    // Opening for writing creates the empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(outside).open(QIODevice::WriteOnly);
    ConvolutionProfile hostile;
    hostile.fileName = QStringLiteral("../precious.wav");
    // Appending stores the file name as given, whereas an import would make up a name of its own.
    // The profile still leaves the list although its file is left alone.
    const QUuid h = app.effects().appendConvolutionProfile(hostile);
    app.effects().removeConvolutionProfile(h);
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(app.effects().convolution().profiles.empty());
}

TEST_F(AppStateConvolutionTest, ProfileEditsClampTrimAndOnlyRescale) {
    AppState& app = make();
    const QUuid id =
        app.effects().importImpulse(impulseFile(QStringLiteral("room.wav"), 0.5f)).value();
    // Taken after the import has published its impulse, so any later rise would mean that an edit
    // loaded the impulse again.
    const auto publishes = app.engine().convolution()->publishCount();
    const auto spy = countEmissions(app.effects(), &EffectsController::convolutionChanged);

    // The gain is held to 24 dB at the top, and the stage gets it as a linear factor: 10^(24/20)
    // is about 15.85.
    app.effects().setConvolutionProfileGain(30.0, id);
    EXPECT_EQ(app.effects().convolution().profiles[0].gainDB, 24.0);
    EXPECT_FLOAT_EQ(app.engine().convolution()->targetWetGain(),
                    float(std::pow(10.0, 24.0 / 20.0)));
    // 30 dB is clamped to the 24 already stored, so nothing changes and no second signal goes out.
    app.effects().setConvolutionProfileGain(30.0, id);
    EXPECT_EQ(*spy, 1);

    // Normalising adds the impulse's level correction; the peak of 0.5 is about −6 dB.
    app.effects().setConvolutionProfileGain(0.0, id);
    app.effects().setConvolutionProfileNormalize(true, id);
    const double trim = app.effects().loadedImpulseNormalizeTrimDB();
    EXPECT_GT(trim, 0.0);
    // The profile's gain is back at 0 dB, so the correction alone makes up the wet gain.
    EXPECT_FLOAT_EQ(app.engine().convolution()->targetWetGain(),
                    float(std::pow(10.0, trim / 20.0)));
    EXPECT_EQ(app.engine().convolution()->publishCount(), publishes) << "nothing reloaded";

    // A name is trimmed before it is stored, and one that is blank after trimming is refused, so
    // the old name stays.
    app.effects().renameConvolutionProfile(id, QStringLiteral("  \n "));
    EXPECT_EQ(app.effects().convolution().profiles[0].displayName, QStringLiteral("room.wav"));
    app.effects().renameConvolutionProfile(id, QStringLiteral("  Studio \n"));
    EXPECT_EQ(app.effects().convolution().profiles[0].displayName, QStringLiteral("Studio"));
    app.effects().renameConvolutionProfile(QUuid::createUuid(), QStringLiteral("Nobody"));
    // Four edits changed something: gain to 24, gain to 0, normalising on and the name Studio. The
    // repeated gain, the blank name and the unknown id sent no signal.
    EXPECT_EQ(*spy, 4);
}

TEST_F(AppStateConvolutionTest, AnAppendedProfileWithAnIdInUseGetsAFreshOne) {
    AppState& app = make();
    ConvolutionProfile profile;
    profile.displayName = QStringLiteral("first");
    const QUuid first = app.effects().appendConvolutionProfile(profile);
    EXPECT_EQ(first, profile.id);
    // The same object is appended again with only its name changed, so it still carries the id the
    // first entry now uses.
    profile.displayName = QStringLiteral("second");
    const QUuid second = app.effects().appendConvolutionProfile(profile);
    EXPECT_NE(second, first);
    ASSERT_EQ(app.effects().convolution().profiles.size(), 2u);
    EXPECT_EQ(app.effects().convolution().profiles[1].id, second);
    EXPECT_FALSE(app.effects().convolution().activeProfileID.has_value())
        << "appending activates nothing";

    // Commands now reach each profile on its own.
    app.effects().renameConvolutionProfile(second, QStringLiteral("renamed"));
    EXPECT_EQ(app.effects().convolution().profiles[0].displayName, QStringLiteral("first"));
    EXPECT_EQ(app.effects().convolution().profiles[1].displayName, QStringLiteral("renamed"));
}

TEST_F(AppStateConvolutionTest, BackgroundImportsDoTheFileWorkAwayAndStoreOnTheMainThread) {
    AppState& app = make();
    const QString room = impulseFile(QStringLiteral("Room.wav"));
    const QString filterList = sources.filePath(QStringLiteral("GraphicEQ.TXT"));
    {
        QFile f(filterList);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("GraphicEQ: 20 -3.1; 40 -2.0\n");
    }
    std::vector<ValueResult<QUuid>> results;
    // Gathers the answers in the order they arrive. The callbacks write to this test's local list,
    // so they have to run before the test ends.
    const auto collect = [&](ValueResult<QUuid> result) {
        results.push_back(std::move(result));
    };
    app.effects().importImpulseInBackground(room, collect);
    app.effects().importImpulseInBackground(filterList, collect);

    // The copy is made away from the main thread, but nothing is stored until the main
    // thread takes the result.
    app.effects().drainImpulseImports();
    // The one file is the copy of Room.wav; the refused filter list left nothing behind.
    EXPECT_EQ(libraryFiles().size(), 1);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(app.effects().convolution().profiles.empty());
    EXPECT_FALSE(app.engine().convolution()->impulse().has_value());

    // Now the main queue takes both results. They arrive in the order the imports were asked for,
    // so the first is Room.wav and the second the filter list, refused with its upper-case
    // extension too.
    clock.runPending();
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].ok()) << results[0].message().toStdString();
    EXPECT_FALSE(results[1].ok());
    EXPECT_TRUE(results[1].message().startsWith(QStringLiteral("That's a filter list")));
    ASSERT_EQ(app.effects().convolution().profiles.size(), 1u);
    EXPECT_EQ(app.effects().convolution().activeProfileID, results[0].value());
    EXPECT_TRUE(app.effects().convolution().isEnabled);
    // The stage holds the impulse decoded off the main thread, with its facts.
    EXPECT_TRUE(app.engine().convolution()->impulse().has_value());
    ASSERT_TRUE(app.effects().convolutionImpulseInfo().has_value());
    EXPECT_EQ(app.effects().convolutionImpulseInfo()->channelCount, 2);
    EXPECT_EQ(app.effects().convolutionImpulseInfo()->frames, 256);
    EXPECT_GT(app.effects().loadedImpulseNormalizeTrimDB(), 0.0);
}

// A background import may outlive the state that asked for it. Its result then has nowhere to go,
// and the caller's callback must not run either.
TEST_F(AppStateConvolutionTest, ABackgroundImportEndingAfterTheStateIsGoneIsDropped) {
    AppState& app = make();
    bool called = false;
    app.effects().importImpulseInBackground(impulseFile(QStringLiteral("late.wav")),
                                            [&](ValueResult<QUuid>) { called = true; });
    // With the file work finished first, only the delivery on the main queue is still open when
    // the state goes. Running the clock afterwards gives that delivery its chance to call back, so
    // the flag staying false means it was dropped and not merely late.
    app.effects().drainImpulseImports();
    state.reset();
    clock.runPending();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tavrin
