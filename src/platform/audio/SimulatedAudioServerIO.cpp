// IO procs, device cycles and the live threads of the simulated server.
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/audio/detail/SimulatedServerState.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace tavrin::platform::audio {

using detail::SimDevice;

namespace {

/// How often an idle device looks again by itself. What starts a device wakes it at
/// once; this only bounds the wait should a path that changes it forget to.
constexpr std::chrono::milliseconds kIdleLook{1000};

/// The device whose cycle this thread is running, so that a proc may stop or destroy
/// procs of its own device without waiting for itself.
thread_local const SimDevice* cyclingDevice = nullptr;

/// Locks a device's IO mutex unless this thread is inside that device's cycle.
class IOLock {
public:
    // Ownership is decided once, here. Inside the device's own cycle runCycle already holds the
    // mutex on this thread, and locking it again would hang.
    explicit IOLock(SimDevice& device)
        : device_(device)
        , owns_(cyclingDevice != &device) {
        if (owns_)
            device_.ioMutex.lock();
    }
    ~IOLock() {
        if (owns_)
            device_.ioMutex.unlock();
    }
    // A copy would unlock the mutex a second time.
    IOLock(const IOLock&) = delete;
    IOLock& operator=(const IOLock&) = delete;

private:
    SimDevice& device_;
    bool owns_;
};

} // namespace

// --- IO procs ------------------------------------------------------------------------

OSStatus SimulatedAudioServer::createIOProc(AudioObjectID device, AudioDeviceIOProc proc,
                                            void* clientData, IOProcID& procID) {
    // The shared pointer keeps the device alive once the server mutex is released, even if the
    // device is removed in between.
    std::shared_ptr<SimDevice> d;
    {
        // The server mutex is let go before the IO mutex is taken. A proc runs with the IO mutex
        // held and may call back into the server, which takes the server mutex; holding the two in
        // the opposite order here could deadlock.
        std::lock_guard lock(impl_->mutex);
        d = impl_->simDeviceLocked(device);
        if (!d)
            return kStatusBadObject;
        // An injected fault is answered before the null check, and a refused call uses up no proc
        // ID.
        if (const auto f = impl_->createFaults.find(device); f != impl_->createFaults.end())
            return f->second;
        if (proc == nullptr)
            return kStatusIllegalOperation;
        procID = impl_->nextProcID++;
    }
    IOLock io(*d);
    // The entry begins unstarted, so cycles pass over it until startIOProc. Called from a proc of
    // this device, the push may reallocate the list that runCycle is walking, which is why that
    // loop goes by index.
    d->procs.push_back({procID, proc, clientData, false});
    return kStatusOK;
}

OSStatus SimulatedAudioServer::destroyIOProc(AudioObjectID device, IOProcID procID) {
    const std::shared_ptr<SimDevice> d = impl_->simDevice(device);
    if (!d)
        return kStatusBadObject;
    // From another thread this waits for a running cycle to end, so once the call returns the proc
    // is not running and its client data may go.
    IOLock io(*d);
    const auto it = std::find_if(d->procs.begin(), d->procs.end(),
                                 [procID](const detail::IOProcEntry& e) { return e.id == procID; });
    if (it == d->procs.end())
        return kStatusIllegalOperation;
    if (cyclingDevice == d.get()) {
        // Inside this device's cycle: the cycle's loop skips unstarted entries and
        // erases them afterwards.
        it->started = false;
        // Erasing here would shift the list under the loop: if the first of three procs removed
        // itself, the second would move to index 0 and be missed as the loop went on to index 1. A
        // null proc marks the entry for removal instead.
        it->proc = nullptr;
    } else {
        d->procs.erase(it);
    }
    Impl::procsChanged(*d);
    return kStatusOK;
}

OSStatus SimulatedAudioServer::startIOProc(AudioObjectID device, IOProcID procID) {
    std::shared_ptr<SimDevice> d;
    {
        std::lock_guard lock(impl_->mutex);
        d = impl_->simDeviceLocked(device);
        if (!d)
            return kStatusBadObject;
        if (const auto f = impl_->startFaults.find(device); f != impl_->startFaults.end())
            return f->second;
    }
    IOLock io(*d);
    // The null check keeps a proc destroyed earlier in the current cycle from being started again.
    // Starting one that already runs succeeds. Started from inside a cycle, a proc further down
    // the list still runs in that cycle, while one already passed waits for the next.
    for (auto& e : d->procs)
        if (e.id == procID && e.proc != nullptr) {
            e.started = true;
            Impl::procsChanged(*d);
            return kStatusOK;
        }
    return kStatusIllegalOperation;
}

// Ends the procs whose entries carry this owner, with the same two ways of removal as
// destroyIOProc: mark inside the device's own cycle, erase outside it.
void SimulatedAudioServer::Impl::endProcsOf(SimDevice& device, AudioObjectID owner) {
    IOLock io(device);
    bool changed = false;
    for (auto& e : device.procs)
        if (e.owner == owner && e.proc != nullptr) {
            // Inside this device's cycle the loop erases them afterwards.
            e.started = false;
            e.proc = nullptr;
            changed = true;
        }
    // With nothing ended, procsChanged is not called.
    if (!changed)
        return;
    if (cyclingDevice != &device)
        std::erase_if(device.procs, [](const detail::IOProcEntry& e) { return e.proc == nullptr; });
    procsChanged(device);
}

OSStatus SimulatedAudioServer::stopIOProc(AudioObjectID device, IOProcID procID) {
    const std::shared_ptr<SimDevice> d = impl_->simDevice(device);
    if (!d)
        return kStatusBadObject;
    // Off the cycle thread this blocks until the current cycle is over, so the proc is not called
    // after the return unless it is started again. Called from a proc of the same device it
    // returns at once, and the current call simply runs to its end.
    IOLock io(*d);
    for (auto& e : d->procs)
        if (e.id == procID) {
            e.started = false;
            Impl::procsChanged(*d);
            return kStatusOK;
        }
    return kStatusIllegalOperation;
}

// --- Cycles --------------------------------------------------------------------------

std::optional<detail::CycleParams> SimulatedAudioServer::Impl::cycleParamsLocked(AudioObjectID id) {
    // Takes a snapshot of what one cycle needs while the server mutex is held, so that runCycle
    // can work without it. Clients, taps and the heard output are copied as shared pointers and so
    // outlive a removal during the cycle. Due rates are applied first because the rate is read
    // just below.
    applyDueRatesLocked();
    auto* o = objectLocked(id);
    if (o == nullptr || !o->device)
        return std::nullopt;
    const auto& description = o->device->description;
    detail::CycleParams p;
    p.frames = o->properties[globalAddress(kPropertyBufferFrameSize)].value.asU32().value_or(512);
    p.rate = o->properties[globalAddress(kPropertyNominalSampleRate)].value.asF64().value_or(48000);
    p.inputChannels = description.inputChannels;
    p.outputChannels = description.outputChannels;
    p.interleaved = description.interleaved;
    p.loopback = description.loopback;
    p.physicalOutput = !description.loopback && description.outputChannels > 0;
    bool muted = false;
    if (const auto m = o->properties.find({kPropertyMute, kScopeOutput, kElementMain});
        m != o->properties.end())
        muted = m->second.value.asU32().value_or(0) != 0;
    // No value means that the device lacks this control, which then counts as a gain of 1.
    const auto volumeOf = [&](std::uint32_t element) -> std::optional<float> {
        const auto v = o->properties.find({kPropertyVolumeScalar, kScopeOutput, element});
        if (v == o->properties.end())
            return std::nullopt;
        return v->second.value.asF32();
    };
    p.outputGains.resize(description.outputChannels, 1.0f);
    for (std::uint32_t c = 0; c < description.outputChannels; ++c) {
        const auto v = volumeOf(kElementMain);
        const auto perChannel = volumeOf(c + 1);
        // The main volume and the channel's own multiply; element numbers of channels start at 1.
        // Main 0.5 and element 2 at 0.5 give output channel index 1 a gain of 0.25. Mute overrides
        // both with 0.
        p.outputGains[c] = muted ? 0.0f : v.value_or(1.0f) * perChannel.value_or(1.0f);
    }
    const auto defaultOutput = objects.at(kSystemObject)
                                   .properties[globalAddress(kPropertyDefaultOutputDevice)]
                                   .value.asU32()
                                   .value_or(0);
    for (auto clientID : clientOrder) {
        const auto& client = objects.at(clientID).client;
        const auto routing = client->routing();
        if (!routing.playing || routing.feedsInput)
            continue;
        // A client that names no device follows the default output. wantsCyclesLocked applies the
        // same rule; the two must agree, or a device could sleep while a client plays into it.
        const bool targetsThis =
            routing.deviceUID.empty() ? defaultOutput == id : routing.deviceUID == description.uid;
        if (targetsThis)
            p.clients.push_back(client);
    }
    p.inputClients = inputClientsLocked(description);
    if (description.hears && description.inputChannels > 0 && !description.loopback) {
        const auto heardID = deviceIDLocked(description.hears->outputUID);
        const auto output = simDeviceLocked(heardID);
        const auto* heardObject = objectLocked(heardID);
        // Hearing needs a plain output at exactly the input's rate, because the air ring is read
        // frame for frame with no resampling. Otherwise heardOutput stays empty and hearAir adds
        // nothing.
        if (output && heardObject && !output->aggregate && !output->description.loopback &&
            output->description.outputChannels > 0 &&
            heardObject->properties.at(globalAddress(kPropertyNominalSampleRate))
                    .value.asF64()
                    .value_or(0) == p.rate) {
            // Tells playIntoAir to begin recording this output; until then the output skips the
            // ring altogether.
            output->air.heard.store(true, std::memory_order_relaxed);
            p.heardOutput = output;
            // Delays become whole frames at the input's rate: 0.01 s at 48000 is 480 frames.
            for (const auto& arrival : description.hears->arrivals)
                p.arrivals.emplace_back(std::uint32_t(std::lround(arrival.delaySeconds * p.rate)),
                                        arrival.gain);
        }
    }
    // A tap without readers is left out of the cycle.
    for (const auto& [tapID, tap] : taps)
        if (tap->readers.load() > 0)
            p.taps.push_back(tap);
    p.selfProcess = selfProcess;
    // An absent sub-device still gets an entry, with `present` left false, so that indices here
    // keep matching the device's own lists of sub-devices, readers and input layout.
    for (const auto& sub : o->device->subdevices) {
        detail::CycleParams::Subdevice s;
        const auto* subObject = sub->removed ? nullptr : objectLocked(sub->id);
        if (subObject != nullptr) {
            s.present = true;
            s.loopback = sub->description.loopback;
            s.rate = subObject->properties.at(globalAddress(kPropertyNominalSampleRate))
                         .value.asF64()
                         .value_or(48000);
            s.inputClients = inputClientsLocked(sub->description);
        }
        p.subdevices.push_back(std::move(s));
    }
    return p;
}

std::vector<std::shared_ptr<SimulatedClient>>
SimulatedAudioServer::Impl::inputClientsLocked(const DeviceDescription& description) const {
    // Clients that feed an input are matched by the device's uid alone; there is no fallback to a
    // default device as there is for playback. A loopback device gets none, since its input is its
    // own mix.
    std::vector<std::shared_ptr<SimulatedClient>> heard;
    if (description.inputChannels == 0 || description.loopback)
        return heard;
    for (auto clientID : clientOrder) {
        const auto& client = objects.at(clientID).client;
        const auto routing = client->routing();
        if (routing.playing && routing.feedsInput && routing.deviceUID == description.uid)
            heard.push_back(client);
    }
    return heard;
}

namespace {

/// A feed keeps at most this many frames for readers behind its newest one (while an
/// aggregate reads it), and trims back to that once it holds twice as many.
constexpr std::uint64_t kFeedHistoryFrames = 16384;
/// An aggregate further behind or ahead of a sub-device than this rejoins it.
constexpr std::uint64_t kFeedMaxLagFrames = 8192;

// Drops old frames from the front of the history. The caller holds feed.mutex and has made sure
// that the channel count is not 0, as it divides here.
void trimFeed(detail::InputFeed& feed) {
    const std::uint64_t held = feed.history.size() / feed.channels;
    // Alone, the device keeps only its latest cycle (where a new aggregate starts reading).
    const std::uint64_t oldestNeeded =
        feed.aggregateReaders > 0
            ? (feed.end > kFeedHistoryFrames ? feed.end - kFeedHistoryFrames : 0)
            : std::min(feed.lastCycle, feed.own);
    const std::uint64_t start = feed.end - held;
    // Also keeps the unsigned subtraction below from wrapping.
    if (oldestNeeded <= start)
        return;
    const std::uint64_t drop = std::min(oldestNeeded - start, held);
    // Erasing from the front moves everything behind it, so it waits for a large batch. With end
    // at 40000 and 33000 frames held, the history starts at 7000 and frames from 23616 on are
    // needed: 16616 go and 16384 stay.
    if (feed.aggregateReaders > 0 && held < 2 * kFeedHistoryFrames)
        return; // trimmed in batches
    feed.history.erase(feed.history.begin(),
                       feed.history.begin() + std::ptrdiff_t(drop * feed.channels));
}

} // namespace

void SimulatedAudioServer::Impl::readInputFeed(
    detail::InputFeed& feed, detail::FeedReader* reader,
    const std::vector<std::shared_ptr<SimulatedClient>>& clients, bool renders, double rate,
    std::uint32_t frames, float* destination, std::uint32_t destinationChannels) {
    // The feed is one time line shared by the device and the aggregates that read it. Whoever
    // first asks for frames past its end has the clients render them; the others copy the same
    // frames later. A null reader stands for the device itself, and its position is feed.own.
    std::lock_guard lock(feed.mutex);
    const std::uint32_t channels = feed.channels;
    if (channels == 0)
        return;
    // A width that does not match yields silence and leaves the reader's position where it was.
    if (channels != destinationChannels) {
        std::fill(destination, destination + std::size_t(frames) * destinationChannels, 0.0f);
        return;
    }
    const std::uint64_t start = feed.end - feed.history.size() / channels;
    // A reference, so the moves below are kept for the next call.
    std::uint64_t& at = reader == nullptr ? feed.own : reader->position;
    if (reader == nullptr) {
        // Records where the device's latest cycle began, which is where a joining or lost
        // aggregate picks up. The clamp covers frames that were trimmed away.
        feed.lastCycle = at = std::max(at, start);
        ++feed.cycles;
    } else {
        // A reader that is new, or placed beyond the end, joins. Testing this first means that the
        // subtraction for `behind` cannot wrap.
        const bool joining = at == detail::FeedReader::kUnread || at > feed.end;
        const bool behind = !joining && feed.end - at > kFeedMaxLagFrames;
        // Far ahead of a device that cycled since this reader last rejoined it.
        const bool ahead = !joining && renders && at + frames > feed.own + kFeedMaxLagFrames &&
                           feed.cycles != reader->resyncedAt;
        if (joining || behind || ahead) {
            at = feed.lastCycle;
            // Remembers the device's cycle count at the rejoin. If the device then stops cycling,
            // its position goes stale and the reader would look far ahead for good; the unchanged
            // count lets it run on instead of jumping back every time.
            reader->resyncedAt = feed.cycles;
        }
        at = std::max(at, start);
    }
    // Only the part past the end is rendered. With `at` 1000, 512 frames wanted and the end at
    // 1256, the first 256 come from the history and 256 are fresh. A loopback sub-device does not
    // render: its frames arrive through appendInputFeed.
    if (renders && at + frames > feed.end) {
        const std::uint64_t fresh = at + frames - feed.end;
        const std::size_t tail = feed.history.size();
        feed.history.resize(tail + std::size_t(fresh) * channels, 0.0f);
        for (const auto& client : clients)
            client->renderAdd(feed.history.data() + tail, std::uint32_t(fresh), channels, rate);
        feed.end += fresh;
    }
    const std::uint64_t historyStart = feed.end - feed.history.size() / channels;
    // Falls short of `frames` just when the feed does not render; the remainder is filled with
    // silence.
    const std::uint64_t available = std::min<std::uint64_t>(frames, feed.end - at);
    const auto from = feed.history.begin() + std::ptrdiff_t((at - historyStart) * channels);
    std::copy(from, from + std::ptrdiff_t(available * channels), destination);
    std::fill(destination + available * channels, destination + std::size_t(frames) * channels,
              0.0f);
    // Moves by what was copied, not by what was asked, so frames that arrive late are still read
    // next time. Trimming comes last because it would invalidate the range being copied.
    at += available;
    trimFeed(feed);
}

void SimulatedAudioServer::Impl::appendInputFeed(detail::InputFeed& feed, const float* mix,
                                                 std::uint32_t frames, std::uint32_t mixChannels) {
    std::lock_guard lock(feed.mutex);
    const std::uint32_t channels = feed.channels;
    // With no aggregate reading, a loopback device's mix need not be stored here; its own input
    // comes from device->loopback.
    if (channels == 0 || feed.aggregateReaders <= 0)
        return;
    const std::size_t tail = feed.history.size();
    feed.history.resize(tail + std::size_t(frames) * channels, 0.0f);
    // Feed channels beyond the mix keep the zeros from the resize, and mix channels beyond the
    // feed are dropped.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels && c < mixChannels; ++c)
            feed.history[tail + std::size_t(i) * channels + c] =
                mix[std::size_t(i) * mixChannels + c];
    // Must be taken before the end moves: it marks the first frame of this cycle.
    feed.lastCycle = feed.end;
    feed.end += frames;
    ++feed.cycles;
    trimFeed(feed);
}

namespace {

/// What a hearing input reads lags the room's own delays by this many frames more, so
/// that the output's cycle of the frames it wants has run even when the two devices'
/// threads wake far apart on a loaded machine. Nothing the program measures sees it: a
/// room measurement finds the arrivals relative to one another.
constexpr std::int64_t kAirLagFrames = 4096;
/// The room keeps this many frames of each output (beyond any delay a path may have).
constexpr std::uint64_t kAirFrames = 1 << 17;
/// A cycle this many frames later than the time line expects starts it afresh (the
/// device was idle); an earlier one, as when a test steps cycles by hand, continues it.
constexpr std::int64_t kAirGapCycles = 8;

// Turns host nanoseconds into a frame number: 10,000,000 ns at 48000 is frame 480. The product is
// formed in floating point because in 64 unsigned bits it would overflow after about four and a
// half days of host time at that rate.
std::int64_t airFrameAt(std::uint64_t hostTime, double rate) {
    return std::int64_t(static_cast<long double>(hostTime) * static_cast<long double>(rate) / 1e9L);
}

} // namespace

void SimulatedAudioServer::Impl::playIntoAir(detail::AirFeed& air, const float* mix,
                                             std::uint32_t frames, std::uint32_t channels,
                                             double rate, std::uint64_t hostTime) {
    // Checked before locking, so an output that no input hears costs next to nothing.
    if (!air.heard.load(std::memory_order_relaxed) || channels == 0)
        return;
    const std::int64_t at = airFrameAt(hostTime, rate);
    std::lock_guard lock(air.mutex);
    // A new width changes the position of every sample in the ring, so it is cleared and the time
    // line restarts.
    if (air.channels != channels) {
        air.channels = channels;
        air.capacity = kAirFrames;
        air.ring.assign(std::size_t(kAirFrames) * channels, 0.0f);
        air.start = air.end = at;
    }
    // Cycles are otherwise laid end to end at air.end, whatever their host time says, so that
    // jitter leaves neither gaps nor overlaps. With 512 frames a cycle, one more than 4096 frames
    // late starts afresh.
    if (air.start == air.end || at > air.end + kAirGapCycles * std::int64_t(frames))
        air.start = air.end = at;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The slot is the frame number modulo the capacity; hearAir finds frames by the same rule.
        const std::size_t slot = std::size_t(std::uint64_t(air.end + i) % air.capacity) * channels;
        std::copy(mix + std::size_t(i) * channels, mix + std::size_t(i + 1) * channels,
                  air.ring.begin() + std::ptrdiff_t(slot));
    }
    air.end += frames;
    // Once the ring is full the oldest frames have been overwritten, so the readable range moves
    // up with the end.
    air.start = std::max(air.start, air.end - std::int64_t(air.capacity));
}

