/*
 * Limits the spatial section's intensity and converts the section to and from JSON. normalized()
 * works on a copy and leaves its source untouched. Decoding goes through the normalising record
 * helper, while encoding passes on the fields as they are held, even out of range.
 */
#include "state/SpatialState.h"

#include "engine/dsp/Clamp.h"
#include "state/SpatialStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

SpatialState SpatialState::normalized() const {
    const SpatialState defaults;
    SpatialState result = *this;
    // Set whatever the source's version was; isEnabled and environment keep the copied values.
    result.schemaVersion = currentSchemaVersion;
    // For example, 1.7 becomes 1.0, -0.2 becomes 0.0, and NaN becomes 0.4, the intensity of a
    // default-constructed state.
    result.intensity = clampOr(intensity, minIntensity, maxIntensity, defaults.intensity);
    return result;
}

namespace json {

Json JsonValue<SpatialState>::encode(const SpatialState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("environment", value.environment);
    w.write("intensity", value.intensity);
    return w.take();
}

std::optional<SpatialState> JsonValue<SpatialState>::decode(const Json& json,
                                                            const CodingOptions& options) {
    return decodeNormalizedRecord<SpatialState>(json, options,
                                                [](const JsonObjectReader& r, auto& v) {
                                                    r.readSchemaVersion(v.schemaVersion);
                                                    r.read("isEnabled", v.isEnabled);
                                                    r.read("environment", v.environment);
                                                    r.read("intensity", v.intensity);
                                                });
}

} // namespace json
} // namespace tavrin
