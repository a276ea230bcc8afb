#pragma once

namespace tavrin::platform::media::detail {

/// Sends FFmpeg's own messages into the program's log ("ffmpeg"): warnings at notice,
/// errors at error, and nothing below a warning (an encoder's statistics and progress
/// lines are not the user's business). Installed once; safe to call before every use of
/// the libraries, from any thread but a real-time one.
void routeFFmpegLog();

} // namespace tavrin::platform::media::detail
