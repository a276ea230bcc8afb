/*
 * Keeps one logger per category, made on first use and never removed, so the returned references
 * stay valid while the process runs. The mutex guards lookup and creation; the loggers share one
 * stderr sink that does its own locking.
 */
#include "helper/HelperLog.h"

#include <map>
#include <memory>
#include <mutex>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <string>

namespace tavrin::helper {

spdlog::logger& helperLog(std::string_view category) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::lock_guard lock(mutex);
    auto found = loggers.find(category);
    if (found == loggers.end()) {
        static const auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        auto logger = std::make_shared<spdlog::logger>(
            std::string(kHelperSubsystem) + "/" + std::string(category), sink);
        // A line is the logger's name and the text, with no time or level.
        logger->set_pattern("%n: %v");
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::info);
        found = loggers.emplace(std::string(category), std::move(logger)).first;
    }
    return *found->second;
}

} // namespace tavrin::helper
