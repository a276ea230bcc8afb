#pragma once

#include "state/AnalysisState.h"
#include "state/ThemeJson.h"
#include "state/UICustomizationState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant; decoding does not normalise (the saved state's reader does).
template <>
struct JsonValue<UICustomizationState> {
    static Json encode(const UICustomizationState& value, const CodingOptions& options);
    static std::optional<UICustomizationState> decode(const Json& json,
                                                      const CodingOptions& options);
};

/// Tolerant; the panel origin is written only when remembered.
template <>
struct JsonValue<AnalysisState> {
    static Json encode(const AnalysisState& value, const CodingOptions& options);
    static std::optional<AnalysisState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
