/*
 * Captures the sound of applications through process taps, shapes each lane with its own equalizer
 * and gain, mixes the lanes to stereo and writes the result into a frame ring. A plan becomes a
 * leg: taps gathered in an aggregate device whose callback ends in capture(). There are two leg
 * slots, so a changed plan can run beside the older one until its callback claims writer_, the
 * atomic index of the leg that may write; a watch on the main queue then tears the older leg down.
 * When taps cannot be made, a fallback source gets the ring instead. Setup has to finish before
 * the callback starts, and the callback has to be stopped before its buffers are freed.
 */
#include "capture/AppAudioTapSource.h"

#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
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
/// 0 so that one misbehaving application cannot poison the mix. Answers whether any
/// sample was not 0.
bool copyLane(const audio::AudioBuffer& buffer, float* lane, std::int64_t frames) noexcept {
    const std::uint32_t channels = buffer.numberChannels;
    const auto* source = static_cast<const float*>(buffer.data);
    // Samples are 4-byte floats, so a stereo buffer of 4096 bytes holds 4096 / 8 = 512 frames, and
    // a trailing partial frame is dropped. The channel count must not be 0 here; capture() skips
    // such buffers before calling.
    const std::int64_t available =
        std::min<std::int64_t>(frames, buffer.dataByteSize / (std::int64_t(channels) * 4));
    bool sound = false;
    for (std::int64_t f = 0; f < available; ++f) {
        const float* frame = source + f * channels;
        const float left = frame[0];
        const float right = channels > 1 ? frame[1] : frame[0];
        lane[2 * f] = std::isfinite(left) ? left : 0.0f;
        lane[2 * f + 1] = std::isfinite(right) ? right : 0.0f;
        // Judged on the cleaned samples, so a buffer full of NaN counts as silence.
        sound = sound || lane[2 * f] != 0.0f || lane[2 * f + 1] != 0.0f;
    }
    // The lane buffer is reused from block to block, so without this the tail would replay old
    // samples.
    if (available < frames)
        std::memset(lane + 2 * available, 0, std::size_t(frames - available) * 2 * sizeof(float));
    return sound;
}

} // namespace

// A leg starts neutral: flat ten-band curves, unity gains, and -1 in keptFrom, which means the
// lane has no counterpart in an older leg.
AppAudioTapSource::Leg::Leg() {
    for (auto& lane : eq)
        lane = std::make_unique<AdvancedEQEffect>(std::vector<double>(10, 0.0), false, 0.0);
    gains.fill(1.0f);
    keptFrom.fill(-1);
}

AppAudioTapSource::AppAudioTapSource() {
    for (auto& leg : legs_)
        leg = std::make_unique<Leg>();
}

// Mode is left alone here, unlike in stop(), so onModeChanged_ is not called during destruction.
AppAudioTapSource::~AppAudioTapSource() {
    teardownAll();
    if (fallback_)
        fallback_->stop();
    fallback_.reset();
}

// --- Start and stop ------------------------------------------------------------------

void AppAudioTapSource::startAsync(FrameRing* ring, double sampleRate, std::int64_t, Started done) {
    // Published before any callback is started, because capture() drops its block while the ring
    // is null.
    ring_.store(ring, std::memory_order_release);
    sampleRate_ = sampleRate;
    // The ring's capacity bounds a block: it sizes the scratch buffers and the equalizers, and
    // capture() never handles more frames than this at once.
    maxFrames_ = std::int64_t(ringBufferCapacityFrames(ring));
    for (auto& leg : legs_) {
        leg->mixer.setSampleRate(sampleRate);
        for (auto& eq : leg->eq)
            eq->prepare(channels_, sampleRate, std::max<std::int64_t>(maxFrames_, 1));
    }

    const auto plan = stagedPlan();
    // startsBeside_ is used up by the first build that reads it, so a later start does not wait
    // unless it is set again. An empty plan skips the build and leaves the flag as it is.
    if (!plan.empty() && buildPlan(plan, false, std::exchange(startsBeside_, false))) {
        setMode(AppMixerCaptureMode::capturing);
        if (done)
            done(true);
        return;
    }
    // An empty plan says nothing about permission, so the permission state is consulted only after
    // a build that failed.
    setMode(plan.empty() ? AppMixerCaptureMode::fallbackError : failedTapsMode());
    startFallback(ring, sampleRate, [this, done = std::move(done)](bool started) {
        // The answer may come after something else has begun to capture, so the ring is let go
        // only if there is neither a fallback nor an aggregate by then.
        if (!started && !fallback_ && aggregateID() == 0) {
            // A leg that answers false leaves nothing behind and never touches the ring.
            ring_.store(nullptr, std::memory_order_release);
        }
        if (done)
            done(started);
    });
}

