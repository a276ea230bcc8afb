#pragma once

#include "platform/audio/AudioBuffers.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavrin {
struct FrameRing;
}

namespace tavrin::selfcheck {

class SelfCheckReport;

/// What the process-tap probe's callbacks and its main thread share for one phase: the
/// capture callback stages up to `scratchFrames` stereo frames per call from the tap's
/// aggregate device, keeps counters, a level window and a wake stamp, and (with a ring)
/// writes them on after a one-time prime of silence; the output callback replays the
/// ring on a device.
///
/// Threading: handleCapture() on the aggregate's IO thread and fillOutput() on the
/// output device's IO thread, each the only writer of its fields; neither locks,
/// allocates or calls the system (the buffers are made by the constructor). The main
/// thread reads the counters and resets the window and the wake stamp between waits
/// (relaxed atomics). The ring is not owned and must outlive the callbacks.
class CATapSpikeContext {
public:
    CATapSpikeContext(FrameRing* ring, std::int64_t scratchFrames, std::int64_t primeFrames);

    void handleCapture(const platform::audio::AudioBufferList* input,
                       std::uint64_t hostTime) noexcept;
    void fillOutput(platform::audio::AudioBufferList* output) noexcept;

    /// [main thread] Window and wake.
    void resetWindow() noexcept;
    void armWake() noexcept;
    /// Both channels together, or one side (0 left, 1 right).
    double windowRMS() const noexcept;
    double windowRMS(std::size_t side) const noexcept;

    FrameRing* ring() const { return ring_; }
    std::int64_t scratchFrames() const { return scratchFrames_; }
    std::int64_t primeFrames() const { return primeFrames_; }

    std::atomic<std::int64_t> captureCallbackCount{0};
    std::atomic<std::int64_t> captureFramesTotal{0};
    std::atomic<std::int64_t> deliveredChannels{0};
    std::atomic<std::uint64_t> captureFirstHostTime{0};
    std::atomic<std::uint64_t> captureLastHostTime{0};
    std::array<std::atomic<double>, 2> windowSumSq{};
    std::atomic<std::int64_t> windowFrames{0};
    std::atomic<bool> wakeArmed{false};
    std::atomic<std::uint64_t> wakeFirstNonzeroHostTime{0};
    std::atomic<std::int64_t> outputCallbackCount{0};
    std::atomic<bool> didPrimeRing{false};

private:
    FrameRing* ring_;
    std::int64_t scratchFrames_;
    std::int64_t primeFrames_;
    std::unique_ptr<float[]> scratch_;
    std::unique_ptr<float[]> outScratch_;
    std::unique_ptr<float[]> silence_;
};

/// Device callbacks whose client data is a CATapSpikeContext. [IO thread]
platform::audio::OSStatus spikeCaptureIOProc(platform::audio::AudioObjectID device,
                                             const platform::audio::AudioTimeStamp* now,
                                             const platform::audio::AudioBufferList* inputData,
                                             const platform::audio::AudioTimeStamp* inputTime,
                                             platform::audio::AudioBufferList* outputData,
                                             const platform::audio::AudioTimeStamp* outputTime,
                                             void* clientData);
platform::audio::OSStatus spikeOutputIOProc(platform::audio::AudioObjectID device,
                                            const platform::audio::AudioTimeStamp* now,
                                            const platform::audio::AudioBufferList* inputData,
                                            const platform::audio::AudioTimeStamp* inputTime,
                                            platform::audio::AudioBufferList* outputData,
                                            const platform::audio::AudioTimeStamp* outputTime,
                                            void* clientData);

/// A private aggregate device that carries the tap, at `sampleRate`; nothing after
/// recording "  FAIL — <label> aggregate create failed (status N)". [main thread]
std::optional<platform::audio::AudioObjectID> makeSpikeAggregate(const std::string& tapUID,
                                                                 SelfCheckReport& report,
                                                                 const std::string& label,
                                                                 double sampleRate);

/// Seconds per host-time tick.
double hostTickSeconds();

} // namespace tavrin::selfcheck
