/*
 * Limits the numbers of the loudspeaker crosstalk section and converts the section to and from
 * JSON. normalized() returns a corrected copy, and decoding goes through the normalising record
 * helper. Encoding does not clamp, so a caller that wants values within limits in the output
 * normalises first.
 */
#include "state/SpeakerXTCState.h"

#include "engine/dsp/Clamp.h"
#include "state/SpeakerXTCStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

SpeakerXTCState SpeakerXTCState::normalized() const {
    // A default-constructed state supplies the NaN replacements, so they follow the header's
    // initialisers when those are changed.
    const SpeakerXTCState defaults;
    SpeakerXTCState result = *this;
    result.schemaVersion = currentSchemaVersion;
    result.strength = clampOr(strength, minStrength, maxStrength, defaults.strength);
    // Each number is limited on its own, with no check of span against distance: 0.05 m of span
    // becomes 0.2 and 10 m of distance becomes 6.0, while a span of 4.0 with a distance of 0.3
    // passes unchanged.
    result.spanMeters = clampOr(spanMeters, minSpanMeters, maxSpanMeters, defaults.spanMeters);
    result.distanceMeters =
        clampOr(distanceMeters, minDistanceMeters, maxDistanceMeters, defaults.distanceMeters);
    return result;
}

namespace json {

Json JsonValue<SpeakerXTCState>::encode(const SpeakerXTCState& value,
                                        const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("strength", value.strength);
    w.write("spanMeters", value.spanMeters);
    w.write("distanceMeters", value.distanceMeters);
    return w.take();
}

std::optional<SpeakerXTCState> JsonValue<SpeakerXTCState>::decode(const Json& json,
                                                                  const CodingOptions& options) {
    return decodeNormalizedRecord<SpeakerXTCState>(json, options,
                                                   [](const JsonObjectReader& r, auto& v) {
                                                       // The keys here must match those in encode() letter
                                                       // for letter.
                                                       r.readSchemaVersion(v.schemaVersion);
                                                       r.read("isEnabled", v.isEnabled);
                                                       r.read("strength", v.strength);
                                                       r.read("spanMeters", v.spanMeters);
                                                       r.read("distanceMeters", v.distanceMeters);
                                                   });
}

} // namespace json
} // namespace tavrin
