/*
 * Turns a colour into a JSON object of four numbers and back. Both directions must spell the keys
 * alike, or a saved colour fails to load.
 */
#include "state/RGBAColorJson.h"

#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin::json {

Json JsonValue<RGBAColor>::encode(const RGBAColor& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("r", value.r);
    w.write("g", value.g);
    w.write("b", value.b);
    w.write("a", value.a);
    return w.take();
}

std::optional<RGBAColor> JsonValue<RGBAColor>::decode(const Json& json,
                                                      const CodingOptions& options) {
    if (!json.is_object())
        return std::nullopt;
    const JsonObjectReader r(json, options);
    RGBAColor color;
    // A failed read drops the partly filled colour, so the default alpha of 1 does not stand in
    // for a missing `a`.
    if (!r.read("r", color.r) || !r.read("g", color.g) || !r.read("b", color.b) ||
        !r.read("a", color.a))
        return std::nullopt;
    return color;
}

} // namespace tavrin::json
