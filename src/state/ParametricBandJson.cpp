/*
 * Converts equalizer bands and their two enumerations to and from JSON. The enumerations are
 * stored as raw strings, and the band's coder writes them as ordinary fields. Encoding keeps the
 * numbers as they are, whereas decoding ends by applying the band limits.
 */
#include "state/ParametricBandJson.h"

#include "state/ExpertEQParams.h"
#include "state/RGBAColorJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin::json {

Json JsonValue<FilterType>::encode(FilterType value, const CodingOptions&) {
    return std::string(filterTypeRawValue(value));
}

std::optional<FilterType> JsonValue<FilterType>::decode(const Json& json, const CodingOptions&) {
    // The type is tested first because get_ref() throws when the value is not a string. A number
    // or null here therefore gives no value instead of an exception.
    if (!json.is_string())
        return std::nullopt;
    return filterTypeFromRawValue(json.get_ref<const std::string&>());
}

Json JsonValue<BandwidthUnit>::encode(BandwidthUnit value, const CodingOptions&) {
    return std::string(bandwidthUnitRawValue(value));
}

std::optional<BandwidthUnit> JsonValue<BandwidthUnit>::decode(const Json& json,
                                                              const CodingOptions&) {
    if (!json.is_string())
        return std::nullopt;
    return bandwidthUnitFromRawValue(json.get_ref<const std::string&>());
}

// Keys must stay the same as in decode(). Values outside the limits are written unchanged and are
// clamped when read back.
Json JsonValue<ParametricBand>::encode(const ParametricBand& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("id", value.id);
    w.write("type", value.type);
    w.write("frequency", value.frequency);
    w.write("gainDB", value.gainDB);
    w.write("q", value.q);
    w.write("bandwidthUnit", value.bandwidthUnit);
    w.write("isEnabled", value.isEnabled);
    w.write("isSoloed", value.isSoloed);
    w.write("isDynamic", value.isDynamic);
    w.write("dynThresholdDB", value.dynThresholdDB);
    w.write("color", value.color);
    return w.take();
}

std::optional<ParametricBand> JsonValue<ParametricBand>::decode(const Json& json,
                                                                const CodingOptions& options) {
    return decodeRecord<ParametricBand>(json, options, [](const JsonObjectReader& r, auto& band) {
        r.read("id", band.id);
        r.read("type", band.type);
        r.read("frequency", band.frequency);
        r.read("gainDB", band.gainDB);
        r.read("q", band.q);
        r.read("bandwidthUnit", band.bandwidthUnit);
        r.read("isEnabled", band.isEnabled);
        r.read("isSoloed", band.isSoloed);
        r.read("isDynamic", band.isDynamic);
        r.read("dynThresholdDB", band.dynThresholdDB);
        r.read("color", band.color);
        // This must follow the reads, since it works on the values just stored in the band. The
        // clamping function takes a list, so the band is wrapped in a list of one and taken out
        // again with front(). A stored frequency of 5 Hz comes out as 20 Hz, and a gain of 40 dB
        // as 24 dB.
        band = ExpertEQParams::clampedBands({band}).front();
    });
}

} // namespace tavrin::json
