/*
 * Codes an expert curve as an object with its band list and preamp, bringing decoded values into
 * range before they are handed on.
 */
#include "state/ExpertEQParamsJson.h"

#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin::json {

Json JsonValue<ExpertEQParams>::encode(const ExpertEQParams& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("bands", value.bands);
    w.write("preampDB", value.preampDB);
    return w.take();
}

std::optional<ExpertEQParams> JsonValue<ExpertEQParams>::decode(const Json& json,
                                                                const CodingOptions& options) {
    return decodeRecord<ExpertEQParams>(json, options, [](const JsonObjectReader& r, auto& params) {
        r.read("bands", params.bands);
        r.read("preampDB", params.preampDB);
        // Runs after both reads so that it sees the stored values: thirty bands are cut to 24, and
        // a preamp of 30 becomes 24.
        params.bands = ExpertEQParams::clampedBands(std::move(params.bands));
        params.preampDB = ExpertEQParams::clampedPreampDB(params.preampDB);
    });
}

} // namespace tavrin::json
