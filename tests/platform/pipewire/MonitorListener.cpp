#include "platform/pipewire/MonitorListener.h"

#include "platform/pipewire/ProfilerWatch.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <thread>

namespace tavrin::test {

namespace {

/// What a listener keeps: far more than a take, so a frame is never overwritten while it
/// is read.
constexpr std::size_t kKept = std::size_t(kSessionRate) * 30;

} // namespace

/// One listener: a capture stream of the sink's monitor on a connection of its own. Each
/// frame lands at the slot of its graph clock position (the driver's, the same for every
/// node of a cycle: a stream's own ticks count from its own start), stamped with that
/// position (plus one: zero is "nothing"), so a frame is known to be heard only where the
/// stamp says so.
struct MonitorListener::Stream {
    explicit Stream(const char* sink) {
        events.version = PW_VERSION_STREAM_EVENTS;
        events.io_changed = [](void* data, std::uint32_t id, void* area, std::uint32_t) {
            if (id == SPA_IO_Position)
                static_cast<Stream*>(data)->position.store(static_cast<spa_io_position*>(area),
                                                           std::memory_order_release);
        };
        events.process = [](void* data) {
            static_cast<Stream*>(data)->process();
        };
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[1] = {sessionStereoFormat(builder)};
        auto* properties = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME,
            "tavrin-test-listener", PW_KEY_APP_NAME, "Tavrin Test Listener", PW_KEY_TARGET_OBJECT,
            sink, PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr);
        EXPECT_NE(session.core, nullptr) << "a listener of " << sink << " could not connect";
        if (session.core == nullptr) {
            pw_properties_free(properties);
            return;
        }
        pw_thread_loop_lock(session.loop);
        stream = pw_stream_new(session.core, "tavrin-test-listener", properties);
        if (stream != nullptr) {
            pw_stream_add_listener(stream, &hook, &events, this);
            pw_stream_connect(
                stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT),
                params, 1);
        }
        pw_thread_loop_unlock(session.loop);
        EXPECT_NE(stream, nullptr) << "a listener of " << sink << " was refused";
    }
    ~Stream() {
        pw_thread_loop_lock(session.loop);
        if (stream != nullptr)
            pw_stream_destroy(stream);
        pw_thread_loop_unlock(session.loop);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    /// [data thread]
    void process() {
        pw_buffer* b = pw_stream_dequeue_buffer(stream);
        if (b == nullptr)
            return;
        const spa_data& d = b->buffer->datas[0];
        const auto* cycle = position.load(std::memory_order_acquire);
        if (d.data != nullptr && d.chunk != nullptr && cycle != nullptr) {
            const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
            const std::size_t frames =
                std::min(d.chunk->size, d.maxsize - offset) / (2 * sizeof(float));
            const auto* samples =
                reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(d.data) + offset);
            // Woken after the next cycle was due, the buffer may be that cycle's: what it
            // holds is not placed for sure.
            const auto period = std::int64_t(frames) * 1'000'000'000 / std::int64_t(kSessionRate);
            const bool late = monotonicNow() - std::int64_t(cycle->clock.nsec) > period;
            hear(samples, frames, cycle->clock.id, cycle->clock.position, late);
        }
        pw_stream_queue_buffer(stream, b);
    }

    /// `frames` heard in the cycle at graph position `first` of driver `clock`. [data
    /// thread]
    void hear(const float* samples, std::size_t frames, std::uint32_t clock, std::uint64_t first,
              bool late) {
        // As a sink leaves a driver's group, the daemon can tell one cycle the next one's
        // position, and that one its own again: the cycle before, heard where the one after
        // lands, belongs where no cycle was heard, a quantum back.
        float scratch[2];
        if (frames > 0 && first == lastFirst_ && frames == lastFrames_ && first >= frames &&
            heard.read(clock, first - frames, scratch) == Ear::Frame::none)
            heard.placeBack(clock, first, frames);
        lastFirst_ = first;
        lastFrames_ = frames;
        heard.place(clock, first, samples, frames, late);
        count.fetch_add(frames, std::memory_order_relaxed);
        if (frames > 0)
            newest.store(std::max(newest.load(std::memory_order_relaxed), first + frames),
                         std::memory_order_release);
    }

    /// The frame at graph position `p` into `out` (two samples): how it was heard.
    Ear::Frame read(std::uint64_t p, float* out) const { return heard.read(p, out); }

    PipeWireTestSession session;
    pw_stream* stream = nullptr;
    spa_hook hook{};
    pw_stream_events events{};
    std::atomic<spa_io_position*> position{nullptr};
    Frames heard{kKept};
    /// The position after the last frame heard.
    std::atomic<std::uint64_t> newest{0};
    /// The last cycle's first position and frames. [data thread]
    std::uint64_t lastFirst_ = 0;
    std::size_t lastFrames_ = 0;
    /// Frames heard.
    std::atomic<std::uint64_t> count{0};
};

