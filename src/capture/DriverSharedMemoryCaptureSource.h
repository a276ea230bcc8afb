#pragma once

#include "capture/DriverSharedMemoryLink.h"
#include "engine/realtime/EngineInputSource.h"
#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <QSettings>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace tavrin {

/// The audiophile capture leg: links to the plug-in's shared-memory export and runs a
/// feeder thread that copies the published frames into the engine's ring every 2 ms.
/// The region carries exactly what was played into the plug-in's device, so with equal
/// clocks and a neutral chain the output is bit-exact.
///
/// startAsync() runs the link handshake (main-queue timers, never blocking) and then
/// starts the feeder; the feeder allocates its scratch (4096 frames) once. stop() joins
/// the feeder before it closes the region, so no read ever outlives the mapping.
///
/// The feeder runs at SCHED_FIFO, so it takes no lock, logs nothing and never asks the
/// audio server anything: it checks the region's size before each read pass (a region
/// shrunk behind its back ends the feed instead of the process) and leaves what it sees
/// in atomics. A main-queue monitor every kMonitorSeconds does the rest: it logs what
/// the feeder saw (no real-time class, a retuned producer, a shrunk region) and, once
/// the producer has been idle for about a second, asks the plug-in whether its export
/// still stands.
///
/// Threading: start, stop, the monitor and lastFailure() on the main thread; the feeder
/// is the only writer of the ring and the only user of the reader while it runs;
/// stats() and mayIdleWhenSilent() from any thread (relaxed atomics).
class DriverSharedMemoryCaptureSource final : public EngineInputSource {
public:
    struct Stats {
        bool isLinked = false;
        bool producerIsRunning = false;
        double sampleRate = 0;
        std::uint64_t framesDelivered = 0;
        std::uint64_t zeroFilledFrames = 0;
        std::uint64_t resyncs = 0;

        bool operator==(const Stats&) const = default;
    };

    static constexpr std::uint32_t kChunkFrames = 4096;
    static constexpr double kMonitorSeconds = 0.25;
    /// Idle monitor turns (about one second) before the export is checked.
    static constexpr int kIdleTurnsBeforeCheck = 4;

    DriverSharedMemoryCaptureSource(std::optional<platform::audio::AudioObjectID> device,
                                    std::shared_ptr<QSettings> defaults);
    ~DriverSharedMemoryCaptureSource() override;
    DriverSharedMemoryCaptureSource(const DriverSharedMemoryCaptureSource&) = delete;
    DriverSharedMemoryCaptureSource& operator=(const DriverSharedMemoryCaptureSource&) = delete;

    /// The rate argument is not used: the rate is the producer's.
    void startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                    Started done) override;
    void stop() override;
    bool mayIdleWhenSilent() const override;

    /// Any thread.
    Stats stats() const;
    const std::optional<DriverSharedMemoryLink::Failure>& lastFailure() const {
        return lastFailure_;
    }
    bool hasFeeder() const { return thread_.joinable(); }
    bool isLinking() const { return handshake_ != nullptr; }
    std::optional<platform::audio::AudioObjectID> device() const { return device_; }

private:
    void linked(FrameRing* ring, DriverSharedMemoryLink::Result result, Started done);
    void feed(FrameRing* ring, DriverRegionReader* reader);
    void monitor();
    void scheduleMonitor();
    void markUnlinked();

    std::optional<platform::audio::AudioObjectID> device_;
    std::shared_ptr<QSettings> defaults_;
    std::unique_ptr<DriverSharedMemoryLink::Handshake> handshake_;
    std::optional<DriverSharedMemoryLink::Session> session_;
    std::thread thread_;
    std::optional<DriverSharedMemoryLink::Failure> lastFailure_;
    std::unique_ptr<QObject> guard_; ///< context of the monitor: dies with the source
    platform::dispatch::CancelHandle monitorTimer_;

    // Written by the feeder (and by start and stop while it does not run).
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> linked_{false};
    std::atomic<bool> producerRunning_{false};
    std::atomic<double> sampleRate_{0};
    std::atomic<std::uint64_t> framesDelivered_{0};
    std::atomic<std::uint64_t> zeroFilledFrames_{0};
    std::atomic<std::uint64_t> resyncs_{0};
    std::atomic<int> realtimeRefusal_{0}; ///< pthread_setschedparam status, 0 when granted
    std::atomic<double> anchorRate_{0};
    std::atomic<double> divergedRate_{0}; ///< the first producer rate past 1 Hz off the anchor
    std::atomic<bool> regionShrunk_{false};

    // Main thread only.
    bool realtimeRefusalLogged_ = false;
    bool divergenceLogged_ = false;
    int idleTurns_ = 0;
};

} // namespace tavrin
