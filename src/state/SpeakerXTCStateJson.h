#pragma once

#include "state/SpeakerXTCState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// Tolerant coding; decoding clamps to the record's limits and keeps the stored version.
template <>
struct JsonValue<SpeakerXTCState> {
    static Json encode(const SpeakerXTCState& value, const CodingOptions& options);
    static std::optional<SpeakerXTCState> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
