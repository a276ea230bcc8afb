/*
 * Updates schema versions and codes the A/B record as JSON. Only the inactive tuning passes
 * through here; the slot letter tells which side the live tuning belongs to, so the two must be
 * swapped together.
 */
#include "state/EQABState.h"

#include "state/EQABStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

EQABState EQABState::normalized() const {
    EQABState result = *this;
    result.schemaVersion = currentSchemaVersion;
    // A slot that was never filled stays absent; no default tuning is made for it. The gains of a
    // filled one are not limited here.
    if (result.inactive)
        result.inactive->schemaVersion = EQState::currentSchemaVersion;
    return result;
}

namespace json {

Json JsonValue<EQABState>::encode(const EQABState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("activeSlot", value.activeSlot);
    w.write("inactive", value.inactive);
    return w.take();
}

std::optional<EQABState> JsonValue<EQABState>::decode(const Json& json,
                                                      const CodingOptions& options) {
    return decodeRecord<EQABState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("activeSlot", v.activeSlot);
        r.read("inactive", v.inactive);
    });
}

} // namespace json
} // namespace tavrin
