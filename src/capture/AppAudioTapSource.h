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
/// start allocates everything the callback touches (the equalizers' state; each
/// aggregate's lane buffers and mix, the ring's capacity in stereo frames each, when it is
/// built); stop destroys the callbacks, the aggregates and the taps, in that order, before
/// freeing them.
///
/// A plan change is made before it breaks: the new plan's taps and aggregate (a leg of its
/// own, with its lanes, equalizers and mixer) are built beside the running one, which
/// keeps writing the ring. The new leg's callback takes the ring over in one cycle once it
/// hears every kept lane the old one hears (or after a second whatever it hears); from
/// then on the old leg writes nothing, and the main thread tears it down afterwards. Where
/// both run in one cycle the ring gets that cycle once, from whichever leg ran first. Kept
/// lanes start at the old leg's gains and glide on from there. A leg is only ever
/// configured while no callback of it runs, so the callbacks never allocate.
///
/// Started beside another capture that plays on until the engine's render takes this one
/// (startBesideRunningLeg()), the first plan's leg writes nothing until every lane whose
/// application plays has been heard: the render takes a ring once it holds sound, and the
/// lanes' links come one by one.
///
/// Solo: while any lane of the running plan is soloed, every other lane glides to 0;
/// the lanes' own gains come back when the last solo ends. Solo is not stored.
///
/// Threading: everything but the callbacks runs on the main thread. A callback reads the
/// ring, its leg's scratch, lane count, equalizers and mixer, and the other leg's heard
/// lanes, without locks; gain and equalizer changes reach it as atomic targets smoothed
/// per lane; which leg writes the ring is one atomic. The mode and the staged plan sit
/// behind mutexes held for one load or store (never taken by a callback).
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
    /// Both plans' taps while a new plan takes over: each mutes its applications.
    std::vector<std::uint32_t> mutingTaps() const override;
    /// The fallback's age while one runs, else the taps' callback's.
    double captureAgeSeconds() const override;
    /// The fallback's while one runs, else the taps' aggregate's.
    std::uint32_t clockDomain() const override;
    /// The fallback's while one runs, else the newest plan's aggregate's.
    bool leadsOutput(std::uint32_t outputDevice, std::uint64_t outputProc) const override;
    /// The first plan's leg writes the ring only once every lane whose application plays
    /// has been heard (or after kStartBesideGiveUpSeconds).
    void startBesideRunningLeg() override { startsBeside_ = true; }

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
    /// plan, builds it beside the running one, which it takes over from once it hears
    /// (capture goes on meanwhile). A failed build ends the running plan and starts the
    /// fallback.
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
    /// The newest plan's: the one built last, writing the ring or about to.
    const std::vector<LanePlan>& currentPlan() const { return currentPlan_; }
    int laneCount() const { return leg().laneCount.load(std::memory_order_acquire); }
    platform::audio::AudioObjectID aggregateID() const { return leg().aggregate; }
    const std::vector<platform::audio::AudioObjectID>& tapIDs() const { return leg().taps; }
    const std::shared_ptr<EngineInputSource>& fallback() const { return fallback_; }
    const AppMixer& mixer() const { return leg().mixer; }
    const AdvancedEQEffect& laneEQ(int lane) const { return *leg().eq[std::size_t(lane)]; }
    /// Whether an older plan's aggregate still runs beside the newest one.
    bool handoverPending() const { return legs_[std::size_t(1 - current_)]->aggregate != 0; }
    /// The older plan's aggregate while it still runs, else 0.
    platform::audio::AudioObjectID olderAggregateID() const {
        return legs_[std::size_t(1 - current_)]->aggregate;
    }
    /// Whether the newest plan's leg writes the ring.
    bool newestWrites() const { return writer_.load(std::memory_order_acquire) == current_; }
    FrameRing* ring() const { return ring_.load(std::memory_order_acquire); }
    /// Running sum of squares and count of the samples written to the ring.
    double meterSumSq() const { return meterSumSq_.load(std::memory_order_relaxed); }
    std::int64_t meterSamples() const { return meterSamples_.load(std::memory_order_relaxed); }

    /// How long a new leg waits for its kept lanes to be heard before it takes over anyway.
    static constexpr double kHandoverGiveUpSeconds = 1.0;
    /// How long its kept lanes must be heard in a row before it takes over (once its
    /// aggregate alone goes ahead of the outputs).
    static constexpr double kHandoverSettleSeconds = 0.01;
    /// How long a leg started beside a running one waits for its playing lanes before it
    /// writes whatever it hears: a player that plays silence is never heard, and the
    /// engine gives up on a leg that has not delivered after a second.
    static constexpr double kStartBesideGiveUpSeconds = 0.5;

    /// [audio thread] An aggregate's capture callback; client data is the source, the
    /// device says which of its aggregates calls.
    static platform::audio::OSStatus ioProc(platform::audio::AudioObjectID device,
                                            const platform::audio::AudioTimeStamp* now,
                                            const platform::audio::AudioBufferList* inputData,
                                            const platform::audio::AudioTimeStamp* inputTime,
                                            platform::audio::AudioBufferList* outputData,
                                            const platform::audio::AudioTimeStamp* outputTime,
                                            void* clientData);

