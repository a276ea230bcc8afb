/*
 * Captures applications and hardware inputs as lanes, mixes them to one bus and writes that bus to
 * a ring. build() makes a process tap for each lane that is not a hardware input, joins taps and
 * inputs in a private aggregate device, starts its callback and only then publishes the lane
 * count. The callback runs cycle(), which does nothing while that count is zero. relink() changes
 * taps and routing under a running capture when the lanes keep their shape; otherwise the caller
 * has to build again. stop() takes everything down and also runs at the start of each build and on
 * destruction.
 */
#include "routing/RoutingCaptureSource.h"

#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "engine/dsp/FlushToZero.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/log/Log.h"

#include <QUuid>
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace tavrin {

namespace audio = platform::audio;
using Outcome = RoutingCaptureSource::BuildResult::Outcome;
using Kind = RoutingLane::Backing::Kind;

namespace {

const platform::log::Logger& captureLog() {
    static const auto logger = platform::log::makeLogger("routing-capture");
    return logger;
}

/// Input streams of a device ('stm#', input scope); nothing when it has none or the
/// device is missing.
std::optional<std::size_t> inputStreamCount(const std::string& uid) {
    const auto device = deviceID(uid);
    if (!device)
        return std::nullopt;
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(
            *device, {audio::kPropertyStreams, audio::kScopeInput, audio::kElementMain}, value) !=
        audio::kStatusOK)
        return std::nullopt;
    const auto streams = value.asIDList();
    // An empty list is a failure as well, since a lane on this device would have no buffer to
    // read.
    if (!streams || streams->empty())
        return std::nullopt;
    return streams->size();
}

/// The processes the lanes of applications tap: the lane of everything else leaves them
/// out.
std::vector<audio::AudioObjectID> tappedProcesses(const std::vector<RoutingLane>& plan) {
    // Lane order and duplicates are kept, so retap() sees even a reordering of the processes as a
    // change.
    std::vector<audio::AudioObjectID> tapped;
    for (const auto& lane : plan)
        if (lane.backing.kind == Kind::processTap)
            tapped.insert(tapped.end(), lane.backing.objects.begin(), lane.backing.objects.end());
    return tapped;
}

/// What the tap of `lane` (not a hardware input) hears; `tapped`: tappedProcesses().
audio::ProcessTapDescription tapDescription(const RoutingLane& lane,
                                            const std::vector<audio::AudioObjectID>& tapped,
                                            const std::string& sentApplication) {
    audio::ProcessTapDescription description;
    if (lane.backing.kind == Kind::processTap) {
        description = audio::ProcessTapDescription::stereoMixdownOfProcesses(lane.backing.objects);
    } else {
        // The lane of everything else leaves out the processes that have lanes of their own, which
        // would otherwise be mixed in twice, and this process, whose own output would otherwise be
        // captured again.
        auto except = tapped;
        if (const auto self = processObject(getpid()); self && *self != 0)
            except.push_back(*self);
        description = audio::ProcessTapDescription::stereoGlobalTapButExcludeProcesses(except);
    }
    description.name = "Tavrin-Routing-" + lane.label;
    description.isPrivate = true;
    // Only an application lane whose label equals the sent application asks for muting. With an
    // empty sentApplication no lane does, not even one with an empty label.
    const bool sent = lane.backing.kind == Kind::processTap && !sentApplication.empty() &&
                      lane.label == sentApplication;
    description.muteBehavior = sent ? audio::ProcessTapDescription::MuteBehavior::mutedWhenTapped
                                    : audio::ProcessTapDescription::MuteBehavior::unmuted;
    return description;
}

// Reduces a plan to what shape() keeps of each lane, so that relink() can compare two plans. It
// works on a copy; the caller's lanes stay as they are.
std::vector<RoutingLane> shapeOf(std::vector<RoutingLane> lanes) {
    for (auto& lane : lanes)
        lane = lane.shape();
    return lanes;
}

} // namespace

RoutingCaptureSource::RoutingCaptureSource() {
    // Each lane slot gets its equaliser here, so build() and cycle() can use laneEQ_ without null
    // checks.
    for (auto& eq : laneEQ_)
        eq = std::make_unique<BasicEQEffect>(0.0, 0.0, 0.0, false);
}

// The callback's client data is this source: it must be gone first.
RoutingCaptureSource::~RoutingCaptureSource() {
    stop();
}