void SimulatedAudioServer::Impl::hearAir(const detail::CycleParams& p, detail::SimDevice& device,
                                         float* heard, std::uint32_t frames, std::uint32_t channels,
                                         std::uint64_t hostTime) {
    // Forgetting the position makes the input anchor itself to the host time again when it next
    // hears an output.
    if (!p.heardOutput) {
        device.airNext.reset();
        return;
    }
    // The input's cycle carries what reached it during the buffer before `hostTime`.
    const std::int64_t at = airFrameAt(hostTime, p.rate);
    if (!device.airNext || at > *device.airNext + kAirGapCycles * std::int64_t(frames))
        device.airNext = at;
    // With airNext at 100000 and 512 frames, reading begins at 95392, and an arrival delayed by
    // 480 frames begins at 94912. The position advances before the early return below, so time
    // passes even while the output has yet to play.
    const std::int64_t first = *device.airNext - std::int64_t(frames) - kAirLagFrames;
    *device.airNext += frames;
    detail::AirFeed& air = p.heardOutput->air;
    std::lock_guard lock(air.mutex);
    const std::uint32_t played = air.channels;
    if (played == 0)
        return;
    const bool matched = played == channels;
    for (const auto& [delay, gain] : p.arrivals)
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::int64_t f = first + std::int64_t(i) - std::int64_t(delay);
            // Frames not yet played, or already overwritten, add nothing.
            if (f < air.start || f >= air.end)
                continue;
            const float* frame =
                air.ring.data() + std::size_t(std::uint64_t(f) % air.capacity) * played;
            // When the widths differ, each input channel hears the mean of the output's channels:
            // 0.2 and 0.6 on a stereo output reach a mono input as 0.4.
            float mean = 0.0f;
            if (!matched) {
                for (std::uint32_t c = 0; c < played; ++c)
                    mean += frame[c];
                mean /= float(played);
            }
            for (std::uint32_t c = 0; c < channels; ++c)
                heard[std::size_t(i) * channels + c] += gain * (matched ? frame[c] : mean);
        }
}