MonitorListener::Frames::Frames(std::size_t kept)
    : kept_(kept) {
    for (auto& ring : rings_) {
        ring.samples.assign(2 * kept, 0.0f);
        ring.stamps = std::make_unique<std::atomic<std::uint64_t>[]>(kept);
    }
}

MonitorListener::Frames::Ring& MonitorListener::Frames::ringFor(std::uint32_t clock) {
    const std::size_t r = rings_[0].clock.load(std::memory_order_relaxed) == clock ? 0
                          : rings_[1].clock.load(std::memory_order_relaxed) == clock
                              ? 1
                              : (rings_[0].written <= rings_[1].written ? 0 : 1);
    Ring& ring = rings_[r];
    ring.clock.store(clock, std::memory_order_release);
    ring.written = ++writes_;
    newest_.store(r, std::memory_order_release);
    return ring;
}

void MonitorListener::Frames::put(Ring& ring, std::uint64_t position, float left, float right,
                                  bool late) {
    const std::size_t slot = std::size_t(position % kept_);
    auto& stamp = ring.stamps[slot];
    stamp.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    ring.samples[2 * slot] = left;
    ring.samples[2 * slot + 1] = right;
    stamp.store(((position + 1) << 1) | (late ? 1 : 0), std::memory_order_release);
}

void MonitorListener::Frames::place(std::uint32_t clock, std::uint64_t first, const float* samples,
                                    std::size_t frames, bool late) {
    Ring& ring = ringFor(clock);
    for (std::size_t f = 0; f < frames; ++f)
        put(ring, first + f, samples[2 * f], samples[2 * f + 1], late);
}

void MonitorListener::Frames::placeBack(std::uint32_t clock, std::uint64_t first,
                                        std::size_t frames) {
    // Read only from this clock's own ring: one taken over for it still holds another
    // clock's frames, some at these very positions.
    const bool known = ringOf(clock) != nullptr;
    Ring& ring = ringFor(clock);
    for (std::size_t f = 0; f < frames; ++f) {
        float frame[2] = {0, 0};
        const bool late = known && readRing(ring, first + f, frame) == Ear::Frame::late;
        put(ring, first - frames + f, frame[0], frame[1], late);
    }
}

MonitorListener::Ear::Frame
MonitorListener::Frames::readRing(const Ring& ring, std::uint64_t position, float* out) const {
    const std::size_t slot = std::size_t(position % kept_);
    const auto stamp = ring.stamps[slot].load(std::memory_order_acquire);
    if (stamp >> 1 != position + 1)
        return Ear::Frame::none;
    out[0] = ring.samples[2 * slot];
    out[1] = ring.samples[2 * slot + 1];
    std::atomic_thread_fence(std::memory_order_acquire);
    if (ring.stamps[slot].load(std::memory_order_relaxed) != stamp)
        return Ear::Frame::none;
    return (stamp & 1) != 0 ? Ear::Frame::late : Ear::Frame::onTime;
}

const MonitorListener::Frames::Ring* MonitorListener::Frames::ringOf(std::uint32_t clock) const {
    for (const auto& ring : rings_)
        if (ring.clock.load(std::memory_order_acquire) == clock)
            return &ring;
    return nullptr;
}

MonitorListener::Ear::Frame
MonitorListener::Frames::read(std::uint32_t clock, std::uint64_t position, float* out) const {
    const Ring* ring = ringOf(clock);
    return ring != nullptr ? readRing(*ring, position, out) : Ear::Frame::none;
}

MonitorListener::Ear::Frame MonitorListener::Frames::read(std::uint64_t position,
                                                          float* out) const {
    const std::size_t first = newest_.load(std::memory_order_acquire);
    if (const auto frame = readRing(rings_[first], position, out); frame != Ear::Frame::none)
        return frame;
    return readRing(rings_[1 - first], position, out);
}