// Sizes the buffers for the largest cycle, so the callback never has to allocate. busChannels_
// must be set before this call, because the output buffer's size depends on it.
void RoutingCaptureSource::allocateBuffers() {
    freeBuffers();
    laneScratch_.assign(std::size_t(kMaxLanes),
                        std::vector<float>(std::size_t(kMaxFrames * kMaxLaneChannels), 0.0f));
    sources_.fill(nullptr);
    outScratch_.assign(std::size_t(kMaxFrames * busChannels_), 0.0f);
}

void RoutingCaptureSource::freeBuffers() {
    // Swapping with an empty vector gives the memory back, which clear() would not. The callback
    // reads these buffers, so it must be gone before this runs.
    std::vector<std::vector<float>>().swap(laneScratch_);
    std::vector<float>().swap(outScratch_);
    sources_.fill(nullptr);
}

void RoutingCaptureSource::destroyTaps() {
    auto& server = audio::AudioServer::current();
    for (const auto tap : tapIDs_)
        server.destroyProcessTap(tap);
    tapIDs_.clear();
}

// Undoes a build that stopped partway. It does not touch the aggregate or its callback: build()
// destroys those itself before coming here.
RoutingCaptureSource::BuildResult RoutingCaptureSource::fail(Outcome outcome) {
    destroyTaps();
    freeBuffers();
    currentPlan_.clear();
    return {outcome, 0};
}

