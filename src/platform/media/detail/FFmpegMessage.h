#pragma once

extern "C" {
#include <libavutil/error.h>
}

#include <array>
#include <fmt/format.h>
#include <string>

namespace tavrin::platform::media::detail {

/// FFmpeg's own text for an error code, for the end of a sentence.
inline std::string ffmpegMessage(int error) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    if (av_strerror(error, text.data(), text.size()) < 0)
        return fmt::format("error {}", error);
    return text.data();
}

} // namespace tavrin::platform::media::detail
