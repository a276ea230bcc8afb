/*
 * Saves, applies, imports and deletes presets, and keeps track of which one is active. A payload
 * is captured from the current state, wrapped in a preset and written by the store; only after
 * that succeeds does the preset become active and get remembered for the current output. A failed
 * save or a refused import therefore leaves the earlier choice in place. Store errors end here as
 * a log line and an empty result.
 */
#include "appstate/AppState.h"
#include "appstate/PresetModule.h"
#include "platform/dispatch/Dispatch.h"
#include "state/presets/PresetStore.h"

#include <QFileInfo>
#include <algorithm>

namespace tavrin {

namespace {
Preset newPreset(const QString& name, PresetPayload payload) {
    Preset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.createdAt = platform::dispatch::Clock::wallNow();
    // Copied instead of reading the clock again, so an untouched preset has two equal times.
    preset.modifiedAt = preset.createdAt;
    preset.payload = std::move(payload);
    return preset;
}
} // namespace

std::optional<Preset> AppState::activePreset() const {
    if (!activePresetID_)
        return std::nullopt;
    // Only the id is kept, so the preset is looked up in the store on each call. The callers below
    // edit the returned object and must store it for the change to last.
    return presetStore_.preset(*activePresetID_);
}

PresetPayload AppState::makePresetPayload() const {
    PresetPayload payload;
    // Capturing and applying walk the same module list, so a module added there takes part in
    // both.
    for (const PresetModule& module : PresetModule::all())
        module.capture(*this, payload);
    return payload;
}

std::optional<Preset> AppState::storePreset(const Preset& preset) {
    try {
        // Only the store's own error type is turned into an empty result; other exceptions pass
        // through to the caller.
        return presetStore_.save(preset);
    } catch (const PresetStoreError& error) {
        log().error("Could not write preset {}: {}",
                    preset.id.toString(QUuid::WithoutBraces).toUpper().toStdString(),
                    error.sentence());
        return std::nullopt;
    }
}

std::optional<Preset> AppState::savePreset(const QString& name) {
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return std::nullopt;
    auto saved = storePreset(newPreset(trimmed, makePresetPayload()));
    if (!saved)
        return std::nullopt;
    // The id is taken from the preset the store returned, not from the one handed in.
    setActivePresetID(saved->id);
    rememberPresetForOutput(saved->id);
    return saved;
}

std::optional<Preset> AppState::saveEQAsPreset(const QString& name) {
    const QString trimmed = trimmedName(name);
    if (trimmed.isEmpty())
        return std::nullopt;
    // Only the equalizer part is filled in; the rest of the payload keeps its default state,
    // unlike savePreset, which captures every module.
    PresetPayload payload;
    payload.eq = equalizer_->eq();
    auto saved = storePreset(newPreset(trimmed, std::move(payload)));
    if (!saved)
        return std::nullopt;
    setActivePresetID(saved->id);
    rememberPresetForOutput(saved->id);
    return saved;
}

void AppState::applyPreset(const Preset& preset) {
    for (const PresetModule& module : PresetModule::all())
        module.apply(*this, preset.payload);
    setActivePresetID(preset.id);
    rememberPresetForOutput(preset.id);
}

std::optional<Preset> AppState::overwriteActivePreset() {
    auto preset = activePreset();
    if (!preset)
        return std::nullopt;
    // The whole payload is replaced, while id, name and creation time stay. The preset is already
    // the active one, so neither the active id nor the output's entry needs setting.
    preset->payload = makePresetPayload();
    preset->modifiedAt = platform::dispatch::Clock::wallNow();
    return storePreset(*preset);
}

std::optional<Preset> AppState::saveEQToActivePreset() {
    auto preset = activePreset();
    if (!preset)
        return std::nullopt;
    // The other parts of the payload stay as they were stored, even if the live state has moved on
    // since.
    preset->payload.eq = equalizer_->eq();
    preset->modifiedAt = platform::dispatch::Clock::wallNow();
    return storePreset(*preset);
}

std::optional<Preset> AppState::importPreset(const QString& path) {
    std::optional<Preset> imported;
    try {
        imported = presetStore_.importPreset(path);
    } catch (const PresetStoreError& error) {
        log().info("Preset import of {} refused: {}", QFileInfo(path).fileName().toStdString(),
                   error.sentence());
        return std::nullopt;
    }
    setActivePresetID(imported->id);
    rememberPresetForOutput(imported->id);
    return imported;
}

PresetImportSummary AppState::importPresets(const QStringList& paths) {
    PresetImportSummary summary = presetStore_.importPresets(paths);
    if (!summary.imported.empty()) {
        // The last successful import becomes active. If the second of three files is refused, the
        // third is chosen; if none succeeds, the active preset stays.
        const QUuid last = summary.imported.back().id;
        setActivePresetID(last);
        rememberPresetForOutput(last);
    }
    return summary;
}

void AppState::deletePreset(const Preset& preset) {
    presetStore_.deletePreset(preset.id);
    // Deleting some other preset must not clear the active choice.
    if (activePresetID_ == preset.id)
        setActivePresetID(std::nullopt);
}

void AppState::rememberPresetForOutput(const QUuid& id) {
    const auto uid = output_->activeOutputUID();
    if (!uid)
        return;
    const QString text = id.toString(QUuid::WithoutBraces).toUpper();
    PerDeviceSettingsMap settings = output_->perDeviceSettings();
    // The lookup adds an entry for an output seen for the first time, but in a copy: it reaches
    // the stored settings only through the setter below. The id is compared as text, so it must be
    // written in the same form each time, upper case without braces.
    PerDeviceSettings& entry = settings[*uid];
    if (entry.lastPresetID == text)
        return;
    entry.lastPresetID = text;
    output_->setPerDeviceSettings(std::move(settings));
}

// --- Convolution presets and opened files ----------------------------------------------------

void AppState::openPresetFiles(const QStringList& paths) {
    QStringList kept;
    for (const QString& path : paths) {
        if (QFileInfo(path).suffix() == QLatin1String(Preset::fileExtension))
            kept.append(path);
    }
    // With no preset among the files the method stops before the notice is set, so an earlier
    // notice stays as it was.
    if (kept.isEmpty())
        return;
    const PresetImportSummary summary = importPresets(kept);
    setPresetImportNotice(summary.message());
}

void AppState::setPresetImportNotice(OptionalText notice) {
    assignObserved<SetterKind::transient>(presetImportNotice_, std::move(notice),
                                          [this] { Q_EMIT presetImportNoticeChanged(); });
}

} // namespace tavrin
