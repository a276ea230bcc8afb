// The desktop's players beside a low-latency program (pw-play --latency=128, or 64) on a
// private PipeWire session: the speakers run at that small quantum, and every node in the
// path has a few milliseconds a cycle. The speakers' monitor is heard for a fixed time
// with power off (the applications' own path, the reference), through the daemon's own
// effect (a filter-chain sink, told beside), with processing on, and with per-app volume
// on, in one run, and each cycle the speakers played as exact silence is counted. Tavrin may add
// none of its own. A silent cycle whose driver's timer began late, or where the daemon's profiler
// shows the machine did not run a node of the path in time (an application's, which Tavrin's cycle
// waits for, or one of Tavrin's, whose thread must be real-time wherever the desktop's pw-play's
// is, checked apart), is the machine's: counted apart and printed as a NOTE. Every other one
// counts, and Tavrin's modes are judged by their difference against the reference's. A cycle in
// which Tavrin's output played silence after its leg had brought sound in time (its own nodes'
// records) is Tavrin's whatever the machine held up, and none is allowed. Each measure
// prints a SILENT line; the seconds per mode are TAVRIN_SILENT_CYCLE_SECONDS (20 by default; a soak
// may ask 60: `TAVRIN_SILENT_CYCLE_SECONDS=60 cmake/tests/soak-pipewire -a -f '*LowLatency*' ...`).
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/EngineWithAppMixer.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "capture/AppAudioCapture.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/MonitorListener.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ProfilerWatch.h"
#include "platform/pipewire/ReferencePath.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace lowlatency {

using platform::dispatch::waitUntil;
using test::DesktopPlayer;
using test::kSessionRate;

/// Silent cycles Tavrin may add against the reference in one mode's measure: none of its
/// own, and one for a wake the profiler did not see (it reports through the daemon's main
/// loop and drops cycles on a busy machine).
constexpr std::size_t kAllowedMore = 1;

std::chrono::seconds measureSpan() {
    if (const char* seconds = std::getenv("TAVRIN_SILENT_CYCLE_SECONDS"))
        if (const int value = std::atoi(seconds); value > 0)
            return std::chrono::seconds(value);
    return std::chrono::seconds(20);
}

/// What one mode's measure heard on the speakers.
struct Silences {
    /// The speakers' cycles heard.
    std::size_t cycles = 0;
    /// Cycles played as exact silence that are Tavrin's: every node in time for it, or one of
    /// Tavrin's nodes ran long (its process took longer than the cycle left, or kept its
    /// thread from the next of its nodes).
    std::size_t silent = 0;
    /// Cycles played as exact silence whose driver itself began late or was cut short.
    std::size_t driverLate = 0;
    /// Cycles played as exact silence where the machine did not run a node of the path in
    /// time: an application's, done half a cycle or more after it was told to run (Tavrin's
    /// cycle waits for every application it hears, so one held up holds up the whole cycle,
    /// where the applications' own path mixes the others)...
    std::size_t applicationLate = 0;
    /// ...or else one of Tavrin's (on a real-time thread, checked apart), not woken in the
    /// half cycle it had.
    std::size_t tavrinWokenLate = 0;
    /// For the first of the silent cycles: what the profiler saw of its nodes.
    std::string said;
    /// Cycles in which Tavrin's output played exact silence though its leg had brought it
    /// sound in time (test::renderSilencedIn()): Tavrin's own, whatever the machine held up.
    std::size_t renderSilenced = 0;
    /// For the first of those: what Tavrin's nodes recorded around it.
    std::string renderSaid;
};

using platform::audio::pipewire::TracedCycle;

/// The speakers' cycles from the profiler, in the order they began.
std::vector<test::ProfiledCycle> speakersCycles(std::int64_t from, std::int64_t to) {
    std::vector<test::ProfiledCycle> out;
    for (auto& cycle : test::sharedProfiler().cycles(from, to))
        if (cycle.driver == test::kSpeakersNode && cycle.position >= 0 && cycle.quantum > 0)
            out.push_back(std::move(cycle));
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    return out;
}