// Both possible writers are stopped before the ring pointer is cleared, and the mode changes last,
// so a listener told of inactive finds everything already down.
void AppAudioTapSource::stop() {
    startsBeside_ = false;
    teardownAll();
    if (fallback_) {
        fallback_->stop();
        fallback_.reset();
    }
    ring_.store(nullptr, std::memory_order_release);
    setMode(AppMixerCaptureMode::inactive);
}

// During a handover this lists the taps of both legs, since the older ones exist until
// teardownLeg() destroys them.
std::vector<std::uint32_t> AppAudioTapSource::mutingTaps() const {
    std::vector<std::uint32_t> taps;
    for (const auto& leg : legs_)
        taps.insert(taps.end(), leg->taps.begin(), leg->taps.end());
    return taps;
}

bool AppAudioTapSource::mayIdleWhenSilent() const {
    if (mode() == AppMixerCaptureMode::capturing)
        return true;
    return fallback_ ? fallback_->mayIdleWhenSilent() : false;
}

double AppAudioTapSource::captureAgeSeconds() const {
    return fallback_ ? fallback_->captureAgeSeconds() : ageMeter_.seconds();
}

// A fallback answers for itself; otherwise the aggregate's domain counts, and 0 means there is no
// device to ask.
std::uint32_t AppAudioTapSource::clockDomain() const {
    if (fallback_)
        return fallback_->clockDomain();
    const auto aggregate = aggregateID();
    return aggregate != 0 ? tavrin::clockDomain(aggregate) : 0;
}

bool AppAudioTapSource::leadsOutput(std::uint32_t outputDevice, std::uint64_t outputProc) const {
    if (fallback_)
        return fallback_->leadsOutput(outputDevice, outputProc);
    // With no aggregate there is nothing that could run behind the output, so the answer is true.
    const auto& newest = leg();
    return newest.aggregate == 0 || audio::AudioServer::current().captureLeads(
                                        newest.aggregate, newest.proc, outputDevice, outputProc);
}

// Each buffer holds interleaved stereo, so 512 frames take 1024 floats, and at least one frame is
// allocated. Earlier buffers are released first, which lets a slot be built again. The callers
// keep lanes within kMaxLanes.
void AppAudioTapSource::allocateScratch(Leg& leg, std::int64_t frames, int lanes) {
    releaseScratch(leg);
    const std::size_t samples = std::size_t(std::max<std::int64_t>(1, frames)) * 2;
    for (int i = 0; i < lanes; ++i)
        leg.scratch[std::size_t(i)] = new float[samples]();
    leg.out = new float[samples]();
    leg.sources = new const float*[kMaxLanes]();
}

void AppAudioTapSource::releaseScratch(Leg& leg) {
    // Only ever called once no callback of the leg can run any more.
    delete[] leg.sources;
    // Pointers go back to null so that a second release is harmless and capture() can tell that
    // there is nothing to work with.
    leg.sources = nullptr;
    delete[] leg.out;
    leg.out = nullptr;
    for (auto& lane : leg.scratch) {
        delete[] lane;
        lane = nullptr;
    }
}

// The done callback may be empty, as it is when applyPlan() calls this, so each path checks it
// before answering.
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
    // Set before the start so that an answer given from within startAsync() already finds it in
    // place.
    fallback_ = leg;
    leg->startAsync(ring, sampleRate, channels_, [this, leg, done = std::move(done)](bool started) {
        // A late failure must not drop a newer fallback that has replaced this one, hence the
        // comparison.
        if (!started && fallback_ == leg)
            fallback_.reset();
        if (done)
            done(started);
    });
}

// --- Plans ---------------------------------------------------------------------------

void AppAudioTapSource::stagePlan(std::vector<LanePlan> plan) {
    // The lock guards only the stored plan; stagedPlan() hands out a copy, so a start works on one
    // consistent plan even if another is staged meanwhile.
    std::lock_guard lock(pendingPlanMutex_);
    pendingPlan_ = std::move(plan);
}

