/*
 * Takes presets through their life on throwaway app states: capture and apply, relaunch, edit
 * tracking, migration, exchange between profiles, rename and delete. Each step makes its own
 * uniquely named files, so no step depends on what another left behind. A relaunch or a second
 * reader is played by building a new app state or store on the same paths, which shows what really
 * reached the disk. Before a recall or an apply, the steps move the equalizer away from the
 * expected sound, so a call that did nothing would be caught. Comparisons of gains and preamp are
 * exact, without a tolerance.
 */
#include "selfcheck/PresetsSelfTest.h"

#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetModule.h"
#include "appstate/PresetsController.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestAppState.h"
#include "state/presets/PresetStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUuid>
#include <exception>

namespace tavrin::selfcheck {

namespace {

// Ten band gains with both signs and zeros. They are whole numbers, which a double holds exactly,
// so the == comparisons below work as long as normalizedGains leaves them unchanged.
const std::vector<double> kCurve = {6, 4, 2, 0, -2, -3, 0, 3, 5, 7};

// Builds a path and creates nothing. No separator is inserted, so the folder string must bring its
// own trailing slash. The random UUID keeps steps and parallel runs apart.
QString freshName(const char* prefix) {
    return SelfCheckSandbox::suiteTemporaryFolder() + QString::fromLatin1(prefix) +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

/// A state file and a presets folder of one step, removed when the step ends whatever
/// its outcome.
class Profile {
public:
    // Chooses names only; the files appear when a state or store writes them. Declare a Profile
    // before the states made from it, so that they are destroyed before their files are removed.
    Profile()
        : stateFile_(freshName("tavrin-presets-state-") + QStringLiteral(".json"))
        , presetsFolder_(freshName("tavrin-presets-")) {}
    ~Profile() {
        QFile::remove(stateFile_);
        QDir(presetsFolder_).removeRecursively();
    }
    // A copy would hold the same paths, and its destructor would delete files the other object
    // still uses.
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // Every call builds a new state on the same two paths, so a second call acts as a relaunch of
    // the first.
    std::unique_ptr<SelfTestAppState> makeState() const {
        return makeSelfTestAppState(stateFile_, presetsFolder_);
    }
    const QString& presetsFolder() const { return presetsFolder_; }

private:
    QString stateFile_;
    QString presetsFolder_;
};

void setReferenceEQ(AppState& state, double preampDB) {
    // Edits a copy and hands it back whole, so the fields not named here keep their current
    // values.
    EQState eq = state.equalizer().eq();
    eq.mode = EQMode::advanced;
    eq.advanced.gainsDB = AdvancedEQParams::normalizedGains(kCurve);
    eq.advanced.preampDB = preampDB;
    state.equalizer().setEQ(std::move(eq));
}

bool matchesReference(const EQState& eq, double preampDB) {
    // The mode is not compared, so callers that care about it test it separately.
    return eq.advanced.gainsDB == kCurve && eq.advanced.preampDB == preampDB;
}

/// A preset is active and the live capture no longer equals what it stored.
bool activeIsModified(const AppState& state) {
    // No stored flag is consulted: a new capture of the live state is compared with the active
    // preset's payload. Without an active preset the answer is false.
    const std::optional<Preset> active = state.presets().activePreset();
    return active && state.presets().makePresetPayload() != active->payload;
}

void testCaptureApply(SelfCheckReport& report) {
    report.stepHeader("1. CAPTURE/APPLY — the contributor registry round-trips the live EQ");
    const Profile profile;
    const auto app = profile.makeState();
    AppState& state = app->state();
    setReferenceEQ(state, -3.0);
    const PresetPayload payload = state.presets().makePresetPayload();
    report.check(payload.eq && payload.eq->mode == EQMode::advanced &&
                     payload.eq->advanced.gainsDB == kCurve &&
                     payload.eq->advanced.preampDB == -3.0,
                 "capture reads the live EQ (mode/curve/preamp) into the payload");

    // Moves both the curve and the mode away from the capture. Otherwise the final check would
    // pass even if the modules applied nothing.
    state.equalizer().resetAdvancedEQ();
    state.equalizer().setEQMode(EQMode::basic);
    const EQState& reset = state.equalizer().eq();
    bool flat = reset.advanced.preampDB == 0.0;
    for (const double gain : reset.advanced.gainsDB)
        flat = flat && gain == 0.0;
    report.check(flat && reset.mode == EQMode::basic,
                 "state changed away from the captured snapshot");

    const PresetTargets targets{state.presets(), state.equalizer(), state.effects(),
                                state.output()};
    // Runs the modules directly instead of calling applyPreset, so the step needs no saved or
    // active preset. Each module receives the whole payload.
    for (const PresetModule& module : PresetModule::all())
        module.apply(targets, payload);
    report.check(state.equalizer().eq().mode == EQMode::advanced &&
                     matchesReference(state.equalizer().eq(), -3.0),
                 "apply restores the EQ exactly through the click-free engine path");
}

void testRelaunch(SelfCheckReport& report) {
    report.stepHeader(
        "2. SAVE → RELAUNCH → RECALL — the identical sound survives a process restart");
    const Profile profile;
    auto first = profile.makeState();
    setReferenceEQ(first->state(), -4.0);
    const ValueResult<Preset> saved = first->state().presets().savePreset(QStringLiteral("Studio"));
    const std::optional<QUuid> savedID = saved ? std::optional<QUuid>(saved->id) : std::nullopt;
    report.check(saved.ok(), "savePreset created a named preset");
    // Gives the active ID one fixed type, so it can be compared with savedID directly.
    const auto activeOf = [](const AppState& state) -> std::optional<QUuid> {
        return state.presets().activePresetID();
    };
    report.check(activeOf(first->state()) == savedID, "the saved preset becomes active");

    // The first state stays alive until the function ends, so this flush, and not its destruction,
    // must put the state on disk before the second one reads it.
    first->state().flushOnTerminate();
    const auto second = profile.makeState();
    AppState& relaunched = second->state();
    const std::vector<Preset>& listed = relaunched.presets().presetStore().presets();
    report.check(listed.size() == 1 && listed.front().name == QStringLiteral("Studio"),
                 "the preset file reloaded from disk on relaunch");
    report.check(activeOf(relaunched) == savedID, "the active-preset pointer restored from disk");

    // The relaunched state may already have the saved EQ from its state file. Resetting it makes
    // the preset the source of the curve checked below.
    relaunched.equalizer().resetAdvancedEQ();
    relaunched.equalizer().setEQMode(EQMode::basic);
    // Passes a copy, because `listed` refers to the store's own vector and the argument should not
    // depend on that vector while the preset is applied. An empty list skips the recall and leaves
    // the reset EQ to fail the check.
    if (!listed.empty())
        relaunched.presets().applyPreset(Preset(listed.front()));
    report.check(relaunched.equalizer().eq().mode == EQMode::advanced &&
                     matchesReference(relaunched.equalizer().eq(), -4.0),
                 "recall on the relaunched app reproduces the exact EQ curve + preamp");
}

void testModified(SelfCheckReport& report) {
    report.stepHeader("3. MODIFIED — active/modified flags track unsaved edits");
    const Profile profile;
    const auto app = profile.makeState();
    AppState& state = app->state();
    setReferenceEQ(state, 0.0);
    state.presets().savePreset(QStringLiteral("Base"));
    report.check(!activeIsModified(state), "a freshly-saved preset is not modified");

    // Band 0 goes from the saved 6 dB to 10 dB, so the new capture differs from the stored
    // payload.
    state.equalizer().setAdvancedGain(10.0, 0);
    report.check(activeIsModified(state), "editing a band marks the active preset modified");
    state.presets().overwriteActivePreset();
    report.check(!activeIsModified(state), "Update re-captures the edits and clears modified");

    // 6 dB is the value of the first save, but the preset was overwritten with 10 dB since. It
    // therefore counts as modified, which shows that the comparison uses the updated payload.
    state.equalizer().setAdvancedGain(6.0, 0);
    // Taken after the edit, yet it holds the stored 10 dB and not the live 6 dB. Applying it
    // brings band 0 back to 10 dB.
    const std::optional<Preset> stored = state.presets().activePreset();
    report.check(activeIsModified(state), "a different edit re-marks modified");
    if (!stored) {
        report.fail("   [FAIL] no preset is active to re-apply");
        return;
    }
    state.presets().applyPreset(*stored);
    report.check(!activeIsModified(state), "re-applying the preset clears modified");
}

void testMigration(SelfCheckReport& report) {
    report.stepHeader(
        "4. MIGRATION — a hand-written v1 preset migrates forward to v2 with no data loss");
    // Only a PresetStore is needed here, not an app state, so there is no Profile and the folder
    // is removed by hand at the end.
    const QString folder = freshName("tavrin-presets-");
    // QSaveFile does not create missing folders, so this one must exist before the file is opened.
    QDir().mkpath(folder);
    const QUuid id = QUuid::createUuid();
    const QString idText = id.toString(QUuid::WithoutBraces).toUpper();
    // The version 1 layout keeps the EQ and volume fields at the top level. The ID appears both in
    // the text and in the file name, and the store is later asked for the preset by that ID.
    const QString legacy = QStringLiteral("{\n"
                                          "  \"schemaVersion\": 1,\n"
                                          "  \"id\": \"%1\",\n"
                                          "  \"name\": \"Legacy Bass\",\n"
                                          "  \"eqMode\": \"advanced\",\n"
                                          "  \"eqBypassed\": false,\n"
                                          "  \"gainsDB\": [8, 6, 4, 0, 0, 0, 0, 0, 0, 0],\n"
                                          "  \"preampDB\": -3,\n"
                                          "  \"volume\": 1.25,\n"
                                          "  \"balance\": -0.2\n"
                                          "}")
                               .arg(idText);
    {
        QSaveFile file(folder + QLatin1Char('/') + idText + QStringLiteral(".tavrinpreset"));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(legacy.toUtf8());
            // QSaveFile puts the file under its final name only on commit. If opening or writing
            // fails, the lookup below finds no preset and reports it.
            file.commit();
        }
    }
    {
        PresetStore store(folder);
        store.reload();
        const std::optional<Preset> found = store.preset(id);
        if (!found) {
            report.fail("   [FAIL] the v1 preset did not load/migrate");
        } else {
            const std::optional<EQState>& eq = found->payload.eq;
            // The expected version is a literal 2 while the label prints currentSchemaVersion, so
            // raising the schema version means updating this comparison too.
            report.check(found->schemaVersion == 2,
                         "migrated preset is re-stamped to the current schema (v" +
                             std::to_string(Preset::currentSchemaVersion) + ")");
            report.check(eq && eq->mode == EQMode::advanced && !eq->isBypassed,
                         "v1 flat EQ mode/bypass migrated into the nested payload");
            report.check(
                eq && eq->advanced.gainsDB == std::vector<double>{8, 6, 4, 0, 0, 0, 0, 0, 0, 0} &&
                    eq->advanced.preampDB == -3.0,
                "v1 raw 10-band curve + preamp migrated into payload.eq.advanced");
            // -0.2 has no exact binary form. Equality still holds because the JSON text and the
            // C++ literal round to the same double, provided the migration does no arithmetic on
            // the value.
            const std::optional<VolumeBalanceState>& volume = found->payload.volume;
            report.check(volume && volume->volume == 1.25 && volume->balance == -0.2,
                         "v1 top-level volume/balance migrated into payload.volume");
        }
    }
    QDir(folder).removeRecursively();
}

void testImportExport(SelfCheckReport& report) {
    report.stepHeader(
        "5. IMPORT/EXPORT — export, then re-import on a second profile reproduces the sound");
    const Profile profileA;
    const Profile profileB;
    const QString exportFile = freshName("tavrin-export-") + QStringLiteral(".tavrinpreset");
    // Runs on the early returns as well, so a failed import leaves no exported file behind.
    const auto cleanUp = qScopeGuard([&exportFile] { QFile::remove(exportFile); });
    const auto first = profileA.makeState();
    setReferenceEQ(first->state(), -2.0);
    const ValueResult<Preset> saved = first->state().presets().savePreset(QStringLiteral("Shared"));
    if (!saved) {
        report.fail("   [FAIL] save failed");
        return;
    }
    {
        QSaveFile file(exportFile);
        const QByteArray bytes = PresetStore::encode(*saved);
        // The order of the operands carries the sequence: encode, open, write, commit. The first
        // failure stops the rest, and a short write counts as a failure, so an incomplete file is
        // never committed.
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) ||
            file.write(bytes) != bytes.size() || !file.commit()) {
            // An empty encoding fails before the file is touched, so errorString() would have
            // nothing to say and a fixed text is used instead.
            report.fail("   [FAIL] export threw: " +
                        (bytes.isEmpty() ? std::string("the preset could not be encoded")
                                         : file.errorString().toStdString()));
            return;
        }
    }
    report.check(QFile::exists(exportFile), "exported a .tavrinpreset file");

