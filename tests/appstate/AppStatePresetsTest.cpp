/*
 * Runs the preset commands of `app.presets()` and follows their effects into the preset library,
 * the equalizer and engine, the settings kept per output device and the state file. The fixture's
 * `presets` is the library itself, which tests also change directly to set up a case or to act
 * behind the controller's back. Saving, importing and applying make a preset active, but only
 * applying changes the live sound. Preset files are written at once, whereas the state file
 * follows 0.4 s later on the test clock.
 */
#include "AppStatePresetsFixture.h"
#include "TestShellHost.h"
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/EQStage.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::AppStateTest;
using test::eqPreset;
using test::expertEQ;
using test::peak;
using test::upperID;

// Adds an output device and a folder for import files to the common fixture. Tests that look at
// per-device settings need the device, because without an active output none are recorded.
class AppStatePresetsTest : public AppStateTest {
protected:
    // The device is added as the system default before the state is built, so commands find "spk"
    // as the active output from the start.
    AppState& makeWithOutput() {
        test::addOutput(*server, "spk");
        return make();
    }
    // Reads the folder anew on each call, so the result reflects the files on disk rather than the
    // library's list in memory.
    QStringList presetFiles() const {
        return QDir(presets.directory()).entryList({QStringLiteral("*.tavrinpreset")}, QDir::Files);
    }
    /// A preset file outside the library holding `preset`.
    QString outsideFile(const QString& name, const Preset& preset) {
        const QString path = outside.filePath(name);
        // The store's own encoder makes the content a valid preset, so a test can vary the file
        // name alone, such as the extension.
        test::writeFile(path, PresetStore::encode(preset));
        return path;
    }
    // Empty both for a device without an entry and for an entry that has no preset yet.
    std::optional<QString> lastPresetOn(const QString& uid) const {
        const auto it = state->output().perDeviceSettings().find(uid);
        return it == state->output().perDeviceSettings().end() ? std::nullopt
                                                               : it->second.lastPresetID;
    }

    // A folder of its own keeps import sources apart from the library's files; Qt deletes it with
    // its contents when the test ends.
    QTemporaryDir outside;
};

