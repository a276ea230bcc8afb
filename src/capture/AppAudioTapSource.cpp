#include "capture/AppAudioTapSource.h"

#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"

#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace tavrin {

namespace audio = platform::audio;

namespace {

const platform::log::Logger& mixerLog() {
    static const auto logger = platform::log::makeLogger("app-mixer-capture");
    return logger;
}

/// Why taps could not be made, as the mixer tells the user: the permission only when it is
/// what is missing; otherwise capture failed for a reason a later try may not meet.
AppMixerCaptureMode failedTapsMode() {
    namespace permissions = platform::permissions;
    return permissions::state(permissions::PermissionKind::systemAudioRecording) ==
                   permissions::PermissionState::authorized
               ? AppMixerCaptureMode::fallbackError
               : AppMixerCaptureMode::needsPermission;
}

float nonNegative(float gain) {
    return gain > 0.0f ? gain : 0.0f; // NaN lands on 0 too
}

/// Copies up to `frames` frames of one aggregate stream into an interleaved stereo lane:
/// a mono stream to both sides, a wider one by its first two channels. A stream shorter
/// than the block is read to its end and the rest is silence. Non-finite samples become
/// 0 so that one misbehaving application cannot poison the mix.
void copyLane(const audio::AudioBuffer& buffer, float* lane, std::int64_t frames) noexcept {
    const std::uint32_t channels = buffer.numberChannels;
    const auto* source = static_cast<const float*>(buffer.data);
    const std::int64_t available =
        std::min<std::int64_t>(frames, buffer.dataByteSize / (std::int64_t(channels) * 4));
    for (std::int64_t f = 0; f < available; ++f) {
        const float* frame = source + f * channels;
        const float left = frame[0];
        const float right = channels > 1 ? frame[1] : frame[0];
        lane[2 * f] = std::isfinite(left) ? left : 0.0f;
        lane[2 * f + 1] = std::isfinite(right) ? right : 0.0f;
    }
    if (available < frames)
        std::memset(lane + 2 * available, 0, std::size_t(frames - available) * 2 * sizeof(float));
}

} // namespace

AppAudioTapSource::AppAudioTapSource() {
    for (auto& eq : laneEQ_)
        eq = std::make_unique<AdvancedEQEffect>(std::vector<double>(10, 0.0), false, 0.0);
    laneGains_.fill(1.0f);
}

AppAudioTapSource::~AppAudioTapSource() {
    teardownPlan();
    if (fallback_)
        fallback_->stop();
    fallback_.reset();
    releaseScratch();
}

// --- Start and stop ------------------------------------------------------------------

void AppAudioTapSource::startAsync(FrameRing* ring, double sampleRate, std::int64_t, Started done) {
    ring_.store(ring, std::memory_order_release);
    sampleRate_ = sampleRate;
    maxFrames_ = std::int64_t(ringBufferCapacityFrames(ring));
    mixer_.setSampleRate(sampleRate);
    for (auto& eq : laneEQ_)
        eq->prepare(channels_, sampleRate, std::max<std::int64_t>(maxFrames_, 1));
    allocateScratch();

    const auto plan = stagedPlan();
    if (!plan.empty() && buildPlan(plan)) {
        setMode(AppMixerCaptureMode::capturing);
        if (done)
            done(true);
        return;
    }
    setMode(plan.empty() ? AppMixerCaptureMode::fallbackError : failedTapsMode());
    startFallback(ring, sampleRate, [this, done = std::move(done)](bool started) {
        if (!started && !fallback_ && aggregateID_ == 0) {
            // A leg that answers false leaves nothing behind and never touches the ring.
            releaseScratch();
            ring_.store(nullptr, std::memory_order_release);
        }
        if (done)
            done(started);
    });
}

void AppAudioTapSource::stop() {
    teardownPlan();
    if (fallback_) {
        fallback_->stop();
        fallback_.reset();
    }
    releaseScratch();
    ring_.store(nullptr, std::memory_order_release);
    setMode(AppMixerCaptureMode::inactive);
}

bool AppAudioTapSource::mayIdleWhenSilent() const {
    if (mode() == AppMixerCaptureMode::capturing)
        return true;
    return fallback_ ? fallback_->mayIdleWhenSilent() : false;
}

double AppAudioTapSource::captureAgeSeconds() const {
    return fallback_ ? fallback_->captureAgeSeconds() : ageMeter_.seconds();
}

