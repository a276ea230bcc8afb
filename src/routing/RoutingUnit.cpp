/*
 * Runs one virtual device's audio: a capture source fills a bus ring, a bridge callback on the
 * slot device plays that ring, and each monitor device plays a stereo ring through its own
 * callback. Engaging builds consumers before producers, and teardown stops the producers first, so
 * no callback meets a freed ring. The splitter that fills the monitor rings runs either in the
 * bridge or in the capture, never in both. Once engaged, wiring changes through relink() and
 * levels, tone and curves through apply(), and neither restarts a device.
 */
#include "routing/RoutingUnit.h"

#include "devices/AudioProperties.h"
#include "engine/dsp/FlushToZero.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "routing/RoutingDriverSlots.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace audio = platform::audio;

namespace {

const platform::log::Logger& unitLog() {
    static const auto logger = platform::log::makeLogger("routing-unit");
    return logger;
}

// Tone gains are clamped to this range on both sides, so a stored 36 dB is applied as 30 dB.
constexpr double kToneLimitDB = 30.0;
// Handed to the render contexts of the bridge and the monitors; the master feed works out its own
// fill in engage().
constexpr std::int64_t kMinimumFill = 1024;

// Disabled and muted both become gain 0, so lanes keep running and can come back without a
// rebuild. The comparison is false for NaN, which therefore also gives 0.
float levelOf(bool isEnabled, bool isMuted, double volume) {
    const float level = isEnabled && !isMuted ? float(volume) : 0.0f;
    return level >= 0.0f ? level : 0.0f;
}

void setTone(BasicEQEffect& eq, const RoutingSource& source) {
    eq.setGains(std::clamp(source.eqBassDB, -kToneLimitDB, kToneLimitDB),
                std::clamp(source.eqMidsDB, -kToneLimitDB, kToneLimitDB),
                std::clamp(source.eqTrebleDB, -kToneLimitDB, kToneLimitDB));
}

// A missing monitor or one without an equaliser gets a default curve, so callers need no special
// case.
EQCurve curveOf(const MonitorTap* tap) {
    return tap && tap->eq ? tap->eq->curve() : EQCurve{};
}

// The result points into the device's own list and is valid only while that list is unchanged.
const MonitorTap* findMonitor(const VirtualDevice& device, const QUuid& id) {
    for (const auto& m : device.monitors)
        if (m.id == id)
            return &m;
    return nullptr;
}

/// The device's buffer size, or 512 when it cannot be read or is 0.
std::int64_t bufferFramesOf(audio::AudioObjectID device) {
    return std::int64_t(bufferFrameSize(device));
}

/// A stream of the device: its first device in the system list with that UID.
std::optional<audio::AudioObjectID> findDevice(const std::string& uid) {
    return deviceID(uid);
}

} // namespace

// The order matters: the master feed adds to the output, so it has to follow the render that fills
// it. Each part may be null and is then left out of the cycle.
void RoutingBridgeContext::cycle(const audio::AudioBufferList* input,
                                 audio::AudioBufferList* output,
                                 const audio::AudioTimeStamp* now) noexcept {
    // Null when the capture feeds the monitors itself.
    if (splitter)
        splitter->split(input);
    if (render) {
        // The bus ring crosses clocks as a monitor's does.
        if (now && (now->flags & audio::kTimeStampSampleTimeValid) != 0)
            render->noteDevicePosition(now->sampleTime);
        render->render(output);
    }
    if (masterFeed)
        masterFeed->addMasterMix(output);
    // Loading first means the shared flag is written once and only read in later cycles.
    if (!hasCycled.load(std::memory_order_relaxed))
        hasCycled.store(true, std::memory_order_relaxed);
}