std::vector<LanePlan> AppAudioTapSource::stagedPlan() const {
    std::lock_guard lock(pendingPlanMutex_);
    return pendingPlan_;
}

// Replaces the running plan without a gap where it can. The plan is staged in every case, so a
// call before the start, or while a fallback runs, still shapes the next start. An empty plan or
// one equal to the current plan changes nothing that runs.
void AppAudioTapSource::applyPlan(std::vector<LanePlan> plan) {
    stagePlan(plan);
    FrameRing* ring = ring_.load(std::memory_order_acquire);
    if (ring == nullptr || fallback_ || plan.empty() || plan == currentPlan_)
        return;
    // At most two legs: a newer plan still waiting to take over writes nothing yet and
    // goes now; one that has taken over keeps the ring and its predecessor goes.
    if (handoverPending()) {
        Leg& older = *legs_[std::size_t(1 - current_)];
        if (newestWrites()) {
            teardownLeg(older);
        } else {
            teardownLeg(leg());
            // With leg 0 writing and leg 1 waiting, leg 1 is torn down and slot 0 is current
            // again, which frees slot 1 for the new plan.
            setCurrent(1 - current_);
            currentPlan_ = leg().plan;
            // The waiting leg's callback may have claimed writer_ between the check above and its
            // teardown, which would leave -1 behind. Storing the index again makes sure the older
            // leg goes on writing.
            writer_.store(current_, std::memory_order_release);
        }
        // Dropping the token makes a look still queued by watchHandover() return without acting.
        handoverToken_.reset();
        // Going from plan A to B and back to A before B took over ends here, with A never
        // interrupted.
        if (plan == currentPlan_)
            return;
    }
    const bool running = aggregateID() != 0;
    // A first leg still waiting for its lanes writes nothing yet: the new plan starts in
    // its place and waits likewise.
    const bool waiting =
        running && leg().startsBeside && writer_.load(std::memory_order_acquire) < 0;
    if (waiting)
        teardownLeg(leg());
    // A running leg is succeeded from the other slot. A waiting one has just been torn down, so
    // its slot is used again and the wait begins anew.
    if (buildPlan(plan, running && !waiting, waiting)) {
        setMode(AppMixerCaptureMode::capturing);
        if (running && !waiting)
            watchHandover();
        return;
    }
    // The running plan goes only once the new one is known not to come.
    teardownAll();
    setMode(failedTapsMode());
    // Both legs are down by now, so the fallback does not share the ring with them.
    startFallback(ring, sampleRate_, {});
}

// current_ serves the control side, while newest_ is the atomic copy that the callback reads; they
// must change together.
void AppAudioTapSource::setCurrent(int leg) {
    current_ = leg;
    newest_.store(leg, std::memory_order_release);
}

// Answers -1 for an unknown key and also for a lane at or past kMaxLanes: such a lane is tapped,
// but it has no gain or equalizer slot to address.
int AppAudioTapSource::laneIndex(const std::vector<LanePlan>& plan, const std::string& key) {
    const auto it = std::find_if(plan.begin(), plan.end(),
                                 [&](const LanePlan& lane) { return lane.key == key; });
    if (it == plan.end())
        return -1;
    const auto index = int(it - plan.begin());
    return index < kMaxLanes ? index : -1;
}

