/*
 * Turns the live equalizer, effect and output settings into stored presets and back, and keeps a
 * separate correction layer that it pushes to the audio engine. Saving runs capture, store, then
 * makeActive(), which also notes the preset for the current output; applying runs the same module
 * table the other way. Changes to the two saved sections go through setters whose hooks push to
 * the engine and schedule a save, while load() bypasses them. attach() has to run before a preset
 * is captured or applied, because those paths dereference the three controllers. Store exceptions
 * are turned into failure results where a command returns one.
 */
#include "appstate/PresetsController.h"

#include "appstate/EffectsController.h"
#include "appstate/EqualizerController.h"
#include "appstate/ObservedSetter.h"
#include "appstate/OutputController.h"
#include "appstate/PresetModule.h"
#include "appstate/StateText.h"
#include "audioengine/AudioEngine.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/locale/DateStyles.h"
#include "platform/paths/Paths.h"
#include "state/filtertext/ParametricTextIO.h"
#include "state/presets/PresetFileName.h"
#include "state/presets/PresetStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

PresetsController::PresetsController(AudioEngine& engine, PresetStore& store, ControllerHost& host,
                                     QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , store_(store)
    , host_(host) {}

PresetsController::~PresetsController() = default;

// The pointers are null until this runs. Calling it a second time would connect curveEdited again,
// so it belongs in start-up once.
void PresetsController::attach(EqualizerController& equalizer, EffectsController& effects,
                               OutputController& output) {
    equalizer_ = &equalizer;
    effects_ = &effects;
    output_ = &output;
    // An edited curve is no longer the headphone correction it was applied as.
    connect(equalizer_, &EqualizerController::curveEdited, this, [this] {
        // applyHeadphoneCorrection() raises this flag while it writes the equalizer. Without the
        // check, a curveEdited caused by that write would count as a user edit and clear the id.
        if (!isApplyingHeadphonePreset_)
            setAppliedHeadphoneID(std::nullopt);
    });
}

// Assigns the fields directly, so no signal is emitted, no save is scheduled and the engine is not
// touched. The engine follows the loaded correction only once applyCorrection() is called.
void PresetsController::load(const PersistedState& saved) {
    correction_ = saved.correction;
    activePresetID_ = saved.activePresetID;
}

void PresetsController::save(PersistedState& snapshot) const {
    snapshot.correction = correction_;
    snapshot.activePresetID = activePresetID_;
}

// Goes through the setter, so listeners hear of the change and the cleared id is saved, unless
// external state is being applied at that moment.
void PresetsController::forgetMissingActivePreset() {
    if (activePresetID_ && !store_.contains(*activePresetID_))
        setActivePresetID(std::nullopt);
}

// --- Sections ------------------------------------------------------------------------------

void PresetsController::setCorrection(CorrectionState value) {
    assignObserved<SetterKind::section>(
        correction_, std::move(value), [this] { Q_EMIT correctionChanged(); },
        [this](const CorrectionState& previous) { onCorrectionChanged(previous); });
}

void PresetsController::setActivePresetID(OptionalUuid value) {
    assignObserved<SetterKind::section>(
        activePresetID_, std::move(value), [this] { Q_EMIT activePresetIDChanged(); },
        [this](const OptionalUuid& previous) { onActivePresetIDChanged(previous); });
}

// Runs after the field already holds the new value, so the comparison is old against new and an
// equal assignment costs neither an engine update nor a save. While external state is being
// applied both are skipped, and whoever applies that state has to push the correction itself.
void PresetsController::onCorrectionChanged(const CorrectionState& previous) {
    if (previous == correction_)
        return;
    if (!host_.isApplyingExternalState()) {
        applyCorrection();
        if (equalizer_)
            equalizer_->correctionChanged();
        host_.scheduleSave();
    }
}

void PresetsController::onActivePresetIDChanged(const OptionalUuid& previous) {
    if (previous == activePresetID_ || host_.isApplyingExternalState())
        return;
    host_.scheduleSave();
}

// Reads the comparing state afresh at each call, so it has to be called again when comparing
// starts or ends. The stored correction is not altered; only what the engine receives changes.
void PresetsController::applyCorrection() {
    if (correction_.isEnabled && !host_.isComparing())
        engine_.setCorrection(correction_.params, true);
    else
        engine_.setCorrection(ExpertEQParams{}, false);
}

void PresetsController::setAppliedHeadphoneID(OptionalText id) {
    assignObserved<SetterKind::transient>(appliedHeadphoneID_, std::move(id),
                                          [this] { Q_EMIT appliedHeadphoneIDChanged(); });
}

void PresetsController::setApplyingHeadphonePreset(bool applying) {
    assignObserved<SetterKind::transient>(isApplyingHeadphonePreset_, applying,
                                          [this] { Q_EMIT isApplyingHeadphonePresetChanged(); });
}

namespace {
// Both timestamps come from one clock reading, so a preset that was never rewritten has equal
// creation and modification times.
Preset newPreset(const QString& name, PresetPayload payload) {
    Preset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.createdAt = platform::dispatch::Clock::wallNow();
    preset.modifiedAt = preset.createdAt;
    preset.payload = std::move(payload);
    return preset;
}
} // namespace

// Hands out a copy, so callers may change the result freely; the library changes only when the
// copy goes back through storePreset(). An id the store does not know gives nothing, just like no
// id at all.
std::optional<Preset> PresetsController::activePreset() const {
    if (!activePresetID_)
        return std::nullopt;
    return store_.preset(*activePresetID_);
}

bool PresetsController::differsFromLive(const Preset& preset) const {
    return preset.payload.differs(makePresetPayload());
}

PresetPayload PresetsController::makePresetPayload() const {
    PresetPayload payload;
    // PresetTargets holds mutable references because apply() writes through the same struct.
    // Capturing in a const method therefore needs the cast, and a module's capture function must
    // only read from the targets.
    const PresetTargets targets{const_cast<PresetsController&>(*this), *equalizer_, *effects_,
                                *output_};
    for (const PresetModule& module : PresetModule::all())
        module.capture(targets, payload);
    return payload;
}

// The one place where a preset is written for the save and overwrite commands. It changes no
// controller state, so a failed write leaves the active preset as it was.
ValueResult<Preset> PresetsController::storePreset(const Preset& preset) {
    try {
        return store_.save(preset);
    } catch (const PresetStoreError& error) {
        ControllerHost::log().error(
            "Could not write preset {}: {}",
            preset.id.toString(QUuid::WithoutBraces).toUpper().toStdString(), error.sentence());
        return CommandResult::failure(error.message());
    }
}

// The setter schedules no save when the id is unchanged, but the output is still updated. Applying
// the already active preset after switching outputs therefore records it for the new output too.
void PresetsController::makeActive(const QUuid& id) {
    setActivePresetID(id);
    rememberPresetForOutput(id);
}

ValueResult<Preset> PresetsController::saveNewPreset(const QString& name, PresetPayload payload) {
    // A name of only spaces trims to nothing and is refused before the store is reached. Otherwise
    // the trimmed form is what gets stored.
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return CommandResult::failure(stateText("Enter a name for the preset."));
    auto saved = storePreset(newPreset(trimmed, std::move(payload)));
    // Uses the id of the preset the store returned, and only after a successful write, so the
    // active id is not pointed at a preset that failed to save.
    if (saved)
        makeActive(saved->id);
    return saved;
}

ValueResult<Preset> PresetsController::savePreset(const QString& name) {
    // Nothing is captured for a name that is refused anyway.
    if (trimmedName(name).isEmpty())
        return saveNewPreset(name, {});
    return saveNewPreset(name, makePresetPayload());
}

ValueResult<Preset> PresetsController::saveEQAsPreset(const QString& name) {
    // Only the equalizer part is filled in; the rest of the payload stays as default-constructed.
    PresetPayload payload;
    payload.eq = equalizer_->eq();
    return saveNewPreset(name, std::move(payload));
}

// The modules run first, so the output looked up by makeActive() is the one in use after the
// preset's own settings have taken effect. The order of the module table is the order of
// application.
void PresetsController::applyPreset(const Preset& preset) {
    const PresetTargets targets{*this, *equalizer_, *effects_, *output_};
    for (const PresetModule& module : PresetModule::all())
        module.apply(targets, preset.payload);
    makeActive(preset.id);
}

ValueResult<Preset> PresetsController::overwriteActivePreset() {
    // Works on a copy that keeps its id, name and creation time, so the store receives the same
    // preset with new content and a new modification time.
    auto preset = activePreset();
    if (!preset)
        return CommandResult::failure(stateText("No preset is active."));
    preset->payload = makePresetPayload();
    preset->modifiedAt = platform::dispatch::Clock::wallNow();
    return storePreset(*preset);
}

ValueResult<Preset> PresetsController::saveEQToActivePreset() {
    auto preset = activePreset();
    if (!preset)
        return CommandResult::failure(stateText("No preset is active."));
    // Replaces the equalizer inside the stored payload and leaves its other parts as they were
    // saved, even if the live effects or volume have moved since.
    preset->payload.eq = equalizer_->eq();
    preset->modifiedAt = platform::dispatch::Clock::wallNow();
    return storePreset(*preset);
}

ValueResult<Preset> PresetsController::importPreset(const QString& path) {
    // Optional only so that it can be filled inside the try block; past the catch it holds a
    // value, which is why it is dereferenced without a check.
    std::optional<Preset> imported;
    try {
        imported = store_.importPreset(path);
    } catch (const PresetStoreError& error) {
        // Logs the file name alone, leaving the folders of the path out of the log.
        ControllerHost::log().info("Preset import of {} refused: {}",
                                   QFileInfo(path).fileName().toStdString(), error.sentence());
        return CommandResult::failure(error.message());
    }
    makeActive(imported->id);
    return *imported;
}

PresetImportSummary PresetsController::importPresets(const QStringList& paths) {
    PresetImportSummary summary = store_.importPresets(paths);
    // With nothing imported the active preset stays as it was. With three imported, the third
    // becomes active, and the live sound does not change because no module is applied.
    if (!summary.imported.empty())
        makeActive(summary.imported.back().id);
    return summary;
}

void PresetsController::deletePreset(const Preset& preset) {
    store_.deletePreset(preset.id);
    // Deleting a preset other than the active one leaves the active id alone. The live sound stays
    // in either case; only the link to the preset is dropped.
    if (activePresetID_ == preset.id)
        setActivePresetID(std::nullopt);
}

// Two outcomes from the store are kept apart: an exception carries its own message, while an empty
// result means that no preset with this id was found. The id does not change, so a renamed active
// preset stays active.
ValueResult<Preset> PresetsController::renamePreset(const QUuid& id, const QString& name) {
    if (trimmedName(name).isEmpty())
        return CommandResult::failure(stateText("Enter a name for the preset."));
    std::optional<Preset> renamed;
    try {
        renamed = store_.rename(id, name);
    } catch (const PresetStoreError& error) {
        return CommandResult::failure(error.message());
    }
    if (!renamed)
        return CommandResult::failure(stateText("This preset no longer exists."));
    return *renamed;
}

ValueResult<QStringList> PresetsController::exportAll(const QString& folder) {
    try {
        return store_.exportAll(folder);
    } catch (const PresetStoreError& error) {
        return CommandResult::failure(error.message());
    }
}

CommandResult PresetsController::exportPreset(const Preset& preset, const QString& path) {
    QByteArray bytes;
    try {
        bytes = PresetStore::encode(preset);
    } catch (const PresetStoreError& error) {
        return CommandResult::failure(error.message());
    }
    // Written beside the target and moved into place, so a failed write leaves the old
    // file (or none) rather than half a preset.
    QSaveFile file(path);
    // The order matters: each step runs only if the one before succeeded, and commit() is what
    // replaces the target. If 800 of 1200 bytes are written, the comparison fails, commit() is
    // skipped and the unfinished temporary file is discarded when the object is destroyed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return CommandResult::failure(file.errorString());
    return CommandResult::success();
}

QString PresetsController::exportName(const Preset& preset) {
    return safeFileName(preset.displayName(),
                        QStringLiteral(".") + QLatin1String(Preset::fileExtension),
                        untitledPresetName());
}

ValueResult<QString> PresetsController::exportTemporaryFile(const Preset& preset,
                                                            const QString& temporaryDirectory) {
    // One message for every folder problem; failures in encoding or writing the preset further
    // down report their own text.
    const auto refused = [] {
        return CommandResult::failure(
            stateText("The preset could not be written to a temporary file."));
    };
    const QString shared = QDir(temporaryDirectory).filePath(QLatin1String(temporaryExportFolder));
    const QByteArray sharedName = QFile::encodeName(shared);
    // The temporary directory may be shared with other accounts, one of which could have
    // made this folder (or a link of that name) first: only a real folder owned by this
    // user and closed to others is written into.
    if (::mkdir(sharedName.constData(), 0700) != 0 && errno != EEXIST)
        return refused();
    struct stat info{};
    // lstat() looks at the name itself, so a symbolic link fails the S_ISDIR test instead of being
    // followed. The mask tests the write bits of group and others: 0700 and 0755 pass, while 0775
    // leaves 0020 and is refused.
    if (::lstat(sharedName.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refused();
    // A new folder for every export, so two exports of one name never meet.
    const QString folder =
        shared + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Unlike the shared folder, this one must not exist yet, so EEXIST counts as a failure here.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return refused();
    QByteArray bytes;
    try {
        bytes = PresetStore::encode(preset);
    } catch (const PresetStoreError& error) {
        return CommandResult::failure(error.message());
    }
    const QString path = folder + QLatin1Char('/') + exportName(preset);
    // The call returns an error text on failure and nothing on success, so a value inside the if
    // is the failure.
    if (const auto failure = platform::paths::writeFileAtomically(path, bytes, 0600))
        return CommandResult::failure(*failure);
    return path;
}

void PresetsController::rememberPresetForOutput(const QUuid& id) {
    const auto uid = output_->activeOutputUID();
    if (!uid)
        return;
    // The id is kept as text and compared as text, so this exact form, upper case without braces,
    // must be used wherever lastPresetID is written or looked up.
    const QString text = id.toString(QUuid::WithoutBraces).toUpper();
    PerDeviceSettingsMap settings = output_->perDeviceSettings();
    // Adds an entry when the output has none yet. That happens in a local copy, so the early
    // return below leaves the output controller untouched and avoids a needless update.
    PerDeviceSettings& entry = settings[*uid];
    if (entry.lastPresetID == text)
        return;
    entry.lastPresetID = text;
    output_->setPerDeviceSettings(std::move(settings));
}

// --- Convolution presets and opened files ----------------------------------------------------

void PresetsController::openPresetFiles(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        // suffix() is the part after the last dot, and the comparison respects case. For a file
        // named a.b.c it is c.
        if (QFileInfo(path).suffix() == QLatin1String(Preset::fileExtension))
            kept.append(path);
    }
    // With no preset file among the paths, an earlier notice stays and the page is not requested.
    if (kept.isEmpty())
        return;
    const PresetImportSummary summary = importPresets(kept);
    // The notice is set before the page is requested, so the page finds it when it opens.
    setPresetImportNotice(summary.message());
    Q_EMIT presetsPageRequested();
}

void PresetsController::setPresetImportNotice(OptionalText notice) {
    assignObserved<SetterKind::transient>(presetImportNotice_, std::move(notice),
                                          [this] { Q_EMIT presetImportNoticeChanged(); });
}

namespace {

// The catalogue writes the full name as the model ("Sennheiser HD 650"), brand included;
// the brand is put in front only when the model does not already start with it.
QString headphoneLabel(const HeadphoneEntry& entry) {
    // With brand Acme, the model "acme One" is returned unchanged because case is ignored. The
    // model "Acmeline" becomes "Acme Acmeline", since the space after the brand is part of the
    // test.
    const QString brand = QString::fromStdString(entry.brand).trimmed();
    const QString model = QString::fromStdString(entry.model).trimmed();
    if (brand.isEmpty())
        return model;
    if (model.compare(brand, Qt::CaseInsensitive) == 0 ||
        model.startsWith(brand + u' ', Qt::CaseInsensitive))
        return model;
    return brand + u' ' + model;
}

} // namespace

// --- Headphone apply destination ------------------------------------------------------------

const std::array<PresetsController::HeadphoneApplyDestination, 2>&
PresetsController::allHeadphoneApplyDestinations() {
    // headphoneApplyDestination() searches this list to parse saved text, so a destination left
    // out here could not be read back. A new one also needs the array size raised.
    static const std::array<HeadphoneApplyDestination, 2> all{
        HeadphoneApplyDestination::replaceEqualizer, HeadphoneApplyDestination::correctionLayer};
    return all;
}

QString PresetsController::rawValue(HeadphoneApplyDestination destination) {
    // These strings are saved with the correction, so changing one would make earlier settings
    // unreadable and fall back to replaceEqualizer. The switch has no default, which lets the
    // compiler warn when a new destination is not handled.
    switch (destination) {
    case HeadphoneApplyDestination::correctionLayer:
        return QStringLiteral("correctionLayer");
    case HeadphoneApplyDestination::replaceEqualizer:
        break;
    }
    return QStringLiteral("replaceEqualizer");
}

std::optional<PresetsController::HeadphoneApplyDestination>
PresetsController::headphoneApplyDestination(const QString& raw) {
    for (const HeadphoneApplyDestination destination : allHeadphoneApplyDestinations()) {
        if (rawValue(destination) == raw)
            return destination;
    }
    return std::nullopt;
}

QString PresetsController::title(HeadphoneApplyDestination destination) {
    return destination == HeadphoneApplyDestination::correctionLayer
               ? stateText("Apply as Correction Layer")
               : stateText("Replace Equalizer");
}

QString PresetsController::detail(HeadphoneApplyDestination destination) {
    return destination == HeadphoneApplyDestination::correctionLayer
               ? stateText(
                     "Keeps your own equalizer settings. The correction sits underneath, with "
                     "its own switch.")
               : stateText("Loads the correction into the equalizer, replacing what is there now.");
}

// Saved text that matches no destination reads as replaceEqualizer and is not rewritten here.
PresetsController::HeadphoneApplyDestination PresetsController::headphoneApplyDestination() const {
    return headphoneApplyDestination(correction_.applyDestination)
        .value_or(HeadphoneApplyDestination::replaceEqualizer);
}

void PresetsController::setHeadphoneApplyDestination(HeadphoneApplyDestination destination) {
    const QString raw = rawValue(destination);
    // Compares the stored text, not the parsed destination. If the saved text is unknown, choosing
    // replaceEqualizer still stores the proper value, although the getter already reported it.
    if (correction_.applyDestination == raw)
        return;
    CorrectionState next = correction_;
    next.applyDestination = raw;
    setCorrection(std::move(next));
}

// --- Correction layer ------------------------------------------------------------------------

void PresetsController::applyHeadphoneCorrection(const HeadphoneEntry& entry,
                                                 HeadphoneApplyDestination destination) {
    // Raised before either branch and lowered after the id is set, so a curveEdited from this
    // method's own equalizer write cannot clear the id.
    setApplyingHeadphonePreset(true);
    if (destination == HeadphoneApplyDestination::replaceEqualizer) {
        applyParametricCurve(entry.curve());
    } else {
        // Starts from an empty state so nothing of the previous correction lingers. Only
        // applyDestination is carried over, because the destination passed in applies to this call
        // and does not change the saved choice.
        CorrectionState next;
        next.schemaVersion = CorrectionState::currentSchemaVersion;
        next.isEnabled = true;
        next.label = headphoneLabel(entry);
        next.sourceID = QString::fromStdString(entry.id);
        next.params = ParametricTextIO::expertParams(entry.filters, entry.preampDB);
        next.applyDestination = correction_.applyDestination;
        setCorrection(std::move(next));
    }
    setAppliedHeadphoneID(QString::fromStdString(entry.id));
    setApplyingHeadphonePreset(false);
}

void PresetsController::applyParametricCurve(const ParametricEQCurve& curve) {
    // Keeps the curve as it was given, before conversion. It is set ahead of setEQ(), so code
    // reacting to the equalizer change already sees the matching curve.
    pendingExpertImport_ = curve;
    // Begins with the current equalizer state, so whatever is not overwritten below survives the
    // import.
    EQState next = equalizer_->eq();
    next.mode = EQMode::expert;
    next.isBypassed = false;
    next.expert = ParametricTextIO::expertParams(curve.filters, curve.preampDB);
    equalizer_->setEQ(std::move(next));
}

// Changes only the switch. The filters and label stay in the section, so turning the correction on
// again brings back the same curve.
void PresetsController::setCorrectionEnabled(bool enabled) {
    if (correction_.isEnabled == enabled)
        return;
    CorrectionState next = correction_;
    next.isEnabled = enabled;
    setCorrection(std::move(next));
}

QString PresetsController::roomCorrectionLabel(const QDate& date) {
    return stateText("Room measurement, %1").arg(platform::locale::abbreviatedDate(date));
}

void PresetsController::applyRoomCorrection(const ExpertEQParams& params) {
    CorrectionState next;
    next.schemaVersion = CorrectionState::currentSchemaVersion;
    next.isEnabled = true;
    next.label = roomCorrectionLabel(QDate::currentDate());
    // A room curve has no headphone entry behind it, so no source id is kept.
    next.sourceID.reset();
    // A fit stays within its limits already; a curve from elsewhere is held to them.
    next.params.bands = ExpertEQParams::clampedBands(params.bands);
    next.params.preampDB = ExpertEQParams::clampedPreampDB(params.preampDB);
    next.applyDestination = correction_.applyDestination;
    setCorrection(std::move(next));
}

} // namespace tavrin

#include "moc_PresetsController.cpp"
