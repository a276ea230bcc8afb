#pragma once

#include "state/ExpertEQParams.h"
#include "state/ParametricBandJson.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Decodes from any object: a band list that is absent, not a list or holding any
/// element that is not an object loads empty; otherwise it goes through clampedBands()
/// (at most 24, each within the band limits). `preampDB` is clamped to -24 ... +24.
template <>
struct JsonValue<ExpertEQParams> {
    static Json encode(const ExpertEQParams& value, const CodingOptions& options);
    static std::optional<ExpertEQParams> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
