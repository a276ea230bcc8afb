#pragma once

#include "state/json/JsonValue.h"

#include <array>
#include <string_view>
#include <utility>

namespace tavrin {

/// File format of new recordings, stored by raw value. Encoding details belong to
/// the recorder.
enum class RecordingFormat { aac, mp3, alac, flac, wav, aiff };

inline constexpr std::array<RecordingFormat, 6> allRecordingFormats = {
    RecordingFormat::aac,  RecordingFormat::mp3, RecordingFormat::alac,
    RecordingFormat::flac, RecordingFormat::wav, RecordingFormat::aiff};

} // namespace tavrin

template <>
struct tavrin::json::JsonEnumValues<tavrin::RecordingFormat> {
    static constexpr std::array<std::pair<RecordingFormat, std::string_view>, 6> values{{
        {RecordingFormat::aac, "aac"},
        {RecordingFormat::mp3, "mp3"},
        {RecordingFormat::alac, "alac"},
        {RecordingFormat::flac, "flac"},
        {RecordingFormat::wav, "wav"},
        {RecordingFormat::aiff, "aiff"},
    }};
};
