#pragma once

#include "state/SuperPresetRulesState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// {"kind", "value", "displayName"}; an unknown kind reads as unsupported.
template <>
struct JsonValue<RuleCondition> {
    static Json encode(const RuleCondition& value, const CodingOptions& options);
    static std::optional<RuleCondition> decode(const Json& json, const CodingOptions& options);
};

template <>
struct JsonValue<SuperPresetRule> {
    static Json encode(const SuperPresetRule& value, const CodingOptions& options);
    static std::optional<SuperPresetRule> decode(const Json& json, const CodingOptions& options);
};

/// Decoding drops the rules whose condition is not valid (a later release's kinds).
template <>
struct JsonValue<SuperPresetRulesState> {
    static Json encode(const SuperPresetRulesState& value, const CodingOptions& options);
    static std::optional<SuperPresetRulesState> decode(const Json& json,
                                                       const CodingOptions& options);
};

} // namespace tavrin::json
