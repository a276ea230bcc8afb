/*
 * Converts a theme to and from a JSON object. Both directions spell the same five keys, so a key
 * changed on one side only would no longer find its stored value.
 */
#include "state/Theme.h"

#include "state/ThemeJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin::json {

Json JsonValue<Theme>::encode(const Theme& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("presetID", value.presetID);
    w.write("accent", value.accent);
    w.write("curve", value.curve);
    w.write("tintBackground", value.tintBackground);
    return w.take();
}

std::optional<Theme> JsonValue<Theme>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<Theme>(json, options, [](const JsonObjectReader& r, auto& v) {
        // An ordinary field read here, whereas the customisation record that contains the theme
        // reads its own version through readSchemaVersion.
        r.read("schemaVersion", v.schemaVersion);
        r.read("presetID", v.presetID);
        r.read("accent", v.accent);
        r.read("curve", v.curve);
        r.read("tintBackground", v.tintBackground);
    });
}

} // namespace tavrin::json
