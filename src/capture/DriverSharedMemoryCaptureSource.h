#pragma once

#include "capture/DriverSharedMemoryLink.h"
#include "engine/realtime/EngineInputSource.h"

#include <QSettings>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavrin {

/// The audiophile capture leg: links to the plug-in's shared-memory export and runs a
/// feeder thread that copies the published frames into the engine's ring every 2 ms.
/// The region carries exactly what was played into the plug-in's device, so with equal
/// clocks and a neutral chain the output is bit-exact.
///
/// start() links (blocking) and starts the feeder; the feeder allocates its scratch
/// (4096 frames) once. stop() joins the feeder before it closes the region, so no read
/// ever outlives the mapping.
///
/// Threading: start, stop and the getters on the main thread; the feeder is the only
/// writer of the ring and the only user of the reader while it runs. The statistics and
/// the stop request each sit behind a small lock taken for a few loads or stores.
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
    /// About one second of idle passes before the export is checked.
    static constexpr int kIdlePassesBeforeCheck = 500;

    DriverSharedMemoryCaptureSource(std::optional<platform::audio::AudioObjectID> device,
                                    std::shared_ptr<QSettings> defaults);
    ~DriverSharedMemoryCaptureSource() override;
    DriverSharedMemoryCaptureSource(const DriverSharedMemoryCaptureSource&) = delete;
    DriverSharedMemoryCaptureSource& operator=(const DriverSharedMemoryCaptureSource&) = delete;

    /// The rate argument is not used: the rate is the producer's.
    bool start(FrameRing* ring, double sampleRate, std::int64_t channels) override;
    void stop() override;
    bool mayIdleWhenSilent() const override;

    /// Any thread.
    Stats stats() const;
    const std::optional<DriverSharedMemoryLink::Failure>& lastFailure() const {
        return lastFailure_;
    }
    bool hasFeeder() const { return thread_.joinable(); }
    std::optional<platform::audio::AudioObjectID> device() const { return device_; }

private:
    void feed(FrameRing* ring, DriverRegionReader* reader);
    bool stopRequested() const;
    void publish(const Stats& stats);

    std::optional<platform::audio::AudioObjectID> device_;
    std::shared_ptr<QSettings> defaults_;
    mutable std::mutex stateMutex_;
    Stats state_;
    std::optional<DriverSharedMemoryLink::Session> session_;
    std::thread thread_;
    mutable std::mutex stopMutex_;
    bool stopRequest_ = false;
    std::optional<DriverSharedMemoryLink::Failure> lastFailure_;
};

} // namespace tavrin
