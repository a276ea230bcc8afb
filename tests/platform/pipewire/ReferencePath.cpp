/*
 * Plays a known stereo signal into a reference sink and records that sink's monitor, so that
 * breaks in a tested stream can be told from those the machine caused. PipeWire's process
 * callbacks play and record; the test thread reads the recording through a ring guarded by an
 * atomic frame count. Both paths are heard over the same stretch, cut into blocks and joined with
 * what the daemon's profiler saw, and the judgment then passes, fails or takes again. One shared
 * path serves many tests and is rebuilt after a daemon restart, which the last functions request
 * and await through the runner.
 */
#include "platform/pipewire/ReferencePath.h"

#include "platform/audio/pipewire/CycleTrace.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/ProfilerWatch.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pipewire/keys.h>
#include <set>
#include <spa/param/audio/format-utils.h>
#include <sstream>

namespace tavrin::test {

namespace audio = platform::audio;
namespace pw = platform::audio::pipewire;

namespace {

// Sums in double, so that long stretches of float samples lose little precision. An empty input
// gives 0, which brokenBlocks counts as broken.
double rmsOf(const std::vector<float>& samples) {
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * double(s);
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Both ends are clamped to the recording, so the last block may be shorter than kJudgedBlock and a
// block past the end is empty rather than an out-of-range read.
std::vector<float> blockAt(const std::vector<float>& interleaved, std::size_t block,
                           std::size_t channels = 2) {
    const auto begin = std::min(interleaved.size(), block * kJudgedBlock * channels);
    const auto end = std::min(interleaved.size(), (block + 1) * kJudgedBlock * channels);
    return {interleaved.begin() + std::ptrdiff_t(begin), interleaved.begin() + std::ptrdiff_t(end)};
}

// Rounds up, so a trailing partial block is judged too: kJudgedBlock + 1 frames make two blocks.
// Samples short of a whole frame are not counted, and channels must not be zero.
std::size_t blocksIn(const std::vector<float>& interleaved, std::size_t channels = 2) {
    return (interleaved.size() / channels + kJudgedBlock - 1) / kJudgedBlock;
}

} // namespace

// Outside a running test GoogleTest has no current test info, and the note is then labelled "no
// test".
void printNote(const std::string& text) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "no test";
    std::printf("NOTE (%s): %s\n", name.c_str(), text.c_str());
    // Flushed at once, so the note keeps its place among other output and is not lost if the test
    // process dies.
    std::fflush(stdout);
}

// The returned pod lies in the builder's own buffer, so that buffer must outlive each use of the
// pod.
const spa_pod* sessionStereoFormat(spa_pod_builder& builder) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = std::uint32_t(kSessionRate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

// An unset, non-numeric or non-positive variable falls back to 120 s a step, giving 3 * 120 + 30 =
// 390 s; a value of 40 gives 150 s.
std::chrono::seconds sessionStartBound() {
    // Three start steps, each bounded by the runner, and three processes stopped.
    const char* bound = std::getenv("TAVRIN_PIPEWIRE_START_SECONDS");
    const long seconds = bound != nullptr ? std::atol(bound) : 0;
    return 3 * std::chrono::seconds(seconds > 0 ? seconds : 120) + std::chrono::seconds(30);
}

// One PipeWire stream of the reference path, either its player or its monitor. It registers its
// own address, its hook and its event table with the stream, so it must stay where it was built;
// that is why it cannot be copied and is held through a pointer.
struct ReferencePath::Stream {
    pw_thread_loop* loop = nullptr;
    ReferencePath* owner = nullptr;
    // Set before the stream connects: its first cycle may come before this constructor
    // returns.
    pw_stream* stream = nullptr;
    spa_hook hook{};
    pw_stream_events events{};

    /// On the reference sink, linked by the session manager; `byHand`, a capture that
    /// nothing links but its owner.
    Stream(PipeWireTestSession& session, const char* name, bool capture,
           void (*process)(ReferencePath&, pw_stream*), ReferencePath* path, bool byHand = false)
        : loop(session.loop)
        , owner(path)
        , process_(process) {
        events.version = PW_VERSION_STREAM_EVENTS;
        // PipeWire takes a plain function pointer, so the lambda captures nothing and finds its
        // Stream through the data pointer. With PW_STREAM_FLAG_RT_PROCESS it runs on the realtime
        // data thread, not on the thread that built the stream.
        events.process = [](void* data) {
            auto& self = *static_cast<Stream*>(data);
            self.process_(*self.owner, self.stream);
        };
        // Holds the format pod that params points into, so it has to stay in scope until
        // pw_stream_connect has returned.
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[1] = {sessionStereoFormat(builder)};
        // pw_stream_new takes ownership of these properties, which is why nothing here frees them.
        auto* properties = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, capture ? "Capture" : "Playback",
            PW_KEY_NODE_NAME, name, PW_KEY_APP_NAME, "Tavrin Test Reference", nullptr);
        if (byHand)
            pw_properties_set(properties, PW_KEY_NODE_AUTOCONNECT, "false");
        else
            pw_properties_set(properties, PW_KEY_TARGET_OBJECT, kReferenceNode);
        // A capture stream would normally be linked to a source; this property has the session
        // manager link it to the monitor of the target sink. A stream linked by hand gets its
        // links from its owner instead.
        if (capture && !byHand)
            pw_properties_set(properties, PW_KEY_STREAM_CAPTURE_SINK, "true");
        // The thread loop runs on a thread of its own, so calls on its core and streams are made
        // with its lock held.
        pw_thread_loop_lock(loop);
        stream = pw_stream_new(session.core, name, properties);
        // A refused stream leaves the pointer null; the ReferencePath constructors check for that
        // after building.
        if (stream != nullptr) {
            pw_stream_add_listener(stream, &hook, &events, this);
            // The listener is added before this call, so no event of the new stream is missed.
            // DONT_RECONNECT keeps the stream from being moved to another node when its target
            // goes away, which would make it hear or feed something other than the reference.
            pw_stream_connect(stream, capture ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags((byHand ? 0 : PW_STREAM_FLAG_AUTOCONNECT) |
                                              PW_STREAM_FLAG_MAP_BUFFERS |
                                              PW_STREAM_FLAG_RT_PROCESS |
                                              PW_STREAM_FLAG_DONT_RECONNECT),
                              params, 1);
        }
        pw_thread_loop_unlock(loop);
    }
    // Destroying the stream under the loop's lock ends its callbacks before the owner's signal and
    // ring, which they use, are freed.
    ~Stream() {
        pw_thread_loop_lock(loop);
        if (stream != nullptr)
            pw_stream_destroy(stream);
        pw_thread_loop_unlock(loop);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

private:
    // Set in the initializer list, thus before the stream connects and its first cycle calls it.
    void (*process_)(ReferencePath&, pw_stream*);
};

// Plays and hears the signal itself. A null player makes the path open its own connection;
// otherwise it borrows the given one, which must then outlive the path. Problems are recorded as
// test expectations, not thrown, so an object can exist without streams.
ReferencePath::ReferencePath(std::vector<float> frames, PipeWireTestSession* player)
    : frames_(std::move(frames))
    , rms_(rmsOf(frames_))
    , session_(runnerSession().started) {
    // Listening from before any take, the profiler covers every take judged with this path.
    sharedProfiler();
    // own_ stays empty when a session was passed in, so the destructor frees only a connection
    // that was made here.
    if (player == nullptr)
        own_ = std::make_unique<PipeWireTestSession>();
    connection_ = player != nullptr ? player : own_.get();
    EXPECT_NE(connection_->core, nullptr) << "the reference path could not connect";
    // Fewer than two samples do not make one stereo frame, and an empty signal would have play
    // take a remainder by zero. Returning here leaves both streams null.
    if (connection_->core == nullptr || frames_.size() < 2)
        return;
    // frames_ and rms_ are set by now, which matters because play may run on the data thread as
    // soon as this stream connects.
    player_ = std::make_unique<Stream>(*connection_, "tavrin-test-reference-player", false,
                                       &ReferencePath::play, this);
    monitor_ = std::make_unique<Stream>(*connection_, "tavrin-test-reference-monitor", true,
                                        &ReferencePath::hear, this);
    EXPECT_TRUE(player_->stream != nullptr && monitor_->stream != nullptr)
        << "the reference path was refused";
    // Linked once its monitor carries the signal; the session manager links both streams.
    EXPECT_TRUE(waitFor(
        "the reference sink's monitor to carry the reference signal",
        [&] {
            // Each look drains the ring, so no sample is tested twice and the signal's start-up is
            // mostly consumed before the first take.
            const auto got = take(available());
            return std::any_of(got.begin(), got.end(), [](float s) { return std::abs(s) > 0.01f; });
        },
        std::chrono::seconds(60)));
}

// Plays nothing: it records the named node of a running player through links it makes itself.
// player_ therefore stays null, and the frames passed in serve as the expected level for
// brokenBlocks.
ReferencePath::ReferencePath(std::vector<float> frames, PipeWireTestSession& session,
                             const std::string& playerNode,
                             const std::function<pw::GraphSnapshot()>& graph)
    : frames_(std::move(frames))
    , rms_(rmsOf(frames_))
    , session_(runnerSession().started)
    , connection_(&session) {
    sharedProfiler();
    EXPECT_NE(session.core, nullptr) << "the reference path has no connection";
    if (session.core == nullptr || frames_.size() < 2)
        return;
    monitor_ = std::make_unique<Stream>(session, "tavrin-test-reference-cycle", true,
                                        &ReferencePath::hear, this, true);
    EXPECT_NE(monitor_->stream, nullptr) << "the reference path was refused";
    if (monitor_->stream == nullptr)
        return;
    // The player's channels into the monitor's, paired by channel, once both have ports.
    const auto wantedNow = [&] {
        // The node id is invalid until the daemon has made the node, so it is read again at each
        // look; until then no port matches it.
        pw_thread_loop_lock(session.loop);
        const auto monitorNode = pw_stream_get_node_id(monitor_->stream);
        pw_thread_loop_unlock(session.loop);
        const auto snapshot = graph();
        // Zero stands for "not found", and the pairing below is skipped for it. If several streams
        // carry the name, the last one in the snapshot is taken.
        std::uint32_t playerID = 0;
        for (const auto& [id, stream] : snapshot.streams)
            if (stream.property(PW_KEY_NODE_NAME) == playerNode)
                playerID = id;
        // Each entry names an output node and port and an input node and port. A stereo player
        // gives two: its left output to the monitor's left input, and right to right.
        std::set<pw::PipeWirePortLinks::Ends> wanted;
        for (const auto& [id, out] : snapshot.ports)
            if (playerID != 0 && out.node == playerID && out.output)
                for (const auto& [inID, in] : snapshot.ports)
                    if (in.node == monitorNode && !in.output && in.channel == out.channel)
                        wanted.insert({playerID, id, monitorNode, inID});
        return wanted;
    };
    // Exactly two pairs are awaited. One pair means a port is still missing, and four would mean
    // that both ports on each side report the same channel, so that every output matches every
    // input.
    const auto found = waitFor(
        "the ports of " + playerNode + " and of the reference monitor",
        [&] { return wantedNow().size() == 2; }, std::chrono::seconds(60));
    EXPECT_TRUE(found);
    // Without the ports there is nothing to link; links_ stays null and the failed expectation
    // above already marks the test.
    if (!found)
        return;
    links_ = std::make_unique<pw::PipeWirePortLinks>(
        session.loop, session.core, [] { return true; }, [] {});
    // Linked again as the ports stand at each look: a port the daemon made anew after it
    // was seen (PipeWire 1.4 does, while a stream settles) refuses the first link.
    EXPECT_TRUE(waitFor(
        "the reference monitor to hear " + playerNode,
        [&] {
            const auto wanted = wantedNow();
            if (wanted.size() == 2) {
                pw_thread_loop_lock(session.loop);
                links_->reconcile(wanted);
                pw_thread_loop_unlock(session.loop);
            }
            // Judged by sound rather than by the state of the links: the wait ends once a sample
            // above 0.01 has come through, which shows the whole chain runs.
            const auto got = take(available());
            return std::any_of(got.begin(), got.end(), [](float s) { return std::abs(s) > 0.01f; });
        },
        std::chrono::seconds(60)));
}

// Links go before the streams whose ports they join. The streams are destroyed here, by name,
// because their callbacks use this object's signal and ring, which must still exist until the last
// callback has returned.
ReferencePath::~ReferencePath() {
    links_.reset();
    monitor_.reset();
    player_.reset();
}

// Runs on the realtime thread in each cycle of the player and fills the buffer from frames_,
// looped without end. When no buffer is free the cycle is skipped and position_ stays put, so the
// signal resumes where it stopped.
void ReferencePath::play(ReferencePath& self, pw_stream* stream) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (buffer == nullptr)
        return;
    spa_data& out = buffer->buffer->datas[0];
    auto* samples = static_cast<float*>(out.data);
    // A stereo float frame takes 8 bytes, so a buffer of 8192 bytes holds 1024 frames; if the
    // graph requested 256, only 256 are written. A buffer without mapped memory gives 0 frames and
    // is queued empty.
    std::uint32_t frames = samples != nullptr ? out.maxsize / (2 * sizeof(float)) : 0;
    if (buffer->requested != 0)
        frames = std::min(frames, std::uint32_t(buffer->requested));
    // position_ counts samples, not frames, and carries over between cycles. frames_ therefore
    // needs an even number of samples, or left and right would swap at each wrap, and a whole
    // number of periods if a tone is to loop without a click.
    for (std::size_t i = 0; i < std::size_t(frames) * 2; ++i) {
        samples[i] = self.frames_[self.position_];
        self.position_ = (self.position_ + 1) % self.frames_.size();
    }
    out.chunk->offset = 0;
    out.chunk->stride = 2 * sizeof(float);
    out.chunk->size = frames * 2 * sizeof(float);
    pw_stream_queue_buffer(stream, buffer);
}

// Runs on the realtime thread and is the ring's one writer. It neither locks nor allocates; a
// reader that falls behind loses the oldest frames instead of holding up the cycle.
void ReferencePath::hear(ReferencePath& self, pw_stream* stream) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (buffer == nullptr)
        return;
    const spa_data& in = buffer->buffer->datas[0];
    if (in.data != nullptr && in.chunk != nullptr) {
        // The offset is clamped to the mapped size, so the pointer cannot leave the buffer
        // whatever the chunk says.
        const auto* samples = reinterpret_cast<const float*>(
            static_cast<const std::uint8_t*>(in.data) + std::min(in.chunk->offset, in.maxsize));
        // Keeps whole stereo frames only: 100 bytes are 25 floats, and 25 / 2 * 2 leaves 24. An
        // odd count would shift left and right for everything written after it.
        const std::size_t count =
            std::min(in.chunk->size, in.maxsize - std::min(in.chunk->offset, in.maxsize)) /
            sizeof(float) / 2 * 2;
        // Relaxed is enough here, since no other code stores to written_.
        const std::uint64_t written = self.written_.load(std::memory_order_relaxed);
        // written_ counts frames since the start and never wraps with the ring; doubling it gives
        // the sample index, and the remainder gives the place in the ring.
        for (std::size_t i = 0; i < count; ++i)
            self.heard_[std::size_t((written * 2 + i) % self.heard_.size())] = samples[i];
        // Stored after the samples, with release order, so that a reader which acquires the new
        // count also sees the samples it covers.
        self.written_.store(written + count / 2, std::memory_order_release);
    }
    // Handed back even when it held no data; buffers kept here would leave the stream with none to
    // fill.
    pw_stream_queue_buffer(stream, buffer);
}

