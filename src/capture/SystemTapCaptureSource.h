#pragma once

#include "devices/CaptureAgeMeter.h"
#include "engine/realtime/EngineInputSource.h"
#include "platform/audio/AudioServer.h"

#include <atomic>
#include <cstdint>

namespace tavrin {

/// The capture leg without the plug-in: one private global process tap that excludes
/// this process, with "muted when tapped" behaviour, inside a private aggregate device
/// whose IO proc writes what the tap hears into the engine's ring. While the proc runs
/// the other processes are silent on their devices and the engine plays them processed.
/// In the mute-only role the same tap is built and its frames are discarded.
///
/// start() allocates the scratch (the ring's capacity in stereo frames) before the proc
/// is registered; stop() destroys proc, aggregate and tap before freeing it.
///
/// Threading: construction, start, startMuting, stop and the builds on the main thread;
/// the capture callback on the aggregate's IO thread, the only writer of the ring, the
/// age meter and the meter fields (relaxed atomics, read anywhere).
class SystemTapCaptureSource final : public EngineInputSource {
public:
    enum class Role { capture, muteOnly };

    explicit SystemTapCaptureSource(Role role);
    ~SystemTapCaptureSource() override;
    SystemTapCaptureSource(const SystemTapCaptureSource&) = delete;
    SystemTapCaptureSource& operator=(const SystemTapCaptureSource&) = delete;

    /// [main thread] The channel count is ignored: the leg always writes stereo.
    bool start(FrameRing* ring, double sampleRate, std::int64_t channels) override;
    void stop() override;
    bool mayIdleWhenSilent() const override { return tapID_ != 0; }
    double captureAgeSeconds() const override { return ageMeter_.seconds(); }

    /// [main thread] Mute-only role: builds the tap without a ring.
    bool startMuting(double sampleRate);
    /// [main thread] Tap, aggregate and running proc; true when the proc runs.
    bool buildTap(double sampleRate);
    /// [main thread] Safe any number of times; unmutes.
    void destroyTap();

    Role role() const { return role_; }
    FrameRing* ring() const { return ring_.load(); }
    std::int64_t scratchFrames() const { return scratchFrames_; }
    platform::audio::AudioObjectID tapID() const { return tapID_; }
    platform::audio::AudioObjectID aggregateID() const { return aggregateID_; }
    double meterSumSq() const { return meterSumSq_.load(std::memory_order_relaxed); }
    std::int64_t meterSamples() const { return meterSamples_.load(std::memory_order_relaxed); }
    void resetMeter() {
        meterSumSq_ = 0;
        meterSamples_ = 0;
    }
    std::int64_t lastFrameCount() const { return lastFrameCount_.load(std::memory_order_relaxed); }

    /// When set, no tap is built (self-checks).
    bool forceTapFailureForTest = false;

    /// [audio thread]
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

    const Role role_;
    std::atomic<FrameRing*> ring_{nullptr};
    std::int64_t scratchFrames_ = 0;
    std::atomic<float*> scratch_{nullptr};
    platform::audio::AudioObjectID tapID_ = 0;
    platform::audio::AudioObjectID aggregateID_ = 0;
    platform::audio::IOProcID ioProcID_ = 0;
    std::atomic<double> meterSumSq_{0};
    std::atomic<std::int64_t> meterSamples_{0};
    CaptureAgeMeter ageMeter_;
    std::atomic<std::int64_t> lastFrameCount_{0};
};

} // namespace tavrin
