/*
 * Supplies the display texts of the update channels and capture modes, the shared default
 * settings, and the JSON form of the settings section. Encoding and decoding are mirror images
 * joined by their key strings. A new preference therefore needs a line in each: without the first
 * it is not saved, without the second it is not restored.
 */
#include "state/AppSettingsState.h"

#include "state/AppSettingsStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <QCoreApplication>

namespace tavrin {

QString updateChannelDisplayName(UpdateChannel channel) {
    // Anything but stable gets the beta text, so a third channel needs its own branch here.
    return channel == UpdateChannel::stable
               ? QCoreApplication::translate("UpdateChannel", "Stable")
               : QCoreApplication::translate("UpdateChannel", "Beta (pre-release)");
}

QString captureModeDisplayName(CaptureMode mode) {
    return mode == CaptureMode::automatic
               ? QCoreApplication::translate("CaptureMode", "Automatic")
               : QCoreApplication::translate("CaptureMode", "Audiophile");
}

QString captureModeDetail(CaptureMode mode) {
    if (mode == CaptureMode::automatic)
        return QCoreApplication::translate("CaptureMode",
                                           "No install. Asks once for permission to record system "
                                           "audio, and can't claim bit-perfect.");
    // The adjacent literals join into one source text, and that whole text is the lookup key for
    // translations. Changing a word or a space makes existing translations miss, and the English
    // text is shown instead.
    return QCoreApplication::translate(
        "CaptureMode", "Needs the audio driver. No permission prompts at all, provably "
                       "bit-perfect, and the volume keys keep working on HDMI and optical "
                       "outputs.");
}

const AppSettingsState& AppSettingsState::defaults() {
    // Built on the first call from the member initializers in the struct, so a default changed
    // there changes here too. The language guarantees a single initialization even when several
    // threads call first.
    static const AppSettingsState instance;
    return instance;
}

namespace json {

Json JsonValue<AppSettingsState>::encode(const AppSettingsState& value,
                                         const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("updateChannel", value.updateChannel);
    w.write("automaticUpdateChecks", value.automaticUpdateChecks);
    // The field counts seconds since 1970 while the file keeps dates in its own epoch, so both
    // remembered moments go through writeDate; plain write would handle them as ordinary numbers.
    w.writeDate("lastUpdateCheck", value.lastUpdateCheck);
    w.write("diagnosticsEnabled", value.diagnosticsEnabled);
    w.write("crashReportsEnabled", value.crashReportsEnabled);
    w.write("hasReviewedDiagnosticsConsent", value.hasReviewedDiagnosticsConsent);
    w.writeDate("firstLaunchAt", value.firstLaunchAt);
    w.write("lowLatencyMode", value.lowLatencyMode);
    w.write("truePeakLimiter", value.truePeakLimiter);
    w.write("exclusiveAccess", value.exclusiveAccess);
    w.write("captureMode", value.captureMode);
    w.write("volumeKeyCapture", value.volumeKeyCapture);
    w.write("hotkeys", value.hotkeys);
    return w.take();
}

std::optional<AppSettingsState> JsonValue<AppSettingsState>::decode(const Json& json,
                                                                    const CodingOptions& options) {
    return decodeRecord<AppSettingsState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("updateChannel", v.updateChannel);
        r.read("automaticUpdateChecks", v.automaticUpdateChecks);
        // Counterpart of writeDate. A plain read would take the number in the file for seconds
        // since 1970.
        r.readDate("lastUpdateCheck", v.lastUpdateCheck);
        r.read("diagnosticsEnabled", v.diagnosticsEnabled);
        r.read("crashReportsEnabled", v.crashReportsEnabled);
        r.read("hasReviewedDiagnosticsConsent", v.hasReviewedDiagnosticsConsent);
        r.readDate("firstLaunchAt", v.firstLaunchAt);
        r.read("lowLatencyMode", v.lowLatencyMode);
        r.read("truePeakLimiter", v.truePeakLimiter);
        r.read("exclusiveAccess", v.exclusiveAccess);
        r.read("captureMode", v.captureMode);
        r.read("volumeKeyCapture", v.volumeKeyCapture);
        r.read("hotkeys", v.hotkeys);
    });
}

} // namespace json
} // namespace tavrin
