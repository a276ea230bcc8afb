#pragma once

#include "appstate/CommandResult.h"
#include "appstate/ControllerHost.h"
#include "state/CorrectionState.h"
#include "state/ParametricEQCurve.h"
#include "state/PersistedState.h"
#include "state/autoeq/HeadphoneEntry.h"
#include "state/presets/Preset.h"
#include "state/presets/PresetImportSummary.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <optional>

namespace tavrin {

class AudioEngine;
class EffectsController;
class EqualizerController;
class OutputController;
class PresetStore;

using OptionalUuid = std::optional<QUuid>;
using OptionalText = std::optional<QString>;

/// Presets and correction: the preset library's commands over the store, the active
/// preset, the correction layer (headphone and room corrections) and the filter curves
/// loaded into the equalizer. A real change of a saved section (`correction`,
/// `activePresetID`) is saved through the host.
///
/// A preset captures and restores the equalizer, effect and output sections, so the
/// controller is handed those controllers after they exist (attach()); the equalizer in
/// turn reads the correction layer this controller owns.
///
/// Threading: [main thread] everything.
class PresetsController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::CorrectionState correction READ correction WRITE setCorrection NOTIFY
                   correctionChanged)
    Q_PROPERTY(tavrin::OptionalUuid activePresetID READ activePresetID WRITE setActivePresetID
                   NOTIFY activePresetIDChanged)
    Q_PROPERTY(tavrin::OptionalText appliedHeadphoneID READ appliedHeadphoneID NOTIFY
                   appliedHeadphoneIDChanged)
    Q_PROPERTY(bool isApplyingHeadphonePreset READ isApplyingHeadphonePreset WRITE
                   setApplyingHeadphonePreset NOTIFY isApplyingHeadphonePresetChanged)
    Q_PROPERTY(tavrin::OptionalText presetImportNotice READ presetImportNotice NOTIFY
                   presetImportNoticeChanged)
    Q_PROPERTY(
        tavrin::PresetsController::HeadphoneApplyDestination headphoneApplyDestination READ
            headphoneApplyDestination WRITE setHeadphoneApplyDestination NOTIFY correctionChanged)