void SimulatedAudioServer::Impl::fillSubdeviceInputs(const detail::CycleParams& p,
                                                     SimDevice& device,
                                                     AudioBufferListStorage& input,
                                                     std::uint32_t frames) {
    for (std::size_t s = 0; s < device.subdevices.size() && s < p.subdevices.size(); ++s) {
        const auto& sub = p.subdevices[s];
        if (!sub.present)
            continue; // unplugged: silence
        // Sub-device s fills buffer s through its own reader, so each keeps its own place. A
        // loopback sub-device is read without rendering.
        readInputFeed(device.subdevices[s]->inputFeed, &device.subdeviceReaders[s],
                      sub.inputClients, !sub.loopback, sub.rate, frames,
                      input.channelData(std::uint32_t(s)), device.inputLayout[s]);
    }
}

void SimulatedAudioServer::Impl::runCycle(AudioObjectID id,
                                          const std::shared_ptr<SimDevice>& device,
                                          std::uint64_t hostTime) {
    std::optional<detail::CycleParams> params;
    {
        std::lock_guard lock(mutex);
        // The server mutex is released again before the IO mutex is taken, since the procs called
        // below may need it.
        params = cycleParamsLocked(id);
    }
    // A stalled or removed device ends here: no proc runs, and neither the sample time nor the
    // cycle count moves.
    if (!params || device->removed || device->stalled)
        return;
    auto& p = *params;
    std::lock_guard io(device->ioMutex);
    // Set once the IO mutex is held, so that IOLock on this thread passes through for this device
    // while its procs run.
    cyclingDevice = device.get();

    const std::uint32_t frames = p.frames;
    // A device whose width changed while it runs (a mix device's 'tchn') needs new
    // buffers even when their count stays one: an interleaved buffer is as wide as the
    // device.
    const auto sizeMatches = [&](const std::unique_ptr<AudioBufferListStorage>& s,
                                 std::uint32_t ch) {
        if (!s || s->frames() != frames)
            return false;
        const AudioBufferList& list = s->list();
        if (ch == 0)
            return list.numberBuffers == 0;
        if (p.interleaved)
            return list.numberBuffers == 1 && list.buffers[0].numberChannels == ch;
        return list.numberBuffers == ch;
    };
    const auto& layout = device->inputLayout; // an aggregate: one buffer per stream
    if (!layout.empty()) {
        if (!device->input || device->input->frames() != frames)
            device->input = std::make_unique<AudioBufferListStorage>(layout, frames);
    } else if (!sizeMatches(device->input, p.inputChannels)) {
        device->input =
            std::make_unique<AudioBufferListStorage>(p.inputChannels, frames, p.interleaved);
    }
    if (!sizeMatches(device->output, p.outputChannels))
        device->output =
            std::make_unique<AudioBufferListStorage>(p.outputChannels, frames, p.interleaved);
    // The mix is interleaved whatever the layout of the device's buffers, and starts from silence.
    device->mix.assign(std::size_t(frames) * p.outputChannels, 0.0f);

    // Input: a loopback device hears last cycle's mix; other inputs hear the clients
    // that feed them, or silence.
    auto& in = *device->input;
    in.zero();
    if (p.loopback && !device->loopback.empty() && device->loopbackChannels > 0) {
        const std::uint32_t loopFrames =
            std::uint32_t(device->loopback.size() / device->loopbackChannels);
        // The last cycle may have had another buffer size; only the overlap is copied and the rest
        // stays zero.
        const std::uint32_t n = std::min(loopFrames, frames);
        for (std::uint32_t c = 0; c < p.inputChannels && c < device->loopbackChannels; ++c)
            for (std::uint32_t i = 0; i < n; ++i) {
                const float s = device->loopback[std::size_t(i) * device->loopbackChannels + c];
                if (p.interleaved)
                    in.channelData(0)[std::size_t(i) * p.inputChannels + c] = s;
                else
                    in.channelData(c)[i] = s;
            }
    }
    if (!p.loopback && !device->aggregate && p.inputChannels > 0) {
        // Sources in front of a microphone, read from the input's time line (an
        // aggregate reading the device may have rendered them already), then laid out.
        auto& heard = device->heard;
        heard.resize(std::size_t(frames) * p.inputChannels);
        // readInputFeed overwrites the buffer and hearAir adds to it, so the order matters; the
        // resize above leaves old samples in place.
        readInputFeed(device->inputFeed, nullptr, p.inputClients, true, p.rate, frames,
                      heard.data(), p.inputChannels);
        hearAir(p, *device, heard.data(), frames, p.inputChannels, hostTime);
        for (std::uint32_t c = 0; c < p.inputChannels; ++c)
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float s = heard[std::size_t(i) * p.inputChannels + c];
                if (p.interleaved)
                    in.channelData(0)[std::size_t(i) * p.inputChannels + c] = s;
                else
                    in.channelData(c)[i] = s;
            }
    }
    if (device->aggregate) {
        fillSubdeviceInputs(p, *device, in, frames);
        fillTapInputs(*device, in, frames);
    }
    // The procs get a copy of the buffer descriptions, so that nulling a data pointer below does
    // not cost the storage its own pointer, which the next cycle needs.
    AudioBufferList inputList = in.list();
    auto& inputBuffers = device->inputBuffers;
    inputBuffers.assign(inputList.buffers, inputList.buffers + inputList.numberBuffers);
    inputList.buffers = inputBuffers.data();
    if (device->nullInputBuffer && inputList.numberBuffers > 0)
        inputBuffers[inputList.numberBuffers > 1 ? 1 : 0].data = nullptr;

    const double bufferNanos = p.rate > 0 ? double(frames) / p.rate * 1e9 : 0;
    AudioTimeStamp now;
    now.sampleTime = double(device->sampleTime);
    now.hostTime = hostTime;
    now.flags = kTimeStampSampleTimeValid | kTimeStampHostTimeValid;
    // Input is stamped one buffer before `now` and output one buffer after. For 512 frames at
    // 48000 that is 512 in sample time and about 10.67 ms in host time.
    AudioTimeStamp inputTime = now;
    inputTime.sampleTime -= frames;
    // Held at 0, since the unsigned difference would wrap for a host time smaller than one buffer.
    inputTime.hostTime =
        hostTime > std::uint64_t(bufferNanos) ? hostTime - std::uint64_t(bufferNanos) : 0;
    // Only the input stamp loses its host time; `now` and the output stamp stay valid.
    if (device->invalidTimestamps) {
        inputTime.hostTime = 0;
        inputTime.flags = kTimeStampSampleTimeValid;
    }
    AudioTimeStamp outputTime = now;
    outputTime.sampleTime += frames;
    outputTime.hostTime = hostTime + std::uint64_t(bufferNanos);

    // Procs: each gets zeroed outputs; their outputs are summed into the mix.
    auto& out = *device->output;
    // A proc may create procs during the loop, so the size is read anew at each step and the entry
    // is copied instead of referenced: the list may move in memory.
    for (std::size_t i = 0; i < device->procs.size(); ++i) {
        const auto entry = device->procs[i];
        if (!entry.started || entry.proc == nullptr)
            continue;
        // Zeroed before each proc, so one that writes nothing adds silence and not the previous
        // proc's samples.
        out.zero();
        entry.proc(id, &now, &inputList, &inputTime, &out.list(), &outputTime, entry.clientData);
        for (std::uint32_t c = 0; c < p.outputChannels; ++c)
            for (std::uint32_t f = 0; f < frames; ++f)
                device->mix[std::size_t(f) * p.outputChannels + c] +=
                    p.interleaved ? out.channelData(0)[std::size_t(f) * p.outputChannels + c]
                                  : out.channelData(c)[f];
    }
    // Null procs are those ended during this loop, as createIOProc refuses a null one. With the
    // loop over, they can be erased.
    std::erase_if(device->procs, [](const detail::IOProcEntry& e) { return e.proc == nullptr; });

    // Clients play into the same mix, unless a tap mutes them.
    renderClients(p, *device, frames);

    if (p.loopback) {
        // Kept for this device's own input in the next cycle, and appended to the feed for
        // aggregates that read it.
        device->loopback = device->mix;
        device->loopbackChannels = p.outputChannels;
        appendInputFeed(device->inputFeed, device->mix.data(), frames, p.outputChannels);
    }
    std::lock_guard region(device->regionMutex);
    if (device->region) {
        // Only playing clients make the region's producer count as running. Output from procs is
        // in the mix, but without a client nothing is written.
        const bool producing = !p.clients.empty();
        device->region->setProducerRunning(producing);
        if (producing)
            device->region->write(device->mix.data(), frames, p.outputChannels);
    }
    if (p.physicalOutput) {
        // Volume and mute are applied after the region has been written, so the region gets the
        // mix at full level, while the monitor and the air get what the volume lets through.
        for (std::uint32_t c = 0; c < p.outputChannels; ++c)
            for (std::uint32_t f = 0; f < frames; ++f)
                device->mix[std::size_t(f) * p.outputChannels + c] *= p.outputGains[c];
        device->monitor.append(device->mix.data(), frames, p.outputChannels);
        playIntoAir(device->air, device->mix.data(), frames, p.outputChannels, p.rate, hostTime);
    }
    device->sampleTime += frames;
    device->cycles.fetch_add(1, std::memory_order_relaxed);
    // Cleared so that later calls on this thread lock the device again.
    cyclingDevice = nullptr;
}

