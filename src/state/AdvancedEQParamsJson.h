#pragma once

#include "state/AdvancedEQParams.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// A gain list that is absent, not a list or holding a non-number reads as empty; the
/// list then goes through normalizedGains() (exactly ten, clamped). The preamp is
/// clamped to -12 ... +12 dB.
template <>
struct JsonValue<AdvancedEQParams> {
    static Json encode(const AdvancedEQParams& value, const CodingOptions& options);
    static std::optional<AdvancedEQParams> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
