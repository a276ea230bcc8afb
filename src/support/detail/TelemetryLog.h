#pragma once

#include "platform/log/Log.h"

namespace tavrin::detail {

/// The "telemetry" log shared by Telemetry's source files. Not from a signal handler.
inline const platform::log::Logger& telemetryLog() {
    static const auto logger = platform::log::makeLogger("telemetry");
    return logger;
}

} // namespace tavrin::detail