OSStatus SimulatedAudioServer::tick(AudioObjectID device, std::uint32_t cycles) {
    std::shared_ptr<SimDevice> d;
    {
        std::lock_guard lock(impl_->mutex);
        // In live mode the device threads run the cycles, so stepping by hand is refused.
        if (impl_->live)
            return kStatusIllegalOperation;
        d = impl_->simDeviceLocked(device);
    }
    if (!d)
        return kStatusBadObject;
    // Cycles run back to back on the caller's thread: sample time moves by a full buffer each time
    // while host time hardly moves. A stalled device still yields kStatusOK although no cycle is
    // counted.
    for (std::uint32_t i = 0; i < cycles; ++i)
        impl_->runCycle(device, d, hostTimeNow());
    return kStatusOK;
}

double SimulatedAudioServer::cyclePeriodSeconds(AudioObjectID device) const {
    std::lock_guard lock(impl_->mutex);
    auto* o = impl_->objectLocked(device);
    if (o == nullptr || !o->device)
        return 0;
    const auto frames =
        o->properties[globalAddress(kPropertyBufferFrameSize)].value.asU32().value_or(0);
    const auto rate =
        o->properties[globalAddress(kPropertyNominalSampleRate)].value.asF64().value_or(0);
    if (frames == 0 || rate <= 0)
        return 0;
    // A positive drift lengthens the period: 512 frames at 48000 with 100 ppm take about 10.6677
    // ms instead of 10.6667 ms.
    return double(frames) / rate * (1.0 + o->device->description.driftPPM / 1e6);
}