    const auto second = profileB.makeState();
    AppState& other = second->state();
    // Establishes that the preset found later can only have come from the import.
    report.check(other.presets().presetStore().presets().empty(),
                 "second profile starts with no presets");
    const ValueResult<Preset> imported = other.presets().importPreset(exportFile);
    if (!imported) {
        report.fail("   [FAIL] import returned nil");
        return;
    }
    // Compares the payloads alone; the ID and the name of the imported preset are not judged.
    report.check(imported->payload == saved->payload,
                 "imported payload is identical to the exported one");
    other.equalizer().resetAdvancedEQ();
    other.presets().applyPreset(*imported);
    report.check(matchesReference(other.equalizer().eq(), -2.0),
                 "applying the imported preset on the second profile reproduces the exact sound");
}

void testRenameDelete(SelfCheckReport& report) {
    report.stepHeader("6. RENAME/DELETE — both persist across a reload");
    const Profile profile;
    const auto app = profile.makeState();
    AppState& state = app->state();
    state.equalizer().applyAdvancedCurve(kCurve, std::nullopt);
    const ValueResult<Preset> saved = state.presets().savePreset(QStringLiteral("Old Name"));
    if (!saved) {
        report.fail("   [FAIL] save failed");
        return;
    }
    const QUuid id = saved->id;
    PresetStore& store = state.presets().presetStore();
    // An exception must not end the run, since the remaining checks still have to be reported.
    try {
        store.rename(id, QStringLiteral("New Name"));
    } catch (const std::exception&) {
        // The checks below see that the name did not change.
    }
    // Takes the store as a parameter, so the same test serves the live store and one freshly read
    // from disk.
    const auto namedNew = [&id](const PresetStore& s) {
        const std::optional<Preset> found = s.preset(id);
        return found && found->name == QStringLiteral("New Name");
    };
    report.check(namedNew(store), "rename updated the in-memory preset");
    {
        // A separate store on the same folder shares no memory with the live one, so it sees the
        // new name only if the rename reached the file.
        PresetStore reread(profile.presetsFolder());
        reread.reload();
        report.check(namedNew(reread), "rename persisted to disk");
    }
    // The saved preset became the active one, so deleting it has to clear the active pointer as
    // well as the store's entry.
    state.presets().deletePreset(*saved);
    report.check(!store.contains(id) && !state.presets().activePresetID(),
                 "delete removed the preset and cleared the active pointer");
    // One preset was ever saved in this folder, so the list must be empty. A file left behind
    // under the old or the new name would be loaded here and fail the check.
    PresetStore reread(profile.presetsFolder());
    reread.reload();
    report.check(reread.presets().empty(), "delete persisted (the file is gone after reload)");
}

} // namespace

// The order of the steps only sets the order in the report, but the title must come first and the
// verdict last, once the checks are counted.
void PresetsSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Presets Management self-test", kRuleLength);
    testCaptureApply(report);
    testRelaunch(report);
    testModified(report);
    testMigration(report);
    testImportExport(report);
    testRenameDelete(report);
    report.result(kRuleLength);
}

} // namespace tavrin::selfcheck