std::uint64_t framesOf(const test::ProfiledCycle& cycle) {
    return std::uint64_t(double(cycle.quantum) * kSessionRate / 1e9 + 0.5);
}

/// Whether the driver's timer began `cycles[i]` late: more than half a quantum after the
/// last cycle was due, that cycle one quantum before it (a wake the profiler told of between
/// two it told of on time). Neither a short gap nor a position told twice is the timer's by
/// itself: a graph that did not finish in time is told of again, at once or at the same
/// position. But a cycle whose position the driver began again within half a quantum was cut
/// short: no node after the players had its time (the daemon's own effect in Tavrin's place
/// loses such cycles too, 0.14 ms long on 0.3.65). Only a position's first run: one the
/// driver held already may be held for a node that ran long. Nor had any node its time where
/// the driver told its followers to run only half a quantum or more into the cycle (on 1.4, at
/// 64 frames on a busy machine: 1.35 ms in, a position run three times).
bool driverLate(const std::vector<test::ProfiledCycle>& cycles, std::size_t i) {
    const auto& cycle = cycles[i];
    if (test::driverToldLate(cycle))
        return true;
    if (i + 1 < cycles.size() && cycles[i + 1].position == cycle.position &&
        cycles[i + 1].start - cycle.start < cycle.quantum / 2 &&
        (i == 0 || cycles[i - 1].position != cycle.position))
        return true;
    if (i == 0)
        return false;
    const auto& last = cycles[i - 1];
    return std::uint64_t(cycle.position) == std::uint64_t(last.position) + framesOf(last) &&
           cycle.start - last.start > last.quantum * 3 / 2;
}

bool ofTavrin(const std::string& name) {
    return name.rfind("tavrin-", 0) == 0 && name.rfind("tavrin-test-", 0) != 0;
}

/// The node `id` in `cycle` (null: no cycle, or not in it).
const test::ProfiledNode* sameNodeIn(const test::ProfiledCycle* cycle, std::uint32_t id) {
    if (cycle != nullptr)
        for (const auto& node : cycle->nodes)
            if (node.id == id)
                return &node;
    return nullptr;
}

/// Whose a silent cycle is, by the speakers' cycle `cycle` that made it.
/// In the order one cycle of a silence outweighs another.
enum class Whose { tavrin, tavrinWokenLate, application, driver };
Whose whoseIn(const std::vector<test::ProfiledCycle>& cycles, std::size_t i) {
    if (driverLate(cycles, i))
        return Whose::driver;
    const auto& cycle = cycles[i];
    const auto* next = i + 1 < cycles.size() ? &cycles[i + 1] : nullptr;
    bool application = false, wokenLate = false;
    for (const auto& node : cycle.nodes) {
        if (node.name.rfind("tavrin-test-", 0) == 0 || node.status == test::kNodeNotTriggered ||
            node.signal < cycle.start)
            continue;
        const auto lateness = test::latenessOf(node, cycle, sameNodeIn(next, node.id));
        if (ofTavrin(node.name)) {
            // One of Tavrin's nodes that ran long kept its thread from the others.
            if (lateness == test::Lateness::own)
                return Whose::tavrin;
            wokenLate = wokenLate || lateness == test::Lateness::machine;
            continue;
        }
        // An application's node done half a cycle or more after it was told to run (woken
        // late, or not at all, or slow by itself): a real-time thread wakes in microseconds,
        // and one this late leaves the nodes after it less than half a cycle.
        const bool finished = node.status == test::kNodeFinished && node.finish >= node.signal;
        const std::int64_t done = finished ? node.finish : cycle.start + cycle.quantum;
        application = application || done - node.signal >= cycle.quantum / 2;
    }
    return application ? Whose::application : wokenLate ? Whose::tavrinWokenLate : Whose::tavrin;
}