// Makes taps, aggregate and callback for a plan, in that order, and answers false after undoing
// whatever it had made. A successor goes into the other slot and leaves the running leg untouched;
// otherwise the current slot is used and must already be torn down.
bool AppAudioTapSource::buildPlan(const std::vector<LanePlan>& plan, bool successor, bool beside) {
    auto& server = audio::AudioServer::current();
    const int spare = successor ? 1 - current_ : current_;
    Leg& leg = *legs_[std::size_t(spare)];
    // Gathered from the whole plan first, so that a lane for everything else excludes the
    // applications of lanes that come after it too.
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
            // This process is looked up at most once per build and excluded, so that its own
            // output is not captured again.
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
        // The aggregate refers to taps by UID, so a tap whose UID cannot be read is as useless as
        // one that was not created.
        const auto uid = status == audio::kStatusOK && tap != 0 ? tapUID(tap) : std::nullopt;
        if (!uid) {
            mixerLog().error("Process tap create failed ({}) for key {}",
                             audio::fourCharCodeText(std::uint32_t(status)), lane.key);
            // This tap is not in the list yet, so destroyTaps() would miss it.
            if (tap != 0)
                server.destroyProcessTap(tap);
            destroyTaps();
            return false;
        }
        taps.push_back(tap);
        uids.push_back(*uid);
    }

    audio::AggregateDeviceDescription aggregate;
    // A fresh UID for each build lets the older and the newer aggregate exist at the same time.
    aggregate.uid = kAggregateUIDPrefix +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    aggregate.name = kAggregateName;
    aggregate.isPrivate = true;
    aggregate.stacked = false;
    aggregate.tapAutoStart = true;
    if (successor)
        aggregate.succeeds = legs_[std::size_t(current_)]->aggregateUID;
    // Taps are added in lane order, and capture() relies on it by taking input buffer i as lane i.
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

    // Everything the callback touches is set up before it first runs.
    const int n = int(plan.size());
    // Lanes past kMaxLanes still get taps but are neither equalized nor mixed.
    const int lanes = std::min(n, kMaxLanes);
    const Leg* older = successor ? legs_[std::size_t(current_)].get() : nullptr;
    allocateScratch(leg, maxFrames_, lanes);
    leg.gains.fill(1.0f);
    leg.keptFrom.fill(-1);
    leg.otherLane = -1;
    // The slot may have served an earlier plan, so curve and filter history are cleared, and
    // snapping avoids a glide from the old settings.
    for (auto& eq : leg.eq) {
        eq->setCurve(AdvancedEQEffect::Gains{}, 0.0);
        eq->reset();
        eq->snapToTargets();
    }
    for (int i = 0; i < lanes; ++i) {
        const auto& key = plan[std::size_t(i)].key;
        if (plan[std::size_t(i)].processObjects.empty() && leg.otherLane < 0)
            leg.otherLane = i;
        if (older != nullptr)
            leg.keptFrom[std::size_t(i)] = laneIndex(older->plan, key);
        // A gain carried over from the older leg is only the starting value: stagedLevel_, when
        // set, replaces it below.
        if (const int kept = leg.keptFrom[std::size_t(i)]; kept >= 0)
            leg.gains[std::size_t(i)] = older->gains[std::size_t(kept)];
        if (!stagedLevel_)
            continue;
        const auto level = stagedLevel_(key);
        auto& eq = *leg.eq[std::size_t(i)];
        eq.setCurve(AdvancedEQEffect::tenBands(level.eq.gainsDB), level.eq.preampDB);
        eq.snapToTargets();
        leg.gains[std::size_t(i)] = nonNegative(level.gain);
    }
    leg.plan = plan;
    leg.from = successor ? current_ : -1;
    // Waits are counted in frames because the callback measures time by the blocks it gets: half a
    // second at 48000 Hz would be 24000 frames.
    leg.settleFrames = std::int64_t(kHandoverSettleSeconds * sampleRate_);
    leg.startsBeside = beside && !successor;
    leg.giveUpFrames = std::int64_t(
        (leg.startsBeside ? kStartBesideGiveUpSeconds : kHandoverGiveUpSeconds) * sampleRate_);
    leg.awaited = 0;
    // Only lanes whose application is putting out sound now are awaited; a paused one would hold
    // the start back until the give-up time. With lanes 0 and 2 playing, awaited is 0b101. A lane
    // for everything else names no process and is not awaited.
    for (int i = 0; i < lanes && leg.startsBeside; ++i)
        for (const auto object : plan[std::size_t(i)].processObjects)
            if (processIsRunningOutput(object))
                leg.awaited |= 1u << i;
    leg.heardSinceStart = 0;
    leg.heardInARow = 0;
    leg.waited = 0;
    leg.leadsAlone.store(false, std::memory_order_relaxed);
    leg.heard.store(0, std::memory_order_relaxed);
    leg.laneCount.store(n, std::memory_order_release);
    leg.mixer.resetLanes();
    leg.mixer.setActiveLaneCount(lanes);
    const int previous = current_;
    // The slot and the plan are switched before the gains are set, since effectiveGain() reads
    // both.
    setCurrent(spare);
    currentPlan_ = plan;
    for (int i = 0; i < lanes; ++i) {
        // A kept lane glides on from where the older leg has it.
        const int kept = leg.keptFrom[std::size_t(i)];
        // If the older leg stands at 0.5 and the new gain is 0.8, the lane starts at 0.5 and
        // glides to 0.8, so the handover makes no jump. A new lane starts at its target.
        leg.mixer.setImmediately(i, kept >= 0 ? older->mixer.current(kept) : effectiveGain(i));
        leg.mixer.setTarget(i, effectiveGain(i));
    }
    // ioProc() finds the leg by this id, so storing it last, with release order, shows the
    // callback a fully prepared leg.
    leg.device.store(device, std::memory_order_release);
    // A first leg that need not wait writes from its first block. The others must claim writer_
    // themselves in capture().
    if (!successor && !leg.startsBeside)
        writer_.store(spare, std::memory_order_release);

    audio::IOProcID proc = 0;
    const auto created = server.createIOProc(device, &AppAudioTapSource::ioProc, this, proc);
    const bool started = created == audio::kStatusOK && proc != 0 &&
                         server.startIOProc(device, proc) == audio::kStatusOK;
    if (!started) {
        if (created != audio::kStatusOK || proc == 0)
            mixerLog().error("Aggregate IOProc create failed: {}",
                             audio::fourCharCodeText(std::uint32_t(created)));
        else
            mixerLog().error("Aggregate IOProc start failed.");
        if (proc != 0)
            server.destroyIOProc(device, proc);
        server.destroyAggregateDevice(device);
        destroyTaps();
        leg.device.store(0, std::memory_order_release);
        leg.laneCount.store(0, std::memory_order_release);
        leg.mixer.setActiveLaneCount(0);
        leg.plan.clear();
        releaseScratch(leg);
        if (!successor)
            writer_.store(-1, std::memory_order_release);
        setCurrent(previous);
        // After a failed successor this is the plan still running; after a failed first leg the
        // slot was cleared above, so it becomes empty.
        currentPlan_ = legs_[std::size_t(previous)]->plan;
        return false;
    }
    // The callback may already be running here; it goes by leg.device and does not read these four
    // fields, which serve the control side and teardownLeg().
    leg.aggregate = device;
    leg.aggregateUID = aggregate.uid;
    leg.proc = proc;
    leg.taps = taps;
    mixerLog().info("App Mixer aggregate up: {} lanes @{:f} Hz{}", n, sampleRate_,
                    successor ? ", beside the running one" : "");
    return true;
}

