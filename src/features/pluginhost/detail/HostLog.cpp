/*
 * Builds the "au-host" logger at the first call and returns that same one afterwards.
 */
#include "features/pluginhost/detail/HostLog.h"

namespace tavrin::detail {

const platform::log::Logger& auHostLog() {
    static const platform::log::Logger logger = platform::log::makeLogger("au-host");
    return logger;
}

} // namespace tavrin::detail