MonitorListener::MonitorListener(const char* sink)
    : sink_(sink) {
    for (auto& ear : ears_)
        ear = std::make_unique<Stream>(sink);
    const auto started = monotonicNow();
    const auto heard = waitFor(
        "both listeners of " + sink_ + " to hear it",
        [&] {
            return std::all_of(ears_.begin(), ears_.end(), [](const auto& ear) {
                return ear->newest.load(std::memory_order_acquire) > 0;
            });
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(heard) << whyNotHeard(started);
    restart();
}

MonitorListener::~MonitorListener() = default;

std::string MonitorListener::whyNotHeard(std::int64_t since) const {
    std::string out;
    char line[256];
    std::vector<std::uint32_t> nodes;
    for (std::size_t e = 0; e < ears_.size(); ++e) {
        const Stream& ear = *ears_[e];
        pw_thread_loop_lock(ear.session.loop);
        const char* error = nullptr;
        const auto state =
            ear.stream != nullptr ? pw_stream_get_state(ear.stream, &error) : PW_STREAM_STATE_ERROR;
        const std::uint32_t node =
            ear.stream != nullptr ? pw_stream_get_node_id(ear.stream) : SPA_ID_INVALID;
        pw_thread_loop_unlock(ear.session.loop);
        nodes.push_back(node);
        std::snprintf(
            line, sizeof line, "\n  listener %zu: node %u, %s%s%s, %llu frames heard, position %s",
            e, node, pw_stream_state_as_string(state), error != nullptr ? ": " : "",
            error != nullptr ? error : "",
            static_cast<unsigned long long>(ear.count.load(std::memory_order_acquire)),
            ear.position.load(std::memory_order_acquire) != nullptr ? "given" : "not given");
        out += line;
    }
    // Where the daemon ran them, if it did, and the links made to them.
    const auto now = monotonicNow();
    for (std::size_t e = 0; e < nodes.size(); ++e) {
        std::size_t ran = 0;
        std::string driver = "no driver";
        for (const auto& cycle : sharedProfiler().cycles(since, now))
            for (const auto& node : cycle.nodes)
                if (node.id == nodes[e]) {
                    ++ran;
                    driver = cycle.driver;
                }
        std::snprintf(line, sizeof line, "\n  listener %zu: in %zu cycles of the profiler (%s)", e,
                      ran, driver.c_str());
        out += line;
    }
    for (const auto& change : sharedProfiler().changes(since - 1'000'000'000, now)) {
        const bool ours = std::any_of(nodes.begin(), nodes.end(), [&](std::uint32_t node) {
            return change.what.find("node " + std::to_string(node) + " ") != std::string::npos ||
                   change.what.find("node " + std::to_string(node) + ")") != std::string::npos;
        });
        if (!ours && change.what.find(sink_) == std::string::npos)
            continue;
        std::snprintf(line, sizeof line, "\n  %+.1f ms %c %s", double(change.at - since) / 1e6,
                      change.added ? '+' : '-', change.what.c_str());
        out += line;
    }
    return out;
}

MonitorListener::Heard MonitorListener::merge(const Ear& one, const Ear& two) {
    using Frame = Ear::Frame;
    const std::size_t frames = std::min(one.heard.size(), two.heard.size());
    Heard heard;
    heard.frames.assign(2 * frames, 0.0f);
    heard.firstLost = frames;
    for (std::size_t f = 0; f < frames; ++f) {
        // A frame heard late counts only where the other did not hear it on time.
        const bool late = one.heard[f] == Frame::late || two.heard[f] == Frame::late;
        bool hearsOne = one.heard[f] != Frame::none;
        bool hearsTwo = two.heard[f] != Frame::none;
        if (hearsOne && hearsTwo && late) {
            hearsOne = one.heard[f] == Frame::onTime || two.heard[f] != Frame::onTime;
            hearsTwo = two.heard[f] == Frame::onTime || one.heard[f] != Frame::onTime;
        }
        bool lostOne = false, lostTwo = false, disagree = false;
        for (std::size_t c = 0; c < 2; ++c) {
            const float a = hearsOne ? one.frames[2 * f + c] : 0.0f;
            const float b = hearsTwo ? two.frames[2 * f + c] : 0.0f;
            // Exact silence where the other heard sound is a hole of that listener: the
            // sink played one thing to both.
            const bool aLost = !hearsOne || (a == 0.0f && b != 0.0f);
            lostOne = lostOne || (aLost && b != 0.0f);
            lostTwo = lostTwo || ((!hearsTwo || b == 0.0f) && a != 0.0f);
            disagree = disagree || (hearsOne && hearsTwo && a != b && a != 0.0f && b != 0.0f);
            heard.frames[2 * f + c] = aLost ? b : a;
        }
        heard.lost[0] += lostOne ? 1 : 0;
        heard.lost[1] += lostTwo ? 1 : 0;
        heard.disagreeing += disagree ? 1 : 0;
        if ((lostOne || lostTwo) && heard.firstLost == frames)
            heard.firstLost = f;
    }
    return heard;
}

void MonitorListener::restart() {
    from_ = 0;
    for (std::size_t e = 0; e < 2; ++e) {
        marks_[e] = ears_[e]->count.load(std::memory_order_acquire);
        from_ = std::max(from_, ears_[e]->newest.load(std::memory_order_acquire));
    }
}

std::size_t MonitorListener::available() const {
    std::uint64_t most = 0;
    for (std::size_t e = 0; e < 2; ++e)
        most = std::max(most, ears_[e]->count.load(std::memory_order_acquire) - marks_[e]);
    return std::size_t(most);
}

MonitorListener::Heard MonitorListener::take(std::size_t frames) {
    // Everything heard is taken by position up to the newest: a sink that changed clocks
    // plays its last frames at the higher clock's positions, and counted, they were left
    // out by frames of the lower clock heard meanwhile (a follower's last cycle lost from
    // the take as it began driving).
    const bool everything = frames >= available();
    frames = std::min(frames, available());
    // A listener a cycle behind the other is given a moment to catch up: what it has not
    // heard yet is not lost.
    std::uint64_t end = 0;
    for (const auto& ear : ears_)
        end = std::max(end, ear->newest.load(std::memory_order_acquire));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < deadline &&
           std::any_of(ears_.begin(), ears_.end(), [&](const auto& ear) {
               return ear->newest.load(std::memory_order_acquire) < end;
           }))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Positions neither heard are left out: the driver skips positions when it catches up
    // after a late wake, and no frame of the sink's was there.
    std::array<Ear, 2> ears;
    std::vector<std::uint64_t> positions;
    std::uint64_t p = from_;
    // A listener behind the other at restart() counts frames before its position: what is
    // missing yet comes within a few cycles.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (ears[0].heard.size() < frames || (everything && p < end)) {
        if (p >= end) {
            if (std::chrono::steady_clock::now() > patience)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (const auto& ear : ears_)
                end = std::max(end, ear->newest.load(std::memory_order_acquire));
            continue;
        }
        float one[2] = {0, 0}, two[2] = {0, 0};
        const auto first = ears_[0]->read(p, one);
        const auto second = ears_[1]->read(p, two);
        ++p;
        if (first == Ear::Frame::none && second == Ear::Frame::none)
            continue;
        ears[0].frames.insert(ears[0].frames.end(), {one[0], one[1]});
        ears[0].heard.push_back(first);
        ears[1].frames.insert(ears[1].frames.end(), {two[0], two[1]});
        ears[1].heard.push_back(second);
        positions.push_back(p - 1);
    }
    from_ = p;
    // What each heard past the stretch stays available.
    for (std::size_t e = 0; e < 2; ++e) {
        const auto heardSoFar = ears_[e]->count.load(std::memory_order_acquire);
        const auto newest = ears_[e]->newest.load(std::memory_order_acquire);
        std::uint64_t beyond = 0;
        float scratch[2];
        for (std::uint64_t q = from_; q < newest; ++q)
            beyond += ears_[e]->read(q, scratch) != Ear::Frame::none ? 1 : 0;
        marks_[e] = heardSoFar - std::min(heardSoFar, beyond);
    }
    auto heard = merge(ears[0], ears[1]);
    heard.positions = std::move(positions);
    if (heard.lost[0] + heard.lost[1] > 0)
        printNote("a listener of " + sink_ + " lost what the other heard (" +
                  std::to_string(heard.lost[0]) + " and " + std::to_string(heard.lost[1]) +
                  " frames, the first at " +
                  std::to_string(heard.firstLost * 1000 / std::size_t(kSessionRate)) +
                  " ms): the listener's, not the sink's");
    if (heard.disagreeing > 0)
        std::printf("the two listeners of %s heard %zu frames differently\n", sink_.c_str(),
                    heard.disagreeing);
    return heard;
}

} // namespace tavrin::test