std::uint64_t SimulatedAudioServer::cycleCount(AudioObjectID device) const {
    std::lock_guard lock(impl_->mutex);
    const auto d = impl_->simDeviceLocked(device);
    return d ? d->cycles.load(std::memory_order_relaxed) : 0;
}

bool SimulatedAudioServer::hasRealtimePriority(AudioObjectID device) const {
    std::lock_guard lock(impl_->mutex);
    const auto d = impl_->simDeviceLocked(device);
    // Tells whether the device's live thread was granted SCHED_FIFO when it began.
    return d && d->realtime;
}

namespace {

SimulatedAudioServer::WakeLateness takeLateness(SimDevice& device) {
    SimulatedAudioServer::WakeLateness taken;
    // Taking resets the counters, one by one and without stopping the device's thread, so a
    // wake-up that falls in between may be split over two takes.
    taken.cycles = device.wakeCycles.exchange(0, std::memory_order_relaxed);
    taken.missedDeadlines = device.missedDeadlines.exchange(0, std::memory_order_relaxed);
    taken.longestSeconds =
        double(device.latestWakeNanos.exchange(0, std::memory_order_relaxed)) / 1e9;
    taken.longestDevice = device.id;
    return taken;
}

} // namespace

SimulatedAudioServer::WakeLateness SimulatedAudioServer::takeWakeLateness(AudioObjectID device) {
    std::lock_guard lock(impl_->mutex);
    const auto d = impl_->simDeviceLocked(device);
    return d ? takeLateness(*d) : WakeLateness{};
}

