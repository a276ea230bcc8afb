#pragma once

#include "capture/AppMixer.h"
#include "capture/AppMixerCaptureMode.h"
#include "capture/LanePlan.h"
#include "devices/CaptureAgeMeter.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "engine/realtime/CapturePosture.h"
#include "engine/realtime/EngineInputSource.h"
#include "platform/audio/AudioServer.h"
#include "state/AdvancedEQParams.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tavrin {

/// The capture leg of the app mixer: one process tap per application of the lane plan
/// plus one global tap for everything else, all in one private aggregate device whose
/// single capture callback receives one stereo stream per lane. Each lane is cleaned of
/// non-finite samples, runs through its own ten-band equalizer, and AppMixer sums the
/// lanes with their smoothed gains into the engine's ring. When no tap can be made the
/// leg falls back to the ordinary capture leg of the posture, so audio keeps playing.
///
/// start allocates everything the callback touches (32 lane buffers and the mix, the
/// ring's capacity in stereo frames each; the equalizers' state); stop destroys the
/// callback, the aggregate and the taps, in that order, before freeing it. A plan change
/// tears the old aggregate down before the new one is built, so the callback never sees
/// a half-made plan and never allocates: lanes are only ever reconfigured while no
/// callback of this source runs.
///
/// Solo: while any lane of the running plan is soloed, every other lane glides to 0;
/// the lanes' own gains come back when the last solo ends. Solo is not stored.
///
/// Threading: everything but the callback runs on the main thread. The callback reads
/// the ring, the scratch, the lane count, the equalizers and the mixer without locks;
/// gain and equalizer changes reach it as atomic targets smoothed per lane. The mode
/// and the staged plan sit behind mutexes held for one load or store (never taken by
/// the callback).
class AppAudioTapSource final : public EngineInputSource {
public:
    static constexpr int kMaxLanes = AppMixer::kMaxLanes;
    static constexpr const char* kTapNamePrefix = "Tavrin-AppMixer-";
    static constexpr const char* kAggregateUIDPrefix = "com.quarrowhill.tavrin.appmixer.";
    static constexpr const char* kAggregateName = "Tavrin App Mixer";

    /// A lane's starting level: linear gain (0 when muted) and its equalizer.
    struct LaneLevel {
        float gain = 1.0f;
        AdvancedEQParams eq;
    };
    using StagedLevel = std::function<LaneLevel(const std::string& key)>;
    /// Makes the ordinary capture leg of a posture, not started (the engine's factory).
    using FallbackFactory = std::function<std::shared_ptr<EngineInputSource>(CapturePosture)>;
    using ModeChanged = std::function<void(AppMixerCaptureMode)>;

    AppAudioTapSource();
    ~AppAudioTapSource() override;
    AppAudioTapSource(const AppAudioTapSource&) = delete;
    AppAudioTapSource& operator=(const AppAudioTapSource&) = delete;