// Stops the callback first, since it uses everything freed after it. Each step copes with zero or
// empty values, so a leg that was never built may be passed too.
void AppAudioTapSource::teardownLeg(Leg& leg) {
    auto& server = audio::AudioServer::current();
    if (leg.proc != 0 && leg.aggregate != 0) {
        server.stopIOProc(leg.aggregate, leg.proc);
        server.destroyIOProc(leg.aggregate, leg.proc);
    }
    leg.proc = 0;
    leg.device.store(0, std::memory_order_release);
    // The aggregate goes before its taps: while a newer leg's taps hear the same
    // applications, what these muted stays muted by those.
    if (leg.aggregate != 0) {
        server.destroyAggregateDevice(leg.aggregate);
        leg.aggregate = 0;
    }
    for (const auto tap : leg.taps)
        server.destroyProcessTap(tap);
    leg.taps.clear();
    leg.plan.clear();
    leg.laneCount.store(0, std::memory_order_release);
    leg.mixer.setActiveLaneCount(0);
    releaseScratch(leg);
    const int index = &leg == legs_[0].get() ? 0 : 1;
    // Gives up writer_ only if this leg holds it, so removing the older leg after a handover
    // leaves the newer one's claim in place.
    int writing = index;
    writer_.compare_exchange_strong(writing, -1, std::memory_order_acq_rel);
}

void AppAudioTapSource::teardownAll() {
    handoverToken_.reset();
    // The older first: the newer may be about to take over from it.
    teardownLeg(*legs_[std::size_t(1 - current_)]);
    teardownLeg(leg());
    writer_.store(-1, std::memory_order_release);
    currentPlan_.clear();
}