/// Each node of `cycle` with its times in ms from the cycle's start (told to run, awake,
/// finished) and its state; a node the machine or its own work made late is marked.
std::string nodesOf(const test::ProfiledCycle& cycle, const test::ProfiledCycle* next) {
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "\n    cycle at position %lld, %.2f ms, start %lld:",
                  static_cast<long long>(cycle.position), double(cycle.quantum) / 1e6,
                  static_cast<long long>(cycle.start / 1000));
    out += line;
    for (const auto& node : cycle.nodes) {
        const auto lateness = test::latenessOf(node, cycle, sameNodeIn(next, node.id));
        const auto ms = [&](std::int64_t at) {
            return double(at - cycle.start) / 1e6;
        };
        std::snprintf(line, sizeof line, "\n      %s#%u state %d: %.2f/%.2f/%.2f%s",
                      node.name.c_str(), node.id, node.status, ms(node.signal), ms(node.awake),
                      ms(node.finish),
                      lateness == test::Lateness::machine ? " (the machine's)"
                      : lateness == test::Lateness::own   ? " (ran long)"
                                                          : "");
        out += line;
    }
    return out;
}

/// Tavrin's nodes in other drivers' cycles that ran beside `cycle` (on the same data
/// thread as its nodes in the speakers' cycle), in ms from its start.
std::string othersBeside(const test::ProfiledCycle& cycle, std::int64_t from, std::int64_t to) {
    std::string out;
    char line[200];
    for (const auto& other : test::sharedProfiler().cycles(from - 1'000'000'000, to))
        if (other.driver != test::kSpeakersNode)
            for (const auto& node : other.nodes)
                if (node.name.rfind("tavrin-", 0) == 0 && node.name.rfind("tavrin-test", 0) != 0 &&
                    node.finish >= cycle.start - cycle.quantum &&
                    node.signal <= cycle.start + 2 * cycle.quantum) {
                    std::snprintf(line, sizeof line,
                                  "\n    beside, on %s: %s state %d %.2f/%.2f/%.2f",
                                  other.driver.c_str(), node.name.c_str(), node.status,
                                  double(node.signal - cycle.start) / 1e6,
                                  double(node.awake - cycle.start) / 1e6,
                                  double(node.finish - cycle.start) / 1e6);
                    out += line;
                }
    return out;
}

/// The speakers' monitor heard for `span`: each cycle it played as exact silence on both
/// channels, told apart by whether its driver began it on time.
Silences hearSilentCycles(test::MonitorListener& ears, std::chrono::seconds span,
                          std::uint64_t defaultFrames) {
    ears.restart();
    const auto from = test::monotonicNow();
    std::vector<float> frames;
    std::vector<std::uint64_t> positions;
    Silences out;
    // Tavrin's records in steps too, of cycles whose records are all written.
    std::int64_t tracedTo = from;
    std::optional<TracedCycle> firstSilenced;
    const auto readTrace = [&](std::int64_t upTo) {
        for (const auto& cycle :
             test::renderSilencedIn(test::sharedProfiler().traced(tracedTo, upTo)))
            if (out.renderSilenced++ == 0)
                firstSilenced = cycle;
        tracedTo = upTo;
    };
    // In steps: the listener keeps less than a long measure.
    while (test::monotonicNow() - from < std::chrono::nanoseconds(span).count()) {
        waitUntil([] { return false; }, std::chrono::milliseconds(500));
        auto heard = ears.take(ears.available());
        frames.insert(frames.end(), heard.frames.begin(), heard.frames.end());
        positions.insert(positions.end(), heard.positions.begin(), heard.positions.end());
        readTrace(test::monotonicNow() - 200'000'000);
    }
    const auto until = test::monotonicNow();
    waitUntil([&] { return test::sharedProfiler().heardPast(until); }, std::chrono::seconds(3));
    readTrace(until);
    if (firstSilenced) {
        const auto cycleNs = std::int64_t(
            double(std::max<std::uint32_t>(firstSilenced->frames, 1)) * 1e9 / kSessionRate);
        out.renderSaid = "\n  position " + std::to_string(firstSilenced->position) + ", " +
                         test::cyclesSeenAround(firstSilenced->nsec, 3 * cycleNs, 2 * cycleNs);
    }
    const auto cycles = speakersCycles(from - 1'000'000'000, until + 1'000'000'000);

    // The cycle whose frames hold `position`: the last one begun at it or before.
    const auto cycleAt = [&](std::uint64_t position) -> std::optional<std::size_t> {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < cycles.size(); ++i) {
            const auto start = std::uint64_t(cycles[i].position);
            if (start <= position && position < start + framesOf(cycles[i]))
                found = i;
        }
        return found;
    };
    const std::size_t heard = positions.size();
    std::size_t runStart = 0;
    int described = 0;
    for (std::size_t f = 0; f <= heard; ++f) {
        const bool silent = f < heard && frames[2 * f] == 0.0f && frames[2 * f + 1] == 0.0f;
        const bool continues = f > runStart && f < heard && positions[f] == positions[f - 1] + 1;
        if (silent && (f == runStart || continues))
            continue;
        // The run of silence [runStart, f) ends here.
        const std::size_t length = f - runStart;
        if (length > 0 && runStart < heard) {
            const auto at = cycleAt(positions[runStart]);
            const std::uint64_t quantum = at ? framesOf(cycles[*at]) : defaultFrames;
            if (const std::size_t whole = length / std::max<std::uint64_t>(quantum, 1)) {
                // The cycles that carried its frames, and the one before: the sink plays
                // what its followers made in the cycle before.
                Whose whose = Whose::tavrin;
                bool reported = false;
                for (std::size_t i = 0; i < cycles.size(); ++i) {
                    const auto start = std::uint64_t(cycles[i].position);
                    const bool carried = start + framesOf(cycles[i]) > positions[runStart] &&
                                         start < positions[f - 1] + 1;
                    reported = reported || carried;
                    const bool before =
                        i + 1 < cycles.size() && !carried &&
                        std::uint64_t(cycles[i + 1].position) <= positions[runStart] &&
                        std::uint64_t(cycles[i + 1].position) + framesOf(cycles[i + 1]) >
                            positions[runStart];
                    if (!carried && !before)
                        continue;
                    whose = std::max(whose, whoseIn(cycles, i));
                }
                // Unreported, in a stretch the driver caught up in: its thread was held.
                const auto around = std::int64_t(8 * quantum);
                if (!reported &&
                    test::driverCaughtUpWithin(cycles, std::int64_t(positions[runStart]) - around,
                                               std::int64_t(positions[f - 1]) + around))
                    whose = Whose::driver;
                (whose == Whose::driver            ? out.driverLate
                 : whose == Whose::application     ? out.applicationLate
                 : whose == Whose::tavrinWokenLate ? out.tavrinWokenLate
                                                   : out.silent) += whole;
                if (std::getenv("TAVRIN_SILENT_CYCLE_ALL") != nullptr ||
                    (whose == Whose::tavrin && described++ < 3)) {
                    char line[160];
                    std::snprintf(line, sizeof line,
                                  "\n  %s%zu frames of silence from position %llu (%.0f ms in):",
                                  whose == Whose::driver            ? "(driver) "
                                  : whose == Whose::application     ? "(an application) "
                                  : whose == Whose::tavrinWokenLate ? "(Tavrin woken late) "
                                                                    : "",
                                  length, static_cast<unsigned long long>(positions[runStart]),
                                  1000.0 * double(runStart) / kSessionRate);
                    out.said += line;
                    if (!at)
                        out.said += " the profiler did not report its cycle";
                    // From two cycles before: one told again at its position stands
                    // between the cycle and the one before it.
                    for (std::size_t i = at ? *at - std::min<std::size_t>(*at, 2) : cycles.size();
                         at && i <= *at + 1 && i < cycles.size(); ++i)
                        out.said +=
                            nodesOf(cycles[i], i + 1 < cycles.size() ? &cycles[i + 1] : nullptr);
                    if (at)
                        out.said += othersBeside(cycles[*at], from, until);
                    // What Tavrin's own nodes recorded, apart from the profiler's reports
                    // (which a busy daemon sends late, its nodes' times from later cycles).
                    if (const auto played = test::playedAt(positions[runStart])) {
                        const auto cycleNs = std::int64_t(double(quantum) * 1e9 / kSessionRate);
                        out.said += "\n    Tavrin's nodes, " +
                                    test::cyclesSeenAround(*played, 3 * cycleNs, 2 * cycleNs);
                    }
                }
            }
        }
        runStart = silent ? f : f + 1;
    }
    std::uint64_t quantum = defaultFrames;
    if (!cycles.empty())
        quantum = framesOf(cycles[cycles.size() / 2]);
    out.cycles = heard / std::max<std::uint64_t>(quantum, 1);
    return out;
}

/// The scheduling policy of the thread that runs Tavrin's IO procs (the engine's among them),
/// as a proc of its server on the microphone sees it in its first cycle; none if it never ran.
std::optional<int> procThreadPolicy(platform::audio::AudioObjectID microphone) {
    struct Seen {
        std::atomic<int> policy{-1};
        static platform::audio::OSStatus proc(platform::audio::AudioObjectID,
                                              const platform::audio::AudioTimeStamp*,
                                              const platform::audio::AudioBufferList*,
                                              const platform::audio::AudioTimeStamp*,
                                              platform::audio::AudioBufferList*,
                                              const platform::audio::AudioTimeStamp*, void* data) {
            auto& self = *static_cast<Seen*>(data);
            if (self.policy.load(std::memory_order_relaxed) < 0)
                self.policy.store(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
            return 0;
        }
    } seen;
    auto& server = platform::audio::AudioServer::current();
    platform::audio::IOProcID id = 0;
    if (server.createIOProc(microphone, &Seen::proc, &seen, id) != platform::audio::kStatusOK)
        return std::nullopt;
    server.startIOProc(microphone, id);
    waitUntil([&] { return seen.policy.load() >= 0; }, std::chrono::seconds(5));
    server.stopIOProc(microphone, id);
    server.destroyIOProc(microphone, id);
    const int policy = seen.policy.load();
    return policy >= 0 ? std::optional<int>(policy) : std::nullopt;
}

/// Whether any thread of the process `pid` runs at a real-time policy (/proc's stat, whose
/// policy is the 41st field; the name before it may hold spaces and parentheses).
bool runsARealTimeThread(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream file(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        for (int index = 3; index <= 41 && fields >> field; ++index)
            if (index == 41 && (field == "1" || field == "2"))
                return true;
    }
    return false;
}

/// The sink of the daemon's own effect (effectSink()).
constexpr const char* kEffectNode = "tavrin-test-effect";

/// The daemon's own effect on the speakers, as a desktop configures one: a filter-chain
/// sink (a copy, made once for each channel) run by `pipewire -c`, on a real-time data thread where
/// the account may have one, played on into the speakers in their cycle. Its nodes are named as the
/// test's own, so a silent cycle is told by the players' lateness alone.
std::unique_ptr<test::ChildProcess> effectSink() {
    const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/effect-sink.conf";
    std::ofstream(path) << R"(context.properties = { log.level = 2 }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-filter-chain
        args = {
            node.description = "Tavrin Test Effect"
            filter.graph = {
                nodes = [ { type = builtin name = copy label = copy } ]
            }
            audio.channels = 2
            audio.position = [ FL FR ]
            capture.props = {
                node.name   = )"
                        << kEffectNode << R"(
                media.class = Audio/Sink
            }
            playback.props = {
                node.name     = )"
                        << kEffectNode << R"(-out
                target.object = )"
                        << test::kSpeakersNode << R"(
            }
        }
    }
]
)";
    return std::make_unique<test::ChildProcess>(std::vector<std::string>{"pipewire", "-c", path});
}

