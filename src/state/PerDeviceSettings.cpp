/*
 * Bounds what is remembered for one output device and converts it to and from a JSON object.
 * Encoding writes the values as they are held; decoding reads them by the same keys and finishes
 * with the clamping step, so a record that comes from a file already keeps its limits.
 */
#include "state/PerDeviceSettings.h"

#include "engine/dsp/Clamp.h"
#include "state/PerDeviceSettingsJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

PerDeviceSettings PerDeviceSettings::clamped() const {
    PerDeviceSettings r = *this;
    r.volume = clampOr(volume, minVolume, maxVolume, 1.0);
    r.balance = clampOr(balance, minBalance, maxBalance, 0.0);
    // An absent reference stays absent; clamping does not turn the neutral default into a stored
    // value.
    if (r.loudnessReferenceVolume)
        r.loudnessReferenceVolume = clampOr(*r.loudnessReferenceVolume, minVolume, maxVolume, 1.0);
    return r;
}

namespace json {

Json JsonValue<PerDeviceSettings>::encode(const PerDeviceSettings& value,
                                          const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("volume", value.volume);
    w.write("balance", value.balance);
    w.write("lastPresetID", value.lastPresetID);
    w.write("lastSelectedAt", value.lastSelectedAt);
    w.write("loudnessReferenceVolume", value.loudnessReferenceVolume);
    return w.take();
}

std::optional<PerDeviceSettings>
JsonValue<PerDeviceSettings>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<PerDeviceSettings>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("volume", v.volume);
        r.read("balance", v.balance);
        r.read("lastPresetID", v.lastPresetID);
        r.read("lastSelectedAt", v.lastSelectedAt);
        r.read("loudnessReferenceVolume", v.loudnessReferenceVolume);
        // Has to follow the reads, since it replaces the whole record with its bounded copy.
        v = v.clamped();
    });
}

} // namespace json
} // namespace tavrin
