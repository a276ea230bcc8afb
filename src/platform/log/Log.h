#pragma once

#include <cstddef>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
} // namespace spdlog

/// The system log: one logger per category under the subsystem
/// "com.quarrowhill.tavrin", over spdlog, with a retained in-memory store of recent
/// entries (for diagnostics export) and a capturing sink for tests.
///
/// Every entry goes to stderr (when at or above outputLevel(), from TAVRIN_LOG_LEVEL,
/// "notice" by default), to the shared LogStore (info and above; debug too when the
/// output level is debug) and to every live CapturingSink (all levels).
///
/// Threading: loggers are safe from any thread except real-time ones: nothing on a
/// render path logs.
namespace tavrin::platform::log {

inline constexpr std::string_view kSubsystem = "com.quarrowhill.tavrin";

/// "notice" is the platform's default level.
enum class Level { debug, info, notice, error, fault };

std::string_view levelName(Level level);
/// "debug", "info", "notice", "error", "fault" (any case) → Level.
std::optional<Level> parseLevel(std::string_view name);

/// Lowest level written to stderr: TAVRIN_LOG_LEVEL when valid, else notice. Any thread.
Level outputLevel();
/// Overrides the stderr level (e.g. from a command-line switch). Any thread.
void setOutputLevel(Level level);
/// Whether an entry of this level would reach any destination; debug text is not
/// even formatted otherwise. Any thread.
bool isEnabled(Level level);

struct Entry {
    double time = 0; ///< wall-clock seconds since 1970
    Level level = Level::info;
    std::string category;
    std::string message;

    bool operator==(const Entry&) const = default;
};

class Logger {
public:
    explicit Logger(std::string category);

    template <class... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const {
        if (!isEnabled(Level::debug))
            return;
        write(Level::debug, fmt::format(f, std::forward<Args>(args)...));
    }
    template <class... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const {
        write(Level::info, fmt::format(f, std::forward<Args>(args)...));
    }
    template <class... Args>
    void notice(fmt::format_string<Args...> f, Args&&... args) const {
        write(Level::notice, fmt::format(f, std::forward<Args>(args)...));
    }
    template <class... Args>
    void error(fmt::format_string<Args...> f, Args&&... args) const {
        write(Level::error, fmt::format(f, std::forward<Args>(args)...));
    }
    template <class... Args>
    void fault(fmt::format_string<Args...> f, Args&&... args) const {
        write(Level::fault, fmt::format(f, std::forward<Args>(args)...));
    }

    /// Writes one finished message. Any thread but a real-time one.
    void write(Level level, std::string message) const;
    const std::string& category() const { return category_; }

private:
    std::string category_;
    std::shared_ptr<spdlog::logger> output_; ///< named "<subsystem>/<category>", to stderr
};

/// A logger for one area ("audio-engine", "persistence", ...).
Logger makeLogger(std::string_view category);

/// Text for values the platform would log as private: shown in debug builds,
/// "<private>" otherwise.
std::string redacted(std::string_view value);

/// Recent entries kept in memory (bounded: the oldest go first), queryable by time
/// window. Every method is safe from any thread.
class LogStore {
public:
    static LogStore& shared();

    /// Entries with since <= time <= until, oldest first, at most `limit` (the newest
    /// ones when more match).
    std::vector<Entry> entries(double since, double until, std::size_t limit) const;
    void clear();
    std::size_t capacity() const;

    void append(Entry entry);

private:
    LogStore();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Collects every entry written while it lives, for exact assertions in tests.
/// Several may be alive at once; each sees everything, debug entries included.
/// Any thread.
class CapturingSink {
public:
    CapturingSink();
    ~CapturingSink();
    CapturingSink(const CapturingSink&) = delete;
    CapturingSink& operator=(const CapturingSink&) = delete;

    std::vector<Entry> entries() const;
    /// Messages of one category, oldest first.
    std::vector<std::string> messages(std::string_view category) const;
    bool contains(std::string_view category, std::string_view message) const;
    void clear();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace tavrin::platform::log