std::uint32_t AppAudioTapSource::clockDomain() const {
    if (fallback_)
        return fallback_->clockDomain();
    return aggregateID_ != 0 ? tavrin::clockDomain(aggregateID_) : 0;
}

void AppAudioTapSource::allocateScratch() {
    releaseScratch();
    const std::size_t samples = std::size_t(std::max<std::int64_t>(1, maxFrames_)) * 2;
    for (auto& lane : laneScratch_)
        lane = new float[samples]();
    outScratch_.store(new float[samples](), std::memory_order_release);
    sources_.store(new const float*[kMaxLanes](), std::memory_order_release);
}

void AppAudioTapSource::releaseScratch() {
    // Only ever called once no callback of this source can run any more.
    delete[] sources_.exchange(nullptr);
    delete[] outScratch_.exchange(nullptr);
    for (auto& lane : laneScratch_) {
        delete[] lane;
        lane = nullptr;
    }
}

void AppAudioTapSource::startFallback(FrameRing* ring, double sampleRate, Started done) {
    if (capturePosture == CapturePosture::driverLoopback && !deviceID(audio::kPluginDeviceUID)) {
        mixerLog().notice("App Mixer fallback: Tavrin device not found.");
        if (done)
            done(false);
        return;
    }
    auto leg = fallbackFactory_ ? fallbackFactory_(capturePosture) : nullptr;
    if (!leg) {
        if (done)
            done(false);
        return;
    }
    fallback_ = leg;
    leg->startAsync(ring, sampleRate, channels_, [this, leg, done = std::move(done)](bool started) {
        if (!started && fallback_ == leg)
            fallback_.reset();
        if (done)
            done(started);
    });
}

// --- Plans ---------------------------------------------------------------------------

void AppAudioTapSource::stagePlan(std::vector<LanePlan> plan) {
    std::lock_guard lock(pendingPlanMutex_);
    pendingPlan_ = std::move(plan);
}

std::vector<LanePlan> AppAudioTapSource::stagedPlan() const {
    std::lock_guard lock(pendingPlanMutex_);
    return pendingPlan_;
}

void AppAudioTapSource::applyPlan(std::vector<LanePlan> plan) {
    stagePlan(plan);
    FrameRing* ring = ring_.load(std::memory_order_acquire);
    if (ring == nullptr || fallback_ || plan.empty() || plan == currentPlan_)
        return;
    teardownPlan();
    if (buildPlan(plan)) {
        setMode(AppMixerCaptureMode::capturing);
        return;
    }
    setMode(failedTapsMode());
    startFallback(ring, sampleRate_, {});
}

