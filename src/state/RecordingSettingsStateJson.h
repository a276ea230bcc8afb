#pragma once

#include "state/RecordingSettingsState.h"
#include "state/json/JsonValue.h"

namespace tavrin::json {

/// All four keys are required: an entry missing one, or with a wrong type, fails.
template <>
struct JsonValue<RecentRecording> {
    static Json encode(const RecentRecording& value, const CodingOptions& options);
    static std::optional<RecentRecording> decode(const Json& json, const CodingOptions& options);
};

/// Decoding does not shorten the recent list; the saved state's reader does.
template <>
struct JsonValue<RecordingSettingsState> {
    static Json encode(const RecordingSettingsState& value, const CodingOptions& options);
    static std::optional<RecordingSettingsState> decode(const Json& json,
                                                        const CodingOptions& options);
};

} // namespace tavrin::json