SimulatedAudioServer::WakeLateness SimulatedAudioServer::takeWakeLateness() {
    std::lock_guard lock(impl_->mutex);
    WakeLateness all;
    for (auto& [id, object] : impl_->objects) {
        if (!object.device || object.device->removed)
            continue;
        const auto taken = takeLateness(*object.device);
        all.cycles += taken.cycles;
        all.missedDeadlines += taken.missedDeadlines;
        // Counts add up over the devices, but the longest lateness is a maximum and names the
        // device it came from. On a tie the device met first stays.
        if (taken.longestSeconds > all.longestSeconds) {
            all.longestSeconds = taken.longestSeconds;
            all.longestDevice = id;
        }
    }
    return all;
}

// --- Live mode -----------------------------------------------------------------------

bool SimulatedAudioServer::Impl::wantsCyclesLocked(AudioObjectID id, SimDevice& device) {
    // A device needs cycles when a proc runs on it, an aggregate reads its feed, or a client feeds
    // or plays into it. The atomic count is the cheapest test and comes first.
    if (device.runningProcs.load() > 0)
        return true;
    {
        // Locked while the server mutex is held, so code that holds a feed mutex must not wait for
        // the server mutex.
        std::lock_guard feed(device.inputFeed.mutex);
        if (device.inputFeed.aggregateReaders > 0)
            return true;
    }
    if (!inputClientsLocked(device.description).empty())
        return true;
    const auto defaultOutput = objects.at(kSystemObject)
                                   .properties[globalAddress(kPropertyDefaultOutputDevice)]
                                   .value.asU32()
                                   .value_or(0);
    for (auto clientID : clientOrder) {
        const auto routing = objects.at(clientID).client->routing();
        if (!routing.playing || routing.feedsInput)
            continue;
        if (routing.deviceUID.empty() ? defaultOutput == id
                                      : routing.deviceUID == device.description.uid)
            return true;
    }
    return false;
}