// Each row runs `setup`, lets its changes reach the disk, then runs `act` and `check`. The shared
// end of the loop tests when the state file is written.
TEST_F(AppStatePresetsTest, CommandsReachTheLibraryTheEngineAndTheFile) {
    const EQState live = expertEQ(100.0, 2.0);
    const struct Case {
        const char* name;
        std::function<void(AppState&)> setup;
        // Returns the id of the preset the command worked on, or nothing if it failed or left no
        // preset, and `check` receives that value.
        std::function<std::optional<QUuid>(AppState&)> act;
        std::function<void(AppState&, const std::optional<QUuid>&)> check;
        // Whether the command changes the state file. It is false for the two commands that
        // rewrite the active preset, since only the preset's own file changes and the same id
        // stays active.
        bool savesState;
    } cases[] = {
        {"save", [this](AppState& app) { app.equalizer().setEQ(expertEQ(1000.0, 6.0)); },
         [this](AppState& app) {
             // The blanks and the line break around the name are there to be trimmed; the check
             // expects "Warm".
             const auto p = app.presets().savePreset(QStringLiteral("  Warm \n"));
             return p ? std::optional(p->id) : std::nullopt;
         },
         [this](AppState& app, const std::optional<QUuid>& id) {
             ASSERT_TRUE(id);
             const auto stored = presets.preset(*id);
             ASSERT_TRUE(stored);
             EXPECT_EQ(stored->name, QStringLiteral("Warm"));
             // Nothing has changed since the save, so a payload built now must equal the stored
             // one.
             EXPECT_EQ(stored->payload, app.presets().makePresetPayload());
             EXPECT_TRUE(stored->payload.volume.has_value()) << "an output is active";
             EXPECT_EQ(presetFiles().size(), 1);
             EXPECT_EQ(app.presets().activePresetID(), id);
             // The device entry stores the id as text, in capitals and without braces.
             EXPECT_EQ(lastPresetOn("spk"), upperID(*id));
         },
         true},
        {"save the equalizer alone",
         [this](AppState& app) { app.presets().setCorrectionEnabled(true); },
         [this](AppState& app) {
             const auto p = app.presets().saveEQAsPreset(QStringLiteral("EQ"));
             return p ? std::optional(p->id) : std::nullopt;
         },
         [this](AppState& app, const std::optional<QUuid>& id) {
             ASSERT_TRUE(id);
             // Holds nothing but the equalizer, so the comparison fails if the correction switched
             // on in the setup gets into the preset.
             PresetPayload only;
             only.eq = app.equalizer().eq();
             EXPECT_EQ(presets.preset(*id)->payload, only);
             EXPECT_EQ(app.presets().activePresetID(), id);
             EXPECT_EQ(lastPresetOn("spk"), upperID(*id));
         },
         true},
        {"apply",
         [this](AppState&) {
             Preset p = eqPreset(QStringLiteral("Loud"), expertEQ(2000.0, 6.0));
             // The preset carries an equalizer, a correction and a volume, so that one apply can
             // be followed into the engine and the device entry.
             p.payload.correction = CorrectionState{};
             p.payload.correction->isEnabled = true;
             p.payload.correction->params.bands = {peak(80.0, -4.0)};
             p.payload.volume = VolumeBalanceState{0.5, 0.25};
             presets.save(p);
         },
         [this](AppState& app) {
             // The library was emptied before this row, so the first preset is the one stored by
             // the setup.
             const Preset p = presets.presets().front();
             app.presets().applyPreset(p);
             return std::optional(p.id);
         },
         [this](AppState& app, const std::optional<QUuid>& id) {
             const Preset p = *presets.preset(*id);
             EXPECT_EQ(app.equalizer().eq(), *p.payload.eq);
             const EQStage& stage = *app.engine().eqStage();
             EXPECT_EQ(stage.mode(), EQMode::expert);
             // The stage holds the curve form of the parameters, so both sides are compared in
             // that form.
             EXPECT_EQ(stage.expert().params(), p.payload.eq->expert.curve());
             EXPECT_TRUE(stage.isCorrectionEnabled());
             EXPECT_EQ(stage.correction().params(), p.payload.correction->params.curve());
             const PerDeviceSettings& spk =
                 app.output().perDeviceSettings().at(QStringLiteral("spk"));
             EXPECT_DOUBLE_EQ(spk.volume, 0.5);
             EXPECT_DOUBLE_EQ(spk.balance, 0.25);
             EXPECT_EQ(spk.lastPresetID, upperID(*id));
             EXPECT_EQ(app.presets().activePresetID(), id);
             // Right after an apply the live settings match the preset, so it must not count as
             // edited.
             EXPECT_FALSE(
                 app.presets().activePreset()->payload.differs(app.presets().makePresetPayload()));
         },
         true},
        {"overwrite",
         [this](AppState& app) {
             const Preset old = presets.save(eqPreset(QStringLiteral("Mine"), EQState{}));
             app.presets().applyPreset(old);
             // Moves the live equalizer away from the preset just applied, so overwriting has a
             // change to store.
             app.equalizer().setEQ(expertEQ(500.0, -3.0));
         },
         [this](AppState& app) {
             const auto p = app.presets().overwriteActivePreset();
             return p ? std::optional(p->id) : std::nullopt;
         },
         [this](AppState& app, const std::optional<QUuid>& id) {
             ASSERT_TRUE(id);
             EXPECT_EQ(app.presets().activePresetID(), id);
             const Preset p = *presets.preset(*id);
             EXPECT_EQ(p.name, QStringLiteral("Mine"));
             EXPECT_EQ(p.payload, app.presets().makePresetPayload());
             // The preset was made with 1000.0 for both times. Overwriting must keep the creation
             // time and move only the modification time.
             EXPECT_DOUBLE_EQ(p.createdAt, 1000.0);
             EXPECT_GT(p.modifiedAt, 1000.0);
             EXPECT_FALSE(
                 app.presets().activePreset()->payload.differs(app.presets().makePresetPayload()));
             // The preset's file is replaced; a second file would mean that a new preset was made.
             EXPECT_EQ(presetFiles().size(), 1);
         },
         false},
        {"equalizer into the active preset",
         [this](AppState& app) {
             Preset old = eqPreset(QStringLiteral("Mine"), EQState{});
             // The active preset starts without an equalizer but with a loudness section, so the
             // command has to add the one and leave the other alone.
             old.payload.eq.reset();
             old.payload.loudness = LoudnessState{};
             app.presets().applyPreset(presets.save(old));
             app.equalizer().setEQ(expertEQ(500.0, -3.0));
         },
         [this](AppState& app) {
             const auto p = app.presets().saveEQToActivePreset();
             return p ? std::optional(p->id) : std::nullopt;
         },
         [this](AppState& app, const std::optional<QUuid>& id) {
             ASSERT_TRUE(id);
             const Preset p = *presets.preset(*id);
             EXPECT_EQ(p.payload.eq, app.equalizer().eq());
             EXPECT_EQ(p.payload.loudness, LoudnessState{}) << "other sections stay";
             EXPECT_FALSE(p.payload.correction.has_value());
         },
         false},
        {"import", [&](AppState& app) { app.equalizer().setEQ(live); },
         [this](AppState& app) {
             // The file's 9 dB at 4 kHz is far from the live 2 dB at 100 Hz, so an import that
             // also applied the preset would be noticed.
             const auto p = app.presets().importPreset(
                 outsideFile("x.tavrinpreset", eqPreset("Shared", expertEQ(4000.0, 9.0))));
             return p ? std::optional(p->id) : std::nullopt;
         },
         [&, this](AppState& app, const std::optional<QUuid>& id) {
             ASSERT_TRUE(id);
             EXPECT_EQ(app.presets().activePresetID(), id);
             EXPECT_EQ(lastPresetOn("spk"), upperID(*id));
             EXPECT_EQ(app.equalizer().eq(), live) << "importing does not apply";
             EXPECT_EQ(app.engine().eqStage()->expert().params(), live.expert.curve());
             // The imported preset is active but not applied, so it differs from the live settings
             // at once.
             EXPECT_TRUE(
                 app.presets().activePreset()->payload.differs(app.presets().makePresetPayload()));
         },
         true},
        {"delete the active preset",
         [this](AppState& app) { app.presets().savePreset(QStringLiteral("Gone")); },
         [this](AppState& app) {
             app.presets().deletePreset(*app.presets().activePreset());
             // The preset is gone, so there is no id to pass on.
             return std::optional<QUuid>();
         },
         [this](AppState& app, const std::optional<QUuid>&) {
             EXPECT_FALSE(app.presets().activePresetID().has_value());
             EXPECT_TRUE(presets.presets().empty());
             EXPECT_TRUE(presetFiles().isEmpty());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        // Goes through a copy because each deletion changes the library's own list.
        for (const Preset& p : std::vector<Preset>(presets.presets()))
            presets.deletePreset(p.id);
        // A file left by the previous row would otherwise be taken for this row's `before`.
        QFile::remove(statePath());
        // The next call adds "spk" again, so the old device has to go first.
        server->removeDevice("spk");
        AppState& app = makeWithOutput();
        c.setup(app);
        // Longer than the save delay, so the setup's changes are on disk and a pending save below
        // can come only from `act`.
        advance(1.0);
        // May be empty, as a setup that only fills the library need not have written the state
        // file.
        const auto before = onDisk();

        const auto id = c.act(app);
        c.check(app, id);

        EXPECT_EQ(app.hasPendingSave(), c.savesState);
        // The two steps enclose the save delay: after 0.39 s the file must be as before, and after
        // another 0.02 s, at 0.41 s, the save is due.
        advance(0.39);
        EXPECT_EQ(onDisk().has_value(), before.has_value());
        if (before) {
            EXPECT_EQ(onDisk()->activePresetID, before->activePresetID) << "not before 0.4 s";
        }
        advance(0.02);
        // A command that saves no state must not create the file, but one written by the setup
        // remains.
        ASSERT_EQ(onDisk().has_value(), c.savesState || before.has_value());
        if (c.savesState) {
            EXPECT_EQ(onDisk()->activePresetID, app.presets().activePresetID());
            EXPECT_EQ(onDisk()->perDeviceSettings, app.output().perDeviceSettings());
            EXPECT_EQ(onDisk()->eq, app.equalizer().eq());
        }
    }
}

// A name must contain something other than white space, but it need not be unique, because presets
// are told apart by id.
TEST_F(AppStatePresetsTest, BlankNamesSaveNothingAndNamesNeedNotBeUnique) {
    AppState& app = makeWithOutput();
    for (const QString& blank : {QString(), QStringLiteral("  \n"), QStringLiteral("\t ")}) {
        EXPECT_FALSE(app.presets().savePreset(blank).ok());
        EXPECT_FALSE(app.presets().saveEQAsPreset(blank).ok());
    }
    EXPECT_TRUE(presets.presets().empty());
    EXPECT_FALSE(app.presets().activePresetID().has_value());
    // A refused save must not leave even an empty entry for the active device.
    EXPECT_TRUE(app.output().perDeviceSettings().empty());
    EXPECT_FALSE(app.hasPendingSave());

    const auto a = app.presets().savePreset(QStringLiteral("Same"));
    const auto b = app.presets().savePreset(QStringLiteral("Same"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(presets.presets().size(), 2u);
}

// Each refusal comes back as a failed result with a sentence for the user. No row may make a
// preset active, which is checked once after the loop.
TEST_F(AppStatePresetsTest, RefusedCommandsTellTheUserWhyAndChangeNothing) {
    AppState& app = makeWithOutput();
    const QString broken = outside.filePath(QStringLiteral("broken.tavrinpreset"));
    // Not valid JSON, so reading fails before any preset field is looked at.
    test::writeFile(broken, QByteArrayLiteral("{not json"));
    const struct Case {
        const char* name;
        std::function<ValueResult<Preset>()> act;
        QString sentence; ///< empty: the file system's own sentence, whatever it is
    } cases[] = {
        {"blank name", [&] { return app.presets().savePreset(QStringLiteral(" ")); },
         QStringLiteral("Enter a name for the preset.")},
        {"blank equalizer name", [&] { return app.presets().saveEQAsPreset(QString()); },
         QStringLiteral("Enter a name for the preset.")},
        {"no active preset", [&] { return app.presets().overwriteActivePreset(); },
         QStringLiteral("No preset is active.")},
        {"not a preset", [&] { return app.presets().importPreset(broken); },
         PresetStoreError::invalidFile().message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.act();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.message(), c.sentence);
    }
    EXPECT_FALSE(app.presets().activePresetID().has_value());

    // The library's folder cannot be made: the write is refused with the system's words.
    ASSERT_TRUE(QDir(presets.directory()).removeRecursively());
    // A plain file now occupies the library's path, so the folder cannot be created there and the
    // write has to fail.
    test::writeFile(presets.directory(), QByteArrayLiteral("in the way"));
    const auto refused = app.presets().savePreset(QStringLiteral("Warm"));
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.message().isEmpty());
    // The failed preset must not stay in the library's memory either, or it would be listed
    // without a file.
    EXPECT_TRUE(presets.presets().empty());
    EXPECT_FALSE(app.presets().activePresetID().has_value());
}

// A preset is compared and applied only in the sections it holds. This one has just an equalizer,
// so correction, loudness and volume neither make it look edited nor change when it is applied.
TEST_F(AppStatePresetsTest, AnEqualizerPresetTouchesOnlyTheEqualizerAndIsEditedOnlyByIt) {
    AppState& app = makeWithOutput();
    const EQState saved = expertEQ(300.0, 4.0);
    app.equalizer().setEQ(saved);
    const auto preset = app.presets().saveEQAsPreset(QStringLiteral("Bass"));
    ASSERT_TRUE(preset);

    app.presets().setCorrectionEnabled(true);
    LoudnessState loud;
    loud.isEnabled = true;
    app.output().setLoudnessSection(loud);
    // Correction and loudness have both changed since the save, but the preset says nothing about
    // them.
    EXPECT_FALSE(app.presets().differsFromLive(*app.presets().activePreset()));
    // A change in the one section the preset holds does count as a difference.
    app.equalizer().setAdvancedGain(3.0, 2);
    EXPECT_TRUE(app.presets().differsFromLive(*app.presets().activePreset()));

    app.presets().applyPreset(*preset);
    EXPECT_EQ(app.equalizer().eq(), saved);
    EXPECT_TRUE(app.presets().correction().isEnabled);
    EXPECT_EQ(app.output().loudness(), loud);
    // The preset has no volume section, so the device keeps unity.
    EXPECT_DOUBLE_EQ(app.output().perDeviceSettings().at("spk").volume, 1.0);
}

TEST_F(AppStatePresetsTest, CommandsOnTheActivePresetNeedOne) {
    AppState& app = makeWithOutput();
    EXPECT_FALSE(app.presets().overwriteActivePreset().ok());
    EXPECT_FALSE(app.presets().saveEQToActivePreset().ok());
    EXPECT_TRUE(presetFiles().isEmpty());

    const auto kept = app.presets().savePreset(QStringLiteral("Kept"));
    // Stored straight in the library, so "Kept" remains the active preset.
    const auto other = presets.save(eqPreset(QStringLiteral("Other"), EQState{}));
    app.presets().deletePreset(other);
    EXPECT_EQ(app.presets().activePresetID(), kept->id)
        << "deleting another preset keeps the active one";

    // A preset removed behind the state's back is no active preset.
    presets.deletePreset(kept->id);
    // The active preset is looked up in the library by its id, so it disappears with its library
    // entry. Overwriting then fails instead of creating the file again.
    EXPECT_FALSE(app.presets().activePreset().has_value());
    EXPECT_FALSE(app.presets().overwriteActivePreset().ok());
    EXPECT_TRUE(presetFiles().isEmpty());
}

// Volume and balance belong to an output device. With none active, a new payload leaves them out,
// and a preset that has them still becomes active but creates no device entry.
TEST_F(AppStatePresetsTest, WithoutAnOutputNoDeviceIsTouched) {
    AppState& app = make();
    ASSERT_FALSE(app.output().activeOutputUID().has_value());
    EXPECT_FALSE(app.presets().makePresetPayload().volume.has_value());

    Preset p = eqPreset(QStringLiteral("P"), expertEQ(1000.0, 1.0));
    p.payload.volume = VolumeBalanceState{0.2, -0.5};
    app.presets().applyPreset(presets.save(p));
    EXPECT_EQ(app.presets().activePresetID(), p.id);
    EXPECT_TRUE(app.output().perDeviceSettings().empty());
}

TEST_F(AppStatePresetsTest, ThePresetIsRememberedForEachOutputDevice) {
    // Present but not the default, so "spk" is the active output at first.
    test::addOutput(*server, "usb", false);
    AppState& app = makeWithOutput();
    const Preset first = presets.save(eqPreset(QStringLiteral("First"), expertEQ(100.0, 1.0)));
    const Preset second = presets.save(eqPreset(QStringLiteral("Second"), expertEQ(200.0, 2.0)));

    app.presets().applyPreset(first);
    // A device without an entry gets unity volume and centre balance beside the preset.
    PerDeviceSettings expected;
    // Only the id is set; the other fields keep their defaults, and comparing the whole entry
    // shows that the apply changed nothing else.
    expected.lastPresetID = upperID(first.id);
    EXPECT_EQ(app.output().perDeviceSettings().at("spk"), expected);

    server->setProperty(platform::audio::kSystemObject,
                        {platform::audio::kPropertyDefaultOutputDevice,
                         platform::audio::kScopeGlobal, platform::audio::kElementMain},
                        platform::audio::PropertyValue::u32(server->deviceID("usb")));
    // The listeners are told of the new default first and the work waiting on the clock runs next,
    // so the switch is complete before the active output is read.
    server->drainListeners();
    clock.runPending();
    ASSERT_EQ(app.output().activeOutputUID(), QStringLiteral("usb"));
    app.presets().applyPreset(second);
    // Applying on "usb" must leave the preset remembered for "spk" alone.
    EXPECT_EQ(lastPresetOn("spk"), upperID(first.id));
    EXPECT_EQ(lastPresetOn("usb"), upperID(second.id));
}

TEST_F(AppStatePresetsTest, ImportingSeveralFilesMakesTheLastImportedActiveAndReportsTheRest) {
    AppState& app = makeWithOutput();
    const EQState live = app.equalizer().eq();
    const QString a = outsideFile("a.tavrinpreset", eqPreset("A", expertEQ(100.0, 1.0)));
    const QString b = outsideFile("b.tavrinpreset", eqPreset("B", expertEQ(200.0, 2.0)));
    const QString c = outside.filePath("c.tavrinpreset");
    // Valid JSON, but an array instead of a preset, so this file is refused for its content and
    // not for its syntax.
    test::writeFile(c, "[1, 2]");

    const PresetImportSummary summary = app.presets().importPresets({a, b, c});
    ASSERT_EQ(summary.imported.size(), 2u);
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].filename, QStringLiteral("c.tavrinpreset"));
    // "Last" means the last file that succeeded: c.tavrinpreset ends the list but fails, so B
    // becomes active.
    EXPECT_EQ(app.presets().activePresetID(), summary.imported[1].id);
    EXPECT_EQ(app.presets().activePreset()->name, QStringLiteral("B"));
    EXPECT_EQ(lastPresetOn("spk"), upperID(summary.imported[1].id));
    EXPECT_EQ(app.equalizer().eq(), live);

    // One refused file changes nothing.
    const auto active = app.presets().activePresetID();
    // The single and the list form are both tried, and neither may clear or replace the active
    // preset when nothing was imported.
    EXPECT_FALSE(app.presets().importPreset(c).ok());
    EXPECT_FALSE(app.presets().importPresets({c}).imported.size());
    EXPECT_EQ(app.presets().activePresetID(), active);
}

// Values from a preset pass through the same limits as values set by hand: 90 dB becomes 24, −300
// dB becomes −24 and a preamp of 70 dB becomes 24.
TEST_F(AppStatePresetsTest, AnImportedExpertCurveIsClampedBeforeItReachesTheEngine) {
    AppState& app = make();
    EQState wild = expertEQ(1000.0, 90.0);
    wild.expert.bands.push_back(peak(50.0, -300.0));
    wild.expert.preampDB = 70.0;
    Preset p = eqPreset(QStringLiteral("Wild"), wild);
    // Applied straight from memory; the preset does not have to be in the library.
    app.presets().applyPreset(p);
    ASSERT_EQ(app.equalizer().eq().expert.bands.size(), 2u);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().expert.bands[0].gainDB, 24.0);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().expert.bands[1].gainDB, -24.0);
    EXPECT_DOUBLE_EQ(app.equalizer().eq().expert.preampDB, 24.0);
    // The engine is compared with the clamped state, so the raw 90 dB cannot have been passed on
    // beside it.
    EXPECT_EQ(app.engine().eqStage()->expert().params(), app.equalizer().eq().expert.curve());
}

