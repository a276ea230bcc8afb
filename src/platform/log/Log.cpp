/*
 * Routes log entries to stderr through spdlog, to the in-memory LogStore and to the live capturing
 * sinks. Logger::write() is where the three paths part; it takes the output level from the Hub,
 * which also holds the shared stderr sink and the list of capture buffers. A CapturingSink shares
 * its buffer with the Hub from construction to destruction. The Hub's list, the store and each
 * buffer have their own mutex, while the output level and the count of live sinks are atomics read
 * without a lock.
 */
#include "platform/log/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace tavrin::platform::log {

namespace {

constexpr std::size_t kStoreCapacity = 5000;

double wallNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// spdlog has no notice level, so info and notice fall together here. The text keeps them apart,
// because write() puts levelName() in front of the message.
spdlog::level::level_enum spdlogLevel(Level level) {
    switch (level) {
    case Level::debug:
        return spdlog::level::debug;
    case Level::info:
    case Level::notice:
        return spdlog::level::info;
    case Level::error:
        return spdlog::level::err;
    case Level::fault:
        return spdlog::level::critical;
    }
    return spdlog::level::info;
}

// Read once, when the Hub is built. An unset or unknown value gives notice.
Level initialOutputLevel() {
    const char* value = std::getenv("TAVRIN_LOG_LEVEL");
    if (value == nullptr)
        return Level::notice;
    return parseLevel(value).value_or(Level::notice);
}

} // namespace

namespace detail {

/// What a capturing sink collects; the hub holds these while their sinks live.
struct CaptureBuffer {
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

} // namespace detail

// Deriving from the buffer lets one shared_ptr serve both sides: the sink keeps it as Impl, the
// Hub as CaptureBuffer.
struct CapturingSink::Impl : detail::CaptureBuffer {};

namespace {

/// Process-wide destinations. Deliberately never destroyed so that loggers held in
/// static objects stay usable while the process exits.
class Hub {
public:
    static Hub& instance() {
        static Hub* hub = new Hub;
        return *hub;
    }

    std::shared_ptr<spdlog::sinks::sink> stderrSink() const { return stderrSink_; }

    // Relaxed order is enough, since the level stands alone and no other data is published through
    // it.
    Level outputLevel() const { return outputLevel_.load(std::memory_order_relaxed); }
    void setOutputLevel(Level level) { outputLevel_.store(level, std::memory_order_relaxed); }
    bool hasCapturingSinks() const { return liveSinks_.load(std::memory_order_acquire) > 0; }

    void addSink(std::shared_ptr<detail::CaptureBuffer> sink) {
        std::lock_guard lock(sinksMutex_);
        sinks_.push_back(std::move(sink));
        liveSinks_.store(sinks_.size(), std::memory_order_release);
    }

    // Finds the buffer by address. It waits for a capture() in progress, so no entry is added to
    // the buffer after this returns.
    void removeSink(const detail::CaptureBuffer* sink) {
        std::lock_guard lock(sinksMutex_);
        std::erase_if(sinks_, [&](const auto& s) { return s.get() == sink; });
        liveSinks_.store(sinks_.size(), std::memory_order_release);
    }

    // The count check spares the lock when nobody captures. Locks are taken list first, then
    // buffer; the sink's readers take only the buffer's, so the two orders cannot cross.
    void capture(const Entry& entry) {
        if (!hasCapturingSinks())
            return;
        std::lock_guard lock(sinksMutex_);
        for (const auto& sink : sinks_) {
            std::lock_guard sinkLock(sink->mutex);
            sink->entries.push_back(entry);
        }
    }

private:
    Hub()
        : stderrSink_(std::make_shared<spdlog::sinks::stderr_sink_mt>())
        , outputLevel_(initialOutputLevel()) {
        stderrSink_->set_pattern("%Y-%m-%d %H:%M:%S.%e %n %v");
    }

