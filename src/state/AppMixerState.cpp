/*
 * Converts the app mixer section and the level of a single application to and from JSON. The level
 * converter carries the special cases: it leaves out a flat equalizer curve when writing, and
 * rebuilds a curve from older tone keys when reading.
 */
#include "state/AppMixerState.h"

#include "engine/dsp/Clamp.h"
#include "state/AppMixerStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

#include <algorithm>

namespace tavrin {

namespace json {

Json JsonValue<AppLevel>::encode(const AppLevel& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("volume", value.volume);
    w.write("isMuted", value.isMuted);
    // Compares exactly with 0.0, so a single band at 0.01 dB already makes the curve worth
    // writing.
    const bool flat =
        value.eq.preampDB == 0.0 && std::all_of(value.eq.gainsDB.begin(), value.eq.gainsDB.end(),
                                                [](double gain) { return gain == 0.0; });
    if (!flat)
        w.write("eq", value.eq);
    return w.take();
}

std::optional<AppLevel> JsonValue<AppLevel>::decode(const Json& json,
                                                    const CodingOptions& options) {
    return decodeRecord<AppLevel>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("volume", v.volume);
        // Has to follow the read, since the stored number may lie outside the range: 1.5 becomes
        // 1.0 and -0.2 becomes 0.0.
        v.volume = clampOr(v.volume, AppLevel::minVolume, AppLevel::maxVolume, 1.0);
        r.read("isMuted", v.isMuted);
        // A readable curve wins; returning here keeps the tone keys from replacing it when an
        // object holds both.
        if (r.read("eq", v.eq))
            return;
        // The zeros stand for absent tone keys: with only eqBassDB present, the curve is seeded
        // from that bass value and two zeros.
        double bass = 0, mids = 0, treble = 0;
        r.read("eqBassDB", bass);
        r.read("eqMidsDB", mids);
        r.read("eqTrebleDB", treble);
        v.eq = AdvancedEQParams::seededFromBasic(bass, mids, treble);
    });
}

Json JsonValue<AppMixerState>::encode(const AppMixerState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("rememberLevels", value.rememberLevels);
    w.write("levels", value.levels);
    return w.take();
}

std::optional<AppMixerState> JsonValue<AppMixerState>::decode(const Json& json,
                                                              const CodingOptions& options) {
    return decodeRecord<AppMixerState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("isEnabled", v.isEnabled);
        r.read("rememberLevels", v.rememberLevels);
        r.read("levels", v.levels);
    });
}

} // namespace json
} // namespace tavrin