RoutingCaptureSource::BuildResult RoutingCaptureSource::build(const std::vector<RoutingLane>& plan,
                                                              FrameRing* ring, int busChannels,
                                                              double sampleRate,
                                                              const std::string& sentApplication) {
    // Ends the previous capture first. This also sets the lane count to zero, which keeps the new
    // callback idle until the setup below is complete.
    stop();
    ring_ = ring;
    sampleRate_ = sampleRate;
    busChannels_ = std::clamp(busChannels, 1, RoutingMixer::kMaxChannels);
    // Lanes beyond kMaxLanes are dropped, and everything below works from the shortened plan. A
    // process whose lane was dropped is therefore not excluded from the lane of everything else.
    currentPlan_.assign(plan.begin(),
                        plan.begin() + std::min<std::ptrdiff_t>(plan.size(), kMaxLanes));
    if (currentPlan_.empty())
        return BuildResult::built(0);
    allocateBuffers();
    sentApplication_ = sentApplication;
    auto& server = audio::AudioServer::current();

    const auto tapped = tappedProcesses(currentPlan_);
    std::vector<std::string> tapUIDs;
    for (const auto& lane : currentPlan_) {
        if (lane.backing.kind == Kind::hardwareInput)
            continue;
        const auto description = tapDescription(lane, tapped, sentApplication);
        audio::AudioObjectID tap = 0;
        const auto status = server.createProcessTap(description, tap);
        const auto uid = status == audio::kStatusOK && tap != 0 ? tapUID(tap) : std::nullopt;
        if (status != audio::kStatusOK || tap == 0 || !uid) {
            captureLog().error("Routing tap create failed ({}) for {}", status, lane.label);
            // A tap that was created but has no UID is recorded too, so that fail() destroys it.
            if (tap != 0)
                tapIDs_.push_back(tap);
            return fail(Outcome::tapsFailed);
        }
        tapIDs_.push_back(tap);
        tapUIDs.push_back(*uid);
    }

    // Several lanes may use the same input device; it joins the aggregate once and those lanes
    // share its buffer.
    std::vector<std::string> hardware;
    for (const auto& lane : currentPlan_)
        if (lane.backing.kind == Kind::hardwareInput &&
            std::find(hardware.begin(), hardware.end(), lane.backing.uid) == hardware.end())
            hardware.push_back(lane.backing.uid);
    // Each device's offset is the number of streams before it. With devices of 1 and 2 streams the
    // offsets are 0 and 1, hardwareStreams is 3, and the taps take buffers 3, 4 and so on.
    std::vector<int> offsets;
    int streamIndex = 0;
    for (const auto& uid : hardware) {
        offsets.push_back(streamIndex);
        const auto streams = inputStreamCount(uid);
        if (!streams) {
            captureLog().error("Routing sub-device {} has no input streams.", uid);
            return fail(Outcome::failed);
        }
        streamIndex += int(*streams);
    }
    const int hardwareStreams = streamIndex;

    audio::AggregateDeviceDescription aggregate;
    aggregate.uid = "com.quarrowhill.tavrin.routing." +
                    QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    aggregate.name = "Tavrin Routing";
    aggregate.isPrivate = true;
    aggregate.stacked = false;
    aggregate.tapAutoStart = !tapUIDs.empty();
    // What a send moves off its own output keeps that output's clock: taken into the
    // monitors' cycle from another, the move changed the application's clock, and
    // PipeWire 0.3.65 at times stopped its stream there.
    aggregate.followsItsApplications = !sentApplication.empty() && hardware.empty();
    aggregate.feeds = readerDevices_;
    // The order here must match the offsets above: laneBufferIndex_ counts hardware streams first,
    // in the order of this list, and then the taps in lane order.
    for (const auto& uid : hardware)
        aggregate.subdevices.push_back({uid, true});
    for (const auto& uid : tapUIDs)
        aggregate.taps.push_back({uid, true});
    audio::AudioObjectID device = 0;
    const auto made = server.createAggregateDevice(aggregate, device);
    if (made != audio::kStatusOK || device == 0) {
        captureLog().error("Routing aggregate create failed: {}",
                           audio::fourCharCodeText(std::uint32_t(made)));
        return fail(Outcome::failed);
    }
    setNominalSampleRate(device, sampleRate);

    audio::IOProcID proc = 0;
    const auto registered = server.createIOProc(device, &RoutingCaptureSource::ioProc, this, proc);
    const bool haveProc = registered == audio::kStatusOK && proc != 0;
    // The callback can run from here on, before the mixer and the lane tables are ready. cycle()
    // returns early because laneCount_ is still zero.
    if (!haveProc || server.startIOProc(device, proc) != audio::kStatusOK) {
        captureLog().error("Routing aggregate IOProc failed: {}",
                           audio::fourCharCodeText(std::uint32_t(haveProc ? 0 : registered)));
        if (haveProc)
            server.destroyIOProc(device, proc);
        // The callback goes first, then the aggregate, and fail() destroys the taps last, the same
        // order as in stop().
        server.destroyAggregateDevice(device);
        return fail(Outcome::failed);
    }
    // The ids are stored only once the device is running, so stop() never finds a half-started
    // one.
    aggregateID_ = device;
    ioProcID_ = proc;

    mixer_.reset();
    RoutingMixer::Matrix matrix;
    matrix.sampleRate = sampleRate;
    matrix.smoothing = RoutingMixer::smoothingFor(sampleRate);
    matrix.outputChannelCount = busChannels_;
    int tapPosition = 0;
    for (std::size_t i = 0; i < currentPlan_.size(); ++i) {
        const auto& lane = currentPlan_[i];
        // The width is limited to what a lane's scratch buffer holds. cycle() uses this stored
        // width, not the plan's.
        const int width = std::clamp(lane.channelCount, 1, kMaxLaneChannels);
        laneChannels_[i] = width;
        if (lane.backing.kind == Kind::hardwareInput) {
            const auto at = std::find(hardware.begin(), hardware.end(), lane.backing.uid);
            // A lane reads the first stream of its device, even when the device has more.
            laneBufferIndex_[i] = offsets[std::size_t(at - hardware.begin())];
        } else {
            laneBufferIndex_[i] = hardwareStreams + tapPosition++;
        }
        matrix.configureLane(int(i), width, lane.routing);
        // The equalisers outlive a build, so gains and filter state are set back here; otherwise a
        // lane would start with what its slot last held.
        auto& eq = *laneEQ_[i];
        eq.prepare(width, sampleRate, kMaxFrames);
        eq.setGains(0.0, 0.0, 0.0);
        eq.reset();
        eq.snapToTargets();
    }
    const int lanes = int(currentPlan_.size());
    matrix.activeLaneCount = std::min(lanes, kMaxLanes);
    mixer_.setMatrix(matrix);
    // Published after the matrix, widths, buffer indices and equalisers are in place. The release
    // store pairs with the acquire load in cycle(), so a callback that sees the count also sees
    // all of that.
    laneCount_.store(lanes, std::memory_order_release);
    for (int i = 0; i < lanes; ++i)
        mixer_.setGain(mixer_.targetGain(i), i, true);
    captureLog().info("Routing aggregate up: {} lanes ({} hw, {} taps) @{:f} Hz → {}ch bus", lanes,
                      hardware.size(), tapIDs_.size(), sampleRate, busChannels_);
    return BuildResult::built(lanes);
}

