/*
 * Converts the whole saved state to and from one JSON object, and names the appearance choices for
 * display. Encoding writes the record as it stands, while decoding also repairs it: sections are
 * read by key and then normalised, rebuilt or stamped with their current version before the next
 * one is read. The sections are independent except for loudness, which may take its value from a
 * flag found while reading the equalizer, so the equalizer has to be read first.
 */
#include "state/PersistedState.h"

#include "state/PersistedStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <QCoreApplication>

namespace tavrin {

QString appAppearanceTitle(AppAppearance appearance) {
    // There is no default label, so a compiler that checks enum switches can point out an
    // enumerator added without a title.
    switch (appearance) {
    case AppAppearance::system:
        return QCoreApplication::translate("AppAppearance", "Follow System");
    case AppAppearance::light:
        return QCoreApplication::translate("AppAppearance", "Light");
    case AppAppearance::dark:
        return QCoreApplication::translate("AppAppearance", "Dark");
    }
    // Reached only by a value outside the enumerators, which gets a null string.
    return {};
}

namespace json {

Json JsonValue<PersistedState>::encode(const PersistedState& value, const CodingOptions& options) {
    // The key strings are the file format. Each has to match the one used in decoding; changing it
    // on one side loses the value on the next load. The order of the calls is free, because
    // members are looked up by name: measurement, for example, is written before recording but
    // read after it.
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("launchAtLogin", value.launchAtLogin);
    w.write("showInDock", value.showInDock);
    w.write("appearance", value.appearance);
    w.write("perDeviceSettings", value.perDeviceSettings);
    w.write("preferredOutputUID", value.preferredOutputUID);
    w.write("eq", value.eq);
    w.write("correction", value.correction);
    w.write("eqAB", value.eqAB);
    w.write("activePresetID", value.activePresetID);
    w.write("hasCompletedOnboarding", value.hasCompletedOnboarding);
    w.write("separateLR", value.separateLR);
    w.write("stereoTools", value.stereoTools);
    w.write("spatial", value.spatial);
    w.write("crossfeed", value.crossfeed);
    w.write("speakerXTC", value.speakerXTC);
    w.write("convolution", value.convolution);
    w.write("auChain", value.auChain);
    w.write("dynamics", value.dynamics);
    w.write("loudness", value.loudness);
    w.write("appMixer", value.appMixer);
    w.write("superPresets", value.superPresets);
    w.write("ui", value.ui);
    w.write("settings", value.settings);
    w.write("routing", value.routing);
    w.write("audioSources", value.audioSources);
    w.write("measurement", value.measurement);
    w.write("analysis", value.analysis);
    w.write("recording", value.recording);
    return w.take();
}

std::optional<PersistedState> JsonValue<PersistedState>::decode(const Json& json,
                                                                const CodingOptions& options) {
    return decodeRecord<PersistedState>(
        json, options, [](const JsonObjectReader& r, PersistedState& v) {
            // Persistence overwrites this number with the current version after a successful load.
            r.readSchemaVersion(v.schemaVersion);
            r.read("isEnabled", v.isEnabled);
            r.read("launchAtLogin", v.launchAtLogin);
            r.read("showInDock", v.showInDock);
            r.read("appearance", v.appearance);
            r.read("perDeviceSettings", v.perDeviceSettings);
            r.read("preferredOutputUID", v.preferredOutputUID);
            // An empty identifier counts as no choice, so users of the field need only test
            // whether it is present.
            if (v.preferredOutputUID && v.preferredOutputUID->isEmpty())
                v.preferredOutputUID.reset();

            r.read("eq", v.eq);
            // The section now has the current layout whatever version the file named, so the stamp
            // says so.
            v.eq.schemaVersion = EQState::currentSchemaVersion;
            // The old flag is taken out before it is cleared. Clearing it leaves the loudness
            // section as the one place that holds the setting; the saved copy serves only the
            // fallback below.
            const bool legacyLoudness = v.eq.loudnessCompensation;
            v.eq.loudnessCompensation = false;

            r.read("correction", v.correction);
            v.correction = v.correction.normalized();
            r.read("eqAB", v.eqAB);
            v.eqAB = v.eqAB.normalized();
            r.read("activePresetID", v.activePresetID);
            r.read("hasCompletedOnboarding", v.hasCompletedOnboarding);
            r.read("separateLR", v.separateLR);
            v.separateLR.schemaVersion = SeparateLREQState::currentSchemaVersion;
            r.read("stereoTools", v.stereoTools);
            v.stereoTools = v.stereoTools.normalized();
            r.read("spatial", v.spatial);
            v.spatial = v.spatial.normalized();
            r.read("crossfeed", v.crossfeed);
            v.crossfeed = v.crossfeed.normalized();
            r.read("speakerXTC", v.speakerXTC);
            v.speakerXTC = v.speakerXTC.normalized();
            r.read("convolution", v.convolution);
            v.convolution.schemaVersion = ConvolutionState::currentSchemaVersion;
            r.read("auChain", v.auChain);
            // The nodes are moved out and the result is assigned over the same section, so the
            // emptied list is not used afterwards. Going through make() applies the section's own
            // construction rules to what was read.
            v.auChain = AUChainState::make(AUChainState::currentSchemaVersion, v.auChain.isEnabled,
                                           std::move(v.auChain.nodes));
            r.read("dynamics", v.dynamics);
            v.dynamics = v.dynamics.normalized();
            // A loudness section that is read wins over the old flag. With the flag true and no
            // section, loudness comes out enabled at strength 1.0; with the flag true and a
            // section that says disabled, it stays disabled.
            if (!r.read("loudness", v.loudness)) {
                // Older files kept loudness compensation as a flag of the equalizer.
                v.loudness.isEnabled = legacyLoudness;
                v.loudness.strength = 1.0;
            }
            // Placed after the fallback so that both sources pass through the same limits.
            v.loudness = v.loudness.normalized();
            r.read("appMixer", v.appMixer);
            v.appMixer.schemaVersion = AppMixerState::currentSchemaVersion;
            r.read("superPresets", v.superPresets);
            // Rebuilt in the same way as the plug-in chain: both switches are passed on and the
            // rules are moved through make().
            v.superPresets =
                SuperPresetRulesState::make(v.superPresets.isEnabled, v.superPresets.notifyOnSwitch,
                                            std::move(v.superPresets.rules));
            r.read("ui", v.ui);
            v.ui = v.ui.normalized();
            r.read("settings", v.settings);
            v.settings.schemaVersion = AppSettingsState::currentSchemaVersion;
            // Hotkeys need a pass of their own, because stamping the version changes nothing else
            // in the settings.
            v.settings.hotkeys = v.settings.hotkeys.sanitized();
            r.read("routing", v.routing);
            v.routing = v.routing.normalized();
            r.read("audioSources", v.audioSources);
            v.audioSources = v.audioSources.normalized();
            r.read("recording", v.recording);
            v.recording.schemaVersion = RecordingSettingsState::currentSchemaVersion;
            // Keeps the entries at the front and drops the tail: a list three over the limit loses
            // its last three. The size test matters, since resizing a shorter list would pad it
            // with empty entries.
            if (v.recording.recentRecordings.size() > RecordingSettingsState::maxRecentRecordings)
                v.recording.recentRecordings.resize(RecordingSettingsState::maxRecentRecordings);
            r.read("analysis", v.analysis);
            v.analysis.schemaVersion = AnalysisState::currentSchemaVersion;
            r.read("measurement", v.measurement);
            v.measurement = v.measurement.normalized();
        });
}

} // namespace json
} // namespace tavrin