bool effectiveDefaultIs(const std::string& name) {
    const auto out = test::runTool("pw-metadata", {"-n", "default", "0", "default.audio.sink"});
    return out && out->find("\"" + name + "\"") != std::string::npos;
}

class LowLatencyOnPipeWireTest : public test::EngineOnPipeWireTest,
                                 public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Quanta, LowLatencyOnPipeWireTest, ::testing::Values(128, 64),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Latency" + std::to_string(info.param);
                         });

TEST_P(LowLatencyOnPipeWireTest, TavrinAddsNoSilentCycleOfItsOwnBesideALowLatencyProgram) {
    const int latency = GetParam();
    constexpr auto posture = CapturePosture::systemTap;
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    using Kind = DesktopPlayer::Kind;
    std::vector<std::unique_ptr<DesktopPlayer>> players;
    auto started = std::chrono::steady_clock::now();
    const auto startPlayers = [&] {
        players.clear();
        for (const double tone : {300.0, 500.0, 700.0})
            players.push_back(std::make_unique<DesktopPlayer>(Kind::pwPlay, tone));
        for (const double tone : {900.0, 1100.0})
            players.push_back(std::make_unique<DesktopPlayer>(Kind::paplay, tone));
        for (const double tone : {1300.0, 1500.0})
            players.push_back(std::make_unique<DesktopPlayer>(Kind::pacat, tone));
        players.push_back(std::make_unique<DesktopPlayer>(Kind::pwPlay, 1700, latency));
        started = std::chrono::steady_clock::now();
        for (const auto& player : players)
            ASSERT_TRUE(player->waitUntilPlaying())
                << player->name() << " never played: " << test::whyNotPlaying(*player);
    };
    startPlayers();
    ASSERT_FALSE(HasFailure());
    // Tavrin's nodes that the machine did not wake in time are the machine's only on a
    // real-time thread: at normal priority every busy moment holds them past a small cycle.
    // Real-time priority is the account's to grant (rtkit, or a limit): the reference is the
    // desktop's own pw-play beside, which asks for it as Tavrin does.
    const auto policy = procThreadPolicy(server->deviceForNodeName(test::kMicrophoneNode));
    ASSERT_TRUE(policy) << "no proc of Tavrin's ran on the microphone";
    const bool realTime = *policy == SCHED_FIFO || *policy == SCHED_RR;
    if (runsARealTimeThread(players.back()->pid()))
        EXPECT_TRUE(realTime) << "Tavrin's IO procs run on a thread of scheduling policy "
                              << *policy << ", not a real-time one, where "
                              << players.back()->name() << " runs one";
    else
        std::printf("NOTE: this account is granted no real-time priority: neither %s nor "
                    "Tavrin (policy %d) runs a real-time thread\n",
                    players.back()->name().c_str(), *policy);
    test::sharedProfiler();
    test::MonitorListener ears(test::kSpeakersNode);
    const auto span = measureSpan();
    const auto expected = std::size_t(double(span.count()) * kSessionRate / latency);
    // Settled after a switch: what a switch itself costs is the handover test's.
    const auto settle = [] {
        waitUntil([] { return false; }, std::chrono::seconds(2));
    };

    const auto measure = [&](const char* mode) {
        // A long measure (a soak's) outlasts the players' files: new players, settled.
        if (std::chrono::steady_clock::now() - started + span + std::chrono::seconds(5) >
            std::chrono::seconds(int(test::kDesktopPlayerFileSeconds))) {
            startPlayers();
            waitUntil([] { return false; }, std::chrono::seconds(3));
        }
        const auto heard = hearSilentCycles(ears, span, std::uint64_t(latency));
        std::printf("SILENT (latency %d, %s): %zu of %zu cycles; %zu more where the driver was "
                    "late, %zu where an application was, %zu where Tavrin's thread was woken late; "
                    "%zu where Tavrin's output played silence with sound in%s%s\n",
                    latency, mode, heard.silent, heard.cycles, heard.driverLate,
                    heard.applicationLate, heard.tavrinWokenLate, heard.renderSilenced,
                    heard.said.c_str(), heard.renderSaid.c_str());
        std::fflush(stdout);
        if (heard.driverLate > 0)
            test::printNote(std::string(mode) + ": " + std::to_string(heard.driverLate) +
                            " silent cycles where the speakers' driver itself began late");
        if (heard.applicationLate + heard.tavrinWokenLate > 0)
            test::printNote(std::string(mode) +
                            ": silent cycles where the machine did not run a "
                            "node of the path in time: an application's (which Tavrin's cycle "
                            "waits for) in " +
                            std::to_string(heard.applicationLate) +
                            ", one of Tavrin's, on its real-time thread, in " +
                            std::to_string(heard.tavrinWokenLate));
        // A measure that heard too little judges nothing: never a silent pass.
        EXPECT_GE(heard.cycles, expected * 9 / 10)
            << mode << ": the speakers' monitor was heard for " << heard.cycles << " cycles of "
            << expected;
        return heard;
    };

    settle();
    const auto reference = measure("power off");
    // The same players through the daemon's own effect, Tavrin off: what any effect in the
    // speakers' cycle loses where the machine holds a player. Told beside, not judged.
    Silences daemonEffect;
    {
        const auto effect = effectSink();
        ASSERT_TRUE(effect->started()) << "pipewire -c could not be run";
        test::configureDefaultSink(kEffectNode);
        ASSERT_TRUE(
            waitUntil([] { return effectiveDefaultIs(kEffectNode); }, std::chrono::seconds(10)))
            << "the daemon's filter-chain sink never became the default output";
        startPlayers();
        ASSERT_FALSE(HasFailure());
        settle();
        daemonEffect = measure("the daemon's own effect");
        EXPECT_LT(daemonEffect.silent, daemonEffect.cycles / 10)
            << "the daemon's own effect sink carried nothing to the speakers";
        test::configureDefaultSink(test::kSpeakersNode);
        // Tavrin's mirror too: on 1.4 a change the daemon passed to the tool alone is read
        // again once that client has gone.
        const auto speakersAreDefault = [&] {
            platform::audio::PropertyValue value;
            return server->getProperty(platform::audio::kSystemObject,
                                       platform::audio::globalAddress(
                                           platform::audio::kPropertyDefaultOutputDevice),
                                       value) == platform::audio::kStatusOK &&
                   value.asU32() == server->deviceForNodeName(test::kSpeakersNode);
        };
        ASSERT_TRUE(waitUntil(
            [&] { return effectiveDefaultIs(test::kSpeakersNode) && speakersAreDefault(); },
            std::chrono::seconds(10)))
            << "the speakers never became the default output again";
    }
    startPlayers();
    ASSERT_FALSE(HasFailure());
    settle();
    test::EngineWithAppMixer app;
    ASSERT_TRUE(app.enable(posture));
    settle();
    const auto processing = measure("processing on");
    app.capture.addLiveViewer();
    app.levels.isEnabled = true;
    app.capture.setMonitoring(true);
    app.engine.reroute(AudioEngine::RerouteReason::inputSourceChanged);
    ASSERT_TRUE(waitUntil([&] { return !app.engine.isReconfiguring(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(app.engine.isRunning()) << app.engine.status().message();
    ASSERT_EQ(app.capture.source().mode(), AppMixerCaptureMode::capturing)
        << "the app mixer fell back";
    settle();
    const auto perApp = measure("per-app volume on");

    for (const auto* mode : {&processing, &perApp}) {
        const char* name = mode == &processing ? "processing on" : "per-app volume on";
        // Never the machine's, so never excused by a busy one.
        EXPECT_EQ(mode->renderSilenced, 0u)
            << name << ": in " << mode->renderSilenced << " cycles Tavrin's output played "
            << "silence though its leg had brought it sound in that cycle; the first:"
            << mode->renderSaid;
        EXPECT_LE(mode->silent, reference.silent + kAllowedMore)
            << name << ": " << mode->silent << " silent cycles in " << span.count() << " s at "
            << latency << " frames, where the applications' own path played " << reference.silent
            << " (the daemon's own effect " << daemonEffect.silent << ", and "
            << daemonEffect.applicationLate << " where an application was late)"
            << "; the first of them:" << mode->said;
    }
    EXPECT_TRUE(test::everyoneAdvances(players, "after the measures"));
}

} // namespace lowlatency
} // namespace
} // namespace tavrin