// The callback is stopped before anything it reads is released, and the aggregate goes before the
// taps it is made of. Each step checks or clears its own id, so stopping twice, or before any
// build, does nothing more. The meter totals are left as they are.
void RoutingCaptureSource::stop() {
    auto& server = audio::AudioServer::current();
    if (ioProcID_ && aggregateID_ != 0) {
        server.stopIOProc(aggregateID_, *ioProcID_);
        server.destroyIOProc(aggregateID_, *ioProcID_);
    }
    ioProcID_.reset();
    if (aggregateID_ != 0) {
        server.destroyAggregateDevice(aggregateID_);
        aggregateID_ = 0;
    }
    destroyTaps();
    currentPlan_.clear();
    laneCount_.store(0, std::memory_order_release);
    mixer_.reset();
    freeBuffers();
    ring_ = nullptr;
}

// Returns false when the running capture cannot take the plan: nothing is running, the shapes
// differ, or a tap refused its change. An added or removed lane always changes the shape.
bool RoutingCaptureSource::relink(const std::vector<RoutingLane>& plan) {
    const std::vector<RoutingLane> wanted(
        plan.begin(), plan.begin() + std::min<std::ptrdiff_t>(plan.size(), kMaxLanes));
    if (currentPlan_.empty() || shapeOf(wanted) != shapeOf(currentPlan_))
        return false;
    // The taps come before the matrix, so a refusal leaves the routing and currentPlan_ untouched.
    if (!retap(wanted))
        return false;
    // Starting from the matrix in use keeps the sample rate, smoothing and bus width that build()
    // set. The lane widths also stay, because the callback is reading with them.
    RoutingMixer::Matrix matrix = mixer_.matrix();
    for (std::size_t i = 0; i < wanted.size(); ++i)
        matrix.configureLane(int(i), laneChannels_[i], wanted[i].routing);
    mixer_.setMatrix(matrix);
    currentPlan_ = wanted;
    return true;
}

// Any change of tapped processes can affect two taps. If an application with process 10 gains
// process 11, its own tap must add 11 and the tap of everything else must exclude it, so every tap
// is compared with both lists.
bool RoutingCaptureSource::retap(const std::vector<RoutingLane>& wanted) {
    const auto before = tappedProcesses(currentPlan_), after = tappedProcesses(wanted);
    if (before == after)
        return true;
    auto& server = audio::AudioServer::current();
    // Each tap in lane order, as build() made them; a refusal puts back those already
    // changed, so the running capture is left as it was.
    std::vector<std::pair<audio::AudioObjectID, audio::ProcessTapDescription>> changed;
    // Counts only lanes that have a tap, which keeps it in step with tapIDs_. relink() has already
    // checked that both plans have the same length, so currentPlan_[i] exists.
    std::size_t tap = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i].backing.kind == Kind::hardwareInput)
            continue;
        const auto id = tap < tapIDs_.size() ? tapIDs_[tap] : audio::AudioObjectID(0);
        ++tap;
        const auto old = tapDescription(currentPlan_[i], before, sentApplication_);
        const auto now = tapDescription(wanted[i], after, sentApplication_);
        if (old == now)
            continue;
        if (id == 0 || server.setProcessTapDescription(id, now) != audio::kStatusOK) {
            for (const auto& [undo, description] : changed)
                server.setProcessTapDescription(undo, description);
            return false;
        }
        // Recorded only after the server accepted the change, with the old description, so the
        // undo loop restores exactly the taps that were altered.
        changed.emplace_back(id, old);
    }
    captureLog().info("Routing taps now hear {} process(es) of applications.", after.size());
    return true;
}

// An unknown source is ignored, and only the first lane with this id is changed.
void RoutingCaptureSource::setLaneGain(const QUuid& sourceID, float gain, bool immediate) {
    for (std::size_t i = 0; i < currentPlan_.size() && i < std::size_t(kMaxLanes); ++i)
        if (currentPlan_[i].sourceID == sourceID) {
            // Negative gains become 0, and so does NaN, because every comparison with it is false.
            mixer_.setGain(gain >= 0.0f ? gain : 0.0f, int(i), immediate);
            return;
        }
}

double RoutingCaptureSource::busRMS() const {
    // The count covers single samples of all channels, not frames: a sum of squares of 0.5 over 2
    // samples gives 0.5. Before the first cycle there is nothing to divide by, and the level is 0.
    const auto samples = meterSamples_.load(std::memory_order_relaxed);
    if (samples <= 0)
        return 0;
    return std::sqrt(meterSumSq_.load(std::memory_order_relaxed) / double(samples));
}

