#pragma once

#include "platform/log/Log.h"

namespace tavrin::detail {

/// The logger of instantiation, installation and containment ("au-host").
const platform::log::Logger& auHostLog();

} // namespace tavrin::detail