// Moves the reader up to the newest frame, so the next take holds only what is heard from now on.
void ReferencePath::restart() {
    read_ = written_.load(std::memory_order_acquire);
}

std::size_t ReferencePath::available() const {
    // Both minimums guard the count: the inner one keeps the unsigned difference from going below
    // zero, the outer one caps it at the stereo frames the ring can hold.
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    // A reader left behind by more than the ring holds reads the newest it holds.
    return std::size_t(
        std::min<std::uint64_t>(written - std::min(read_, written), heard_.size() / 2));
}

// Returns the oldest unread frames still held, at most as many as asked and fewer if fewer have
// come; callers that need a full count wait on available first. With 1000 written, 400 read and
// room for more, take(100) returns frames 400 to 499 and sets read_ to 500.
std::vector<float> ReferencePath::take(std::size_t frames) {
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    const std::uint64_t kept =
        std::min<std::uint64_t>(written - std::min(read_, written), heard_.size() / 2);
    // Counted back from the newest frame, so frames already overwritten are passed over. Had the
    // ring room for 500 frames in that example, reading would begin at 500, not 400.
    const std::uint64_t from = written - kept;
    const std::size_t count = std::size_t(std::min<std::uint64_t>(frames, kept));
    std::vector<float> out(count * 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = heard_[std::size_t((from * 2 + i) % heard_.size())];
    read_ = from + count;
    return out;
}

// One entry for each block, true where the reference itself was disturbed. Both the level and gaps
// are checked, because a short gap may hardly move the level and a wrong level need not contain
// any gap.
std::vector<bool> ReferencePath::brokenBlocks(const std::vector<float>& heard) const {
    std::vector<bool> broken;
    for (std::size_t b = 0; b < blocksIn(heard); ++b) {
        const auto block = blockAt(heard, b);
        const double rms = rmsOf(block);
        // The level may stray by 1 dB either way: against 0.5, a block at 0.45 is 0.92 dB low and
        // passes, one at 0.44 is 1.11 dB low and is broken. The tests for zero come first, so no
        // logarithm of zero or division by zero is reached.
        const bool offLevel = rms_ <= 0 || rms <= 0 || std::abs(20 * std::log10(rms / rms_)) > 1.0;
        broken.push_back(offLevel || brokenByDropout(block, 2));
    }
    return broken;
}

// The runner's start number was stored at construction; another number now means the daemon was
// restarted and this path's connection belongs to the session that ended.
bool ReferencePath::current() const {
    return runnerSession().started == session_;
}

namespace {
// A function-local static, built on first use, so the path's getter and its ending work on one
// slot without depending on initialization order.
std::unique_ptr<ReferencePath>& sharedReferenceSlot() {
    static std::unique_ptr<ReferencePath> reference;
    return reference;
}
} // namespace

// The reference returned is good until endSharedReference runs or a later call finds the session
// restarted, so callers should fetch it again for each take rather than keep it.
ReferencePath& sharedReference() {
    auto& reference = sharedReferenceSlot();
    if (!reference || !reference->current()) {
        // The stale path is torn down before its successor is built, so two sets of streams with
        // the same node names never exist side by side.
        reference.reset();
        reference = std::make_unique<ReferencePath>(stereoTone(750));
    }
    return *reference;
}

// Does nothing if no path was made. A later call of sharedReference simply builds a new one.
void endSharedReference() {
    sharedReferenceSlot().reset();
}

// Gives one entry for each block, where an empty string means intact; judgeAgainstReference relies
// on that and prints the text of the first block it blames on the path.
std::vector<std::string> dropoutBlocks(const std::vector<float>& interleaved, std::size_t channels,
                                       float threshold) {
    std::vector<std::string> why;
    for (std::size_t b = 0; b < blocksIn(interleaved, channels); ++b)
        why.push_back(brokenByDropout(blockAt(interleaved, b, channels), channels, threshold)
                          ? "a dropout (a run of exact silence)"
                          : "");
    return why;
}

::testing::AssertionResult judgeAgainstReference(const std::function<PairedStretch()>& take,
                                                 const ReferenceJudgment& judgment) {
    // Counts over all takes of one judgment. Breaks of the tested path's own and takes the machine
    // spoiled are allowed separate numbers of retakes, so a busy machine does not use up the
    // chances meant for the path.
    int machineTakes = 0, ownTakes = 0;
    std::vector<std::string> machineDrops, delayTakes;
    // Each pass hears one new stretch and then either returns a verdict or continues to another
    // take; the counters above bound the number of passes.
    for (;;) {
        const auto stretch = take();
        const std::size_t blocks = stretch.tested.size();
        if (blocks == 0)
            return ::testing::AssertionFailure() << "nothing was heard on " << judgment.path;
        const std::size_t referenceBroken =
            std::size_t(std::count(stretch.reference.begin(), stretch.reference.end(), true));
        // The reference is a fair witness while at most a quarter of its blocks are broken: 5 of
        // 20 still judges, 6 of 20 does not. An empty reference judges nothing.
        const bool referenceJudges =
            !stretch.reference.empty() && referenceBroken * 4 <= stretch.reference.size();
        // Each broken block of the tested path goes into exactly one of the first four lists;
        // referenceBlocks is kept for the failure message.
        std::vector<std::size_t> own, shared, clock, delayed, referenceBlocks;
        for (std::size_t i = 0; i < stretch.reference.size(); ++i)
            if (stretch.reference[i])
                referenceBlocks.push_back(i);
        const auto list = [](const std::vector<std::size_t>& indexes) {
            std::string text;
            for (const auto i : indexes)
                text += (text.empty() ? "" : " ") + std::to_string(i);
            return text.empty() ? std::string("none") : text;
        };
        for (std::size_t i = 0; i < blocks; ++i) {
            if (stretch.tested[i].empty())
                continue;
            bool machine = false;
            // The two recordings do not start on the same sample, so one disturbance may fall into
            // neighbouring blocks. Tested block 7 is therefore excused by a broken reference block
            // 6, 7 or 8.
            for (std::size_t j = i > 0 ? i - 1 : 0; j <= i + 1 && j < stretch.reference.size(); ++j)
                machine = machine || stretch.reference[j];
            // The order sets precedence: the reference's evidence first, then a late driver, then
            // a delayed node, and only what none of them explains is the path's own. A late driver
            // merely earns a note, unless the whole stretch is needed, in which case it leads to a
            // retake. The size checks matter because both lists stay empty without a profiler.
            if (machine)
                shared.push_back(i);
            else if (i < stretch.driverLate.size() && stretch.driverLate[i])
                (judgment.needsWholeStretch ? delayed : clock).push_back(i);
            else if (i < stretch.delayed.size() && stretch.delayed[i])
                delayed.push_back(i);
            else
                own.push_back(i);
        }
        // Counts from the start of the stretch in whole milliseconds, rounded down.
        const auto at = [&](std::size_t block) {
            return std::to_string(block * kJudgedBlock * 1000 / std::size_t(kSessionRate)) + " ms";
        };
        // Nothing broken on the tested path: nothing to excuse, whatever the reference
        // lost meanwhile.
        if (own.empty() && shared.empty() && clock.empty() && delayed.empty())
            return ::testing::AssertionSuccess();
        const auto profiler =
            stretch.delays.empty() ? std::string("every node on time") : stretch.delays;
        // Comes before the machine's cases, so one unexplained break outweighs any number of
        // excused ones. With ownRetakes at 4, four such takes are heard again and the fifth fails.
        // If the reference cannot judge, these blocks blame nobody and the take is handled below
        // as the machine's.
        if (referenceJudges && !own.empty()) {
            if (ownTakes++ < judgment.ownRetakes)
                continue;
            return ::testing::AssertionFailure()
                   << own.size() << " of " << blocks << " blocks broken on " << judgment.path
                   << " alone while the reference path played on (it lost " << referenceBroken
                   << " itself), the first at " << at(own.front()) << ": "
                   << stretch.tested[own.front()] << "; blocks broken on " << judgment.path
                   << " alone: " << list(own) << "; on both: " << list(shared)
                   << "; on the reference: " << list(referenceBlocks)
                   << "; where the driver woke late: " << list(clock)
                   << "; where the machine delayed it: " << list(delayed)
                   << "; the daemon's profiler: " << profiler
                   << (stretch.seen ? "; what the cycles saw: " + stretch.seen(own.front())
                                    : std::string());
        }
        if (judgment.leavesOutTheMachines && referenceJudges) {
            // Every break is the machine's (the path's own were heard again above):
            // measured without those blocks, if enough is left.
            std::vector<std::size_t> machines = shared;
            machines.insert(machines.end(), clock.begin(), clock.end());
            machines.insert(machines.end(), delayed.begin(), delayed.end());
            // Sorted because measureAgainstReference looks blocks up by binary search. There are
            // no duplicates, since each block is in one list.
            std::sort(machines.begin(), machines.end());
            // At least half the stretch must remain: 10 of 20 blocks may be left out, while 11
            // send the take on to the retake rules below.
            if (machines.size() * 2 <= blocks) {
                printNote(std::to_string(machines.size()) + " of " + std::to_string(blocks) +
                          " blocks of " + judgment.path +
                          " left out of the measurement, broken where the machine broke them "
                          "(the reference: " +
                          list(shared) + "; the driver late: " + list(clock) +
                          "; a node not run in time: " + list(delayed) + "): " + profiler);
                // The list is optional. It is moved last, after the note has used its size.
                if (judgment.leftOut != nullptr)
                    *judgment.leftOut = std::move(machines);
                return ::testing::AssertionSuccess();
            }
        }
        // Spoils the whole take: either the reference was too broken to witness anything, or the
        // caller needs an unbroken stretch and some blocks broke together with the reference.
        if (!referenceJudges || (judgment.needsWholeStretch && !shared.empty())) {
            // Recorded before the retake count is checked, so the final message lists this take as
            // well. With machineRetakes at 9, the tenth spoiled take gives up.
            machineDrops.push_back(std::to_string(referenceBroken) + " of " +
                                   std::to_string(stretch.reference.size()));
            if (machineTakes++ < judgment.machineRetakes) {
                printNote("the machine dropped " + std::to_string(referenceBroken) + " of " +
                          std::to_string(stretch.reference.size()) + " blocks by itself while " +
                          judgment.path + " was heard; heard again");
                continue;
            }
            std::string each;
            for (const auto& d : machineDrops)
                each += (each.empty() ? "" : ", ") + d;
            return ::testing::AssertionFailure()
                   << "the machine dropped " << referenceBroken << " of "
                   << stretch.reference.size()
                   << " blocks by itself (on the reference path, which carries nothing of "
                      "Tavrin's) in each of "
                   << machineDrops.size() << " takes (" << each << "): " << judgment.path
                   << " cannot be judged on this machine now";
        }
        // From here on the reference has judged and own is empty, since both other cases returned
        // or continued above. delayTakes includes the present take, so a bound of 4 allows four
        // retakes and fails on the fifth.
        if (!delayed.empty()) {
            // Broken where the daemon's cycle went on without a node of the path the machine
            // had not run: this stretch says nothing of Tavrin's path there.
            delayTakes.push_back(profiler + " (blocks " + list(delayed) + ")");
            // Before the profiler such a break counted as the path's own: a judgment that
            // grants more retakes to those keeps them.
            if (int(delayTakes.size()) <= std::max(judgment.machineRetakes, judgment.ownRetakes)) {
                printNote(std::to_string(delayed.size()) + " of " + std::to_string(blocks) +
                          " blocks of " + judgment.path + " broke where " + profiler +
                          "; heard again");
                continue;
            }
            std::string each;
            for (const auto& d : delayTakes)
                each += (each.empty() ? "" : "; ") + d;
            return ::testing::AssertionFailure()
                   << judgment.path << " broke only where the machine did not run its nodes in "
                   << "time, in each of " << delayTakes.size() << " takes: " << each << ": "
                   << judgment.path << " cannot be judged on this machine now";
        }
        // What is left broke with the reference or under a late driver, and the caller did not ask
        // for a whole stretch. The verdict is a pass, with the excused blocks noted so they do not
        // vanish silently.
        if (!shared.empty())
            printNote(std::to_string(shared.size()) + " of " + std::to_string(blocks) +
                      " blocks of " + judgment.path +
                      " broke where the reference broke too (the machine's), the first at " +
                      at(shared.front()));
        if (!clock.empty())
            printNote(std::to_string(clock.size()) + " of " + std::to_string(blocks) +
                      " blocks of " + judgment.path +
                      " broke where the driver of its cycles woke late or caught up (the "
                      "machine's), the first at " +
                      at(clock.front()) + ": " + profiler);
        return ::testing::AssertionSuccess();
    }
}

// Hears both paths over the same time. tested must drop the given number of lead-in frames and
// return what follows; its samples also go out through heard, which each call overwrites.
PairedStretch hearWithReference(const std::function<std::vector<float>(std::size_t)>& tested,
                                std::size_t skip, std::size_t frames, std::vector<float>& heard,
                                std::size_t channels) {
    auto& reference = sharedReference();
    reference.restart();
    heard = tested(skip);
    // Read right after the tested path returned, because block times are counted back from it.
    // Read after the wait below, it would place every block too late.
    const auto heardUntil = monotonicNow();
    EXPECT_TRUE(waitFor(
        "the reference path to hear as long as the tested one",
        [&] { return reference.available() >= skip + frames; }, std::chrono::seconds(30)));
    // Drops the same lead-in as the tested path did, so that equal block numbers mean about the
    // same moment on both.
    reference.take(skip);
    // The braces initialize from left to right. The empty members are filled by noteMachineDelays
    // and stay empty if the profiler is not bound.
    PairedStretch stretch{
        dropoutBlocks(heard, channels), reference.brokenBlocks(reference.take(frames)), {}, {}};
    noteMachineDelays(stretch, heardUntil);
    return stretch;
}

// Returns the first frame of the first run of 16 or more frames that are exactly zero on all
// channels. A run begun at frame 10 reaches 16 at f = 25, and 25 + 1 - 16 gives 10 again. A gap on
// one side alone is not found this way; seenAt passes the sides singly for that.
std::optional<std::size_t> firstDropout(const std::vector<float>& interleaved,
                                        std::size_t channels) {
    if (channels == 0)
        return std::nullopt;
    std::size_t run = 0;
    for (std::size_t f = 0; f < interleaved.size() / channels; ++f) {
        bool silent = true;
        for (std::size_t c = 0; c < channels; ++c)
            silent = silent && interleaved[f * channels + c] == 0.0f;
        run = silent ? run + 1 : 0;
        if (run >= 16)
            return f + 1 - run;
    }
    return std::nullopt;
}

// Builds a report of the graph cycles around a moment, joining what Tavrin's nodes recorded with
// what the daemon's profiler reported. The two are matched by equal cycle start times, and times
// are printed in milliseconds relative to that moment.
std::string cyclesSeenAround(std::int64_t at, std::int64_t before, std::int64_t after) {
    const std::int64_t from = at - before, to = at + after;
    const auto ms = [](std::int64_t ns) {
        char text[32];
        std::snprintf(text, sizeof text, "%+.2f", double(ns) / 1e6);
        return std::string(text);
    };
    const auto traced = sharedProfiler().traced(from - 50'000'000, to + 50'000'000);
    std::vector<ProfiledCycle> profiled;
    auto& watch = sharedProfiler();
    if (watch.bound()) {
        // Profiler reports arrive after their cycles, so this waits up to 5 s for them to pass the
        // window. The result is ignored: after a timeout the report shows whatever has come.
        waitFor([&] { return watch.heardPast(to + 50'000'000); }, std::chrono::seconds(5));
        profiled = watch.cycles(from, to);
    }
    // A set, so a cycle known from both sources is listed once and the report runs in time order.
    std::set<std::int64_t> starts;
    for (const auto& cycle : traced)
        if (cycle.nsec >= from && cycle.nsec < to)
            starts.insert(cycle.nsec);
    for (const auto& cycle : profiled)
        starts.insert(cycle.start);
    char span[96];
    std::snprintf(span, sizeof span, "cycles from %.1f ms before the sound to %.1f ms after (",
                  double(before) / 1e6, double(after) / 1e6);
    std::string text = span + std::to_string(starts.size()) + ")";
    // Indexed by the numeric value of the record's kind, so the order of these names has to follow
    // that enumeration.
    static const char* const kKinds[] = {"aggregate in", "playback out", "capture in", "held sense",
                                         "carried sense"};
    static const char* const kStates[] = {"not triggered", "triggered", "awake", "finished"};
    for (const std::int64_t start : starts) {
        text += "\n  cycle at " + ms(start - at) + " ms:";
        for (const auto& cycle : traced) {
            // A node's record carries the cycle's own time: the driver's, shared by all.
            if (cycle.nsec != start)
                continue;
            // Bit p of each mask belongs to port p: two ports with both buffer bits set and the
            // silent bit set for port 1 print as "1s". The loop stops at 64 ports, since shifting
            // a 64-bit mask by 64 or more is undefined.
            std::string ports;
            // 1: a buffer with sound, s: a buffer of exact silence, 0: none.
            for (std::uint32_t p = 0; p < cycle.ports && p < 64; ++p)
                ports += (cycle.buffers >> p & 1u) == 0  ? '0'
                         : (cycle.silent >> p & 1u) != 0 ? 's'
                                                         : '1';
            const std::uint32_t buffered = std::uint32_t(__builtin_popcountll(cycle.buffers));
            // The remainder keeps the index inside the table even for a kind that has no name
            // here.
            text += std::string(" [") + kKinds[std::size_t(cycle.kind) % std::size(kKinds)] +
                    " of object " + std::to_string(cycle.object) + ": " +
                    std::to_string(cycle.frames) + " frames at " + std::to_string(cycle.position) +
                    ", buffers on " + std::to_string(buffered) + " of " +
                    std::to_string(cycle.ports) + " ports " + ports + "]";
        }
        for (const auto& cycle : profiled) {
            if (cycle.start != start)
                continue;
            text += " profiler (" + cycle.driver + ", quantum " + ms(cycle.quantum) + " ms" +
                    (cycle.position >= 0 ? ", position " + std::to_string(cycle.position) : "") +
                    "):";
            for (const auto& node : cycle.nodes) {
                const auto since = [&](std::int64_t t) {
                    // A time of zero or below means the node did not reach that step, and is
                    // printed as a dash instead of a huge negative offset.
                    return t > 0 ? ms(t - start) : "-";
                };
                text += " " + node.name + " signal " + since(node.signal) + " awake " +
                        since(node.awake) + " finish " + since(node.finish) + " " +
                        (node.status >= 0 && node.status < 4 ? kStates[node.status] : "?") + ";";
            }
        }
    }
    if (traced.empty())
        text += "; no cycle of Tavrin's nodes was traced near it";
    // Links and nodes made or removed from a second before to half a second after: the
    // registry announces them on the daemon's main loop, some cycles off the graph's time.
    const auto changes = watch.changes(at - 1'000'000'000, at + 500'000'000);
    text += "\n  links and nodes made or removed from 1 s before to 0.5 s after: ";
    if (changes.empty())
        text += "none";
    for (const auto& change : changes)
        text += std::string(change.added ? "\n    + " : "\n    - ") + change.what + " at " +
                ms(change.at - at) + " ms";
    return text;
}

// Describes where a broken block was cut and which cycles ran then. The stretch has to be stereo,
// and heardUntil has to be the time its last frame was heard.
std::string seenAt(const std::vector<float>& stretch, std::size_t block, std::int64_t heardUntil,
                   const std::vector<std::uint64_t>& positions) {
    static const char* const kSide[] = {"left", "right"};
    const auto all = blockAt(stretch, block);
    // Used when neither side holds a run of exact silence, for instance when only the level was
    // off.
    std::size_t offset = kJudgedBlock / 2;
    std::string where = "the block's middle";
    for (std::size_t c = 0; c < 2; ++c) {
        // The sides are searched singly, because a gap on one side is hidden by sound on the
        // other. If both have one, the left is reported.
        std::vector<float> side(all.size() / 2);
        for (std::size_t f = 0; f < side.size(); ++f)
            side[f] = all[2 * f + c];
        if (const auto at = firstDropout(side, 1)) {
            std::size_t run = 0;
            // firstDropout stops as soon as a run counts as a dropout, so its full length is
            // measured here.
            while (*at + run < side.size() && side[*at + run] == 0.0f)
                ++run;
            offset = *at;
            where = std::string("a gap of ") + std::to_string(run) + " frames on the " + kSide[c] +
                    ", " + std::to_string(*at) + " frames into the block";
            break;
        }
    }
    const std::size_t frames = stretch.size() / 2;
    const std::size_t heardFrame = std::min(frames, block * kJudgedBlock + offset);
    // Counts back from the end: a frame with kSessionRate / 10 frames after it was heard 100 ms
    // before heardUntil. This is an estimate, replaced below when the graph position is known.
    std::int64_t at = heardUntil - std::int64_t(double(frames - heardFrame) * 1e9 / kSessionRate);
    // Placed by the graph's position where the listener knows it: the cycle that made the
    // frame, as Tavrin's nodes recorded it (the same driver's clock).
    if (heardFrame < positions.size()) {
        const std::uint64_t position = positions[heardFrame];
        // A cycle covers a half-open range: one at position 1024 with 256 frames made 1024 to
        // 1279. If no traced cycle matches, the estimate from the recording's end stands.
        for (const auto& cycle :
             sharedProfiler().traced(heardUntil - 30'000'000'000, heardUntil + 1'000'000'000))
            if (cycle.position <= position && position < cycle.position + cycle.frames) {
                // Heard a cycle after the one that made it.
                at = cycle.nsec + 20'000'000;
                where += " (graph position " + std::to_string(position) + ")";
                break;
            }
    }
    return where + "; " + cyclesSeenAround(at);
}

// Turns a graph position into monotonic time: position 1152 in a cycle that began at 1024 lies 128
// frames after that cycle's start. Only about the last 30 s of traces are searched, so ask soon
// after the sound; an unknown position gives no value.
std::optional<std::int64_t> playedAt(std::uint64_t position) {
    const std::int64_t now = monotonicNow();
    for (const auto& cycle : sharedProfiler().traced(now - 30'000'000'000, now + 1'000'000'000))
        if (cycle.position <= position && position < cycle.position + cycle.frames)
            return cycle.nsec +
                   std::int64_t(double(position - cycle.position) * 1e9 / kSessionRate);
    return std::nullopt;
}

// Picks the playback cycles that sent exact silence on all ports although every input leg recorded
// for the same cycle brought sound, so the silence arose between input and output.
std::vector<platform::audio::pipewire::TracedCycle>
renderSilencedIn(const std::vector<platform::audio::pipewire::TracedCycle>& traced) {
    using platform::audio::pipewire::TracedCycle;
    std::vector<TracedCycle> out;
    for (std::size_t i = 0; i < traced.size(); ++i) {
        const auto& played = traced[i];
        // One bit for each port: 2 ports give binary 11. From 64 ports on all bits are set
        // directly, because a shift by 64 would be undefined.
        const std::uint64_t all =
            played.ports >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << played.ports) - 1;
        // Requires a buffer on each port and silence in each. A port without a buffer is another
        // case and is not reported here.
        if (played.kind != TracedCycle::Kind::playbackOutputs || played.ports == 0 ||
            played.buffers != all || (played.silent & all) != all)
            continue;
        // The cycle's other records are a few before it: one for each node of Tavrin's.
        bool anyLeg = false;
        // Starts true and says nothing until a leg is found, which is why anyLeg is tested along
        // with it.
        bool everyLegSounded = true;
        // Looks back at most 32 records and stops at the start of the list. This relies on a
        // cycle's input records being traced before its playback record.
        for (std::size_t back = 1; back <= std::min<std::size_t>(i, 32); ++back) {
            const auto& leg = traced[i - back];
            if (leg.nsec != played.nsec || leg.position != played.position ||
                (leg.kind != TracedCycle::Kind::aggregateInputs &&
                 leg.kind != TracedCycle::Kind::captureInputs))
                continue;
            anyLeg = true;
            // One sounding port is enough for a leg: buffers 11 with silent 01 leave 10, which is
            // not zero.
            everyLegSounded = everyLegSounded && (leg.buffers & ~leg.silent) != 0;
        }
        // Which leg the render reads is not recorded, so every one must have brought sound
        // (in a cycle the daemon ran again, one that did not finish in time, a leg's second
        // run hears what its players had left: silence).
        if (anyLeg && everyLegSounded)
            out.push_back(played);
    }
    return out;
}

// Marks the blocks during which the profiler saw a late driver or a node not run in time. Without
// a bound profiler the stretch is left untouched, and such breaks then count as the path's own.
void noteMachineDelays(PairedStretch& stretch, std::int64_t heardUntil,
                       const std::vector<std::uint64_t>& positions, const std::string& driver) {
    auto& watch = sharedProfiler();
    if (!watch.bound())
        return;
    constexpr std::int64_t kBlockNanoseconds =
        std::int64_t(kJudgedBlock) * 1'000'000'000 / std::int64_t(kSessionRate);
    // Assumes the last block ends at heardUntil and counts back whole blocks, so with a partial
    // last block the start lies slightly early.
    const std::int64_t from = heardUntil - std::int64_t(stretch.tested.size()) * kBlockNanoseconds;
    // The profiler reports a cycle once it ended, through the daemon's main loop; the
    // cycle after the stretch tells how a run its end cut off went on.
    const std::int64_t past = heardUntil + 2 * kBlockNanoseconds;
    waitFor([&] { return watch.heardPast(past); }, std::chrono::seconds(5));
    // Left empty unless both the graph positions and the driver's name are known; blocks are then
    // placed by time alone.
    BlockOf placed;
    if (!positions.empty() && !driver.empty())
        placed = placedByPosition(positions, driver, kJudgedBlock, kSessionRate);
    // Cycles are fetched from four blocks before the stretch to three after it, so that a delay
    // which began earlier or ended later is seen whole.
    const auto delays =
        machineDelays(watch.cycles(from - 4 * kBlockNanoseconds, past + kBlockNanoseconds), from,
                      stretch.tested.size(), kBlockNanoseconds, placed);
    stretch.delayed = delays.blocks;
    stretch.delays = delays.said;
    stretch.driverLate = delays.driverLate;
    if (!delays.said.empty())
        printNote("over the take, " + delays.said);
}

// Waits until the ring carries a sample above the threshold, then measures the stream against the
// reference, dropping the first settle frames of each take.
std::vector<float> recordOnceHeard(pw::MonitorRing& ring, std::size_t settle, std::size_t frames,
                                   float threshold) {
    // Made before the sound is waited for (see hearOnceSounding).
    sharedReference();
    const bool heard = waitFor([&] {
        const auto got = ring.take();
        return std::any_of(got.begin(), got.end(),
                           [&](float s) { return std::abs(s) > threshold; });
    });
    EXPECT_TRUE(heard) << "nothing was heard";
    return measureAgainstReference(
        "the tested stream",
        [&](std::size_t skip) {
            // Emptied at the start of each take, so that the frames skipped and kept below have
            // all arrived since this call and none are left over from an earlier take.
            ring.take();
            const auto start = ring.totalFrames();
            EXPECT_TRUE(waitFor(
                "the stream to carry " + std::to_string(skip + frames) + " frames",
                [&] { return ring.totalFrames() >= start + skip + frames; },
                std::chrono::seconds(30)));
            ring.take(skip);
            return ring.take(frames);
        },
        settle, frames, ring.channels());
}

// Returns the samples of the last take heard, without the blocks the machine broke if those may be
// left out. A failed judgment is recorded as a test failure and the samples are still returned, so
// callers must cope with a poor or empty result.
std::vector<float> measureAgainstReference(
    const std::string& path, const std::function<std::vector<float>(std::size_t)>& tested,
    std::size_t skip, std::size_t frames, std::size_t channels, bool leavesOutTheMachines) {
    std::vector<float> heard;
    std::vector<std::size_t> leftOut;
    ReferenceJudgment judgment;
    judgment.path = path;
    // A level or spectrum is computed over all samples, so even an excused break would distort it;
    // such takes are heard again rather than passed with a note.
    judgment.needsWholeStretch = true;
    judgment.ownRetakes = 4;
    judgment.leavesOutTheMachines = leavesOutTheMachines;
    // A steady level is measured at quantum 64 too, where a busy machine late on the
    // speakers' own driver in one cycle of ten breaks most half-second takes: more takes
    // for the machine's breaks; the path's own keep four.
    if (leavesOutTheMachines)
        judgment.machineRetakes = 9;
    // Points to a local that outlives the judgment below.
    judgment.leftOut = &leftOut;
    EXPECT_TRUE(judgeAgainstReference(
        [&] {
            // Block numbers apply to one take only, so they are cleared before the next one
            // overwrites heard.
            leftOut.clear();
            return hearWithReference(tested, skip, frames, heard, channels);
        },
        judgment));
    if (leftOut.empty())
        return heard;
    // Whole blocks only: a tone on the 10 Hz grid keeps its phase across the joins.
    std::vector<float> kept;
    const std::size_t width = kJudgedBlock * channels;
    // With four full blocks and block 1 left out, blocks 0, 2 and 3 are joined. A trailing partial
    // block is dropped here, though it is kept when nothing was left out.
    for (std::size_t b = 0; (b + 1) * width <= heard.size(); ++b)
        if (!std::binary_search(leftOut.begin(), leftOut.end(), b))
            kept.insert(kept.end(), heard.begin() + std::ptrdiff_t(b * width),
                        heard.begin() + std::ptrdiff_t((b + 1) * width));
    return kept;
}

// Reads the first line of the runner's state: a start number, then a word. "7 up" gives started 7
// and up true. An unreadable or empty file leaves the word empty, so up is false; the line is kept
// for messages.
RunnerSession runnerSession() {
    RunnerSession session;
    const char* path = std::getenv("TAVRIN_PIPEWIRE_SESSION_STATE");
    if (path == nullptr)
        return session;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::istringstream words(line);
    std::string state;
    words >> session.started >> state;
    session.up = state == "up";
    session.said = line;
    return session;
}

::testing::AssertionResult requestSessionRestart(std::uint64_t& before) {
    // This variable holds the runner's process id. The state path is required too, because without
    // it nobody could tell when the restarted session answers.
    const char* runner = std::getenv("TAVRIN_PIPEWIRE_SESSION_RUNNER");
    if (runner == nullptr || std::getenv("TAVRIN_PIPEWIRE_SESSION_STATE") == nullptr)
        return ::testing::AssertionFailure()
               << "not under cmake/tests/run-on-private-pipewire, which restarts the daemon";
    const auto now = runnerSession();
    // A session that is still starting or already going down has no settled start number to
    // compare with later, so the request is refused.
    if (!now.up)
        return ::testing::AssertionFailure()
               << "the private session was not up before the restart: \"" << now.said << "\"";
    // Stored before the signal is sent; read afterwards, it might already be the new session's
    // number, and the wait would never end in success.
    before = now.started;
    // A zero result says only that the signal was sent. The restart goes on by itself, and
    // waitForSessionAfter learns of its end.
    if (::kill(pid_t(std::atoi(runner)), SIGUSR1) != 0)
        return ::testing::AssertionFailure() << "the runner took no restart request";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult waitForSessionAfter(std::uint64_t before,
                                               const std::function<void()>& meanwhile) {
    const auto bound = sessionStartBound();
    RunnerSession now;
    const bool back = waitFor(
        [&] {
            // Called at every look, before the state is read, so a test can keep work going while
            // the daemon is away. An empty function is skipped.
            if (meanwhile)
                meanwhile();
            now = runnerSession();
            // Both conditions are needed. With before at 3, "3 up" is still the old session and 4
            // without "up" is not ready yet; "4 up" ends the wait.
            return now.up && now.started > before;
        },
        bound);
    if (back)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "waited " << bound.count()
           << " s for the runner to say the restarted session (daemon and session manager, "
              "its defaults chosen) answers; it says \""
           << now.said << "\"";
}

::testing::AssertionResult restartSession(const std::function<void()>& meanwhile) {
    std::uint64_t before = 0;
    // A refused request returns its own message at once, instead of waiting out the bound for a
    // restart that nobody began.
    if (auto asked = requestSessionRestart(before); !asked)
        return asked;
    return waitForSessionAfter(before, meanwhile);
}

} // namespace tavrin::test
