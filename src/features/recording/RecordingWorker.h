#pragma once

#include "features/recording/RecordingSink.h"
#include "features/recording/RecordingTap.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {

/// Moves audio from the recorder tap into a recording sink on a writer thread of its
/// own, never touching the render thread: every 100 ms it empties the tap in blocks of
/// up to kBlockFrames into the sink, and keeps the three figures the interface shows
/// while recording (frames written, a decaying peak, clipped samples).
///
/// Calling order: construction, start() once, stop() once. Both return at once and
/// queue their work in order on the writer thread, so a stop right after a start still
/// runs after the start's work. After the first failure (sink factory, write, finish)
/// nothing more is written, the stop neither drains nor finishes, and the failure's
/// sentence reaches the completion; the sink is then released, which deletes its
/// unfinished file.
///
/// A worker destroyed without stop() (quit during a take) drains what is waiting and
/// releases the sink, which finishes and keeps the file; no completion is called.
///
/// Threading: start(), stop() and the destructor on one owning thread (the main
/// thread); the figures from any thread (relaxed atomics: a reader may see the previous
/// block's values). onError and the completion run on the writer thread. Nothing here
/// runs on the render thread. No allocation per block: the scratch is made here.
class RecordingWorker {
public:
    using SinkFactory = std::function<std::unique_ptr<RecordingSink>()>;
    using ErrorHandler = std::function<void(const std::string& description)>;

    struct Outcome {
        std::uint64_t framesWritten = 0;
        std::uint64_t clippedSamples = 0;
        std::optional<std::string> failure;
        std::filesystem::path finishedPath; ///< the sink's file; empty unless finished
    };
    using Completion = std::function<void(const Outcome&)>;

    static constexpr const char* kQueueLabel = "com.tavrin.recording-writer";
    static constexpr std::uint32_t kBlockFrames = 4096;
    static constexpr float kPeakDecay = 0.7f;
    static constexpr std::chrono::milliseconds kTickInterval{100};

    RecordingWorker(RecordingTap tap, double sampleRate, SinkFactory makeSink,
                    std::chrono::milliseconds tickInterval = kTickInterval);
    ~RecordingWorker();
    RecordingWorker(const RecordingWorker&) = delete;
    RecordingWorker& operator=(const RecordingWorker&) = delete;

    /// Queues: make the sink (a thrown sentence goes to onError, and no tick ever
    /// runs), then tick every interval. Later calls do nothing.
    void start(ErrorHandler onError);
    /// Queues: stop ticking, drain the rest and finish the sink (unless failed), release
    /// it, and call `completion`. Later calls do nothing.
    void stop(Completion completion);

    /// [writer thread] Empties the tap into the sink; returns a write's failure
    /// sentence.
    std::optional<std::string> drain();

    std::uint64_t framesWritten() const { return framesWritten_.load(std::memory_order_relaxed); }
    float peakLinear() const { return peakLinear_.load(std::memory_order_relaxed); }
    std::uint64_t clippedSamples() const { return clippedSamples_.load(std::memory_order_relaxed); }
    double sampleRate() const { return sampleRate_; }

private:
    void run();
    void runStart();
    void runTick();
    void runStop();

    RecordingTap tap_;
    SinkFactory makeSink_;
    double sampleRate_;
    std::chrono::milliseconds tickInterval_;

    // Writer thread only.
    std::unique_ptr<RecordingSink> sink_;
    std::vector<float> scratch_;
    std::optional<std::string> failed_;
    bool ticking_ = false;
    std::chrono::steady_clock::time_point nextTick_;

    std::atomic<std::uint64_t> framesWritten_{0};
    std::atomic<float> peakLinear_{0.0f};
    std::atomic<std::uint64_t> clippedSamples_{0};

    // Requests from the owner, guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool startRequested_ = false;
    bool stopRequested_ = false;
    bool quit_ = false;
    ErrorHandler onError_;
    Completion completion_;
    bool startHandled_ = false;
    bool stopHandled_ = false;

    std::thread thread_;
};

} // namespace tavrin
