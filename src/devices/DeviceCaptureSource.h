#pragma once

#include "devices/CaptureAgeMeter.h"
#include "engine/realtime/EngineInputSource.h"
#include "platform/audio/AudioServer.h"
#include "state/AudioSourcesState.h"

#include <atomic>
#include <memory>

namespace tavrin {

/// The plainest capture leg: an IO proc on one input device that copies each captured
/// buffer into a stereo scratch buffer by an InputChannelMode, optionally keeps peak
/// levels, measures the capture age and writes the frames into the engine's ring.
///
/// start() allocates the scratch (the ring's capacity in stereo frames) and installs
/// the proc; stop() stops and destroys the proc before it frees the scratch, and the
/// server guarantees the proc never runs once that returns.
///
/// Threading: construction, start, stop and the property reads on the main thread;
/// the proc on the server's IO thread of the device, which is the only writer of the
/// levels and the age meter (relaxed atomics, read with plain loads elsewhere).
class DeviceCaptureSource final : public ImmediateInputSource {
public:
    DeviceCaptureSource(platform::audio::AudioObjectID device, InputChannelMode channelMap,
                        bool publishesLevels);
    ~DeviceCaptureSource() override;

    bool start(FrameRing* ring, double sampleRate, std::int64_t channels) override;
    void stop() override;
    double captureAgeSeconds() const override { return ageMeter_.seconds(); }
    std::uint32_t clockDomain() const override;
    bool leadsOutput(std::uint32_t outputDevice, std::uint64_t outputProc) const override;

    platform::audio::AudioObjectID device() const { return device_; }
    InputChannelMode channelMap() const { return channelMap_; }
    bool publishesLevels() const { return publishesLevels_; }
    bool isRunning() const { return procID_ != 0; }
    float levelLeft() const { return levelLeft_.load(std::memory_order_relaxed); }
    float levelRight() const { return levelRight_.load(std::memory_order_relaxed); }
    float levelDecayPerFrame() const { return levelDecayPerFrame_; }
    std::uint32_t scratchFrameCapacity() const { return scratchFrameCapacity_; }
    const CaptureAgeMeter& ageMeter() const { return ageMeter_; }

    /// The IO proc. [audio thread]
    static platform::audio::OSStatus ioProc(platform::audio::AudioObjectID device,
                                            const platform::audio::AudioTimeStamp* now,
                                            const platform::audio::AudioBufferList* inputData,
                                            const platform::audio::AudioTimeStamp* inputTime,
                                            platform::audio::AudioBufferList* outputData,
                                            const platform::audio::AudioTimeStamp* outputTime,
                                            void* clientData);

private:
    void capture(const platform::audio::AudioBufferList* input,
                 const platform::audio::AudioTimeStamp* inputTime) noexcept;
    void releaseScratch();

    const platform::audio::AudioObjectID device_;
    const InputChannelMode channelMap_;
    const bool publishesLevels_;
    platform::audio::IOProcID procID_ = 0;
    std::atomic<FrameRing*> ring_{nullptr};
    std::atomic<float*> scratch_{nullptr};
    std::uint32_t scratchFrameCapacity_ = 0;
    std::atomic<float> levelLeft_{0};
    std::atomic<float> levelRight_{0};
    float levelDecayPerFrame_ = 0;
    CaptureAgeMeter ageMeter_;
};

} // namespace tavrin
