#pragma once

#include "state/CorrectionState.h"
#include "state/ExpertEQParamsJson.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; `sourceID` is written only when present.
template <>
struct JsonValue<CorrectionState> {
    static Json encode(const CorrectionState& value, const CodingOptions& options);
    static std::optional<CorrectionState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