bool AppAudioTapSource::buildPlan(const std::vector<LanePlan>& plan) {
    auto& server = audio::AudioServer::current();
    std::vector<AudioObjectID> applications;
    for (const auto& lane : plan)
        applications.insert(applications.end(), lane.processObjects.begin(),
                            lane.processObjects.end());

    std::vector<AudioObjectID> taps;
    std::vector<std::string> uids;
    const auto destroyTaps = [&] {
        for (const auto tap : taps)
            server.destroyProcessTap(tap);
    };
    std::optional<AudioObjectID> self;
    bool selfLooked = false;
    for (const auto& lane : plan) {
        audio::ProcessTapDescription description;
        if (!lane.processObjects.empty()) {
            description =
                audio::ProcessTapDescription::stereoMixdownOfProcesses(lane.processObjects);
        } else {
            if (!selfLooked) {
                self = processObject(getpid());
                selfLooked = true;
            }
            auto excluded = applications;
            if (self)
                excluded.push_back(*self);
            description =
                audio::ProcessTapDescription::stereoGlobalTapButExcludeProcesses(excluded);
        }
        description.name = kTapNamePrefix + lane.key;
        description.isPrivate = true;
        description.muteBehavior = capturePosture == CapturePosture::systemTap
                                       ? audio::ProcessTapDescription::MuteBehavior::mutedWhenTapped
                                       : audio::ProcessTapDescription::MuteBehavior::unmuted;
        AudioObjectID tap = 0;
        const auto status = server.createProcessTap(description, tap);
        const auto uid = status == audio::kStatusOK && tap != 0 ? tapUID(tap) : std::nullopt;
        if (!uid) {
            mixerLog().error("Process tap create failed ({}) for key {}",
                             audio::fourCharCodeText(std::uint32_t(status)), lane.key);
            if (tap != 0)
                server.destroyProcessTap(tap);
            destroyTaps();
            return false;
        }
        taps.push_back(tap);
        uids.push_back(*uid);
    }

    audio::AggregateDeviceDescription aggregate;
    aggregate.uid = kAggregateUIDPrefix +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    aggregate.name = kAggregateName;
    aggregate.isPrivate = true;
    aggregate.stacked = false;
    aggregate.tapAutoStart = true;
    for (const auto& uid : uids)
        aggregate.taps.push_back({uid, true});
    AudioObjectID device = 0;
    const auto made = server.createAggregateDevice(aggregate, device);
    if (made != audio::kStatusOK || device == 0) {
        mixerLog().error("Aggregate create failed: {}",
                         audio::fourCharCodeText(std::uint32_t(made)));
        destroyTaps();
        return false;
    }
    setNominalSampleRate(device, sampleRate_);

    audio::IOProcID proc = 0;
    const auto created = server.createIOProc(device, &AppAudioTapSource::ioProc, this, proc);
    if (created != audio::kStatusOK || proc == 0) {
        mixerLog().error("Aggregate IOProc create failed: {}",
                         audio::fourCharCodeText(std::uint32_t(created)));
        server.destroyAggregateDevice(device);
        destroyTaps();
        return false;
    }
    if (server.startIOProc(device, proc) != audio::kStatusOK) {
        mixerLog().error("Aggregate IOProc start failed.");
        server.destroyIOProc(device, proc);
        server.destroyAggregateDevice(device);
        destroyTaps();
        return false;
    }
    aggregateID_ = device;
    ioProcID_ = proc;
    tapIDs_ = taps;
    currentPlan_ = plan;

    // The callback already runs but returns at once while the lane count is 0, so the
    // equalizers and the mixer are set up here without racing it.
    const int n = int(plan.size());
    const int lanes = std::min(n, kMaxLanes);
    for (auto& eq : laneEQ_) {
        eq->setCurve(AdvancedEQEffect::Gains{}, 0.0);
        eq->reset();
        eq->snapToTargets();
    }
    laneGains_.fill(1.0f);
    for (int i = 0; i < lanes; ++i) {
        if (!stagedLevel_)
            break;
        const auto level = stagedLevel_(plan[std::size_t(i)].key);
        auto& eq = *laneEQ_[std::size_t(i)];
        eq.setCurve(AdvancedEQEffect::tenBands(level.eq.gainsDB), level.eq.preampDB);
        eq.snapToTargets();
        laneGains_[std::size_t(i)] = nonNegative(level.gain);
    }
    laneCount_.store(n, std::memory_order_release);
    mixer_.resetLanes();
    for (int i = 0; i < lanes; ++i)
        mixer_.setImmediately(i, effectiveGain(i));
    mixer_.setActiveLaneCount(lanes);
    mixerLog().info("App Mixer aggregate up: {} lanes @{:f} Hz", n, sampleRate_);
    return true;
}

void AppAudioTapSource::teardownPlan() {
    auto& server = audio::AudioServer::current();
    if (ioProcID_ != 0 && aggregateID_ != 0) {
        server.stopIOProc(aggregateID_, ioProcID_);
        server.destroyIOProc(aggregateID_, ioProcID_);
    }
    ioProcID_ = 0;
    if (aggregateID_ != 0) {
        server.destroyAggregateDevice(aggregateID_);
        aggregateID_ = 0;
    }
    for (const auto tap : tapIDs_)
        server.destroyProcessTap(tap);
    tapIDs_.clear();
    currentPlan_.clear();
    laneCount_.store(0, std::memory_order_release);
    mixer_.setActiveLaneCount(0);
}

// --- Levels --------------------------------------------------------------------------

int AppAudioTapSource::laneIndex(const std::string& key) const {
    const auto it = std::find_if(currentPlan_.begin(), currentPlan_.end(),
                                 [&](const LanePlan& lane) { return lane.key == key; });
    if (it == currentPlan_.end())
        return -1;
    const auto index = int(it - currentPlan_.begin());
    return index < kMaxLanes ? index : -1;
}

float AppAudioTapSource::effectiveGain(int lane) const {
    const int lanes = std::min<int>(int(currentPlan_.size()), kMaxLanes);
    bool anySolo = false;
    for (int i = 0; i < lanes && !anySolo; ++i)
        anySolo = soloKeys_.count(currentPlan_[std::size_t(i)].key) != 0;
    if (anySolo && soloKeys_.count(currentPlan_[std::size_t(lane)].key) == 0)
        return 0.0f;
    return laneGains_[std::size_t(lane)];
}