// Besides rendering, this records whether the monitor has ever produced audible output. The scan
// stops for good once the flag is set, so its cost falls only on the silent start.
void RoutingMonitorFeed::cycle(audio::AudioBufferList* output,
                               const audio::AudioTimeStamp* now) noexcept {
    if (!render)
        return;
    // The monitor crosses clocks through its ring: cycles of its device the machine
    // skipped must leave nothing standing there.
    if (now && (now->flags & audio::kTimeStampSampleTimeValid) != 0)
        render->noteDevicePosition(now->sampleTime);
    render->render(output);
    if (!output || hasPlayedSound.load(std::memory_order_relaxed))
        return;
    for (std::uint32_t b = 0; b < output->numberBuffers; ++b) {
        const audio::AudioBuffer& buffer = output->buffers[b];
        if (!buffer.data)
            continue;
        const auto* samples = static_cast<const float*>(buffer.data);
        const std::size_t count = buffer.dataByteSize / sizeof(float);
        float peak = 0.0f;
        for (std::size_t i = 0; i < count; ++i)
            peak = std::max(peak, std::abs(samples[i]));
        // The peak must exceed the floor, so primed silence does not count as sound. One loud
        // enough buffer is sufficient.
        if (peak > kSoundFloor) {
            hasPlayedSound.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

audio::OSStatus RoutingUnit::bridgeIOProc(audio::AudioObjectID, const audio::AudioTimeStamp* now,
                                          const audio::AudioBufferList* input,
                                          const audio::AudioTimeStamp*,
                                          audio::AudioBufferList* output,
                                          const audio::AudioTimeStamp*, void* clientData) noexcept {
    // The floating-point mode belongs to the thread, and the audio server picks the thread, so it
    // is set again on every call before any filter or glide runs.
    enableFlushToZero();
    if (clientData)
        static_cast<RoutingBridgeContext*>(clientData)->cycle(input, output, now);
    return 0;
}

audio::OSStatus RoutingUnit::monitorIOProc(audio::AudioObjectID, const audio::AudioTimeStamp* now,
                                           const audio::AudioBufferList*,
                                           const audio::AudioTimeStamp*,
                                           audio::AudioBufferList* output,
                                           const audio::AudioTimeStamp*,
                                           void* clientData) noexcept {
    enableFlushToZero();
    if (clientData)
        static_cast<RoutingMonitorFeed*>(clientData)->cycle(output, now);
    return 0;
}

// The capture source and the splitter exist for the unit's whole life, so teardown() can call them
// without checks even if nothing was ever engaged.
RoutingUnit::RoutingUnit(const QUuid& modelID, int slot)
    : modelID_(modelID)
    , slot_(slot)
    , source_(std::make_unique<RoutingCaptureSource>())
    , splitter_(std::make_unique<RoutingMonitorSplitter>()) {}

// A unit dropped while engaged would leave callbacks running on freed contexts.
RoutingUnit::~RoutingUnit() {
    teardown();
}

// Returns false with nothing running if the slot device, the bus ring or the bridge callback
// cannot be had. A failing capture, monitor or master feed does not fail the call: the unit runs
// with what it could start.
bool RoutingUnit::engage(const VirtualDevice& device, const Fingerprint& fingerprint,
                         std::optional<RoutingMasterMixProvider> masterMixProvider,
                         ChangeHandler onChange) {
    teardown();
    const auto slotDevice = RoutingDriverSlots::slotDevice(slot_);
    if (!slotDevice)
        return false;
    // Stored only after teardown(), which needs the previous provider to switch off the previous
    // tap.
    masterMixProvider_ = std::move(masterMixProvider);

    // An idle unit counts as engaged but has no bridge callback, so relink() refuses it and
    // sources or monitors can only arrive through a new engage().
    if (fingerprint.isIdle()) {
        engaged_ = fingerprint;
        isDegraded_ = false;
        unitLog().info("Routing unit slot {} published but idle: no sources, no monitors — no "
                       "bridge, no microphone check.",
                       slot_);
        return true;
    }

    const int channels = std::max(fingerprint.slotChannels, 1);
    const double rate = fingerprint.slotRate;
    ring_ = ringBufferCreate(kRingFrames, std::uint32_t(channels));
    if (!ring_)
        return false;

    const std::int64_t bufferFrames = bufferFramesOf(*slotDevice);
    auto bridgeRender = std::make_unique<RenderContext>(
        ring_, nullptr, std::int64_t(channelCount(*slotDevice, audio::kScopeOutput)), rate, rate,
        bufferFrames, kMinimumFill, channels);
    // The context settles its own fill target, so the amount of silence is read back from it
    // instead of being computed twice.
    bridgeRender->primeSilence(std::int64_t(bridgeRender->statsSnapshot().fillTarget));
    bridgeRender->expectProducerStart();

    // Monitors come before the splitter because its feeds are built from those that really
    // started. Position i then means the same monitor in monitors_, in the splitter's layout and
    // in its mixers, and apply() and relink() depend on that.
    startMonitors(device, fingerprint, rate);
    std::vector<RoutingMonitorSplitter::Monitor> feeds;
    for (const auto& m : monitors_)
        feeds.emplace_back(m.ring, m.plan.routing);
    splitter_->configure(channels, feeds, rate);

    if (fingerprint.masterFeed) {
        // The provider, its closure and the ring it returns can each be absent, and all three
        // cases end in the degraded branch.
        FrameRing* mirror = masterMixProvider_ && masterMixProvider_->ring
                                ? masterMixProvider_->ring(slot_)
                                : nullptr;
        if (mirror) {
            // The engine's render thread may still be writing the mirror (its tap flag
            // is read once per cycle), so the stale frames are dropped from this side,
            // the consumer's, instead of resetting the ring under the producer.
            ringBufferDiscardAvailable(mirror);
            const std::int64_t b = bufferFramesOf(*slotDevice);
            // Twice the device buffer, held between 1024 and 8192 frames: a buffer of 256 gives
            // 1024, 1024 gives 2048, and 8192 stays at 8192.
            const std::int64_t fill = b < 512 ? 1024 : std::min<std::int64_t>(2 * b, 8192);
            masterFeed_ = std::make_unique<RoutingMasterFeed>(mirror, *fingerprint.masterFeed,
                                                              channels, fill, b, rate);
        } else {
            unitLog().error("Routing unit slot {}: master feed wanted but no mirror ring — "
                            "running without it (degraded).",
                            slot_);
        }
    }

    // A device made to send one application to an output carries only what routing
    // captures: its monitors hear the bus in the capture's own cycle rather than the slot
    // device's input a clock later (a ring each way, well over a quantum). A device built
    // by hand keeps the slot's input, which also holds what others play into it.
    const bool feedInCycle = device.quickSendBundleID && !fingerprint.masterFeed;
    auto context = std::make_unique<RoutingBridgeContext>();
    context->render = std::move(bridgeRender);
    // Exactly one side may run the splitter. If both did, two threads would write the same monitor
    // rings and share one scratch block.
    context->splitter = feedInCycle ? nullptr : splitter_.get();
    context->masterFeed = masterFeed_.get();
    auto& server = audio::AudioServer::current();
    audio::IOProcID proc = 0;
    const auto registered =
        server.createIOProc(*slotDevice, &RoutingUnit::bridgeIOProc, context.get(), proc);
    // Success needs both a good status and a nonzero id, since the id is what stopping and
    // destroying the callback require.
    const bool haveProc = registered == audio::kStatusOK && proc != 0;
    if (!haveProc || server.startIOProc(*slotDevice, proc) != audio::kStatusOK) {
        unitLog().error("Slot {} bridge IOProc failed: {}", slot_,
                        audio::fourCharCodeText(std::uint32_t(haveProc ? 0 : registered)));
        if (haveProc)
            server.destroyIOProc(*slotDevice, proc);
        // Neither the bridge nor the capture is running here, so nothing is splitting and the
        // monitor rings can go before the layout that points to them.
        stopMonitors();
        splitter_->reset();
        masterFeed_.reset();
        ringBufferDestroy(ring_);
        ring_ = nullptr;
        return false;
    }
    // Moving the unique_ptr does not move the context, so the address given to the running
    // callback stays valid.
    bridgeContext_ = std::move(context);
    bridgeProcID_ = proc;
    bridgeDeviceID_ = *slotDevice;

    using Outcome = RoutingCaptureSource::BuildResult::Outcome;
    // An application sent to its own output is heard there instead of where it plays,
    // as long as a monitor carries it; with none it stays where it is.
    const std::string sent = device.quickSendBundleID && !monitors_.empty()
                                 ? device.quickSendBundleID->toStdString()
                                 : std::string();
    // Set before build(), so the capture knows its monitor feed when it starts.
    source_->setMonitorFeed(feedInCycle ? splitter_.get() : nullptr);
    // The bridge reads the bus ring; in-cycle monitors read the capture's cycle too.
    std::vector<std::string> readers;
    if (const auto uid = RoutingDriverSlots::slotUID(slot_))
        readers.push_back(*uid);
    if (feedInCycle)
        for (const auto& m : monitors_)
            readers.push_back(m.plan.deviceUID);
    source_->setReaderDevices(std::move(readers));
    // Falls back in steps. If the taps fail, the hardware input lanes are tried alone, and if
    // those fail too an empty plan is built. With a microphone and an application in the plan, a
    // tap failure leaves the microphone running.
    const auto first = source_->build(fingerprint.plan, ring_, channels, rate, sent);
    if (first.outcome == Outcome::tapsFailed) {
        std::vector<RoutingLane> hardware;
        for (const auto& lane : fingerprint.plan)
            if (lane.backing.kind == RoutingLane::Backing::Kind::hardwareInput)
                hardware.push_back(lane);
        if (!source_->build(hardware, ring_, channels, rate).isBuilt())
            source_->build({}, ring_, channels, rate);
    } else if (first.outcome == Outcome::failed) {
        source_->build({}, ring_, channels, rate);
    }
    // Judged by the first attempt, so a fallback that succeeds still marks the unit as degraded.
    const bool captureDegraded = !first.isBuilt();
    if (feedInCycle) {
        // Where the capture runs in a monitor's own cycle, before it, the monitor plays
        // each cycle's bus in that cycle with nothing kept in its ring.
        const auto captureDomain =
            source_->aggregateID() != 0 ? clockDomain(source_->aggregateID()) : 0;
        // Domain 0 never counts as shared, so two devices that both report 0 are not taken to run
        // in the same cycle.
        for (auto& m : monitors_)
            m.context->setProducerInOutputCycle(captureDomain != 0 &&
                                                clockDomain(m.deviceID) == captureDomain);
    }
    isDegraded_ = captureDegraded || (fingerprint.masterFeed && !masterFeed_);

    installListeners(*slotDevice, onChange);

    // Must be set before apply(), which looks up the master feed's source in it.
    engaged_ = fingerprint;
    // The tap is opened only now, when the bridge that empties the mirror ring is already running.
    if (masterFeed_ && masterMixProvider_ && masterMixProvider_->setTapEnabled)
        masterMixProvider_->setTapEnabled(true, slot_);
    // configure() left every monitor at gain 0; this puts them at their stored levels without a
    // glide.
    apply(device, true);

    unitLog().info("Routing unit slot {} engaged: {}/{} lanes, {}/{} monitors @{:f} Hz × {}ch{}",
                   slot_, source_->currentPlan().size(), fingerprint.plan.size(), monitors_.size(),
                   fingerprint.monitors.size(), rate, channels,
                   captureDegraded ? " (degraded)" : "");
    return true;
}

// A monitor whose device is missing, or whose ring or callback fails, is skipped and the rest
// still start. monitors_ can therefore be shorter than the fingerprint's list, with different
// positions.
void RoutingUnit::startMonitors(const VirtualDevice& device, const Fingerprint& fingerprint,
                                double rate) {
    auto& server = audio::AudioServer::current();
    const std::size_t count = std::min<std::size_t>(fingerprint.monitors.size(), kMaxMonitors);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& plan = fingerprint.monitors[i];
        const auto deviceID = findDevice(plan.deviceUID);
        if (!deviceID)
            continue;
        FrameRing* ring = ringBufferCreate(kRingFrames, 2);
        if (!ring)
            continue;
        // The effect chain runs at the monitor's own rate, with the unit's rate as fallback. The
        // render context gets both rates, because the ring is filled at the unit's.
        const double monitorRate = nominalSampleRate(*deviceID).value_or(rate);
        MonitorRuntime runtime;
        runtime.plan = plan;
        runtime.ring = ring;
        runtime.deviceID = *deviceID;
        runtime.chain = std::make_unique<EffectChain>();
        runtime.chain->prepare(2, monitorRate);
        runtime.eq =
            std::make_shared<ExpertEQEffect>(curveOf(findMonitor(device, plan.monitorID)), false);
        runtime.chain->setSlot(runtime.eq, 1);
        for (const auto& stage : runtime.chain->slots())
            if (stage)
                stage->reset();
        const std::int64_t frames = bufferFramesOf(*deviceID);
        runtime.context = std::make_unique<RenderContext>(
            ring, runtime.chain.get(), std::int64_t(channelCount(*deviceID, audio::kScopeOutput)),
            rate, monitorRate, std::max<std::int64_t>(frames, 1), kMinimumFill);
        runtime.context->primeSilence(std::int64_t(runtime.context->statsSnapshot().fillTarget));
        runtime.context->expectProducerStart();
        // Allocated on the heap because the callback keeps its address while the runtime is moved
        // into monitors_ and the vector grows.
        runtime.feed = std::make_unique<RoutingMonitorFeed>();
        runtime.feed->render = runtime.context.get();

        audio::IOProcID proc = 0;
        const auto registered =
            server.createIOProc(*deviceID, &RoutingUnit::monitorIOProc, runtime.feed.get(), proc);
        const bool haveProc = registered == audio::kStatusOK && proc != 0;
        if (!haveProc || server.startIOProc(*deviceID, proc) != audio::kStatusOK) {
            unitLog().error("Monitor on {} failed to start ({}) — skipped.", plan.deviceUID,
                            haveProc ? 0 : registered);
            if (haveProc)
                server.destroyIOProc(*deviceID, proc);
            // The callback is destroyed by now or was never created, so nothing reads the ring any
            // more.
            ringBufferDestroy(ring);
            continue;
        }
        runtime.procID = proc;
        monitors_.push_back(std::move(runtime));
    }
}

// Reports changes to values that engage() read once and built buffers and converters from. It only
// forwards them to the handler and rebuilds nothing itself.
void RoutingUnit::installListeners(audio::AudioObjectID slotDevice, const ChangeHandler& onChange) {
    listenerQueue_ = std::make_shared<platform::dispatch::SerialQueue>(
        "com.quarrowhill.tavrin.routing-unit-listeners");
    const auto add = [&](audio::AudioObjectID object, std::uint32_t selector) {
        auto listener = std::make_unique<AudioPropertyListener>(
            object, audio::PropertyAddress{selector, audio::kScopeGlobal, audio::kElementMain},
            listenerQueue_,
            [onChange](std::uint32_t count, const audio::PropertyAddress* addresses) {
                if (onChange)
                    onChange(count, addresses);
            });
        // A listener that could not be registered is dropped, and the unit runs on without that
        // notification.
        if (listener->registered())
            listeners_.push_back(std::move(listener));
    };
    // The slot device is watched for its rate and its channel layout, the monitors for their rate
    // alone.
    add(slotDevice, audio::kPropertyNominalSampleRate);
    add(slotDevice, audio::kPropertyStreamConfiguration);
    for (const auto& m : monitors_)
        add(m.deviceID, audio::kPropertyNominalSampleRate);
}

// Can be called in any state and more than once: it runs at the start of engage() and in the
// destructor. The ids and pointers are cleared, so a second call finds no bridge to stop.
void RoutingUnit::teardown() {
    // The mirror tap closes first, while the feed that reads its ring still exists.
    if (masterFeed_ && masterMixProvider_ && masterMixProvider_->setTapEnabled)
        masterMixProvider_->setTapEnabled(false, slot_);
    // The capture writes the bus ring and sometimes the monitor rings too, so it stops before any
    // of them is destroyed.
    source_->stop();
    source_->setMonitorFeed(nullptr);
    if (bridgeProcID_ && bridgeDeviceID_) {
        auto& server = audio::AudioServer::current();
        server.stopIOProc(*bridgeDeviceID_, *bridgeProcID_);
        server.destroyIOProc(*bridgeDeviceID_, *bridgeProcID_);
    }
    bridgeProcID_.reset();
    bridgeDeviceID_.reset();
    // Freed only after the bridge callback is destroyed, because that callback holds a raw pointer
    // to it.
    bridgeContext_.reset();
    // The feed is read by the bridge only: it goes once the bridge is gone.
    masterFeed_.reset();
    stopMonitors();
    splitter_->reset();
    ringBufferDestroy(ring_);
    ring_ = nullptr;
    // Invalidated before they are released, and before the unit is marked as no longer engaged.
    for (auto& l : listeners_)
        l->invalidate();
    listeners_.clear();
    engaged_.reset();
    isDegraded_ = false;
}

// Covers the current engagement only: teardown drops the monitors, and new feeds start with the
// flag unset.
bool RoutingUnit::monitorsPlayedSound() const {
    return std::any_of(monitors_.begin(), monitors_.end(), [](const MonitorRuntime& m) {
        return m.feed && m.feed->hasPlayedSound.load(std::memory_order_relaxed);
    });
}

void RoutingUnit::stopMonitors() {
    auto& server = audio::AudioServer::current();
    // For each monitor the callback goes before the ring it reads. The feeds and contexts follow
    // when the list is cleared.
    for (auto& m : monitors_) {
        server.stopIOProc(m.deviceID, m.procID);
        server.destroyIOProc(m.deviceID, m.procID);
        ringBufferDestroy(m.ring);
    }
    monitors_.clear();
}

namespace {

/// The fingerprint but for what a running unit takes in place: its wiring, and the
/// processes its applications' taps hear.
RoutingUnit::Fingerprint withoutLinks(RoutingUnit::Fingerprint f) {
    // Identities, devices, channel counts and order all remain, so a difference in any of them
    // makes relink() refuse and calls for a full engage().
    for (auto& lane : f.plan)
        lane = lane.shape();
    for (auto& monitor : f.monitors)
        monitor.routing.clear();
    if (f.masterFeed)
        f.masterFeed->routing.clear();
    return f;
}

} // namespace

// Changes wiring without stopping a device. A false return means nothing was altered, and the
// caller has to engage again to get the new plan.
bool RoutingUnit::relink(const Fingerprint& fingerprint) {
    if (!engaged_ || !bridgeProcID_ || withoutLinks(*engaged_) != withoutLinks(fingerprint))
        return false;
    // The capture is the only part that can refuse (it runs a fallback plan): ask it first,
    // so a refusal leaves everything as it was.
    if (engaged_->plan != fingerprint.plan && !source_->relink(fingerprint.plan))
        return false;
    std::vector<ChannelMatrix> routings;
    for (auto& runtime : monitors_) {
        // Matched by monitor and device, not by position: if B of A, B and C did not start,
        // monitors_ holds A and C, and C's routing must land at index 1.
        const auto wanted = std::find_if(fingerprint.monitors.begin(), fingerprint.monitors.end(),
                                         [&](const RoutingMonitorPlan& m) {
                                             return m.monitorID == runtime.plan.monitorID &&
                                                    m.deviceUID == runtime.plan.deviceUID;
                                         });
        if (wanted != fingerprint.monitors.end())
            runtime.plan.routing = wanted->routing;
        routings.push_back(runtime.plan.routing);
    }
    // All monitors change together, in one published layout.
    splitter_->rewire(routings);
    if (masterFeed_ && fingerprint.masterFeed)
        masterFeed_->relink(fingerprint.masterFeed->routing);
    // Recorded last, so the next call compares against the wiring that is really in use.
    engaged_ = fingerprint;
    unitLog().info("Routing unit slot {} rewired while running.", slot_);
    return true;
}

// Takes over levels, tone and curves from the model and leaves buffers and wiring alone. With
// immediate set the gains jump; otherwise they glide.
void RoutingUnit::apply(const VirtualDevice& device, bool immediate) {
    // This is the plan the capture runs, possibly a fallback with fewer lanes than the
    // fingerprint. Taking the index from it keeps an equaliser setting from landing on another
    // source's lane.
    const auto& plan = source_->currentPlan();
    for (const auto& s : device.sources) {
        source_->setLaneGain(s.id, levelOf(s.isEnabled, s.isMuted, s.volume), immediate);
        for (std::size_t i = 0; i < plan.size() && i < std::size_t(RoutingCaptureSource::kMaxLanes);
             ++i)
            if (plan[i].sourceID == s.id) {
                setTone(source_->laneEQ(int(i)), s);
                break;
            }
    }
    // The master mix is not a capture lane, so its source is found by id and its level and tone go
    // to the feed.
    if (masterFeed_ && engaged_ && engaged_->masterFeed) {
        for (const auto& s : device.sources)
            if (s.id == engaged_->masterFeed->sourceID) {
                masterFeed_->mixer().setGain(levelOf(s.isEnabled, s.isMuted, s.volume), 0,
                                             immediate);
                setTone(masterFeed_->tone(), s);
                break;
            }
    }
    for (std::size_t i = 0; i < monitors_.size(); ++i) {
        auto& runtime = monitors_[i];
        const MonitorTap* tap = findMonitor(device, runtime.plan.monitorID);
        if (!tap)
            continue;
        // Guards the index against a splitter that feeds fewer monitors than are running.
        if (int(i) < splitter_->monitorCount())
            splitter_->mixer(int(i)).setGain(levelOf(tap->isEnabled, tap->isMuted, tap->volume), 0,
                                             immediate);
        const EQCurve curve = curveOf(tap);
        // Parameters are replaced only when the curve differs, so a plain volume change leaves the
        // equaliser untouched.
        if (!(curve == runtime.eq->params())) {
            runtime.eq->setParams(curve);
        }
    }
}

} // namespace tavrin