namespace {

/// Counts a live thread's wake-up: how long after `due` (its deadline, or the end of a
/// cycle that ran past it) the machine let it run.
void noteWakeUp(SimDevice& device, std::uint64_t now, std::uint64_t due,
                std::uint64_t periodNanos) {
    const std::uint64_t late = now > due ? now - due : 0;
    device.wakeCycles.fetch_add(1, std::memory_order_relaxed);
    // A deadline counts as missed from one whole period of lateness on: at a period of 10.67 ms,
    // 11 ms late counts and 5 ms does not.
    if (periodNanos > 0 && late >= periodNanos)
        device.missedDeadlines.fetch_add(1, std::memory_order_relaxed);
    // A take may reset it meanwhile: it then starts again from this wake-up.
    auto latest = device.latestWakeNanos.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads `latest`, so the loop ends as
    // soon as a stored value is at least as large.
    while (late > latest &&
           !device.latestWakeNanos.compare_exchange_weak(latest, late, std::memory_order_relaxed)) {
    }
}

/// How long, in all, the thread that opened `schedstat` (its /proc/thread-self/schedstat)
/// has waited runnable for a CPU: the scheduler's run delay. Sleeping or blocking is not
/// in it. 0 where the kernel does not keep it.
std::uint64_t runDelayNanos(int schedstat) {
    if (schedstat < 0)
        return 0;
    char text[96];
    // Reading at offset 0 gets fresh figures from the same open descriptor each time.
    const auto n = ::pread(schedstat, text, sizeof text, 0);
    if (n <= 0)
        return 0;
    const char* const end = text + n;
    std::uint64_t onCpu = 0;
    std::uint64_t waited = 0;
    // The first number is time on the CPU, the second the time spent waiting for one. from_chars
    // does not skip blanks, hence the step of one character between them: "500 120 7" gives 120.
    auto read = std::from_chars(text, end, onCpu);
    if (read.ec != std::errc() || read.ptr == end)
        return 0;
    read = std::from_chars(read.ptr + 1, end, waited);
    return read.ec == std::errc() ? waited : 0;
}

} // namespace