private:
    /// One plan's capture: its taps, aggregate and proc, and what its callback mixes with.
    struct Leg {
        Leg();
        AppMixer mixer;
        std::array<std::unique_ptr<AdvancedEQEffect>, kMaxLanes> eq;
        std::array<float*, kMaxLanes> scratch{};
        const float** sources = nullptr;
        float* out = nullptr;
        std::atomic<int> laneCount{0};
        /// The aggregate whose callback this leg is; 0 while none runs.
        std::atomic<platform::audio::AudioObjectID> device{0};
        platform::audio::AudioObjectID aggregate = 0;
        std::string aggregateUID;
        platform::audio::IOProcID proc = 0;
        std::vector<platform::audio::AudioObjectID> taps;
        std::vector<LanePlan> plan;
        /// The lanes own gains (main thread), in plan order.
        std::array<float, kMaxLanes> gains{};
        // The handover, set before its proc starts.
        /// The leg it takes the ring over from, or -1.
        int from = -1;
        /// Per lane: the same key's lane in `from`, or -1.
        std::array<int, kMaxLanes> keptFrom{};
        /// Its lane of everything else, or -1.
        int otherLane = -1;
        std::int64_t settleFrames = 0;
        std::int64_t giveUpFrames = 0;
        // [audio thread]
        std::int64_t heardInARow = 0;
        std::int64_t waited = 0;
        /// Its aggregate alone goes ahead of the outputs (set from the main thread's watch):
        /// only then is what it writes in a cycle sure to be read after it.
        std::atomic<bool> leadsAlone{false};
        /// Bit i: lane i carried sound in the latest cycle.
        std::atomic<std::uint32_t> heard{0};
        // A first leg started beside another capture (startBesideRunningLeg()), set before
        // its proc starts: it writes nothing until every lane in `awaited` (those whose
        // application plays) has been heard, or `giveUpFrames` have passed.
        bool startsBeside = false;
        std::uint32_t awaited = 0;
        /// [audio thread] The lanes heard since it started.
        std::uint32_t heardSinceStart = 0;
    };

    void capture(Leg& leg, int index, const platform::audio::AudioBufferList* input,
                 const platform::audio::AudioTimeStamp* inputTime) noexcept;
    /// [audio thread] Whether `leg`, not writing yet, may take the ring over from its
    /// predecessor now that it heard the lanes in `heard` for `frames` frames.
    bool readyToTakeOver(Leg& leg, std::uint32_t heard, std::int64_t frames) const noexcept;
    /// [audio thread] Whether `leg`, started beside another capture, may write now that it
    /// heard the lanes in `heard` for `frames` frames.
    static bool readyToStart(Leg& leg, std::uint32_t heard, std::int64_t frames) noexcept;
    const Leg& leg() const { return *legs_[std::size_t(current_)]; }
    Leg& leg() { return *legs_[std::size_t(current_)]; }
    static void allocateScratch(Leg& leg, std::int64_t frames, int lanes);
    static void releaseScratch(Leg& leg);
    /// Builds `plan` on the spare leg; with `successor`, it takes over from the current
    /// one, else it writes from its first cycle. The spare becomes current on success.
    /// `beside` (a first leg only): it writes once its playing lanes were heard
    /// (startBesideRunningLeg()).
    bool buildPlan(const std::vector<LanePlan>& plan, bool successor, bool beside = false);
    void teardownLeg(Leg& leg);
    void teardownAll();
    /// [main thread] Looks until the newest leg writes, then tears the older down.
    void watchHandover();
    void finishHandover(bool forced);
    void startFallback(FrameRing* ring, double sampleRate, Started done);
    void setMode(AppMixerCaptureMode mode);
    /// Index in `plan` of the first lane keyed `key`, if below 32.
    static int laneIndex(const std::vector<LanePlan>& plan, const std::string& key);
    /// The current lane's own gain, or 0 while another lane is soloed.
    float effectiveGain(int lane) const;
    /// The current plan's targets, and the older leg's lanes of the same keys.
    void publishLaneTargets();

    std::array<std::unique_ptr<Leg>, 2> legs_;
    /// The leg of the newest plan. [main thread]
    int current_ = 0;
    /// current_, for the callbacks: only the newest leg takes over.
    std::atomic<int> newest_{0};
    void setCurrent(int leg);
    /// The leg that writes the ring, or -1.
    std::atomic<int> writer_{-1};
    /// The cycle (sample time + 1) the ring was last written in; 0 unknown.
    std::atomic<std::uint64_t> lastCycle_{0};
    /// The next first plan starts beside a running capture (startBesideRunningLeg()).
    bool startsBeside_ = false;
    std::shared_ptr<int> handoverToken_;
    double handoverSince_ = 0;
    StagedLevel stagedLevel_;
    FallbackFactory fallbackFactory_;
    ModeChanged onModeChanged_;

    std::atomic<FrameRing*> ring_{nullptr};
    double sampleRate_ = 48000.0;
    std::int64_t channels_ = 2;
    std::int64_t maxFrames_ = 0;

    std::vector<LanePlan> currentPlan_;
    std::shared_ptr<EngineInputSource> fallback_;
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
