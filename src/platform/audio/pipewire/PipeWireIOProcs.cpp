#include "platform/audio/pipewire/PipeWireIOProcs.h"

#include "platform/audio/pipewire/PipeWireLoopLock.h"

#include <algorithm>
#include <spa/utils/defs.h>

namespace tavrin::platform::audio::pipewire {

PipeWireIOProcs::PipeWireIOProcs(pw_thread_loop* loop, pw_core* core,
                                 std::function<bool()> coreAlive)
    : loop_(loop)
    , core_(core)
    , coreAlive_(std::move(coreAlive)) {}

PipeWireIOProcs::~PipeWireIOProcs() {
    std::map<IOProcID, Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    // The streams go here, outside the lock: a proc being waited for may call in.
}

OSStatus PipeWireIOProcs::create(AudioObjectID device, const StreamTarget& target,
                                 AudioDeviceIOProc proc, void* clientData, IOProcID& procID,
                                 std::map<std::string, std::string> properties) {
    if (proc == nullptr)
        return kStatusIllegalOperation;
    sweep();
    auto stream = std::make_shared<PipeWireStream>(loop_, core_, device, target, proc, clientData,
                                                   std::move(properties), coreAlive_);
    // The daemon went since this side was made: the caller retries on the new one.
    if (!stream->made())
        return kStatusNotRunning;
    std::lock_guard lock(mutex_);
    const IOProcID id = nextID_++;
    stream->setProcID(id);
    entries_.emplace(id, Entry{device, std::move(stream)});
    procID = id;
    return kStatusOK;
}

std::optional<OSStatus> PipeWireIOProcs::endFromInsideProc(AudioObjectID device, IOProcID procID,
                                                           bool destroy) {
    auto* self = const_cast<PipeWireStream*>(PipeWireStream::current());
    if (self == nullptr)
        return std::nullopt;
    // On the data thread: no lock, no allocation, and nothing let go here. Only the
    // proc that runs is known without a lookup; another one ends from outside.
    if (self->procID() == 0 || self->procID() != procID || self->device() != device ||
        self->destroyed())
        return kStatusIllegalOperation;
    if (destroy)
        self->markDestroyed();
    else
        self->stop(); // inside its own call: closes the gate only
    return kStatusOK;
}

OSStatus PipeWireIOProcs::start(AudioObjectID device, IOProcID procID) {
    sweep();
    const auto s = stream(device, procID);
    if (!s)
        return count(device) == 0 ? kStatusBadObject : kStatusIllegalOperation;
    if (!s->start())
        return kStatusUnspecified;
    place();
    return kStatusOK;
}

OSStatus PipeWireIOProcs::stop(AudioObjectID device, IOProcID procID) {
    if (const auto inside = endFromInsideProc(device, procID, false))
        return *inside;
    sweep();
    const auto s = stream(device, procID);
    if (!s)
        return kStatusIllegalOperation;
    // A capture its node carried runs on in its own node; a capture stopping may free a
    // playback for another.
    s->stop();
    if (s->target().kind != StreamTarget::Kind::playback)
        place();
    return kStatusOK;
}

OSStatus PipeWireIOProcs::destroy(AudioObjectID device, IOProcID procID) {
    if (const auto inside = endFromInsideProc(device, procID, true))
        return *inside;
    sweep();
    std::shared_ptr<PipeWireStream> s;
    {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(procID);
        if (it == entries_.end() || it->second.device != device)
            return kStatusIllegalOperation;
        s = std::move(it->second.stream);
        entries_.erase(it);
    }
    const bool playback = s->target().kind == StreamTarget::Kind::playback;
    s->stop();
    s.reset();
    if (!playback)
        place();
    return kStatusOK;
}

void PipeWireIOProcs::deviceRemade(AudioObjectID device) {
    sweep();
    std::vector<std::shared_ptr<PipeWireStream>> streams;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_)
            if (entry.device == device)
                streams.push_back(entry.stream);
    }
    for (const auto& s : streams)
        s->reconnect();
    place();
}