// --- Convolution presets and opened files ------------------------------------------------------

TEST_F(AppStatePresetsTest, AConvolutionPresetPicksFromTheLibraryOnThisComputer) {
    // The one impulse response this computer knows. A preset's profile is matched to it by file
    // name: for room.wav the library's 3 dB wins over the preset's −6 dB, while an unknown
    // hall.wav is added with its own gain.
    ConvolutionProfile library;
    library.fileName = QStringLiteral("room.wav");
    library.gainDB = 3.0;
    const auto profile = [](QUuid id, const char* file, double gainDB) {
        ConvolutionProfile p;
        p.id = id;
        p.fileName = QString::fromUtf8(file);
        p.gainDB = gainDB;
        return p;
    };
    // A new id that the library does not hold, so a match in these rows can come only from the
    // file name.
    const QUuid p9 = QUuid::createUuid();
    const struct Case {
        const char* name;
        std::optional<ConvolutionProfile> active;
        bool presetOn;
        // Expected state after the apply. It differs from `presetOn` in the row with "../x.wav": a
        // name that leads out of the library is refused, so nothing is added and convolution goes
        // off.
        bool on;
        std::size_t profiles;
        std::optional<QString> activeFile; // absent: no active profile
        double activeGainDB;
    } cases[] = {
        {"same file: the library's profile", profile(p9, "room.wav", -6.0), true, true, 1,
         QStringLiteral("room.wav"), 3.0},
        {"new file: appended", profile(p9, "hall.wav", -6.0), true, true, 2,
         QStringLiteral("hall.wav"), -6.0},
        {"a name leaving the library: off", profile(p9, "../x.wav", 0.0), true, false, 1,
         std::nullopt, 0},
        {"no active profile", std::nullopt, true, true, 1, std::nullopt, 0},
        {"switched off", profile(p9, "room.wav", 0.0), false, false, 1, QStringLiteral("room.wav"),
         3.0},
        {"an id the library uses for another file", profile(library.id, "hall.wav", 1.0), true,
         true, 2, QStringLiteral("hall.wav"), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.reset();
        PersistedState saved;
        saved.convolution.profiles = {library};
        saved.convolution.activeProfileID = library.id;
        AppState& app = makeFrom(saved);

        ConvolutionState wanted;
        wanted.isEnabled = c.presetOn;
        if (c.active) {
            // The preset brings its own list with just the chosen profile, which must be fitted
            // into the library's list rather than replace it.
            wanted.profiles = {*c.active};
            wanted.activeProfileID = c.active->id;
        }
        Preset preset;
        preset.payload.convolution = wanted;
        app.presets().applyPreset(preset);

        const ConvolutionState& now = app.effects().convolution();
        EXPECT_EQ(now.isEnabled, c.on);
        EXPECT_EQ(app.engine().convolution()->isEnabled(), c.on);
        ASSERT_EQ(now.profiles.size(), c.profiles);
        // This matters most in the row that reuses the library's id for hall.wav: that profile has
        // to be added as a second one, without overwriting room.wav.
        EXPECT_EQ(now.profiles[0], library) << "the library's profile is never changed";
        const auto active = now.activeProfile();
        // With no active profile in the preset, the library's earlier choice is cleared too, even
        // though convolution stays on.
        ASSERT_EQ(active.has_value(), c.activeFile.has_value());
        if (active) {
            EXPECT_EQ(active->fileName, *c.activeFile);
            EXPECT_DOUBLE_EQ(active->gainDB, c.activeGainDB);
        }
        EXPECT_TRUE(app.hasPendingSave());
    }
}

// Files are chosen by extension before they are read, so others are passed over silently, while a
// preset file that cannot be read is reported in the notice.
TEST_F(AppStatePresetsTest, OpenedFilesImportOnlyPresetFilesAndLeaveANotice) {
    AppState& app = makeWithOutput();
    auto notices =
        test::countEmissions(app.presets(), &PresetsController::presetImportNoticeChanged);

    app.presets().openPresetFiles({outside.filePath("notes.txt")});
    EXPECT_FALSE(app.presets().presetImportNotice().has_value());
    // A list without preset files sends no signal, so the user sees no empty notice.
    EXPECT_EQ(*notices, 0);

    const QString a = outsideFile("a.tavrinpreset", eqPreset("Alpha", EQState{}));
    const QString b = outsideFile("b.txt", eqPreset("Beta", EQState{}));
    // The extension is compared with its case, so this valid preset is skipped just like b.txt,
    // and only Alpha arrives.
    const QString c = outsideFile("c.TAVRINPRESET", eqPreset("Gamma", EQState{}));
    app.presets().openPresetFiles({a, b, c});
    ASSERT_EQ(presets.presets().size(), 1u);
    EXPECT_EQ(presets.presets()[0].name, QStringLiteral("Alpha"));
    EXPECT_EQ(app.presets().activePresetID(), presets.presets()[0].id);
    EXPECT_EQ(app.presets().presetImportNotice(), QStringLiteral("Imported “Alpha”."));

    const QString bad = outside.filePath("bad.tavrinpreset");
    test::writeFile(bad, "not json");
    // The broken file comes first here, yet the notice lists the successes before the failures.
    app.presets().openPresetFiles({bad, a});
    const QStringList lines = app.presets().presetImportNotice()->split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    // Alpha is already in the library, so the second import is numbered. Saving under a name in
    // use, by contrast, keeps the name as typed.
    EXPECT_EQ(lines[0], QStringLiteral("Imported “Alpha 2”."));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("“bad.tavrinpreset” couldn’t be imported: ")));
}

