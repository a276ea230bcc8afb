#pragma once

#include "platform/log/Log.h"

namespace tavrin::detail {

/// The engine's "audio-engine" log, shared by its source files. Any thread but a
/// real-time one.
inline const platform::log::Logger& engineLog() {
    static const auto logger = platform::log::makeLogger("audio-engine");
    return logger;
}

} // namespace tavrin::detail