void AppAudioTapSource::publishLaneTargets() {
    const int lanes = std::min<int>(int(currentPlan_.size()), kMaxLanes);
    for (int i = 0; i < lanes; ++i)
        mixer_.setTarget(i, effectiveGain(i));
}

void AppAudioTapSource::setLaneGain(float gain, const std::string& key) {
    const int i = laneIndex(key);
    if (i < 0)
        return;
    laneGains_[std::size_t(i)] = nonNegative(gain);
    mixer_.setTarget(i, effectiveGain(i));
}

void AppAudioTapSource::setLaneEQ(const std::vector<double>& gains, const std::string& key,
                                  double preampDB) {
    const int i = laneIndex(key);
    if (i < 0)
        return;
    auto& eq = *laneEQ_[std::size_t(i)];
    eq.setCurve(AdvancedEQEffect::tenBands(gains), preampDB);
}

void AppAudioTapSource::setLaneSolo(const std::string& key, bool soloed) {
    const bool changed = soloed ? soloKeys_.insert(key).second : soloKeys_.erase(key) != 0;
    if (changed)
        publishLaneTargets();
}

// --- Mode ----------------------------------------------------------------------------

AppMixerCaptureMode AppAudioTapSource::mode() const {
    std::lock_guard lock(modeMutex_);
    return mode_;
}

void AppAudioTapSource::setMode(AppMixerCaptureMode mode) {
    {
        std::lock_guard lock(modeMutex_);
        if (mode_ == mode)
            return;
        mode_ = mode;
    }
    if (onModeChanged_)
        onModeChanged_(mode);
}

// --- The callback --------------------------------------------------------------------

audio::OSStatus AppAudioTapSource::ioProc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                          const audio::AudioBufferList* inputData,
                                          const audio::AudioTimeStamp* inputTime,
                                          audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                          void* clientData) {
    if (clientData != nullptr)
        static_cast<AppAudioTapSource*>(clientData)->capture(inputData, inputTime);
    return 0;
}

void AppAudioTapSource::capture(const audio::AudioBufferList* input,
                                const audio::AudioTimeStamp* inputTime) noexcept {
    if (inputTime != nullptr)
        ageMeter_.record(*inputTime);
    FrameRing* ring = ring_.load(std::memory_order_acquire);
    const float** sources = sources_.load(std::memory_order_acquire);
    float* out = outScratch_.load(std::memory_order_acquire);
    const int laneCount = laneCount_.load(std::memory_order_acquire);
    if (ring == nullptr || sources == nullptr || out == nullptr || laneCount <= 0)
        return;
    if (input == nullptr || input->numberBuffers == 0 || input->buffers == nullptr)
        return;
    const audio::AudioBuffer& first = input->buffers[0];
    const std::int64_t bytesPerFrame =
        std::int64_t(std::max<std::uint32_t>(first.numberChannels, 1)) * 4;
    if (first.dataByteSize < bytesPerFrame)
        return;
    const std::int64_t frames =
        std::min<std::int64_t>(maxFrames_, first.dataByteSize / bytesPerFrame);
    const int lanes = std::min(laneCount, kMaxLanes);
    const int filled = std::min(int(input->numberBuffers), lanes);
    for (int i = 0; i < filled; ++i) {
        const audio::AudioBuffer& buffer = input->buffers[i];
        if (buffer.data == nullptr || buffer.numberChannels == 0) {
            sources[i] = nullptr;
            continue;
        }
        float* lane = laneScratch_[std::size_t(i)];
        copyLane(buffer, lane, frames);
        laneEQ_[std::size_t(i)]->process(lane, frames, 2);
        sources[i] = lane;
    }
    for (int i = filled; i < lanes; ++i)
        sources[i] = nullptr;
    mixer_.mix(sources, laneCount, frames, out);
    double sum = 0;
    for (std::int64_t s = 0; s < frames * 2; ++s)
        sum += double(out[s]) * double(out[s]);
    meterSumSq_.store(meterSumSq_.load(std::memory_order_relaxed) + sum, std::memory_order_relaxed);
    meterSamples_.fetch_add(frames * 2, std::memory_order_relaxed);
    ringBufferWrite(ring, out, std::uint32_t(frames));
}

} // namespace tavrin
