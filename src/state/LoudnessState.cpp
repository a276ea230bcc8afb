/*
 * Brings the loudness settings within their limits and converts them to and from JSON. Encoding
 * writes the fields as they stand, so a caller that needs limited values must call normalized()
 * first.
 */
#include "state/LoudnessState.h"

#include "engine/dsp/Clamp.h"
#include "state/LoudnessStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

LoudnessState LoudnessState::normalized() const {
    const LoudnessState defaults;
    LoudnessState result = *this;
    result.schemaVersion = currentSchemaVersion;
    // A strength of 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN needs the separate fallback because
    // it compares false with both limits, so a plain clamp would let it through.
    result.strength = clampOr(strength, minStrength, maxStrength, defaults.strength);
    return result;
}

namespace json {

// The key names must match those read in decode(), or a saved field is not found again.
Json JsonValue<LoudnessState>::encode(const LoudnessState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("strength", value.strength);
    return w.take();
}

std::optional<LoudnessState> JsonValue<LoudnessState>::decode(const Json& json,
                                                              const CodingOptions& options) {
    return decodeNormalizedRecord<LoudnessState>(json, options,
                                                 [](const JsonObjectReader& r, auto& v) {
                                                     r.readSchemaVersion(v.schemaVersion);
                                                     r.read("isEnabled", v.isEnabled);
                                                     r.read("strength", v.strength);
                                                 });
}

} // namespace json
} // namespace tavrin
