#pragma once

#include "appstate/CommandResult.h"
#include "state/presets/Preset.h"
#include "state/presets/PresetImportSummary.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin::pages::presets {

/// What the preset library page reads of the presets domain and the commands it gives:
/// the narrow face of the presets controller and its store. `changed` follows the
/// library, the active preset, the live sound a preset captures and the engine; the
/// import notice has a signal of its own. [main thread]
class PresetLibraryControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// The library in the store's order.
    virtual const std::vector<Preset>& presets() const = 0;
    virtual std::optional<QUuid> activePresetID() const = 0;
    /// The active preset while the store holds it.
    virtual std::optional<Preset> activePreset() const = 0;
    /// Whether the live sound differs from what `preset` carries.
    virtual bool differsFromLive(const Preset& preset) const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual bool isProcessingEnabled() const = 0;
    virtual std::optional<QString> importNotice() const = 0;

    /// The sections a preset saved now would hold, by their titles.
    virtual QStringList savedSections() const = 0;
    virtual ValueResult<Preset> savePreset(const QString& name) = 0;
    virtual void applyPreset(const Preset& preset) = 0;
    virtual ValueResult<Preset> overwriteActivePreset() = 0;
    virtual void deletePreset(const Preset& preset) = 0;
    virtual ValueResult<Preset> renamePreset(const QUuid& id, const QString& name) = 0;
    virtual PresetImportSummary importPresets(const QStringList& paths) = 0;
    virtual CommandResult exportAll(const QString& folder) = 0;
    virtual CommandResult exportPreset(const Preset& preset, const QString& path) = 0;
    /// The file name the save panel proposes for a preset.
    virtual QString exportName(const Preset& preset) const = 0;
    /// The preset written to a fresh temporary file for a drag out of the application;
    /// the file's path, or why it could not be written.
    virtual ValueResult<QString> exportTemporaryFile(const Preset& preset) = 0;
    virtual void clearImportNotice() = 0;
    virtual void enableProcessing() = 0;

Q_SIGNALS:
    void changed();
    void importNoticeChanged();
};

} // namespace tavrin::pages::presets
