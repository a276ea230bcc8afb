/*
 * Hands FFmpeg's messages to the program's logger through one process-wide callback, which gathers
 * the pieces of a line per thread until the newline arrives.
 */
#include "platform/media/detail/FFmpegLog.h"

#include "platform/log/Log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <cstdarg>
#include <mutex>
#include <string>

namespace tavrin::platform::media::detail {

namespace {

const log::Logger& ffmpegLog() {
    static const log::Logger logger = log::makeLogger("ffmpeg");
    return logger;
}

void forward(void* context, int level, const char* format, va_list arguments) {
    // Larger levels are less severe. The callback has to filter by itself, because
    // av_log_set_level() only affects FFmpeg's default callback.
    if (level > AV_LOG_WARNING)
        return;
    // A message may arrive in pieces; a line is written once it ends.
    thread_local std::string pending;
    // av_log_format_line2() reads and updates this flag to know whether the next piece starts a
    // line, so it must persist between calls, per thread like `pending`.
    thread_local int printPrefix = 1;
    std::array<char, 1024> line{};
    av_log_format_line2(context, level, format, arguments, line.data(), int(line.size()),
                        &printPrefix);
    pending += line.data();
    if (pending.empty() || pending.back() != '\n')
        return;
    pending.pop_back();
    ffmpegLog().write(level <= AV_LOG_ERROR ? log::Level::error : log::Level::notice,
                      std::move(pending));
    pending.clear();
}

} // namespace

void routeFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(&forward);
    });
}

} // namespace tavrin::platform::media::detail