    std::shared_ptr<spdlog::sinks::sink> stderrSink_;
    std::atomic<Level> outputLevel_;
    std::mutex sinksMutex_;
    std::vector<std::shared_ptr<detail::CaptureBuffer>> sinks_;
    // Mirrors sinks_.size(); written only under sinksMutex_, so it cannot drift from the list.
    std::atomic<std::size_t> liveSinks_{0};
};

} // namespace

std::string_view levelName(Level level) {
    switch (level) {
    case Level::debug:
        return "debug";
    case Level::info:
        return "info";
    case Level::notice:
        return "notice";
    case Level::error:
        return "error";
    case Level::fault:
        return "fault";
    }
    return "notice";
}

std::optional<Level> parseLevel(std::string_view name) {
    std::string lower(name);
    // Goes through unsigned char because std::tolower is undefined for negative values. "ERROR"
    // matches error, but spaces are not trimmed, so " error" gives nullopt.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (Level level : {Level::debug, Level::info, Level::notice, Level::error, Level::fault})
        if (lower == levelName(level))
            return level;
    return std::nullopt;
}

Level outputLevel() {
    return Hub::instance().outputLevel();
}

void setOutputLevel(Level level) {
    Hub::instance().setOutputLevel(level);
}

bool isEnabled(Level level) {
    const Hub& hub = Hub::instance();
    // Levels above debug always have a taker, the LogStore. Debug needs either the debug output
    // level or a live capturing sink.
    return level != Level::debug || hub.outputLevel() == Level::debug || hub.hasCapturingSinks();
}

// MARK: - Logger

Logger::Logger(std::string category)
    : category_(std::move(category)) {
    output_ = std::make_shared<spdlog::logger>(fmt::format("{}/{}", kSubsystem, category_),
                                               Hub::instance().stderrSink());
    // Filtering happens in write(): the spdlog logger passes everything it is given.
    output_->set_level(spdlog::level::trace);
}

void Logger::write(Level level, std::string message) const {
    Hub& hub = Hub::instance();
    // Read once, so that the stderr and store decisions below agree even if another thread changes
    // the level in between.
    const Level threshold = hub.outputLevel();
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // stand.
    if (level >= threshold)
        output_->log(spdlogLevel(level), "{}: {}", levelName(level), message);

    // The store does not follow the stderr threshold upwards: with the level at error, a notice is
    // kept here though stderr skips it.
    const bool toStore = level >= Level::info || threshold == Level::debug;
    if (!toStore && !hub.hasCapturingSinks())
        return;
    Entry entry{wallNow(), level, category_, std::move(message)};
    // The sinks copy the entry, so this must come before the move into the store.
    hub.capture(entry);
    if (toStore)
        LogStore::shared().append(std::move(entry));
}

Logger makeLogger(std::string_view category) {
    return Logger(std::string(category));
}

std::string redacted(std::string_view value) {
#ifdef NDEBUG
    (void)value;
    return "<private>";
#else
    return std::string(value);
#endif
}

// MARK: - LogStore

struct LogStore::Impl {
    mutable std::mutex mutex;
    std::deque<Entry> entries;
};

LogStore::LogStore()
    : impl_(std::make_unique<Impl>()) {}

LogStore& LogStore::shared() {
    // Never destroyed: entries may be written while static objects are torn down.
    static LogStore* store = new LogStore;
    return *store;
}

std::vector<Entry> LogStore::entries(double since, double until, std::size_t limit) const {
    std::vector<Entry> matching;
    {
        // The lock covers only the copying; sorting and trimming work on the local vector and do
        // not hold up writers.
        std::lock_guard lock(impl_->mutex);
        for (const Entry& entry : impl_->entries)
            if (entry.time >= since && entry.time <= until)
                matching.push_back(entry);
    }
    // Writers on several threads take their time stamps before they reach the store,
    // so arrival order is only nearly chronological.
    std::stable_sort(matching.begin(), matching.end(),
                     [](const Entry& a, const Entry& b) { return a.time < b.time; });
    // Cuts from the old end: with five matches and a limit of 2, the first three go. The size test
    // also keeps a huge limit away from the signed cast.
    if (matching.size() > limit)
        matching.erase(matching.begin(), matching.end() - static_cast<std::ptrdiff_t>(limit));
    return matching;
}

void LogStore::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->entries.clear();
}

std::size_t LogStore::capacity() const {
    return kStoreCapacity;
}

void LogStore::append(Entry entry) {
    std::lock_guard lock(impl_->mutex);
    // Makes room before adding, so the store holds at most kStoreCapacity entries: the 5001st
    // pushes out the first to arrive.
    if (impl_->entries.size() >= kStoreCapacity)
        impl_->entries.pop_front();
    impl_->entries.push_back(std::move(entry));
}

// MARK: - CapturingSink

CapturingSink::CapturingSink()
    : impl_(std::make_shared<Impl>()) {
    Hub::instance().addSink(impl_);
}

CapturingSink::~CapturingSink() {
    Hub::instance().removeSink(impl_.get());
}

// Returns a copy, because other threads may append as soon as the lock is released.
std::vector<Entry> CapturingSink::entries() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->entries;
}

std::vector<std::string> CapturingSink::messages(std::string_view category) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> result;
    for (const Entry& entry : impl_->entries)
        if (entry.category == category)
            result.push_back(entry.message);
    return result;
}

// Both texts must match in full; a part of a message is not enough.
bool CapturingSink::contains(std::string_view category, std::string_view message) const {
    std::lock_guard lock(impl_->mutex);
    return std::any_of(impl_->entries.begin(), impl_->entries.end(), [&](const Entry& entry) {
        return entry.category == category && entry.message == message;
    });
}

void CapturingSink::clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->entries.clear();
}

} // namespace tavrin::platform::log
