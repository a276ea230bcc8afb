/*
 * Limits the crossfeed numbers and codes the section as JSON. normalized() is the one place in
 * this code that applies the ranges; the encoder writes the fields as they stand, so an unlimited
 * value set in memory is written unlimited.
 */
#include "state/CrossfeedState.h"

#include "engine/dsp/Clamp.h"
#include "state/CrossfeedStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

CrossfeedState CrossfeedState::normalized() const {
    // A default-constructed record supplies the NaN fallbacks, so the defaults are kept only in
    // the struct.
    const CrossfeedState defaults;
    CrossfeedState result = *this;
    result.schemaVersion = currentSchemaVersion;
    // Limits each number on its own: a cutoff of 5000 becomes 2000 and a feed of 0.2 becomes 1,
    // while a NaN cutoff becomes 700.
    result.cutoffHz = clampOr(cutoffHz, minCutoffHz, maxCutoffHz, defaults.cutoffHz);
    result.feedDB = clampOr(feedDB, minFeedDB, maxFeedDB, defaults.feedDB);
    return result;
}

namespace json {

Json JsonValue<CrossfeedState>::encode(const CrossfeedState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("cutoffHz", value.cutoffHz);
    w.write("feedDB", value.feedDB);
    return w.take();
}

std::optional<CrossfeedState> JsonValue<CrossfeedState>::decode(const Json& json,
                                                                const CodingOptions& options) {
    // The reader below only copies fields; the limiting comes from decodeNormalizedRecord.
    // Switching to plain decodeRecord would let stored values through out of range.
    return decodeNormalizedRecord<CrossfeedState>(json, options,
                                                  [](const JsonObjectReader& r, auto& v) {
                                                      r.readSchemaVersion(v.schemaVersion);
                                                      r.read("isEnabled", v.isEnabled);
                                                      r.read("cutoffHz", v.cutoffHz);
                                                      r.read("feedDB", v.feedDB);
                                                  });
}

} // namespace json
} // namespace tavrin