std::size_t PipeWireIOProcs::count(AudioObjectID device) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [id, entry] : entries_)
        n += entry.device == device && !entry.stream->destroyed() ? 1 : 0;
    return n;
}

std::shared_ptr<PipeWireStream> PipeWireIOProcs::stream(AudioObjectID device,
                                                        IOProcID procID) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(procID);
    if (it == entries_.end() || it->second.device != device || it->second.stream->destroyed())
        return nullptr;
    return it->second.stream;
}

std::vector<CycleProcNode> PipeWireIOProcs::cycleNodes() const {
    std::vector<std::shared_ptr<PipeWireStream>> streams;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_)
            if (entry.stream->target().filterNode())
                streams.push_back(entry.stream);
    }
    std::vector<CycleProcNode> nodes;
    for (const auto& s : streams) {
        const auto& target = s->target();
        const auto node = s->nodeID();
        if (!s->started() || node == SPA_ID_INVALID)
            continue;
        // A capture carried by a playback's node names that node: its input ports there are
        // the capture's, and it needs no order link.
        nodes.push_back({node, target.kind == StreamTarget::Kind::playback, target.nodeName,
                         target.serial, target.inTavrinCycle});
        // What the proc plays into the sink it hears: played, never ordered.
        if (const auto feed = s->feedNodeID(); feed != SPA_ID_INVALID)
            nodes.push_back({feed, true, target.nodeName, target.serial, false});
    }
    return nodes;
}

std::pair<std::int64_t, std::int64_t> PipeWireIOProcs::lastCycleOf(std::uint32_t node) const {
    std::vector<std::shared_ptr<PipeWireStream>> playbacks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_)
            if (entry.stream->target().inTavrinCycle &&
                entry.stream->target().kind == StreamTarget::Kind::playback)
                playbacks.push_back(entry.stream);
    }
    for (const auto& s : playbacks)
        if (s->started() && s->nodeID() == node)
            return s->lastDeliveredCycle();
    return {0, 0};
}

void PipeWireIOProcs::askCycleQuantumLocked(std::uint32_t frames) {
    std::vector<std::shared_ptr<PipeWireStream>> streams;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_)
            streams.push_back(entry.stream);
    }
    for (const auto& s : streams)
        s->askQuantumLocked(frames);
}

void PipeWireIOProcs::sweep() {
    std::vector<std::shared_ptr<PipeWireStream>> destroyed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.stream->destroyed()) {
                destroyed.push_back(std::move(it->second.stream));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Torn down here, outside the lock: the proc is out of its call before this returns.
    if (!destroyed.empty()) {
        destroyed.clear();
        place();
    }
}

void PipeWireIOProcs::place() {
    std::vector<std::shared_ptr<PipeWireStream>> playbacks, captures;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            const auto& target = entry.stream->target();
            if (!target.inTavrinCycle || entry.stream->destroyed() || !entry.stream->started())
                continue;
            (target.kind == StreamTarget::Kind::playback ? playbacks : captures)
                .push_back(entry.stream);
        }
    }
    if (playbacks.empty() || captures.empty())
        return;
    // Whether each is started is asked again under the lock: a stop closes the gate before
    // it takes the lock, and moves the capture out once it has it.
    PipeWireLoopLock lock(loop_);
    for (const auto& capture : captures) {
        if (capture->hostedLocked())
            continue;
        for (const auto& playback : playbacks) {
            // Beside another playback of its group (an output handed over to another), the
            // capture stays where it runs: moved, it lost its cycles while its links were
            // made anew, as the outputs crossed.
            const auto& group = playback->target().group;
            if (std::count_if(playbacks.begin(), playbacks.end(), [&](const auto& other) {
                    return other->target().group == group;
                }) > 1)
                continue;
            if (capture->moveIntoLocked(*playback))
                break;
        }
    }
}

} // namespace tavrin::platform::audio::pipewire