void SimulatedAudioServer::Impl::liveLoop(Impl* impl, std::shared_ptr<SimDevice> device) {
    sched_param param{};
    param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 40);
    // If refused, the loop carries on at the thread's ordinary priority and hasRealtimePriority
    // answers false.
    device->realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    // Named for the device (15 bytes at most), so a profile tells the devices apart.
    pthread_setname_np(pthread_self(), device->description.uid.substr(0, 15).c_str());
    const AudioObjectID id = device->id;
    // A cycle the machine held up while it ran (a thread of higher priority took the CPU,
    // the hypervisor stopped it) counts that wait as the next wake-up's lateness, like a
    // late wake-up: it is the machine's, not the procs'.
    const int schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    std::uint64_t next = hostTimeNow();
    std::uint64_t lastCycleEnd = 0;
    while (!device->stopThread.load()) {
        double period = 0;
        bool wanted = false;
        {
            // Size, rate and demand are read again each round, so a change takes effect with the
            // next period. If the object is gone, `wanted` stays false and the thread idles until
            // it is stopped.
            std::lock_guard lock(impl->mutex);
            auto* o = impl->objectLocked(id);
            if (o != nullptr) {
                const auto frames =
                    o->properties[globalAddress(kPropertyBufferFrameSize)].value.asU32().value_or(
                        512);
                const auto rate =
                    o->properties[globalAddress(kPropertyNominalSampleRate)].value.asF64().value_or(
                        48000);
                period = rate > 0
                             ? double(frames) / rate * (1.0 + device->description.driftPPM / 1e6)
                             : 0.01;
                wanted = impl->wantsCyclesLocked(id, *device);
            }
        }
        if (!wanted) {
            // Like hardware nobody uses, an idle device costs nothing: it sleeps until
            // a proc starts on it, a client plays into it, an aggregate lists it or the
            // default output changes.
            std::unique_lock idle(device->idleMutex);
            // The flag is tested under the idle mutex, so a wake request made just before the wait
            // is not lost.
            device->idleWake.wait_for(idle, kIdleLook, [&] {
                return device->wakeRequested || device->stopThread.load();
            });
            device->wakeRequested = false;
            // The schedule restarts from the present, or the time spent idle would look like a
            // long row of missed cycles.
            next = hostTimeNow();
            continue;
        }
        if (period <= 0)
            period = 0.01;
        // Each deadline follows from the previous one and not from the present, so late wake-ups
        // do not add up to a slower device.
        next += std::uint64_t(period * 1e9);
        timespec deadline{};
        deadline.tv_sec = time_t(next / 1'000'000'000ull);
        deadline.tv_nsec = long(next % 1'000'000'000ull);
        // The deadline is absolute, so a sleep cut short by a signal can resume with the same
        // value. This relies on hostTimeNow counting nanoseconds of CLOCK_MONOTONIC.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
        if (const auto delay = device->wakeDelayNanos.exchange(0)) {
            // `next` itself does not move, so the extra sleep is recorded as lateness and the
            // cycles after it catch up.
            const std::uint64_t late = next + delay;
            timespec lateDeadline{};
            lateDeadline.tv_sec = time_t(late / 1'000'000'000ull);
            lateDeadline.tv_nsec = long(late % 1'000'000'000ull);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &lateDeadline, nullptr) ==
                   EINTR) {
            }
        }
        // A stop may have been asked for during the sleep; checking again avoids one more cycle.
        if (device->stopThread.load())
            break;
        const auto now = hostTimeNow();
        // Measured from the end of the previous cycle if that ran past the deadline, so the procs'
        // own overrun is not counted as lateness.
        noteWakeUp(*device, now, std::max(next, lastCycleEnd), std::uint64_t(period * 1e9));
        // A late wake-up catches up, so the device keeps its rate on a loaded machine;
        // only when far behind (a suspended process, a debugger) does it start counting
        // afresh rather than fire a long burst of cycles.
        const auto farBehind =
            std::max<std::uint64_t>(std::uint64_t(period * 1e9) * 8, 500'000'000ull);
        // The limit is the larger of 8 periods and half a second. At 512 frames and 48000, 8
        // periods are about 85 ms, so half a second applies and up to some 46 cycles are caught
        // up.
        if (now > next + farBehind)
            next = now;
        const auto waitedBefore = runDelayNanos(schedstat);
        // The cycle is given its deadline, not the time of waking, so host times stay evenly
        // spaced when the thread wakes late.
        impl->runCycle(id, device, next);
        const auto waitedAfter = runDelayNanos(schedstat);
        const auto held = waitedAfter > waitedBefore ? waitedAfter - waitedBefore : 0;
        const auto end = hostTimeNow();
        // Taking the wait off the end hands it to the next wake-up. If a cycle ends at 105 ms
        // after 3 ms of waiting, its end counts as 102 ms, and with a deadline of 101 ms a wake-up
        // at 105 ms is 3 ms late.
        lastCycleEnd = end > held ? end - held : 0;
    }
    if (schedstat >= 0)
        ::close(schedstat);
}

void SimulatedAudioServer::Impl::startThread(const std::shared_ptr<SimDevice>& device) {
    // Cleared before the thread exists, or a restart after stopThread would leave the loop at
    // once. The earlier thread must have been joined, since assigning over a joinable std::thread
    // terminates the program.
    device->stopThread = false;
    device->thread = std::thread(&Impl::liveLoop, this, device);
}

void SimulatedAudioServer::Impl::stopThread(SimDevice& device) {
    // The flag comes first, so an idle thread woken by the next line finds it set. A thread in its
    // timed sleep notices only at its deadline, so the join can last about a period or a pending
    // wakeLate delay.
    device.stopThread = true;
    device.wake();
    if (device.thread.joinable())
        device.thread.join();
}

void SimulatedAudioServer::startLive() {
    std::vector<std::shared_ptr<SimDevice>> devices;
    {
        std::lock_guard lock(impl_->mutex);
        // A second call changes nothing, so no device gets two threads from here.
        if (impl_->live)
            return;
        impl_->live = true;
        for (auto id : impl_->deviceOrder)
            devices.push_back(impl_->objects.at(id).device);
    }
    for (auto& d : devices)
        impl_->startThread(d);
}

void SimulatedAudioServer::stopLive() {
    std::vector<std::shared_ptr<SimDevice>> devices;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->live)
            return;
        impl_->live = false;
        for (auto& [id, object] : impl_->objects)
            if (object.device)
                devices.push_back(object.device);
    }
    // Joined after the server mutex is released: the live loop takes that mutex every round, and
    // holding it here would leave both sides waiting.
    for (auto& d : devices)
        Impl::stopThread(*d);
}

bool SimulatedAudioServer::isLive() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->live;
}

} // namespace tavrin::platform::audio
