/*
 * Limits the dynamics strength and codes the section as JSON. Encoding writes the strength
 * unchanged, while decoding goes through the normalizing helper, so limits take effect on reading
 * and wherever normalized() is called.
 */
#include "state/DynamicsState.h"

#include "engine/dsp/Clamp.h"
#include "state/DynamicsStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

DynamicsState DynamicsState::normalized() const {
    const DynamicsState defaults;
    DynamicsState result = *this;
    result.schemaVersion = currentSchemaVersion;
    // A strength of 1.7 becomes 1, -0.2 becomes 0 and NaN becomes the default 0.5. The on/off
    // switch is kept, so a strength of 0 does not turn the stage off.
    result.strength = clampOr(strength, minStrength, maxStrength, defaults.strength);
    return result;
}

namespace json {

Json JsonValue<DynamicsState>::encode(const DynamicsState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("strength", value.strength);
    return w.take();
}

std::optional<DynamicsState> JsonValue<DynamicsState>::decode(const Json& json,
                                                              const CodingOptions& options) {
    // The helper, not the field reader, applies the limits, so a new numeric field also needs its
    // clamp in normalized().
    return decodeNormalizedRecord<DynamicsState>(json, options,
                                                 [](const JsonObjectReader& r, auto& v) {
                                                     r.readSchemaVersion(v.schemaVersion);
                                                     r.read("isEnabled", v.isEnabled);
                                                     r.read("strength", v.strength);
                                                 });
}

} // namespace json
} // namespace tavrin