// Looks every 10 ms whether the newer leg has taken over. The pending look holds the token weakly:
// teardownAll(), which the destructor calls, drops it, so a look that comes later returns before
// it touches the source.
void AppAudioTapSource::watchHandover() {
    handoverToken_ = std::make_shared<int>(0);
    handoverSince_ = platform::dispatch::mainQueue().now();
    const std::weak_ptr<int> token = handoverToken_;
    struct Look {
        AppAudioTapSource* source;
        std::weak_ptr<int> token;
        void operator()() const {
            if (token.expired())
                return;
            if (source->newestWrites()) {
                source->finishHandover(false);
                return;
            }
            // The server tells when the new aggregate alone goes ahead of the outputs: before
            // that, a change of the graph's links may let an output read before it.
            Leg& newest = source->leg();
            if (!newest.leadsAlone.load(std::memory_order_relaxed) &&
                audio::AudioServer::current().aggregateLeadsAlone(newest.aggregate))
                newest.leadsAlone.store(true, std::memory_order_release);
            // Its callback never ran: it takes over without having been heard.
            if (platform::dispatch::mainQueue().now() - source->handoverSince_ >
                2 * kHandoverGiveUpSeconds) {
                // The callback gives up waiting by itself after kHandoverGiveUpSeconds worth of
                // frames, so twice that time without a takeover means its blocks are not arriving.
                source->finishHandover(true);
                return;
            }
            platform::dispatch::mainQueue().postAfter(platform::dispatch::Seconds(0.01), *this);
        }
    };
    platform::dispatch::mainQueue().postAfter(platform::dispatch::Seconds(0.01), Look{this, token});
}

void AppAudioTapSource::finishHandover(bool forced) {
    handoverToken_.reset();
    if (forced) {
        mixerLog().notice("App Mixer: the new aggregate never ran; it takes over unheard.");
        // Claimed before the older leg goes, so that its teardown finds another index in writer_
        // and does not reset it to -1.
        writer_.store(current_, std::memory_order_release);
    }
    teardownLeg(*legs_[std::size_t(1 - current_)]);
    mixerLog().info("App Mixer: the older aggregate is gone.");
}

// --- Levels --------------------------------------------------------------------------

float AppAudioTapSource::effectiveGain(int lane) const {
    // Solo counts only among the lanes of the current plan, so a soloed application that is absent
    // mutes nobody. With gains 0.8 and 0.5 and lane 1 soloed, the lanes get 0 and 0.5; with no
    // solo each gets its own gain.
    const int lanes = std::min<int>(int(currentPlan_.size()), kMaxLanes);
    bool anySolo = false;
    for (int i = 0; i < lanes && !anySolo; ++i)
        anySolo = soloKeys_.count(currentPlan_[std::size_t(i)].key) != 0;
    if (anySolo && soloKeys_.count(currentPlan_[std::size_t(lane)].key) == 0)
        return 0.0f;
    return leg().gains[std::size_t(lane)];
}

void AppAudioTapSource::publishLaneTargets() {
    const int lanes = std::min<int>(int(currentPlan_.size()), kMaxLanes);
    Leg& older = *legs_[std::size_t(1 - current_)];
    for (int i = 0; i < lanes; ++i) {
        leg().mixer.setTarget(i, effectiveGain(i));
        // Until the handover is done the older leg is the one heard, so it must follow as well.
        // Its lanes are found by key because the two plans may order them differently.
        if (older.aggregate != 0)
            older.mixer.setTarget(laneIndex(older.plan, currentPlan_[std::size_t(i)].key),
                                  effectiveGain(i));
    }
}

// A key without a lane is ignored. All targets are published again, with solo applied, so changing
// the gain of a lane silenced by another's solo stays inaudible until the solo ends.
void AppAudioTapSource::setLaneGain(float gain, const std::string& key) {
    const int i = laneIndex(currentPlan_, key);
    if (i < 0)
        return;
    leg().gains[std::size_t(i)] = nonNegative(gain);
    publishLaneTargets();
}

void AppAudioTapSource::setLaneEQ(const std::vector<double>& gains, const std::string& key,
                                  double preampDB) {
    const int i = laneIndex(currentPlan_, key);
    if (i < 0)
        return;
    leg().eq[std::size_t(i)]->setCurve(AdvancedEQEffect::tenBands(gains), preampDB);
    // The older leg may still be the one writing, so its lane for the same key gets the curve too.
    Leg& older = *legs_[std::size_t(1 - current_)];
    if (const int j = laneIndex(older.plan, key); older.aggregate != 0 && j >= 0)
        older.eq[std::size_t(j)]->setCurve(AdvancedEQEffect::tenBands(gains), preampDB);
}

