/*
 * Implements what presets do with their captured sections: limiting values, comparing them with
 * the live state, naming them, and reading and writing them as JSON. A payload holds optional
 * sections, and an absent one takes no part in the comparison or the list of names. Decoding
 * normalizes a payload before handing it out, while encoding writes the values as they stand. The
 * sections are listed by hand in several places, so a new one has to be added to the names, the
 * comparison, the normalization and both directions of the JSON coding.
 */
#include "state/presets/Preset.h"

#include "engine/dsp/Clamp.h"
#include "platform/dispatch/Dispatch.h"
#include "state/AUChainStateJson.h"
#include "state/ConvolutionStateJson.h"
#include "state/CorrectionStateJson.h"
#include "state/CrossfeedStateJson.h"
#include "state/DynamicsStateJson.h"
#include "state/EQStateJson.h"
#include "state/LoudnessStateJson.h"
#include "state/NameLimit.h"
#include "state/SeparateLREQStateJson.h"
#include "state/SpatialStateJson.h"
#include "state/SpeakerXTCStateJson.h"
#include "state/StereoToolsStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"
#include "state/presets/PresetJson.h"

#include <QCoreApplication>

namespace tavrin {

// The result is filled by position, volume first and balance second, so the order of the two
// entries matters. Each value goes to clampOr with its own range and its own default.
VolumeBalanceState VolumeBalanceState::clamped() const {
    const VolumeBalanceState defaults;
    return {clampOr(volume, minVolume, maxVolume, defaults.volume),
            clampOr(balance, minBalance, maxBalance, defaults.balance)};
}

bool PresetPayload::isEmpty() const {
    return *this == PresetPayload{};
}

// The order of the add calls is the order of the returned names. The titles are display text and
// differ from the JSON keys: `convolution` appears as "Sound Correction" and `dynamics` as "Night
// Mode".
QStringList PresetPayload::capturedModuleNames() const {
    // Each literal is both the lookup key in the "PresetPayload" context and the text returned
    // when no translation is found, so rewording one detaches its existing translations.
    const auto title = [](const char* text) {
        return QCoreApplication::translate("PresetPayload", text);
    };
    QStringList names;
    const auto add = [&](bool present, const char* text) {
        if (present)
            names << title(text);
    };
    add(eq.has_value(), "Equalizer");
    add(correction.has_value(), "Correction");
    add(separateLR.has_value(), "Per-Channel EQ");
    add(stereoTools.has_value(), "Stereo Tools");
    add(spatial.has_value(), "Spatial");
    add(crossfeed.has_value(), "Crossfeed");
    add(speakerXTC.has_value(), "Crosstalk Cancellation");
    add(convolution.has_value(), "Sound Correction");
    add(auChain.has_value(), "Plugins");
    add(dynamics.has_value(), "Night Mode");
    add(loudness.has_value(), "Loudness");
    add(volume.has_value(), "Volume & Balance");
    return names;
}

namespace {

/// Whether a section carried by the preset is missing from, or different in, the live one.
template <class T>
bool sectionDiffers(const std::optional<T>& mine, const std::optional<T>& live) {
    // Testing `mine` first makes an absent section count as equal, and testing `live` before the
    // comparison keeps an empty optional from being dereferenced.
    return mine && (!live || *mine != *live);
}

} // namespace

// The comparison runs one way, from this preset to the live state. A preset that holds only
// `volume` ignores an equalizer in `live`, yet it differs if `live` has no volume section.
// Swapping the two payloads can therefore change the answer, and a payload with no sections never
// differs.
bool PresetPayload::differs(const PresetPayload& live) const {
    return sectionDiffers(eq, live.eq) || sectionDiffers(volume, live.volume) ||
           sectionDiffers(correction, live.correction) ||
           sectionDiffers(separateLR, live.separateLR) ||
           sectionDiffers(stereoTools, live.stereoTools) || sectionDiffers(spatial, live.spatial) ||
           sectionDiffers(crossfeed, live.crossfeed) ||
           sectionDiffers(speakerXTC, live.speakerXTC) ||
           sectionDiffers(convolution, live.convolution) || sectionDiffers(auChain, live.auChain) ||
           sectionDiffers(dynamics, live.dynamics) || sectionDiffers(loudness, live.loudness);
}

// Works on a copy and leaves absent sections absent. `eq`, `separateLR` and `convolution` only
// have their schema version set to the current one here; their other values pass through
// unchanged. The remaining sections go through their own clamping, normalizing or rebuilding.
PresetPayload PresetPayload::normalized() const {
    PresetPayload result = *this;
    if (result.eq)
        result.eq->schemaVersion = EQState::currentSchemaVersion;
    if (result.volume)
        result.volume = result.volume->clamped();
    if (result.correction)
        result.correction = result.correction->normalized();
    if (result.separateLR)
        result.separateLR->schemaVersion = SeparateLREQState::currentSchemaVersion;
    if (result.stereoTools)
        result.stereoTools = result.stereoTools->normalized();
    if (result.spatial)
        result.spatial = result.spatial->normalized();
    if (result.crossfeed)
        result.crossfeed = result.crossfeed->normalized();
    if (result.speakerXTC)
        result.speakerXTC = result.speakerXTC->normalized();
    if (result.convolution)
        result.convolution->schemaVersion = ConvolutionState::currentSchemaVersion;
    // The chain is rebuilt through its factory under the current version. The nodes are moved out
    // of the local copy, so this payload keeps its own, and the assignment then replaces the chain
    // they were taken from.
    if (result.auChain)
        result.auChain =
            AUChainState::make(AUChainState::currentSchemaVersion, result.auChain->isEnabled,
                               std::move(result.auChain->nodes));
    if (result.dynamics)
        result.dynamics = result.dynamics->normalized();
    if (result.loudness)
        result.loudness = result.loudness->normalized();
    return result;
}

QString untitledPresetName() {
    return QCoreApplication::translate("Preset", "Untitled Preset");
}

// The second trim is needed because shortening can expose a space at the new end: if the limit
// fell after five characters, "Bass boost" would become "Bass " and then "Bass".
QString trimmedName(const QString& text) {
    // QString::trimmed() takes Unicode white space, line breaks included, at both ends.
    // Every name a preset is given or shown under passes here: it is bounded too.
    return boundedName(text.trimmed()).trimmed();
}

// A name made only of white space shows as the untitled text; the stored `name` is not changed.
QString Preset::displayName() const {
    const QString trimmed = trimmedName(name);
    return trimmed.isEmpty() ? untitledPresetName() : trimmed;
}

namespace json {

Json JsonValue<VolumeBalanceState>::encode(const VolumeBalanceState& value,
                                           const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("volume", value.volume);
    w.write("balance", value.balance);
    return w.take();
}

// The fields are read over a default record, so a missing one keeps its default. Clamping comes
// last and covers whatever was read, since encode applies no limits.
std::optional<VolumeBalanceState>
JsonValue<VolumeBalanceState>::decode(const Json& json, const CodingOptions& options) {
    auto value = decodeRecord<VolumeBalanceState>(
        json, options, [](const JsonObjectReader& r, VolumeBalanceState& v) {
            r.read("volume", v.volume);
            r.read("balance", v.balance);
        });
    if (value)
        *value = value->clamped();
    return value;
}

// These keys are the file format and must match those in decode. Renaming one would make the
// section unreadable in files already written.
Json JsonValue<PresetPayload>::encode(const PresetPayload& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("eq", value.eq);
    w.write("volume", value.volume);
    w.write("correction", value.correction);
    w.write("separateLR", value.separateLR);
    w.write("stereoTools", value.stereoTools);
    w.write("spatial", value.spatial);
    w.write("crossfeed", value.crossfeed);
    w.write("speakerXTC", value.speakerXTC);
    w.write("convolution", value.convolution);
    w.write("auChain", value.auChain);
    w.write("dynamics", value.dynamics);
    w.write("loudness", value.loudness);
    return w.take();
}

std::optional<PresetPayload> JsonValue<PresetPayload>::decode(const Json& json,
                                                              const CodingOptions& options) {
    auto value =
        decodeRecord<PresetPayload>(json, options, [](const JsonObjectReader& r, PresetPayload& v) {
            r.read("eq", v.eq);
            r.read("volume", v.volume);
            r.read("correction", v.correction);
            r.read("separateLR", v.separateLR);
            r.read("stereoTools", v.stereoTools);
            r.read("spatial", v.spatial);
            r.read("crossfeed", v.crossfeed);
            r.read("speakerXTC", v.speakerXTC);
            r.read("convolution", v.convolution);
            r.read("auChain", v.auChain);
            r.read("dynamics", v.dynamics);
            r.read("loudness", v.loudness);
        });
    // Normalizing waits until all sections have been read, so callers receive current schema
    // versions whatever the file held.
    if (value)
        *value = value->normalized();
    return value;
}

Json JsonValue<Preset>::encode(const Preset& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("id", value.id);
    w.write("name", value.name);
    // Both timestamps use writeDate, not write, because a date depends on the epoch in the options
    // and a plain number does not.
    w.writeDate("createdAt", value.createdAt);
    w.writeDate("modifiedAt", value.modifiedAt);
    w.write("payload", value.payload);
    return w.take();
}

std::optional<Preset> JsonValue<Preset>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<Preset>(json, options, [](const JsonObjectReader& r, Preset& v) {
        r.readSchemaVersion(v.schemaVersion);
        // The default id is already a fresh random one; a bad stored id keeps it.
        r.read("id", v.id);
        r.readName("name", v.name);
        // `createdAt` must be settled before `modifiedAt`, which falls back to it. If the file has
        // only a creation date of 100, both become 100; if it has neither, both get the same clock
        // reading.
        if (!r.readDate("createdAt", v.createdAt))
            v.createdAt = platform::dispatch::Clock::wallNow();
        if (!r.readDate("modifiedAt", v.modifiedAt))
            v.modifiedAt = v.createdAt;
        r.read("payload", v.payload);
    });
}

} // namespace json
} // namespace tavrin
