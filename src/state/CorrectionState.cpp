/*
 * Limits a correction curve and codes the correction section as JSON. The decoder's field reader
 * does not call normalized(), so a decoded state keeps the version that was read until a caller
 * normalizes it. The curve's own limits and JSON form come from ExpertEQParams.
 */
#include "state/CorrectionState.h"

#include "state/CorrectionStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

// Works on a copy and leaves this object unchanged. The switch, label, source and destination pass
// through as they are.
CorrectionState CorrectionState::normalized() const {
    CorrectionState result = *this;
    result.schemaVersion = currentSchemaVersion;
    // Moves the bands out of the copy, not out of this object, and at once assigns the limited
    // list back.
    result.params.bands = ExpertEQParams::clampedBands(std::move(result.params.bands));
    result.params.preampDB = ExpertEQParams::clampedPreampDB(result.params.preampDB);
    return result;
}

namespace json {

Json JsonValue<CorrectionState>::encode(const CorrectionState& value,
                                        const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("label", value.label);
    w.write("sourceID", value.sourceID);
    w.write("params", value.params);
    w.write("applyDestination", value.applyDestination);
    return w.take();
}

std::optional<CorrectionState> JsonValue<CorrectionState>::decode(const Json& json,
                                                                  const CodingOptions& options) {
    return decodeRecord<CorrectionState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("isEnabled", v.isEnabled);
        r.readName("label", v.label);
        r.read("sourceID", v.sourceID);
        r.read("params", v.params);
        r.read("applyDestination", v.applyDestination);
    });
}

} // namespace json
} // namespace tavrin