TEST_F(AppStatePresetsTest, OpenedPresetFilesBringUpThePresetsPage) {
    AppState& app = makeWithOutput();
    const QString a = outsideFile("a.tavrinpreset", eqPreset("Alpha", EQState{}));

    // Without a main window the request waits in the state.
    app.presets().openPresetFiles({outside.filePath("notes.txt")});
    EXPECT_FALSE(app.requestedSection().has_value()) << "nothing imported, nothing to show";
    app.presets().openPresetFiles({a});
    EXPECT_EQ(app.requestedSection(), AppSection::presets);

    // Clears the first request, so the check after the next import cannot pass or fail because of
    // it.
    app.setRequestedSection(std::nullopt);
    test::TestShellHost shell;
    std::vector<std::optional<AppSection>> opened;
    // The hook records each request in `opened` by reference, so both must last until the host is
    // detached.
    shell.openMainWindowHook = [&](std::optional<AppSection> s) {
        opened.push_back(s);
    };
    app.setShellHost(&shell);
    app.presets().openPresetFiles({a});
    // With a host attached, the section goes to the window in a single call and is not kept in the
    // state as well.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], AppSection::presets);
    EXPECT_FALSE(app.requestedSection().has_value()) << "the window took the request";
    // `shell` ends with this test body while the fixture's state lives on, so the pointer is taken
    // back first.
    app.setShellHost(nullptr);
}