audio::OSStatus RoutingCaptureSource::ioProc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                             const audio::AudioBufferList* input,
                                             const audio::AudioTimeStamp*, audio::AudioBufferList*,
                                             const audio::AudioTimeStamp*,
                                             void* clientData) noexcept {
    // Flush-to-zero is a setting of the calling thread, so it is made here on the audio thread and
    // not in build().
    enableFlushToZero();
    if (clientData)
        static_cast<RoutingCaptureSource*>(clientData)->cycle(input);
    return 0;
}

void RoutingCaptureSource::cycle(const audio::AudioBufferList* input) noexcept {
    // The acquire load makes everything build() wrote before publishing the count visible to this
    // thread.
    const int lanes = laneCount_.load(std::memory_order_acquire);
    if (!ring_ || outScratch_.empty() || laneScratch_.empty() || lanes <= 0)
        return;
    if (!input || input->numberBuffers == 0 || !input->buffers)
        return;
    const auto& first = input->buffers[0];
    // The first buffer sets the length of the cycle: 4096 bytes of stereo floats are 8 bytes a
    // frame, hence 512 frames. Counting at least one channel avoids a division by zero, and frames
    // beyond kMaxFrames are left out so that the scratch buffers suffice.
    const std::uint32_t bytesPerFrame = 4u * std::max<std::uint32_t>(first.numberChannels, 1);
    if (first.dataByteSize < bytesPerFrame)
        return;
    const std::int64_t frames =
        std::min<std::int64_t>(first.dataByteSize / bytesPerFrame, kMaxFrames);

    for (int i = 0; i < lanes; ++i) {
        const auto b = std::uint32_t(laneBufferIndex_[std::size_t(i)]);
        // Cleared first, so a lane whose buffer is missing this time reaches the mixer as null and
        // not with the last cycle's pointer.
        sources_[std::size_t(i)] = nullptr;
        if (b >= input->numberBuffers)
            continue;
        const auto& buffer = input->buffers[b];
        if (!buffer.data || buffer.numberChannels == 0)
            continue;
        const auto u = std::int64_t(buffer.numberChannels);
        const std::int64_t c = laneChannels_[std::size_t(i)];
        // A buffer shorter than the cycle contributes only what it holds.
        const std::int64_t n = std::min<std::int64_t>(frames, buffer.dataByteSize / (4 * u));
        const auto* in = static_cast<const float*>(buffer.data);
        float* lane = laneScratch_[std::size_t(i)].data();
        // Converts the buffer's channel count to the lane's. Channels the buffer lacks repeat its
        // last one, so mono fills both sides of a stereo lane; surplus channels are dropped.
        // Frames past n become silence, so the equaliser and mixer always get a full cycle.
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t k = 0; k < c; ++k)
                lane[f * c + k] = f < n ? in[f * u + std::min(k, u - 1)] : 0.0f;
        laneEQ_[std::size_t(i)]->process(lane, frames, c);
        sources_[std::size_t(i)] = lane;
    }
    mixer_.mix(sources_.data(), lanes, frames, outScratch_.data());

    double sum = 0;
    const std::int64_t samples = frames * busChannels_;
    for (std::int64_t s = 0; s < samples; ++s)
        sum += double(outScratch_[std::size_t(s)]) * double(outScratch_[std::size_t(s)]);
    // A separate load and store, not an atomic add, so the totals are right only while this thread
    // is their one writer.
    meterSumSq_.store(meterSumSq_.load(std::memory_order_relaxed) + sum, std::memory_order_relaxed);
    meterSamples_.store(meterSamples_.load(std::memory_order_relaxed) + samples,
                        std::memory_order_relaxed);
    ringBufferWrite(ring_, outScratch_.data(), std::uint32_t(frames));
    if (monitorFeed_) {
        // A view of outScratch_, not a copy. The next cycle overwrites it, so the samples hold
        // only for the length of the split() call.
        audio::AudioBuffer bus{std::uint32_t(busChannels_),
                               std::uint32_t(frames * busChannels_ * std::int64_t(sizeof(float))),
                               outScratch_.data()};
        const audio::AudioBufferList list{1, &bus};
        monitorFeed_->split(&list);
    }
}

} // namespace tavrin