// Keys are kept even when the plan has no such lane; the solo then takes effect once a plan with
// that key is built.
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

// The listener runs after the lock is released, so it may call mode() without blocking itself.
// Setting the same mode again is not reported.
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

audio::OSStatus AppAudioTapSource::ioProc(audio::AudioObjectID device, const audio::AudioTimeStamp*,
                                          const audio::AudioBufferList* inputData,
                                          const audio::AudioTimeStamp* inputTime,
                                          audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                          void* clientData) {
    // Idle legs hold device id 0, so a zero id must be turned away here or it would match one of
    // them.
    if (clientData == nullptr || device == 0)
        return 0;
    auto* source = static_cast<AppAudioTapSource*>(clientData);
    for (int i = 0; i < 2; ++i) {
        Leg& leg = *source->legs_[std::size_t(i)];
        if (leg.device.load(std::memory_order_acquire) == device) {
            source->capture(leg, i, inputData, inputTime);
            break;
        }
    }
    return 0;
}

// Runs in the newer leg's callback. True once this leg has heard, for settleFrames in a row, what
// the older one hears, or once giveUpFrames have passed. If the older leg hears lanes 0 and 1 and
// this one, with both kept, hears only lane 0, the run starts over.
bool AppAudioTapSource::readyToTakeOver(Leg& leg, std::uint32_t heard,
                                        std::int64_t frames) const noexcept {
    const Leg& older = *legs_[std::size_t(leg.from)];
    const std::uint32_t olderHeard = older.heard.load(std::memory_order_relaxed);
    const int lanes = std::min(leg.laneCount.load(std::memory_order_relaxed), kMaxLanes);
    // A lane new to the plan was heard in the older leg's lane of everything else.
    bool heardNewLane = false;
    for (int i = 0; i < lanes; ++i)
        heardNewLane = heardNewLane || (leg.keptFrom[std::size_t(i)] < 0 && (heard >> i & 1u));
    bool hears = true;
    for (int i = 0; i < lanes && hears; ++i) {
        const int kept = leg.keptFrom[std::size_t(i)];
        if (kept < 0 || (olderHeard >> kept & 1u) == 0 || (heard >> i & 1u) != 0)
            continue;
        // The lane of everything else may fall silent when the application that sounded in it has
        // moved to a lane of its own; being heard there makes up for it.
        hears = i == leg.otherLane && heardNewLane;
    }
    // Counted from when its aggregate leads alone: the older one's link, asked away, is
    // gone from the daemon's graph by the time it takes over.
    const bool leads = leg.leadsAlone.load(std::memory_order_acquire);
    // One block that misses a lane sets the run back to 0. If settleFrames were 4800, blocks of
    // 512 frames would need ten in a row.
    leg.heardInARow = hears && leads ? leg.heardInARow + frames : 0;
    // Counts every block, whether or not the aggregate leads, so missing sound cannot hold the
    // takeover back forever.
    leg.waited += frames;
    return leg.heardInARow >= leg.settleFrames || leg.waited >= leg.giveUpFrames;
}

// Lanes need not be heard in the same block: with awaited 0b101, hearing 0b001 and later 0b100 is
// enough. With nothing awaited the first block is ready.
bool AppAudioTapSource::readyToStart(Leg& leg, std::uint32_t heard, std::int64_t frames) noexcept {
    // Heard once, a lane's links carry: a player's own pauses later do not hold it back.
    leg.heardSinceStart |= heard;
    leg.waited += frames;
    return (leg.heardSinceStart & leg.awaited) == leg.awaited || leg.waited >= leg.giveUpFrames;
}

