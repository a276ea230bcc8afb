#pragma once

#include <spdlog/logger.h>
#include <string_view>

/// The helper's log: one logger per category ("listener", "service") under the
/// subsystem "com.quarrowhill.tavrin.helper", written to stderr, which the service
/// manager's journal collects. Every message is info level. Any thread.
namespace tavrin::helper {

inline constexpr std::string_view kHelperSubsystem = "com.quarrowhill.tavrin.helper";

spdlog::logger& helperLog(std::string_view category);

} // namespace tavrin::helper
