/*
 * Limits the width and delay of the channel utilities and converts the section to and from JSON.
 * normalized() changes only those two numbers and the version, and the inversion and swap flags
 * pass through as they are. Decoding goes through the normalising record helper, whereas encoding
 * writes what it is given.
 */
#include "state/StereoToolsState.h"

#include "engine/dsp/Clamp.h"
#include "state/StereoToolsStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

StereoToolsState StereoToolsState::normalized() const {
    const StereoToolsState defaults;
    StereoToolsState result = *this;
    result.schemaVersion = currentSchemaVersion;
    // A width of 3.0 becomes 2.0, and NaN becomes 1.0, the neutral default, so an unusable number
    // does not alter the sound.
    result.width = clampOr(width, minWidth, maxWidth, defaults.width);
    // The range is symmetric around zero and the sign is kept: -25 ms becomes -10 ms, not 10 ms.
    // NaN becomes 0.0, meaning no delay.
    result.delayMs = clampOr(delayMs, minDelayMs, maxDelayMs, defaults.delayMs);
    return result;
}

namespace json {

Json JsonValue<StereoToolsState>::encode(const StereoToolsState& value,
                                         const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("invertLeft", value.invertLeft);
    w.write("invertRight", value.invertRight);
    w.write("swapChannels", value.swapChannels);
    w.write("width", value.width);
    w.write("delayMs", value.delayMs);
    return w.take();
}

std::optional<StereoToolsState> JsonValue<StereoToolsState>::decode(const Json& json,
                                                                    const CodingOptions& options) {
    return decodeNormalizedRecord<StereoToolsState>(json, options,
                                                    [](const JsonObjectReader& r, auto& v) {
                                                        // A field added to the state needs a line here and
                                                        // one in encode(), or its value is lost over a save
                                                        // and reload.
                                                        r.readSchemaVersion(v.schemaVersion);
                                                        r.read("invertLeft", v.invertLeft);
                                                        r.read("invertRight", v.invertRight);
                                                        r.read("swapChannels", v.swapChannels);
                                                        r.read("width", v.width);
                                                        r.read("delayMs", v.delayMs);
                                                    });
}

} // namespace json
} // namespace tavrin