public:
    /// `engine` and `store` outlive the controller.
    PresetsController(AudioEngine& engine, PresetStore& store, ControllerHost& host,
                      QObject* parent = nullptr);
    ~PresetsController() override;

    /// The controllers a preset captures and restores; they outlive every command.
    void attach(EqualizerController& equalizer, EffectsController& effects,
                OutputController& output);

    void load(const PersistedState& saved);
    void save(PersistedState& snapshot) const;
    /// An active preset the store no longer holds is forgotten.
    void forgetMissingActivePreset();

    PresetStore& presetStore() const { return store_; }

    // --- Sections --------------------------------------------------------------------------
    const CorrectionState& correction() const { return correction_; }
    void setCorrection(CorrectionState value);
    const OptionalUuid& activePresetID() const { return activePresetID_; }
    void setActivePresetID(OptionalUuid value);

    // --- Presets ---------------------------------------------------------------------------
    /// The preset whose id is `activePresetID`, when the store still holds it.
    std::optional<Preset> activePreset() const;
    /// Every preset module captured from the live state, in table order.
    PresetPayload makePresetPayload() const;
    /// Whether the live sound differs from `preset` in what the preset stores: an
    /// equalizer-only preset is not edited because the volume or the chain moved. The
    /// one rule every page, the tray and the menus show "edited" by.
    bool differsFromLive(const Preset& preset) const;
    /// Saves the whole captured state (or only the equalizer) as a new active preset;
    /// refused for a blank name or when the file could not be written.
    ValueResult<Preset> savePreset(const QString& name);
    ValueResult<Preset> saveEQAsPreset(const QString& name);
    /// Applies every module the preset carries, makes it active and remembers it for
    /// the active output.
    void applyPreset(const Preset& preset);
    /// Rewrites the active preset with a fresh capture (or only its equalizer); refused
    /// when no preset is active or the file could not be written.
    ValueResult<Preset> overwriteActivePreset();
    ValueResult<Preset> saveEQToActivePreset();
    /// Imports preset files without applying them; the last one imported becomes active.
    ValueResult<Preset> importPreset(const QString& path);
    PresetImportSummary importPresets(const QStringList& paths);
    void deletePreset(const Preset& preset);
    /// The store's rename: refused for a blank name, a preset no longer in the library
    /// or a file that could not be written.
    ValueResult<Preset> renamePreset(const QUuid& id, const QString& name);
    /// Every preset into `folder`, never replacing a file there; the files written, or
    /// the sentence of the first failure (files written before it stay).
    ValueResult<QStringList> exportAll(const QString& folder);
    /// One preset as a file at `path` the user chose (and agreed to replace), written
    /// whole or not at all.
    CommandResult exportPreset(const Preset& preset, const QString& path);
    /// The file name a preset is proposed under: its display name made safe for a file
    /// name, with the preset extension.
    static QString exportName(const Preset& preset);
    /// Name of the folder in the temporary directory that holds presets dragged out of
    /// the application.
    static constexpr const char* temporaryExportFolder = "TavrinPresetExports";
    /// The preset as a file for a drag out of the application: a fresh private folder
    /// (a new UUID) under `temporaryExportFolder` in `temporaryDirectory`, holding the
    /// preset under its export name; the file's path, or why it could not be written.
    /// The shared folder is used only when it is a real folder of this user's.
    static ValueResult<QString> exportTemporaryFile(const Preset& preset,
                                                    const QString& temporaryDirectory);
    /// Files opened from outside: the preset files among them are imported, the summary
    /// goes to `presetImportNotice` and the presets page is asked for, where it shows.
    void openPresetFiles(const QStringList& paths);
    const OptionalText& presetImportNotice() const { return presetImportNotice_; }
    void setPresetImportNotice(OptionalText notice);

    // --- Headphone and room correction ------------------------------------------------------
    /// Where a headphone correction goes; stored by raw value in
    /// `correction.applyDestination`.
    enum class HeadphoneApplyDestination { replaceEqualizer, correctionLayer };
    Q_ENUM(HeadphoneApplyDestination)
    static const std::array<HeadphoneApplyDestination, 2>& allHeadphoneApplyDestinations();
    static QString rawValue(HeadphoneApplyDestination destination);
    /// The case whose raw value is exactly `raw`, else nothing.
    static std::optional<HeadphoneApplyDestination> headphoneApplyDestination(const QString& raw);
    /// Localized title and detail of a destination. [main thread]
    static QString title(HeadphoneApplyDestination destination);
    static QString detail(HeadphoneApplyDestination destination);

    HeadphoneApplyDestination headphoneApplyDestination() const;
    void setHeadphoneApplyDestination(HeadphoneApplyDestination destination);
    /// The entry into the equalizer (expert mode) or as the correction layer; marks it
    /// as the applied headphone correction.
    void applyHeadphoneCorrection(const HeadphoneEntry& entry,
                                  HeadphoneApplyDestination destination);
    /// Loads a filter curve into the expert equalizer, clamped, un-bypassed.
    void applyParametricCurve(const ParametricEQCurve& curve);
    const std::optional<ParametricEQCurve>& pendingExpertImport() const {
        return pendingExpertImport_;
    }
    void setCorrectionEnabled(bool enabled);
    /// A fitted room curve as the enabled correction layer, labelled with today's date.
    void applyRoomCorrection(const ExpertEQParams& params);
    /// The label of a room correction applied on `date`. [main thread]
    static QString roomCorrectionLabel(const QDate& date);

    const OptionalText& appliedHeadphoneID() const { return appliedHeadphoneID_; }
    void setAppliedHeadphoneID(OptionalText id);
    bool isApplyingHeadphonePreset() const { return isApplyingHeadphonePreset_; }
    void setApplyingHeadphonePreset(bool applying);

    /// Pushes the correction layer into the engine (flat while off or comparing).
    void applyCorrection();

Q_SIGNALS:
    void correctionChanged();
    void activePresetIDChanged();
    void appliedHeadphoneIDChanged();
    void isApplyingHeadphonePresetChanged();
    void presetImportNoticeChanged();
    /// The presets page should be shown (the notice waits there).
    void presetsPageRequested();

private:
    void onCorrectionChanged(const CorrectionState& previous);
    void onActivePresetIDChanged(const OptionalUuid& previous);
    /// Makes the preset active and remembers it for the active output.
    void makeActive(const QUuid& id);
    /// Stores the preset's id as the active output's `lastPresetID`.
    void rememberPresetForOutput(const QUuid& id);
    /// Saves through the store; the store's sentence when the file could not be written.
    ValueResult<Preset> storePreset(const Preset& preset);
    ValueResult<Preset> saveNewPreset(const QString& name, PresetPayload payload);

    AudioEngine& engine_;
    PresetStore& store_;
    ControllerHost& host_;
    EqualizerController* equalizer_ = nullptr;
    EffectsController* effects_ = nullptr;
    OutputController* output_ = nullptr;

    CorrectionState correction_{};
    OptionalUuid activePresetID_{};
    OptionalText appliedHeadphoneID_;
    bool isApplyingHeadphonePreset_ = false;
    OptionalText presetImportNotice_;
    std::optional<ParametricEQCurve> pendingExpertImport_;
};

} // namespace tavrin