    // --- EngineInputSource ----------------------------------------------------------
    /// [main thread] Builds the staged plan; without one, or when it cannot be built,
    /// starts the fallback leg and answers with its result. The leg always writes stereo.
    void startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                    Started done) override;
    void stop() override;
    /// While capturing on taps: true; on a fallback: the fallback's answer; else false.
    bool mayIdleWhenSilent() const override;
    std::vector<std::uint32_t> mutingTaps() const override { return tapIDs_; }
    /// The fallback's age while one runs, else the taps' callback's.
    double captureAgeSeconds() const override;
    /// The fallback's while one runs, else the taps' aggregate's.
    std::uint32_t clockDomain() const override;

    // --- Owner's configuration (main thread) ----------------------------------------
    CapturePosture capturePosture = CapturePosture::driverLoopback;
    void setStagedLevel(StagedLevel level) { stagedLevel_ = std::move(level); }
    void setFallbackFactory(FallbackFactory factory) { fallbackFactory_ = std::move(factory); }
    /// Called on the thread that changed the mode, outside any lock.
    void setOnModeChanged(ModeChanged callback) { onModeChanged_ = std::move(callback); }

    /// Any thread: replaces the plan the next start or applyPlan() builds.
    void stagePlan(std::vector<LanePlan> plan);
    std::vector<LanePlan> stagedPlan() const;
    /// [main thread] Stages `plan`; when running on taps and it differs from the running
    /// plan, rebuilds (capture pauses meanwhile). A failed rebuild starts the fallback.
    void applyPlan(std::vector<LanePlan> plan);

    /// [main thread] The lane's volume (linear; negative becomes 0). Unknown keys and
    /// lanes past the 32nd are ignored.
    void setLaneGain(float gain, const std::string& key);
    /// [main thread] The lane's ten band gains (dB; missing bands 0 dB, extra dropped) and
    /// preamp; the equalizer glides to them.
    void setLaneEQ(const std::vector<double>& gains, const std::string& key, double preampDB);
    /// [main thread] Solo on or off for the lane of `key` (kept across rebuilds).
    void setLaneSolo(const std::string& key, bool soloed);
    bool isLaneSoloed(const std::string& key) const { return soloKeys_.count(key) != 0; }

    // --- Inspection -----------------------------------------------------------------
    AppMixerCaptureMode mode() const;
    const std::vector<LanePlan>& currentPlan() const { return currentPlan_; }
    int laneCount() const { return laneCount_.load(std::memory_order_acquire); }
    platform::audio::AudioObjectID aggregateID() const { return aggregateID_; }
    const std::vector<platform::audio::AudioObjectID>& tapIDs() const { return tapIDs_; }
    const std::shared_ptr<EngineInputSource>& fallback() const { return fallback_; }
    const AppMixer& mixer() const { return mixer_; }
    const AdvancedEQEffect& laneEQ(int lane) const { return *laneEQ_[std::size_t(lane)]; }
    FrameRing* ring() const { return ring_.load(std::memory_order_acquire); }
    /// Running sum of squares and count of the samples written to the ring.
    double meterSumSq() const { return meterSumSq_.load(std::memory_order_relaxed); }
    std::int64_t meterSamples() const { return meterSamples_.load(std::memory_order_relaxed); }

    /// [audio thread] The aggregate's capture callback; client data is the source.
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
    void allocateScratch();
    void releaseScratch();
    bool buildPlan(const std::vector<LanePlan>& plan);
    void teardownPlan();
    void startFallback(FrameRing* ring, double sampleRate, Started done);
    void setMode(AppMixerCaptureMode mode);
    /// Index in the running plan of the first lane keyed `key`, if below 32.
    int laneIndex(const std::string& key) const;
    /// The lane's own gain, or 0 while another lane is soloed.
    float effectiveGain(int lane) const;
    void publishLaneTargets();

    AppMixer mixer_;
    std::array<std::unique_ptr<AdvancedEQEffect>, kMaxLanes> laneEQ_;
    StagedLevel stagedLevel_;
    FallbackFactory fallbackFactory_;
    ModeChanged onModeChanged_;

    std::atomic<FrameRing*> ring_{nullptr};
    double sampleRate_ = 48000.0;
    std::int64_t channels_ = 2;
    std::int64_t maxFrames_ = 0;
    std::array<float*, kMaxLanes> laneScratch_{};
    std::atomic<const float**> sources_{nullptr};
    std::atomic<float*> outScratch_{nullptr};
    std::atomic<int> laneCount_{0};

    platform::audio::AudioObjectID aggregateID_ = 0;
    platform::audio::IOProcID ioProcID_ = 0;
    std::vector<platform::audio::AudioObjectID> tapIDs_;
    std::vector<LanePlan> currentPlan_;
    std::shared_ptr<EngineInputSource> fallback_;

    /// The lanes' own gains (main thread), in plan order.
    std::array<float, kMaxLanes> laneGains_{};
    std::set<std::string> soloKeys_;

    std::atomic<double> meterSumSq_{0};
    std::atomic<std::int64_t> meterSamples_{0};
    CaptureAgeMeter ageMeter_;

    mutable std::mutex modeMutex_;
    AppMixerCaptureMode mode_ = AppMixerCaptureMode::inactive;
    mutable std::mutex pendingPlanMutex_;
    std::vector<LanePlan> pendingPlan_;
};

} // namespace tavrin
