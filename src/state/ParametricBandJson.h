#pragma once

#include "state/BandwidthUnit.h"
#include "state/FilterType.h"
#include "state/ParametricBand.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Filter types by their raw value ("peaking", "lowShelf", ...), exactly.
template <>
struct JsonValue<FilterType> {
    static Json encode(FilterType value, const CodingOptions& options);
    static std::optional<FilterType> decode(const Json& json, const CodingOptions& options);
};

/// "q" or "octaves", exactly.
template <>
struct JsonValue<BandwidthUnit> {
    static Json encode(BandwidthUnit value, const CodingOptions& options);
    static std::optional<BandwidthUnit> decode(const Json& json, const CodingOptions& options);
};

/// A band decodes from any object: each field that is absent or unreadable takes the
/// band's default (a fresh `id` included), then frequency, gain, quality and threshold
/// are clamped to the band limits. `color` is written only when present.
template <>
struct JsonValue<ParametricBand> {
    static Json encode(const ParametricBand& value, const CodingOptions& options);
    static std::optional<ParametricBand> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
