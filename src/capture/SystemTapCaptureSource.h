#pragma once

#include "devices/CaptureAgeMeter.h"
#include "engine/realtime/EngineInputSource.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavrin {

/// The capture leg without the plug-in: one private global process tap that excludes
/// this process, with "muted when tapped" behaviour, inside a private aggregate device
/// whose IO proc writes what the tap hears into the engine's ring. While the proc runs
/// the other processes are silent on their devices and the engine plays them processed.
/// In the mute-only role the same tap is built and its frames are discarded.
///
/// The capture leaves out, besides this process, the processes of the applications it is
/// given (by bundle identifier, as the audio server keys them when the tap is built): a
/// sent application plays on an output of its own, and heard here it would be in the
/// main mix too. Their processes are looked up once, as the tap is built.
///
/// start() allocates the scratch (the ring's capacity in stereo frames) before the proc
/// is registered; stop() destroys proc, aggregate and tap before freeing it.
///
/// Building waits for this process's own object to appear (the tap must exclude it, or
/// the engine would hear itself): up to kProcessObjectAttempts lookups kProcessObjectRetry
/// apart, on main-queue timers, never blocking. stop() abandons a build under way.
///
/// Threading: construction, start, startMuting, stop and the builds on the main thread;
/// the capture callback on the aggregate's IO thread, the only writer of the ring, the
/// age meter and the meter fields (relaxed atomics, read anywhere).
class SystemTapCaptureSource final : public EngineInputSource {
public:
    enum class Role { capture, muteOnly };
    using Built = std::function<void(bool)>;

    static constexpr int kProcessObjectAttempts = 10;
    static constexpr double kProcessObjectRetry = 0.05;

    explicit SystemTapCaptureSource(Role role, std::set<std::string> applicationsLeftOut = {});
    ~SystemTapCaptureSource() override;
    SystemTapCaptureSource(const SystemTapCaptureSource&) = delete;
    SystemTapCaptureSource& operator=(const SystemTapCaptureSource&) = delete;

    /// [main thread] The channel count is ignored: the leg always writes stereo. The
    /// mute-only role answers true even when its tap cannot be built.
    void startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                    Started done) override;
    void stop() override;
    bool mayIdleWhenSilent() const override { return tapID_ != 0; }
    std::vector<std::uint32_t> mutingTaps() const override {
        if (tapID_ == 0)
            return {};
        return {tapID_};
    }
    double captureAgeSeconds() const override { return ageMeter_.seconds(); }
    std::uint32_t clockDomain() const override;
    bool leadsOutput(std::uint32_t outputDevice, std::uint64_t outputProc) const override;

    /// [main thread] Mute-only role: builds the tap without a ring; `done` (optional)
    /// says whether it mutes.
    void startMuting(double sampleRate, Built done = {});
    /// [main thread] Tap, aggregate and running proc; `done` says whether the proc runs.
    void buildTap(double sampleRate, Built done);
    /// [main thread] Whether a build waits for the process object.
    bool isBuilding() const { return buildTimer_.isValid() && !buildTimer_.isCancelled(); }
    /// [main thread] Safe any number of times; unmutes.
    void destroyTap();

    Role role() const { return role_; }
    const std::set<std::string>& applicationsLeftOut() const { return applicationsLeftOut_; }
    /// The processes the built tap leaves out for those applications (not this one's).
    const std::vector<platform::audio::AudioObjectID>& processesLeftOut() const {
        return processesLeftOut_;
    }
    /// [main thread] The running processes of these applications, in the server's order.
    static std::vector<platform::audio::AudioObjectID>
    processesOf(const std::set<std::string>& bundleIDs);
    /// Self-check seam: every build fails as a refused tap does, in either role.
    bool forceTapFailureForTest = false;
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
    void attemptBuild(double sampleRate, int attempt, Built done);
    bool buildWithProcess(double sampleRate, platform::audio::AudioObjectID self);

    const Role role_;
    const std::set<std::string> applicationsLeftOut_;
    std::vector<platform::audio::AudioObjectID> processesLeftOut_;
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
    platform::dispatch::CancelHandle buildTimer_;
    std::unique_ptr<QObject> guard_; ///< context of the build retries: dies with the leg
};

} // namespace tavrin