void AppAudioTapSource::capture(Leg& leg, int index, const audio::AudioBufferList* input,
                                const audio::AudioTimeStamp* inputTime) noexcept {
    // Recorded before the early returns, so the age stays current even while this leg is waiting
    // and its blocks are not written.
    if (inputTime != nullptr)
        ageMeter_.record(*inputTime);
    FrameRing* ring = ring_.load(std::memory_order_acquire);
    const float** sources = leg.sources;
    float* out = leg.out;
    const int laneCount = leg.laneCount.load(std::memory_order_acquire);
    if (ring == nullptr || sources == nullptr || out == nullptr || laneCount <= 0)
        return;
    if (input == nullptr || input->numberBuffers == 0 || input->buffers == nullptr)
        return;
    const audio::AudioBuffer& first = input->buffers[0];
    // The first buffer sets the block length for all lanes; copyLane() pads shorter ones with
    // silence. Counting at least one channel keeps the division below from dividing by 0.
    const std::int64_t bytesPerFrame =
        std::int64_t(std::max<std::uint32_t>(first.numberChannels, 1)) * 4;
    if (first.dataByteSize < bytesPerFrame)
        return;
    const std::int64_t frames =
        std::min<std::int64_t>(maxFrames_, first.dataByteSize / bytesPerFrame);
    const int lanes = std::min(laneCount, kMaxLanes);
    const int filled = std::min(int(input->numberBuffers), lanes);
    std::uint32_t heard = 0;
    for (int i = 0; i < filled; ++i) {
        const audio::AudioBuffer& buffer = input->buffers[i];
        if (buffer.data == nullptr || buffer.numberChannels == 0) {
            sources[i] = nullptr;
            continue;
        }
        float* lane = leg.scratch[std::size_t(i)];
        if (copyLane(buffer, lane, frames))
            heard |= 1u << i;
        // Runs in a waiting leg as well, so the filters already carry history when it takes over.
        // Whether the lane was heard is decided before this, so the curve has no say in it.
        leg.eq[std::size_t(i)]->process(lane, frames, 2);
        sources[i] = lane;
    }
    for (int i = filled; i < lanes; ++i)
        sources[i] = nullptr;
    // The successor's callback compares its own lanes with this mask in readyToTakeOver().
    leg.heard.store(heard, std::memory_order_relaxed);

    // Shifted by one so that 0 can mean that no valid time was given: sample time 0 becomes 1 and
    // 512 becomes 513.
    const std::uint64_t cycle =
        inputTime != nullptr && (inputTime->flags & audio::kTimeStampSampleTimeValid) != 0
            ? std::uint64_t(inputTime->sampleTime) + 1
            : 0;
    // -1 means that no leg writes. Slots are reused, so an older leg may have come from the slot
    // its successor now occupies; the check against newest_ below keeps it from claiming the ring
    // back after the handover.
    int writer = writer_.load(std::memory_order_acquire);
    if (writer != index && leg.startsBeside) {
        // The first leg beside another capture: the ring is its own once its lanes came.
        if (writer >= 0 || !readyToStart(leg, heard, frames) ||
            !writer_.compare_exchange_strong(writer, index, std::memory_order_acq_rel))
            return;
    } else if (writer != index) {
        // Only the successor of the leg writing takes over, once it hears what that one
        // hears; the cycle the older one has already written is not written again.
        if (leg.from < 0 || writer != leg.from ||
            index != newest_.load(std::memory_order_acquire) ||
            !readyToTakeOver(leg, heard, frames))
            return;
        // Fails if the control side has changed writer_ since it was read, for instance because
        // the older leg was torn down; this block is then dropped.
        if (!writer_.compare_exchange_strong(writer, index, std::memory_order_acq_rel))
            return;
        // The claim stands even when this block is skipped, so the leg writes from its next block
        // on.
        if (cycle != 0 && lastCycle_.load(std::memory_order_acquire) == cycle)
            return;
    }
    leg.mixer.mix(sources, laneCount, frames, out);
    double sum = 0;
    // Only blocks on their way to the ring are metered, left and right together. At a constant
    // 0.5, 512 frames add 1024 × 0.25 = 256 to the sum and 1024 to the sample count, which gives a
    // mean square of 0.25.
    for (std::int64_t s = 0; s < frames * 2; ++s)
        sum += double(out[s]) * double(out[s]);
    meterSumSq_.store(meterSumSq_.load(std::memory_order_relaxed) + sum, std::memory_order_relaxed);
    meterSamples_.fetch_add(frames * 2, std::memory_order_relaxed);
    ringBufferWrite(ring, out, std::uint32_t(frames));
    // Stored after the ring write, so a successor that reads this cycle knows that its block is
    // already in the ring.
    lastCycle_.store(cycle, std::memory_order_release);
}

} // namespace tavrin