// The destination is stored as text and must match a known value exactly. Unknown text gives no
// destination when parsed, and the controller then falls back to replacing the equalizer.
TEST_F(AppStatePresetsTest, DestinationsReadByExactRawValue) {
    using D = PresetsController::HeadphoneApplyDestination;
    EXPECT_EQ(PresetsController::headphoneApplyDestination(QStringLiteral("correctionLayer")),
              D::correctionLayer);
    EXPECT_EQ(PresetsController::headphoneApplyDestination(QStringLiteral("replaceEqualizer")),
              D::replaceEqualizer);
    // Right words, but with capitals and a space as in a label, so it must not be accepted.
    EXPECT_FALSE(PresetsController::headphoneApplyDestination(QStringLiteral("Correction Layer")));

    PersistedState saved;
    // Matches no destination, as a damaged or unfamiliar state file might; the app must still
    // start and offer a usable choice.
    saved.correction.applyDestination = QStringLiteral("somewhere");
    AppState& app = makeFrom(saved);
    EXPECT_EQ(app.presets().headphoneApplyDestination(), D::replaceEqualizer);
    app.presets().setHeadphoneApplyDestination(D::correctionLayer);
    // Setting the destination replaces the unknown text with the exact raw value, so it reads back
    // as the same choice.
    EXPECT_EQ(app.presets().correction().applyDestination, QStringLiteral("correctionLayer"));
    EXPECT_EQ(app.presets().headphoneApplyDestination(), D::correctionLayer);
}

} // namespace
} // namespace tavrin
