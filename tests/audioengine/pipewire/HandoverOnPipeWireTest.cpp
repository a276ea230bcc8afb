// Every switch of Tavrin's as the speakers play it, on a private PipeWire session: one
// desktop player (pw-play, paplay or pacat, a process of its own) plays a continuous
// 1 kHz tone, and the speakers' monitor is heard from before each switch until after it.
// A handover between the application's own path and Tavrin's may cost at most one
// quantum of silence, and at no moment may the tone be more than 1 dB above the louder
// of the two steady states around the switch (the sound heard twice). Where Tavrin's render
// crossfades between its legs (per-app volume on and off, the player's row at a level of
// its own so that the legs differ) no sample may leave the steady tone's course by more
// than a crossfade does (a click). Every switch's figures are printed (HANDOVER lines);
// those of the table kSwitches marks are judged.
// Per-app volume on and off are heard with four players at once too, each its own program
// with its own tone, beside a low-latency one: every tone at its level in the first block
// after the switch.
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/EngineWithAppMixer.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "capture/AppAudioCapture.h"
#include "platform/audio/pipewire/CycleTrace.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/TapDownmix.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/MonitorListener.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ProfilerWatch.h"
#include "platform/pipewire/ReferencePath.h"
#include "routing/RoutingEngine.h"
#include "state/RoutingState.h"
#include "support/WaitFor.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <pipewire/version.h>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace handover {

namespace permissions = platform::permissions;
using platform::dispatch::waitUntil;
using test::DesktopPlayer;
using test::kSessionRate;

constexpr double kTone = 1000;
/// One period of the tone: each window's peak is the tone's amplitude there.
constexpr std::size_t kWindow = std::size_t(kSessionRate / kTone);
/// Heard before and after each switch: the steady states are the first and last of it.
constexpr auto kBefore = std::chrono::milliseconds(500);
constexpr auto kAfter = std::chrono::milliseconds(1000);
constexpr std::size_t kSteadyWindows = 200;

/// Waits kAfter past `returned`, then until each of `ears` heard as much as the sink played
/// since `restarted` (CLOCK_MONOTONIC ns): a listener the machine woke late hears the end of
/// the take later, not never, and a take cut short would judge a switch by less than it did.
void waitUntilHeardAfter(std::initializer_list<const test::MonitorListener*> ears,
                         std::int64_t restarted, std::int64_t returned) {
    waitUntil([] { return false; }, kAfter);
    const auto until = returned + std::chrono::nanoseconds(kAfter).count();
    const auto played = std::size_t(double(until - restarted) * kSessionRate / 1e9);
    waitUntil(
        [&] {
            for (const auto* one : ears)
                if (one->available() < played)
                    return false;
            return true;
        },
        std::chrono::seconds(3));
}

/// What a switch did to the tone on the speakers.
struct Switched {
    /// The longest run of frames where the tone was 20 dB or more below the quieter
    /// steady state, in milliseconds.
    double silenceMs = 0;
    /// The loudest window against the louder steady state, in dB.
    double peakDb = 0;
    double before = 0;
    double after = 0;
    /// Where the silence ends and where the peak is, in ms from the start of the take.
    double silenceAtMs = 0;
    double peakAtMs = 0;
    /// The graph positions (the speakers' driver) where the silence begins and ends and
    /// where the peak is; 0 when not known.
    std::uint64_t silenceFrom = 0, silenceTo = 0, peakPosition = 0;
    /// Every run of silence longer than a window: its graph positions and length in ms.
    struct Run {
        std::uint64_t from = 0, to = 0;
        double ms = 0;
    };
    std::vector<Run> runs;
    /// When the switch began and returned (CLOCK_MONOTONIC ns).
    std::int64_t flipped = 0, returned = 0;
    /// The largest step from one sample to the next where the tone is heard on both sides
    /// of it, against the largest of the steady tone's (a click, which neither the peak
    /// nor a silence tells), where it is (ms from the start of the take) and its graph
    /// position.
    double stepRatio = 0;
    double stepAtMs = 0;
    std::uint64_t stepPosition = 0;
    /// The largest departure of one sample from the course the two before it set (a steady
    /// tone of any level and phase keeps it), where the tone is heard on both sides, against
    /// the steady tone's largest step, and where it is: a cut between two levels departs by
    /// a share of the step whatever the tone's phase at the cut, which the step itself may
    /// not show (at a zero crossing the cut is no larger than a steady step).
    double offCourse = 0;
    double offCourseAtMs = 0;
    /// The graph position the two above were judged up to (0: the whole take), and the
    /// largest of each in the take after it, where no change of the switch's is.
    std::uint64_t clickJudgedTo = 0;
    double stepRatioAfter = 0, offCourseAfter = 0;
    /// The take itself (interleaved stereo) and each frame's graph position, kept only where
    /// TAVRIN_HANDOVER_DUMP names a folder to write a failing one to.
    std::vector<float> frames;
    std::vector<std::uint64_t> positions;
};

/// Each window's largest step from one sample to the next on either channel; a step across
/// frames the listener did not hear one after the other (`positions` not consecutive) is
/// the record's, not the sound's, and left out.
std::vector<float> windowSteps(const std::vector<float>& stereo,
                               const std::vector<std::uint64_t>& positions) {
    std::vector<float> steps;
    for (std::size_t w = 0; (w + 1) * kWindow * 2 <= stereo.size(); ++w) {
        float step = 0;
        for (std::size_t f = std::max<std::size_t>(w * kWindow, 1); f < (w + 1) * kWindow; ++f) {
            if (f < positions.size() && positions[f] != positions[f - 1] + 1)
                continue;
            for (std::size_t c = 0; c < 2; ++c)
                step = std::max(step, std::abs(stereo[f * 2 + c] - stereo[(f - 1) * 2 + c]));
        }
        steps.push_back(step);
    }
    return steps;
}

/// Each window's largest departure from the steady tone's course on either channel: a tone
/// of kTone keeps x[n + 1] = 2 cos(w) x[n] - x[n - 1] at any level and phase, so what a
/// sample lies off it is what changed there. Frames the listener did not hear one after the
/// other are left out, as in windowSteps().
std::vector<float> windowDepartures(const std::vector<float>& stereo,
                                    const std::vector<std::uint64_t>& positions) {
    const auto course = float(2 * std::cos(2 * M_PI * kTone / kSessionRate));
    const std::size_t frames = stereo.size() / 2;
    std::vector<float> departures;
    for (std::size_t w = 0; (w + 1) * kWindow * 2 <= stereo.size(); ++w) {
        float departure = 0;
        for (std::size_t f = std::max<std::size_t>(w * kWindow, 1);
             f < (w + 1) * kWindow && f + 1 < frames; ++f) {
            if (f + 1 < positions.size() &&
                (positions[f] != positions[f - 1] + 1 || positions[f + 1] != positions[f] + 1))
                continue;
            for (std::size_t c = 0; c < 2; ++c)
                departure = std::max(departure,
                                     std::abs(stereo[(f + 1) * 2 + c] - course * stereo[f * 2 + c] +
                                              stereo[(f - 1) * 2 + c]));
        }
        departures.push_back(departure);
    }
    return departures;
}

double median(std::vector<float> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

/// Judges what the speakers played around a switch: each window's peak on the louder
/// channel.
Switched judge(const std::vector<float>& stereo, const std::vector<std::uint64_t>& positions = {},
               std::uint64_t clickJudgedTo = 0) {
    std::vector<float> peaks;
    for (std::size_t w = 0; (w + 1) * kWindow * 2 <= stereo.size(); ++w) {
        float peak = 0;
        for (std::size_t s = w * kWindow * 2; s < (w + 1) * kWindow * 2; ++s)
            peak = std::max(peak, std::abs(stereo[s]));
        peaks.push_back(peak);
    }
    Switched out;
    if (peaks.size() < 3 * kSteadyWindows)
        return out;
    out.before = median({peaks.begin(), peaks.begin() + kSteadyWindows});
    out.after = median({peaks.end() - kSteadyWindows, peaks.end()});
    const double quiet = std::min(out.before, out.after) * 0.1;
    const double loud = std::max(out.before, out.after);
    std::size_t highestAt = 0;
    float highest = 0;
    const auto atFrame = [&](std::size_t frame) {
        return frame < positions.size() ? positions[frame] : 0;
    };
    const auto at = [&](std::size_t window) {
        return atFrame(window * kWindow);
    };
    for (std::size_t w = 0; w < peaks.size(); ++w)
        if (peaks[w] > highest) {
            highest = peaks[w];
            highestAt = w;
        }
    const auto ms = [](std::size_t frames) {
        return 1000.0 * double(frames) / kSessionRate;
    };
    // A silence in frames, not whole windows: a window is silent only where the whole of it
    // is, so at 128 frames (2.7 windows) a silent cycle read as 2 ms. A steady tone is below
    // `quiet` for a frame or two at each zero crossing, so only runs longer than a window
    // count.
    const std::size_t frames = peaks.size() * kWindow;
    std::size_t run = 0, longest = 0, longestEnd = 0;
    for (std::size_t f = 0; f <= frames; ++f) {
        if (f < frames && std::max(std::abs(stereo[f * 2]), std::abs(stereo[f * 2 + 1])) < quiet) {
            ++run;
            continue;
        }
        if (run > kWindow)
            out.runs.push_back({atFrame(f - run), atFrame(f), ms(run)});
        if (run > longest) {
            longest = run;
            longestEnd = f;
        }
        run = 0;
    }
    if (longest <= kWindow)
        longest = longestEnd = 0;
    out.silenceAtMs = ms(longestEnd);
    out.peakAtMs = ms(highestAt * kWindow);
    out.silenceMs = ms(longest);
    out.peakDb = 20 * std::log10(std::max(double(highest), 1e-9) / std::max(loud, 1e-9));
    if (longest > 0) {
        out.silenceFrom = atFrame(longestEnd - longest);
        out.silenceTo = atFrame(longestEnd);
    }
    out.peakPosition = at(highestAt);
    // Where the tone is heard on both sides: a silence's edges are the silence's.
    const auto steps = windowSteps(stereo, positions);
    const double steady =
        std::max(median({steps.begin(), steps.begin() + kSteadyWindows}),
                 median({steps.begin() + std::ptrdiff_t(steps.size() - kSteadyWindows),
                         steps.begin() + std::ptrdiff_t(steps.size())}));
    // The window of the largest value where the tone is heard on either side of it, before
    // `clickJudgedTo` (`after`: from there on).
    out.clickJudgedTo = clickJudgedTo;
    const auto largestWhereHeard = [&](const std::vector<float>& values, bool after) {
        std::size_t largest = 0;
        for (std::size_t w = 1; w + 1 < values.size() && w < peaks.size(); ++w)
            if (peaks[w - 1] >= quiet && peaks[w] >= quiet && peaks[w + 1] >= quiet &&
                (clickJudgedTo == 0 || (at(w) >= clickJudgedTo) == after) &&
                values[w] > values[largest])
                largest = w;
        return largest;
    };
    const std::size_t stepAt = largestWhereHeard(steps, false);
    out.stepRatio = double(steps[stepAt]) / std::max(steady, 1e-9);
    out.stepAtMs = ms(stepAt * kWindow);
    out.stepPosition = at(stepAt);
    const auto departures = windowDepartures(stereo, positions);
    const std::size_t offAt = largestWhereHeard(departures, false);
    out.offCourse = double(departures[offAt]) / std::max(steady, 1e-9);
    out.offCourseAtMs = ms(offAt * kWindow);
    if (clickJudgedTo != 0) {
        out.stepRatioAfter = double(steps[largestWhereHeard(steps, true)]) / std::max(steady, 1e-9);
        out.offCourseAfter =
            double(departures[largestWhereHeard(departures, true)]) / std::max(steady, 1e-9);
    }
    return out;
}

/// Writes a take as heard into `folder`, a frame per line (its graph position, left, right),
/// for reading it cycle by cycle: only the frames heard at positions `from` to `to`. Says
/// where it went.
void writeTake(const char* folder, const char* kind, const std::string& header,
               const std::vector<float>& frames, const std::vector<std::uint64_t>& positions,
               std::uint64_t from = 0, std::uint64_t to = UINT64_MAX) {
    static int dumps = 0;
    const std::string name = std::string(folder) + "/" + std::to_string(getpid()) + kind +
                             std::to_string(dumps++) + ".txt";
    FILE* file = std::fopen(name.c_str(), "w");
    if (file == nullptr)
        return;
    std::fprintf(file, "# %s\n", header.c_str());
    for (std::size_t f = 0; f < positions.size(); ++f)
        if (positions[f] >= from && positions[f] <= to)
            std::fprintf(file, "%llu %.6f %.6f\n", static_cast<unsigned long long>(positions[f]),
                         frames[f * 2], frames[f * 2 + 1]);
    std::fclose(file);
    std::printf("the take is in %s\n", name.c_str());
}

/// What the graph did around a switch's silence or peak, for its failure: the speakers'
/// cycles from a cycle before it to one after (each node's state), the links and nodes
/// that came and went from the switch on, and what Tavrin's playbacks sent in those cycles
/// (CycleTrace); times in ms from the switch.
std::string whatTheCyclesSaw(const Switched& heard) {
    namespace pw = platform::audio::pipewire;
    auto& watch = test::sharedProfiler();
    std::string out;
    char line[512];
    const auto ms = [&](std::int64_t at) {
        return double(at - heard.flipped) / 1e6;
    };
    const std::uint64_t from = heard.silenceFrom != 0 ? heard.silenceFrom : heard.peakPosition;
    const std::uint64_t to = heard.silenceTo != 0 ? heard.silenceTo : heard.peakPosition + 1;
    constexpr std::uint64_t kSlack = 2048 * 2;
    waitUntil([&] { return watch.heardPast(heard.returned + 1'500'000'000); },
              std::chrono::seconds(3));
    std::snprintf(line, sizeof line, "\n  (0 ms is %.6f s on the monotonic clock)",
                  double(heard.flipped) / 1e9);
    out += line;
    // Changes from the switch on, or from the first cycle shown where the fault came before.
    std::int64_t changesFrom = heard.flipped;
    for (const auto& cycle :
         watch.cycles(heard.flipped - 1'000'000'000, heard.returned + 1'500'000'000)) {
        if (cycle.driver != test::kSpeakersNode || cycle.position < 0 ||
            std::uint64_t(cycle.position) + kSlack < from ||
            std::uint64_t(cycle.position) > to + kSlack)
            continue;
        changesFrom = std::min(changesFrom, cycle.start);
        std::snprintf(line, sizeof line, "\n  cycle at %+.1f ms, position %lld:", ms(cycle.start),
                      static_cast<long long>(cycle.position));
        out += line;
        // Each node: its state, then when it was told to run (from the cycle's start), how
        // long its thread took to wake and how long it ran, in ms.
        for (const auto& node : cycle.nodes) {
            const auto span = [](std::int64_t from, std::int64_t until) {
                return from > 0 && until >= from ? double(until - from) / 1e6 : -1.0;
            };
            std::snprintf(line, sizeof line, " %s#%u(%d %.2f %.2f %.2f)", node.name.c_str(),
                          node.id, node.status, span(cycle.start, node.signal),
                          span(node.signal, node.awake), span(node.awake, node.finish));
            out += line;
        }
    }
    for (const auto& change :
         watch.changes(changesFrom - 20'000'000, heard.returned + 1'000'000'000)) {
        std::snprintf(line, sizeof line, "\n  %+.1f ms %s %s", ms(change.at),
                      change.added ? "+" : "-", change.what.c_str());
        out += line;
    }
    for (const auto& cycle : test::sharedProfiler().traced(heard.flipped - 1'000'000'000,
                                                           heard.returned + 1'500'000'000)) {
        if (cycle.position + kSlack < from || cycle.position > to + kSlack)
            continue;
        std::snprintf(line, sizeof line,
                      "\n  traced %+.1f ms position %llu kind %d object %u ports %u buffers "
                      "%llx silent %llx",
                      ms(cycle.nsec), static_cast<unsigned long long>(cycle.position),
                      int(cycle.kind), cycle.object, cycle.ports,
                      static_cast<unsigned long long>(cycle.buffers),
                      static_cast<unsigned long long>(cycle.silent));
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "\n  silence at positions %llu..%llu, peak at %llu; switch returned at %+.1f "
                  "ms",
                  static_cast<unsigned long long>(heard.silenceFrom),
                  static_cast<unsigned long long>(heard.silenceTo),
                  static_cast<unsigned long long>(heard.peakPosition), ms(heard.returned));
    return out + line;
}

/// The speakers' driver's cycles around a switch that carried a graph position, a position
/// the daemon ran again (as a node left the driver's group) by its last run, the one its
/// sink played.
std::vector<test::ProfiledCycle> speakersCycles(const Switched& heard) {
    std::vector<test::ProfiledCycle> speakers;
    for (auto& cycle : test::sharedProfiler().cycles(heard.flipped - 1'000'000'000,
                                                     heard.returned + 1'500'000'000))
        if (cycle.driver == test::kSpeakersNode && cycle.position >= 0 && cycle.quantum > 0) {
            if (!speakers.empty() && speakers.back().position == cycle.position)
                speakers.pop_back();
            speakers.push_back(std::move(cycle));
        }
    return speakers;
}

/// A cycle's length in frames at the session's rate.
std::uint64_t framesOf(const test::ProfiledCycle& cycle) {
    return std::uint64_t(double(cycle.quantum) * kSessionRate / 1e9 + 0.5);
}

/// A driver's cycles by the graph position each carried, a position run again with each of
/// its runs in order.
using ToldPositions = std::map<std::int64_t, std::vector<const test::ProfiledCycle*>>;

ToldPositions toldPositions(const std::vector<test::ProfiledCycle>& cycles,
                            const std::string& driver) {
    ToldPositions told;
    for (const auto& cycle : cycles)
        if (cycle.driver == driver && cycle.position >= 0 && cycle.quantum > 0)
            told[cycle.position].push_back(&cycle);
    return told;
}

/// The positions a driver skipped before one it told again, no cycle run for them: the daemon's,
/// as it keeps time (read on a send, 0.3.65 at 128 frames beside a build: the speakers' driver
/// woke every node 5.4 ms late, skipped a position and told the next one thrice). Each as the
/// last run of the position before and the frames skipped. Skipped alone, it may be a cycle the
/// profiler did not report, and is not one.
std::vector<std::pair<const test::ProfiledCycle*, std::uint64_t>>
skippedBeforeRetold(const ToldPositions& told) {
    std::vector<std::pair<const test::ProfiledCycle*, std::uint64_t>> skipped;
    for (auto it = told.begin(); it != told.end() && std::next(it) != told.end(); ++it) {
        const auto* last = it->second.back();
        const auto end = it->first + std::int64_t(framesOf(*last));
        if (std::next(it)->first > end && std::next(it)->second.size() > 1)
            skipped.emplace_back(last, std::uint64_t(std::next(it)->first - end));
    }
    return skipped;
}

/// The first of a driver's `cycles` (in order, a position run again by its last run) for
/// which `within` holds that began half a quantum or more later than its position says, how;
/// empty where none did. The daemon's timer begins each cycle a quantum after the last, its
/// position a quantum on: a cycle that began so late (the timer woken late, or its position
/// held as it caught up) is the machine's, whatever played in it. Cycles begun late one
/// after another add up: woken 1.0 and then 1.2 ms late (0.3.65, 128 frames, beside a
/// build), the headset's sound was placed 4.2 ms on neither sink half a second after a move,
/// every position played. One on time (a tenth of a millisecond) ends such a run.
template <typename Within>
std::string lateCycle(const std::vector<test::ProfiledCycle>& cycles, const Within& within) {
    double behind = 0;
    for (std::size_t i = 1; i < cycles.size(); ++i) {
        const auto &last = cycles[i - 1], &cycle = cycles[i];
        const double late = double(cycle.start - last.start) / 1e6 -
                            1000.0 * double(cycle.position - last.position) / kSessionRate;
        behind = late > 0.1 ? behind + late : 0.0;
        if (!within(cycle))
            continue;
        if (behind >= 0.5 * double(last.quantum) / 1e6) {
            char said[200];
            std::snprintf(said, sizeof said, "%s began the cycle at position %lld %.1f ms late",
                          cycle.driver.c_str(), static_cast<long long>(cycle.position), behind);
            return said;
        }
    }
    return {};
}

/// Where the speakers' driver fell behind the clock over graph positions [from, to), how;
/// empty where it kept time. A cycle the profiler did not report is no lateness. A position
/// run again counts by its last run: by its first, at 128 frames the next position read as
/// a cycle late, and a cycle the switch lost passed for the machine's.
std::string driverLateOver(std::uint64_t from, std::uint64_t to, const Switched& heard) {
    return lateCycle(speakersCycles(heard), [&](const test::ProfiledCycle& cycle) {
        const auto frames = framesOf(cycle);
        return std::uint64_t(cycle.position) + 2 * frames >= from &&
               std::uint64_t(cycle.position) <= to + frames;
    });
}

const test::ProfiledNode* nodeNamed(const test::ProfiledCycle& cycle, const std::string& name) {
    const auto it = std::find_if(cycle.nodes.begin(), cycle.nodes.end(),
                                 [&](const test::ProfiledNode& node) { return node.name == name; });
    return it != cycle.nodes.end() ? &*it : nullptr;
}

/// Whether an asynchronous player made nothing for `cycle` (`node`: its record there). Such
/// a node's links carry in a cycle what it made once told to run before it began, and the
/// cycle's record holds that signal: not woken by the record, and no aggregate of Tavrin's
/// read sound in that cycle (once in three such a player woke in time for them all the
/// same). A pw-play on PipeWire 1.4 runs its process on its main thread at normal priority,
/// and on one busy core it sat out one or two cycles at 128 frames as Tavrin, the daemon and
/// the session manager made Tavrin's nodes at power on or a send's.
bool madeNothingFor(const test::ProfiledNode& node, const test::ProfiledCycle& cycle) {
    if (node.status == test::kNodeNotTriggered || node.signal <= 0 || node.signal >= cycle.start ||
        node.awake >= node.signal)
        return false;
    const auto traced =
        test::sharedProfiler().traced(cycle.start - cycle.quantum, cycle.start + 2 * cycle.quantum);
    return std::none_of(traced.begin(), traced.end(), [&](const auto& record) {
        return record.kind == platform::audio::pipewire::TracedCycle::Kind::aggregateInputs &&
               std::int64_t(record.position) == cycle.position && record.silent != record.buffers;
    });
}

/// How much of graph positions [from, to), in ms, the speakers' driver ran without the node
/// `player`: no path could carry its sound there, Tavrin's no more than its own (the daemon
/// leaves a player out of its driver's cycles as the session manager or the PulseAudio
/// server moves it: on PipeWire 1.4 at 128 frames, a paplay for four cycles as the default
/// output went back). A cycle's mix is heard in the next one (the speakers' monitor): read on
/// 1.4 power ons in the virtual device's posture, a paplay left out of two cycles, the silence
/// began a cycle after the first. An asynchronous node's links carry what it played a cycle
/// before, so there the cycle after one it sat out is silent too, and with `skips` one it made
/// nothing for.
double msWithoutThePlayer(std::uint64_t from, std::uint64_t to, const Switched& heard,
                          const std::string& player, bool asynchronous, bool skips) {
    const auto speakers = speakersCycles(heard);
    // Whether the mix heard in cycle `i` had the player in it.
    const auto played = [&](std::size_t i) {
        if (i == 0)
            return true;
        const auto* node = nodeNamed(speakers[i - 1], player);
        if (node == nullptr || !asynchronous || i == 1)
            return node != nullptr;
        return nodeNamed(speakers[i - 2], player) != nullptr &&
               !(skips && madeNothingFor(*node, speakers[i - 1]));
    };
    std::uint64_t frames = 0;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const auto start = std::uint64_t(speakers[i].position);
        const auto end = start + framesOf(speakers[i]);
        if (end <= from || start >= to || played(i))
            continue;
        frames += std::min(end, to) - std::max(start, from);
    }
    return 1000.0 * double(frames) / kSessionRate;
}

/// Of graph positions [from, to), the cycles the speakers played after one in which the sink
/// `player` moves to carried none of it into Tavrin, in cycles the speakers' driver ran the
/// player, at its move, all but the first (the switch's own: nothing in a cycle tells Tavrin
/// the speakers no longer carry the player): its link into the speakers gone and the one into
/// that sink not yet carrying, its sound was on no sink, and nothing of Tavrin's could have
/// filled them. WirePlumber takes the old link away before it makes the new one, and on one
/// busy core at 128 frames it made the new one a cycle boundary later, or the new one carried
/// a cycle late (both postures, both releases). Handed back, `kind` the playback's record of
/// the sink the player leaves, which it carries: the player's link into that sink gone and
/// the one into the speakers not yet carrying.
struct OnNoSink {
    double ms = 0;
    /// The cycles a playback played held while the silent sink carried the player (the
    /// sense ports' sound): Tavrin's, as the hold lets go in the first such cycle.
    double heldMs = 0;
};

/// That sink as Tavrin's nodes of `kind` read it: a held playback's sense ports (the silent
/// sink, the system tap at power on) or a capture (the virtual device), linked in each
/// cycle it traced of the four before (two at least), or carrying sound in one of them, so that a
/// link of Tavrin's that carries nothing yet is never the player's. At the move: played after a
/// cycle begun from a quantum and 10 ms before the player's link into the speakers was told gone to
/// a quantum and 5 ms after, or handed back after its link into them was told made (the registry
/// tells it late; a silence far from it, as Tavrin's first nodes are made, is no move's). The
/// speakers play a cycle's mix as their next one begins (their monitor a cycle after Tavrin's nodes
/// wrote it), so a record counts for the cycle after its own.
OnNoSink onNoSink(std::uint64_t from, std::uint64_t to, const Switched& heard,
                  const std::string& player, platform::audio::pipewire::TracedCycle::Kind kind) {
    const auto speakers = speakersCycles(heard);
    if (speakers.size() < 2)
        return {};
    std::set<std::uint32_t> players;
    for (const auto& cycle : speakers)
        if (const auto* node = nodeNamed(cycle, player))
            players.insert(node->id);
    // When the player's link into the speakers was told gone: the first such, at the switch.
    // Handed back (the sink it leaves carried), its link into that sink: its first link told
    // gone.
    // Handed back, the player is on no sink until its link into the speakers is told made:
    // read on a power off (0.3.65, 128 frames, beside a build), a paplay's link into the
    // silent sink told gone 16.5 ms before its link into the speakers, the carried sense
    // ports reading exact silence all that time.
    const bool leaving = kind == platform::audio::pipewire::TracedCycle::Kind::carriedSense;
    std::int64_t gone = 0, back = 0;
    for (const auto& change : test::sharedProfiler().changes(heard.flipped - 100'000'000,
                                                             heard.returned + 1'500'000'000)) {
        const auto ends = change.linkEnds();
        if (!ends || players.count(ends->out) == 0)
            continue;
        if (!change.added && gone == 0 && (leaving || ends->in == speakers.front().driverId))
            gone = change.at;
        else if (change.added && leaving && gone != 0 && back == 0 &&
                 ends->in == speakers.front().driverId)
            back = change.at;
    }
    const auto until = std::max(gone, back);
    // Per position: whether every such record there read exact silence on all its ports,
    // whether one read sound; and each record that had a buffer on every port.
    struct Read {
        bool empty = true, sound = false;
    };
    std::map<std::int64_t, Read> read;
    std::set<std::pair<std::uint32_t, std::int64_t>> traced, buffered, sounded;
    for (const auto& record : test::sharedProfiler().traced(heard.flipped - 1'000'000'000,
                                                            heard.returned + 1'500'000'000)) {
        if (record.kind != kind || record.ports == 0 || record.ports >= 64)
            continue;
        traced.emplace(record.object, std::int64_t(record.position));
        const bool full = record.buffers == (std::uint64_t(1) << record.ports) - 1;
        if (full)
            buffered.emplace(record.object, std::int64_t(record.position));
        if (full && record.silent != record.buffers)
            sounded.emplace(record.object, std::int64_t(record.position));
        auto& at = read[std::int64_t(record.position)];
        at.empty = at.empty && full && record.silent == record.buffers;
        at.sound = at.sound || (full && record.silent != record.buffers);
    }
    // Or it carried sound in one of them: then its links carry (a hand-back's sense links,
    // made at the switch, carried the player for two cycles before it left: 0.3.65, beside a
    // build, three cycles on no sink). A cycle the node traced nothing in says nothing of its
    // links (read on 1.4, 256 frames, beside a build: a held playback with no record in one
    // cycle, buffers on every port in the cycles either side), so two of the four must be
    // traced and every one traced buffered.
    const auto linkedBefore = [&](std::int64_t position, std::int64_t frames) {
        for (const auto& [object, at] : buffered) {
            if (at != position)
                continue;
            bool all = true, carried = false;
            int seen = 0;
            for (std::int64_t k = 1; k <= 4; ++k) {
                const std::pair cycle{object, position - k * frames};
                if (traced.count(cycle) == 0)
                    continue;
                ++seen;
                all = all && buffered.count(cycle) != 0;
                carried = carried || sounded.count(cycle) != 0;
            }
            if (!(all && seen >= 2) && !carried)
                return false;
        }
        return true;
    };
    std::uint64_t empty = 0, held = 0;
    bool first = true;
    for (std::size_t i = 0; i + 1 < speakers.size(); ++i) {
        const auto& wrote = speakers[i];
        const auto start = std::uint64_t(speakers[i + 1].position);
        const auto end = start + framesOf(speakers[i + 1]);
        const auto found = read.find(wrote.position);
        if (end <= from || start >= to || found == read.end())
            continue;
        const auto frames = std::min(end, to) - std::max(start, from);
        if (found->second.sound)
            held += frames;
        // Told late, never early: read at a power on (1.4, 128 frames, beside a build), the
        // player left out of the speakers' cycle 8.2 ms before its link was told gone.
        if (gone == 0 || wrote.start - until > wrote.quantum + 5'000'000 ||
            gone - wrote.start > wrote.quantum + 10'000'000 || !found->second.empty ||
            !linkedBefore(wrote.position, std::int64_t(framesOf(wrote))))
            continue;
        if (!std::exchange(first, false) && nodeNamed(wrote, player) != nullptr)
            empty += frames;
    }
    return {1000.0 * double(empty) / kSessionRate, 1000.0 * double(held) / kSessionRate};
}

/// Whether a playback of Tavrin's was held in the switch (its sense ports traced): the system
/// tap's power on, and in the virtual device's posture a power on whose applications were on
/// the silent sink (read on 1.4: a paplay moved there at +77 ms, the held playback's sense
/// ports reading exact silence in that cycle and the next, let go in the third).
bool heldInTheSwitch(const Switched& heard) {
    const auto traced =
        test::sharedProfiler().traced(heard.flipped, heard.returned + 1'500'000'000);
    return std::any_of(traced.begin(), traced.end(), [](const auto& record) {
        return record.kind == platform::audio::pipewire::TracedCycle::Kind::heldSense;
    });
}

/// Whether the silence `run` ended a cycle before the switch began: the speakers' cycle that
/// played its first sound again (their monitor a cycle after) began a quantum or more
/// before it.
bool endedBefore(const Switched::Run& run, const Switched& heard) {
    for (const auto& cycle : speakersCycles(heard))
        if (std::uint64_t(cycle.position) >= run.to)
            return cycle.start + cycle.quantum <= heard.flipped;
    return false;
}

/// Whether the silence `run` of a hand-back began once the speakers had played the player
/// straight with nothing of Tavrin's left: from a cycle after the switch on, through the
/// silence, no node of Tavrin's with a link in the speakers' cycles, the player in each of
/// them, no link of the player's told made or gone, and the sound before the silence mixed in
/// such a cycle (their monitor a cycle after). Read on a quit (0.3.65, 128 frames, beside a
/// build): three cycles of silence 430 ms after Tavrin's last node left the graph, every cycle
/// on time, only the pw-play and the test's listeners in them; and four 38 ms after Tavrin's
/// last link went, its last aggregate, unlinked, still in the driver's cycles until it was
/// removed 36 ms after the silence.
bool beganAfterTavrinLeft(const Switched::Run& run, const Switched& heard,
                          const std::string& player) {
    const auto speakers = speakersCycles(heard);
    // Each node's changes as the watch heard them, read once: when it was made, and each of
    // its links made or gone.
    struct Told {
        std::int64_t made = -1;
        std::vector<std::tuple<std::int64_t, std::uint32_t, bool>> links;
    };
    std::map<std::uint32_t, Told> nodes;
    for (const auto& change :
         test::sharedProfiler().changes(0, std::numeric_limits<std::int64_t>::max())) {
        if (change.what.rfind("node ", 0) == 0) {
            if (auto& node = nodes[change.id]; change.added && node.made < 0)
                node.made = change.at;
        } else if (const auto ends = change.linkEnds()) {
            nodes[ends->out].links.emplace_back(change.at, change.id, change.added);
            nodes[ends->in].links.emplace_back(change.at, change.id, change.added);
        }
    }
    // Whether node `id` had a link as `at` came: unknown (taken for linked) where the watch
    // did not hear it made, so that every link of it was heard.
    const auto linked = [&](std::uint32_t id, std::int64_t at) {
        const auto node = nodes.find(id);
        if (node == nodes.end() || node->second.made < 0 || node->second.made >= at)
            return true;
        std::set<std::uint32_t> links;
        for (const auto& [when, link, added] : node->second.links) {
            if (when >= at)
                break;
            if (added)
                links.insert(link);
            else
                links.erase(link);
        }
        return !links.empty();
    };
    const auto ours = [&](const test::ProfiledCycle& cycle) {
        return std::any_of(cycle.nodes.begin(), cycle.nodes.end(), [&](const auto& node) {
            return (node.name.rfind("tavrin-", 0) == 0 || node.name.rfind("Tavrin", 0) == 0) &&
                   node.name.rfind("tavrin-test-", 0) != 0 && linked(node.id, cycle.start);
        });
    };
    std::size_t clear = speakers.size();
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const auto& cycle = speakers[i];
        if (std::uint64_t(cycle.position) > run.to)
            break;
        if (cycle.start < heard.flipped || ours(cycle) || nodeNamed(cycle, player) == nullptr)
            clear = speakers.size();
        else if (clear == speakers.size())
            clear = i;
    }
    if (clear == speakers.size() ||
        run.from < std::uint64_t(speakers[clear].position) + 2 * framesOf(speakers[clear]))
        return false;
    const auto* node = nodeNamed(speakers[clear], player);
    const std::string from = "(node " + std::to_string(node->id) + " ";
    const auto changes =
        test::sharedProfiler().changes(speakers[clear].start, heard.returned + 1'500'000'000);
    const auto end =
        std::find_if(speakers.begin() + std::ptrdiff_t(clear), speakers.end(),
                     [&](const auto& cycle) { return std::uint64_t(cycle.position) > run.to; });
    const std::int64_t until = end != speakers.end() ? end->start : heard.returned + 1'500'000'000;
    return std::none_of(changes.begin(), changes.end(), [&](const auto& change) {
        return change.at <= until && change.what.rfind("link ", 0) == 0 &&
               change.what.find(from) != std::string::npos;
    });
}

/// Of graph positions [from, to), in ms, what the speakers lost as a node or a link was made
/// while nothing of Tavrin's was linked into them: the player in the driver's cycle, its link
/// into the speakers standing, no other link into them told since the switch, and a node or
/// link told made from a quantum and 5 ms before the cycle to twice that after it (the
/// registry tells a node once the daemon has made it and its ports: read below, the first
/// lost cycle began 10 ms before Tavrin's nodes were told). On one starved core the daemon
/// loses such cycles as any client makes a node or a link, with nothing of Tavrin's in the
/// graph (a null sink with a pw-play at 128 frames: 0.3.65 left 2 to 8 one-cycle runs of
/// exact zeros on its monitor in six such changes beside a build, none with nothing made), and
/// power on makes Tavrin's nodes and links. Read on failing power ons (0.3.65, beside a
/// build): two whole cycles of zeros, the pw-play on time, 10 and 7.5 ms before Tavrin's first
/// nodes were told or 3 ms before to as they were, its first link into the speakers 20 to 30
/// ms later. Counted as onNoSink() counts: a cycle's mix is heard in the next one. Tavrin's
/// held playback linked into them is nothing of Tavrin's in a cycle it wrote exact silence
/// in (traced): read on a power on (0.3.65, beside a build), two cycles of zeros as the
/// playback's sense links were made, the playback held, the player on time and still
/// linked straight to the speakers a hundred milliseconds on.
double msLostAsNodesWereMade(std::uint64_t from, std::uint64_t to, const Switched& heard,
                             const std::string& player) {
    const auto speakers = speakersCycles(heard);
    if (speakers.size() < 2)
        return 0;
    const auto driver = speakers.front().driverId;
    std::set<std::uint32_t> players, playbacks;
    for (const auto& cycle : speakers)
        for (const auto& node : cycle.nodes)
            if (node.name == player)
                players.insert(node.id);
            else if (node.name.rfind("tavrin-io-", 0) == 0)
                playbacks.insert(node.id);
    // When the player's link into the speakers was told gone, when another link into them was
    // told made (a playback's of Tavrin's apart: `ours`), and when any node or link was told
    // made. Before a playback's link is told, nothing of Tavrin's can sound there; after, a
    // cycle counts only where every playback traced exact silence.
    std::int64_t gone = std::numeric_limits<std::int64_t>::max(), other = gone, ours = gone;
    std::vector<std::int64_t> made;
    for (const auto& change :
         test::sharedProfiler().changes(heard.flipped, heard.returned + 1'500'000'000)) {
        const auto ends = change.linkEnds();
        if (change.added)
            made.push_back(change.at);
        if (!ends || ends->in != driver)
            continue;
        const auto out = ends->out;
        if (!change.added && players.count(out) != 0)
            gone = std::min(gone, change.at);
        if (change.added && players.count(out) == 0 && playbacks.count(out) == 0)
            other = std::min(other, change.at);
        if (change.added && playbacks.count(out) != 0)
            ours = std::min(ours, change.at);
    }
    // Whether a playback of Tavrin's wrote sound in a cycle (or left no record of it).
    const auto playbackSounded = [](const test::ProfiledCycle& cycle) {
        using Kind = platform::audio::pipewire::TracedCycle::Kind;
        const auto traced = test::sharedProfiler().traced(cycle.start - cycle.quantum,
                                                          cycle.start + 2 * cycle.quantum);
        bool told = false;
        for (const auto& record : traced)
            if (record.kind == Kind::playbackOutputs &&
                std::int64_t(record.position) == cycle.position) {
                if (record.silent != record.buffers)
                    return true;
                told = true;
            }
        return !told;
    };
    std::uint64_t lost = 0;
    for (std::size_t i = 0; i + 1 < speakers.size(); ++i) {
        const auto& wrote = speakers[i];
        const auto start = std::uint64_t(speakers[i + 1].position);
        const auto end = start + framesOf(speakers[i + 1]);
        const auto near = wrote.quantum + 5'000'000;
        if (end <= from || start >= to || nodeNamed(wrote, player) == nullptr ||
            wrote.start + near >= gone || wrote.start + near >= other ||
            std::none_of(made.begin(), made.end(),
                         [&](std::int64_t at) {
                             return at >= wrote.start - near && at <= wrote.start + 2 * near;
                         }) ||
            (wrote.start + near >= ours && playbackSounded(wrote)))
            continue;
        lost += std::min(end, to) - std::max(start, from);
    }
    return 1000.0 * double(lost) / kSessionRate;
}

/// Of graph positions [from, to), in ms, the cycles the speakers' driver ran again under a
/// position it had told (each earlier run of it), or skipped before it: the daemon's, as a node
/// joins or leaves the driver's group, whoever plays (a listener takes a position's frames once).
/// Read at a power on again on 1.4 beside a build: position told thrice as the player's link into
/// the speakers went, 6.0 ms of silence over it, every node on time. A cycle's mix is heard
/// in the next one.
double msRetoldOver(std::uint64_t from, std::uint64_t to, const Switched& heard) {
    const auto cycles = test::sharedProfiler().cycles(heard.flipped - 1'000'000'000,
                                                      heard.returned + 1'500'000'000);
    const auto told = toldPositions(cycles, test::kSpeakersNode);
    std::uint64_t again = 0;
    for (const auto& [position, runs] : told) {
        const auto frames = framesOf(*runs.back());
        const auto start = std::uint64_t(position) + frames;
        if (runs.size() > 1 && start < to && from < start + frames)
            again += std::uint64_t(runs.size() - 1) * frames;
    }
    // And the positions it skipped before one it told again (as on two sinks: aroundMove()).
    // Read at per-app on (1.4, 128 frames, beside a build): as the new leg's aggregate joined
    // the speakers' driver, it skipped a position and told the next thrice, Tavrin's playback
    // not run in two of those, three cycles of silence.
    for (const auto& [last, frames] : skippedBeforeRetold(told)) {
        const auto skippedFrom = std::uint64_t(last->position) + framesOf(*last);
        const auto skippedTo = skippedFrom + frames;
        if (skippedFrom < to && from < skippedTo)
            again += std::min(skippedTo, to) - std::max(skippedFrom, from);
    }
    return 1000.0 * double(again) / kSessionRate;
}

/// The quantum, in ms, the speakers ran at in the cycles that carried graph positions
/// [from, to): the longest of them (the profiler's), 1024 frames where it heard none. The
/// graph's quantum changes when the last node asking for a smaller one leaves it. As it
/// grows, the profiler may tell the first longer cycle at the old quantum (0.3.65): such a
/// cycle is as long as the next one's quantum where its position and its time both ran that
/// far to the next (a driver that skipped positions in a cycle's time grew no cycle).
double quantumMsOver(std::uint64_t from, std::uint64_t to, const Switched& heard) {
    const auto speakers = speakersCycles(heard);
    double longest = 0;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const auto& cycle = speakers[i];
        auto frames = framesOf(cycle);
        if (i + 1 < speakers.size()) {
            const auto& next = speakers[i + 1];
            const auto nextFrames = framesOf(next);
            const auto ranFrames =
                std::uint64_t(double(next.start - cycle.start) * kSessionRate / 1e9 + 0.5);
            const auto advanced =
                std::uint64_t(std::max<std::int64_t>(next.position - cycle.position, 0));
            if (nextFrames > frames && advanced >= nextFrames && ranFrames * 10 >= nextFrames * 9)
                frames = nextFrames;
        }
        const auto start = std::uint64_t(cycle.position);
        if (start < to && from < start + frames)
            longest = std::max(longest, 1000.0 * double(frames) / kSessionRate);
    }
    return longest > 0 ? longest : 1000.0 * 1024 / kSessionRate;
}

/// The quantum, in ms, the speakers ran at in the 200 ms before the switch: the longest
/// of those cycles, 1024 frames where the profiler heard none.
double quantumMsBefore(const Switched& heard) {
    double longest = 0;
    for (const auto& cycle :
         test::sharedProfiler().cycles(heard.flipped - 200'000'000, heard.flipped))
        if (cycle.driver == test::kSpeakersNode && cycle.quantum > 0)
            longest = std::max(longest, double(cycle.quantum) / 1e6);
    return longest > 0 ? longest : 1000.0 * 1024 / kSessionRate;
}

/// The graph position up to which a switch is judged for a click: 50 ms and two cycles past
/// its last change of the graph (a node or link told made or gone) or its return, whichever
/// came later; 0 (the whole take) where the speakers' cycles do not reach it. Past it the
/// switch is over: on one busy core the players break their own tone now and then with
/// nothing of Tavrin's in the graph (tests/platform/pipewire/README.md), and a pacat's
/// tone went off its course 0.58 s after the last change of a per-app off (0.3.65, 128
/// frames, beside a build).
std::uint64_t clickJudgedTo(std::int64_t flipped, std::int64_t returned) {
    std::int64_t last = returned;
    for (const auto& change : test::sharedProfiler().changes(flipped, returned + 1'500'000'000))
        last = std::max(last, change.at);
    for (const auto& cycle : test::sharedProfiler().cycles(last, last + 2'000'000'000))
        if (cycle.driver == test::kSpeakersNode && cycle.quantum > 0 && cycle.position >= 0 &&
            cycle.start >= last + 50'000'000 + 2 * cycle.quantum)
            return std::uint64_t(cycle.position);
    return 0;
}

/// The speakers heard from kBefore before `flip` until kAfter after it returned.
Switched around(test::MonitorListener& ears, const std::function<void()>& flip) {
    ears.restart();
    const auto restarted = test::monotonicNow();
    waitUntil([] { return false; }, kBefore);
    const auto flipped = test::monotonicNow();
    flip();
    const auto returned = test::monotonicNow();
    waitUntilHeardAfter({&ears}, restarted, returned);
    const auto heard = ears.take(ears.available());
    // The profiler tells of a cycle once it ended: the take's last ones are heard by now.
    waitUntil([&] { return test::sharedProfiler().heardPast(returned + 1'000'000'000); },
              std::chrono::seconds(3));
    auto out = judge(heard.frames, heard.positions, clickJudgedTo(flipped, returned));
    out.flipped = flipped;
    out.returned = returned;
    if (std::getenv("TAVRIN_HANDOVER_DUMP") != nullptr) {
        out.frames = heard.frames;
        out.positions = heard.positions;
    }
    return out;
}

/// An output change heard on both sinks: how long neither played the tone (negative: both
/// did, for that long), and each sink's loudest window against its own steady state.
struct Moved {
    double gapMs = 0;
    /// The longest time neither sink played the tone from before the switch until after it,
    /// anywhere.
    double neitherMs = 0;
    /// Where that time began (CLOCK_MONOTONIC ns).
    std::int64_t neitherFrom = 0;
    /// Of that time, the tone either sink played in runs too short to count as the sink's
    /// (two windows to under 5 ms): what a player made in the cycles between those it made
    /// nothing for.
    double shortRunsMs = 0;
    /// The same of the gap between the tone leaving one sink and coming to the other.
    double gapShortRunsMs = 0;
    /// The longest such time that ended before the switch began.
    double earlierMs = 0;
    double leavingPeakDb = 0, arrivingPeakDb = 0;
    double leavingBefore = 0, arrivingAfter = 0;
    /// The arriving sink's quantum where the tone came, in ms.
    double quantumMs = 0;
    /// Of the gap, what is not silence: a driver's monitor carries each cycle a cycle later
    /// than a follower's does. A quantum where the tone came to a sink that drove the cycles
    /// it came in from one that followed that driver; less a quantum where it left a sink
    /// that drove for one that followed it (the gap is then a cycle longer than heard).
    double lagMs = 0;
    /// Of the gap, and of the longest time on neither sink, the cycles the daemon dropped on
    /// either sink's driver as a sink left it or joined it.
    double daemonGapMs = 0, daemonNeitherMs = 0;
    /// False when the profiler did not place the windows in time.
    bool timed = false;
    /// When the switch began and returned, and when the tone was last heard leaving and first
    /// heard arriving (CLOCK_MONOTONIC ns).
    std::int64_t flipped = 0, returned = 0, lastLeft = 0, firstCame = 0;
    /// False when a listener heard too little of its sink to tell its steady state: it
    /// takes no frames of a clock behind the one it heard, and a sink Tavrin's nodes join to
    /// another driver, or leave, changes clocks.
    bool measured = false;
    /// Each sink's windows as heard: where the profiler placed each (CLOCK_MONOTONIC ns, -1
    /// where it did not), its peak and its first frame's graph position.
    struct Window {
        std::int64_t at;
        float peak;
        std::uint64_t position;
    };
    std::vector<Window> leavingWindows, arrivingWindows;
};

/// Each window's start (CLOCK_MONOTONIC ns) on the sink `driver`, from the profiler's cycles
/// (its own, or those of the driver it follows while Tavrin's nodes join it to another's): the
/// frame's graph position within the cycle that carried it; -1 where none did.
std::vector<std::int64_t> windowTimes(const char* driver,
                                      const std::vector<std::uint64_t>& positions,
                                      std::size_t windows, std::int64_t from, std::int64_t to) {
    std::vector<test::ProfiledCycle> cycles;
    for (auto& cycle : test::sharedProfiler().cycles(from, to))
        if (cycle.position >= 0 && cycle.quantum > 0 &&
            (cycle.driver == driver || nodeNamed(cycle, driver) != nullptr))
            cycles.push_back(std::move(cycle));
    // As a sink leaves the driver's group (a send's device going), the profiler can tell
    // the cycle under way again under the next cycle's position: the cycle that played a
    // position is the last one told of it.
    std::sort(cycles.begin(), cycles.end(), [](const auto& a, const auto& b) {
        return a.position != b.position ? a.position < b.position : a.start < b.start;
    });
    std::vector<std::int64_t> times(windows, -1);
    for (std::size_t w = 0; w < windows && w * kWindow < positions.size(); ++w) {
        const auto position = std::int64_t(positions[w * kWindow]);
        auto it = std::upper_bound(
            cycles.begin(), cycles.end(), position,
            [](std::int64_t p, const test::ProfiledCycle& cycle) { return p < cycle.position; });
        if (it == cycles.begin())
            continue;
        --it;
        const double frames = double(it->quantum) * kSessionRate / 1e9;
        const double into = double(position - it->position);
        if (into < frames + 1)
            times[w] = it->start + std::int64_t(into * 1e9 / kSessionRate);
    }
    return times;
}

std::vector<float> windowPeaks(const std::vector<float>& stereo) {
    std::vector<float> peaks;
    for (std::size_t w = 0; (w + 1) * kWindow * 2 <= stereo.size(); ++w) {
        float peak = 0;
        for (std::size_t s = w * kWindow * 2; s < (w + 1) * kWindow * 2; ++s)
            peak = std::max(peak, std::abs(stereo[s]));
        peaks.push_back(peak);
    }
    return peaks;
}

/// The tone heard on `from` and `to` from kBefore before `flip` until kAfter after it
/// returned: it leaves the one and comes to the other.
Moved aroundMove(const char* from, const char* to, const std::function<void()>& flip) {
    // Listeners of their own: a sink Tavrin's nodes leave goes back to its own driver, whose
    // clock positions a listener that heard it on the other driver's would not take.
    test::MonitorListener fromEars(from), toEars(to);
    fromEars.restart();
    toEars.restart();
    const auto restarted = test::monotonicNow();
    waitUntil([] { return false; }, kBefore);
    const auto flipped = test::monotonicNow();
    flip();
    const auto returned = test::monotonicNow();
    waitUntilHeardAfter({&fromEars, &toEars}, restarted, returned);
    const auto leaving = fromEars.take(fromEars.available());
    const auto arriving = toEars.take(toEars.available());
    waitUntil([&] { return test::sharedProfiler().heardPast(returned + 1'000'000'000); },
              std::chrono::seconds(3));
    Moved out;
    const auto left = windowPeaks(leaving.frames), came = windowPeaks(arriving.frames);
    if (left.size() < kSteadyWindows || came.size() < kSteadyWindows)
        return out;
    out.measured = true;
    out.leavingBefore = median({left.begin(), left.begin() + kSteadyWindows});
    out.arrivingAfter = median({came.end() - kSteadyWindows, came.end()});
    const double quiet = std::min(out.leavingBefore, out.arrivingAfter) * 0.1;
    const auto span = [&](const char* driver, const test::MonitorListener::Heard& heard,
                          std::size_t windows) {
        return windowTimes(driver, heard.positions, windows, flipped - 1'000'000'000,
                           returned + 1'500'000'000);
    };
    const auto leftAt = span(from, leaving, left.size()), cameAt = span(to, arriving, came.size());
    // By time, not by the order the windows were taken in (a listener orders its frames by
    // graph position, and a sink that follows another driver for a while, Tavrin's nodes
    // linking both sinks during the move, plays those cycles at that driver's positions), and
    // by runs of the tone of 5 ms at least: one window placed on the wrong clock (the
    // positions of both clocks may overlap) is no sound of the sink's.
    const auto windowNs = std::int64_t(1e9 * double(kWindow) / kSessionRate);
    // The times of the windows with the tone in [since, until), in runs of `least` windows
    // or more, each run broken where the next window begins more than half a window late.
    const auto runsOfTone = [&](const std::vector<float>& peaks,
                                const std::vector<std::int64_t>& at, std::int64_t since,
                                std::int64_t until, std::size_t least) {
        std::vector<std::int64_t> times;
        for (std::size_t w = 0; w < peaks.size(); ++w)
            if (peaks[w] >= quiet && at[w] >= since && at[w] < until)
                times.push_back(at[w]);
        std::sort(times.begin(), times.end());
        std::vector<std::vector<std::int64_t>> runs;
        for (std::size_t i = 0, first = 0; i < times.size(); ++i)
            if (i + 1 == times.size() || times[i + 1] - times[i] > windowNs + windowNs / 2) {
                if (i + 1 - first >= least)
                    runs.emplace_back(times.begin() + std::ptrdiff_t(first),
                                      times.begin() + std::ptrdiff_t(i + 1));
                first = i + 1;
            }
        return runs;
    };
    // [start, end) of each run of 5 ms or more.
    const auto toneRuns = [&](const std::vector<float>& peaks,
                              const std::vector<std::int64_t>& at) {
        std::vector<std::pair<std::int64_t, std::int64_t>> runs;
        for (const auto& run :
             runsOfTone(peaks, at, 0, std::numeric_limits<std::int64_t>::max(), 5))
            runs.emplace_back(run.front(), run.back() + windowNs);
        return runs;
    };
    const auto leftRuns = toneRuns(left, leftAt), cameRuns = toneRuns(came, cameAt);
    const auto keep = [&](const std::vector<float>& peaks, const std::vector<std::int64_t>& at,
                          const test::MonitorListener::Heard& heard) {
        std::vector<Moved::Window> windows;
        for (std::size_t w = 0; w < peaks.size(); ++w)
            windows.push_back({at[w], peaks[w], heard.positions[w * kWindow]});
        return windows;
    };
    out.leavingWindows = keep(left, leftAt, leaving);
    out.arrivingWindows = keep(came, cameAt, arriving);
    const std::int64_t lastLeft = leftRuns.empty() ? -1 : leftRuns.back().second;
    const std::int64_t firstCame = cameRuns.empty() ? -1 : cameRuns.front().first;
    // Anywhere from before the switch until after it, the longest time neither sink had
    // the tone.
    std::vector<std::pair<std::int64_t, std::int64_t>> all(leftRuns);
    all.insert(all.end(), cameRuns.begin(), cameRuns.end());
    std::sort(all.begin(), all.end());
    std::int64_t covered = flipped - 200'000'000, neither = 0, earlier = 0;
    for (const auto& [start, end] : all) {
        if (start > returned + 800'000'000)
            break;
        // One that ended before the switch began is not the switch's: a driver's cycle that
        // came 76 ms late, the test's listeners with it, 134 ms before a send's return. One
        // that began before it is the switch's from the switch on: no cycle made before the
        // switch was can carry its loss (the speakers' driver woken late twice, a hole from
        // 4.3 ms before a send's return to 0.2 ms after it, 1.4 at 128 frames).
        const std::int64_t since = std::max(covered, flipped);
        if (start <= flipped) {
            earlier = std::max(earlier, start - covered);
        } else if (start - since > neither) {
            neither = start - since;
            out.neitherFrom = since;
        }
        covered = std::max(covered, end);
    }
    out.neitherMs = double(neither) / 1e6;
    out.earlierMs = double(earlier) / 1e6;
    // A starved asynchronous player makes every other cycle (a pw-play on 1.4 beside a build):
    // each cycle's tone, 2-3 windows at 128 frames, is too short a run to bound that time, yet
    // the sink played it. A lone window may be one placed on the wrong clock: not counted.
    const auto shortRunsMs = [&](std::int64_t since, std::int64_t until) {
        std::set<std::int64_t> heardWindows;
        for (const auto* peaks : {&left, &came})
            for (const auto& run :
                 runsOfTone(*peaks, peaks == &left ? leftAt : cameAt, since, until, 2))
                for (const auto at : run)
                    heardWindows.insert((at - since) / windowNs);
        return std::min(double(heardWindows.size()) * double(windowNs), double(until - since)) /
               1e6;
    };
    if (neither > 0)
        out.shortRunsMs = shortRunsMs(out.neitherFrom, out.neitherFrom + neither);
    if (lastLeft >= 0 && firstCame > lastLeft)
        out.gapShortRunsMs = shortRunsMs(lastLeft, firstCame);
    const auto peakDb = [](const std::vector<float>& peaks, double steady) {
        const float highest = *std::max_element(peaks.begin(), peaks.end());
        return 20 * std::log10(std::max(double(highest), 1e-9) / std::max(steady, 1e-9));
    };
    out.leavingPeakDb = peakDb(left, out.leavingBefore);
    out.arrivingPeakDb = peakDb(came, out.arrivingAfter);
    out.timed = lastLeft >= 0 && firstCame >= 0;
    out.flipped = flipped;
    out.returned = returned;
    out.lastLeft = lastLeft;
    out.firstCame = firstCame;
    out.gapMs = double(firstCame - lastLeft) / 1e6;
    out.quantumMs = 1000.0 * 1024 / kSessionRate;
    for (const auto& cycle : test::sharedProfiler().cycles(firstCame - 100'000'000, firstCame))
        if (cycle.driver == to && cycle.quantum > 0)
            out.quantumMs = double(cycle.quantum) / 1e6;
    const auto cycles =
        test::sharedProfiler().cycles(flipped - 1'000'000'000, returned + 1'500'000'000);
    // The cycle of the sink `driver` as a driver that carried `at`, with `follower` in it if
    // named.
    const auto drivenAt = [&](const char* driver, std::int64_t at, const char* follower) {
        const test::ProfiledCycle* found = nullptr;
        for (const auto& cycle : cycles)
            if (cycle.driver == driver && cycle.quantum > 0 && cycle.start <= at &&
                at < cycle.start + cycle.quantum &&
                (follower == nullptr || nodeNamed(cycle, follower) != nullptr))
                found = &cycle;
        return found;
    };
    if (out.timed) {
        if (const auto* cameIn = drivenAt(to, firstCame, nullptr);
            cameIn != nullptr && drivenAt(to, lastLeft - windowNs, from) != nullptr)
            out.lagMs = double(cameIn->quantum) / 1e6;
        else if (const auto* leftIn = drivenAt(from, lastLeft - windowNs, nullptr);
                 leftIn != nullptr && drivenAt(from, firstCame, to) != nullptr)
            out.lagMs = -double(leftIn->quantum) / 1e6;
    }
    // A sink that follows another's driver and leaves it costs that driver's sink a cycle
    // on 0.3.65, whoever played there: a pw-loopback from the speakers' monitor into the
    // headset, stopped, left a pw-play on the speakers a cycle of silence each time (1.4
    // none). The profiler then tells the cycle under way again under the next position, and
    // that position's monitor, played in its last run, carries nothing of the lost cycle.
    // Joining costs one at times too (the loopback started, at 128 frames), and the sink
    // left is the driver then: either sink's driver counts, each position told again a
    // cycle (a send at 128 frames: the speakers skipped two positions, each told thrice).
    // On 1.4 too, as the headset joined the speakers' driver at a send (128 frames): that
    // driver told two positions twice each and skipped the one after each, Tavrin's
    // playback writing the tone in every cycle, and a listener, which takes a position's
    // frames once, heard nothing of two cycles, whoever played.
    const auto dropped = [&](std::int64_t since, std::int64_t until) {
        double ms = 0;
        for (const char* driver : {from, to}) {
            const auto told = toldPositions(cycles, driver);
            // Any of its runs in the time, not the last alone: the hole a listener hears can
            // end as that run begins (1.4, the headset joining the speakers' driver: the take
            // lacked frames up to a position told twice, the second time 0.04 ms after). A
            // position told thrice is two cycles the take has nothing of, where both earlier
            // runs fall in the time (1.4, a send at 128 frames: three positions told thrice,
            // five such runs in 13 ms on neither sink).
            for (const auto& [position, runs] : told) {
                if (runs.size() < 2)
                    continue;
                const auto in = [&](const test::ProfiledCycle* run) {
                    return run->start < until && since < run->start + run->quantum;
                };
                if (std::none_of(runs.begin(), runs.end(), in))
                    continue;
                const auto earlier = std::count_if(runs.begin(), runs.end() - 1, in);
                ms += double(std::max<std::ptrdiff_t>(earlier, 1)) * double(runs.back()->quantum) /
                      1e6;
            }
            for (const auto& [last, frames] : skippedBeforeRetold(told)) {
                const auto at = last->start + last->quantum;
                const auto skippedNs = std::int64_t(double(frames) * 1e9 / kSessionRate);
                if (at < until && since < at + skippedNs)
                    ms += double(std::min(at + skippedNs, until) - std::max(at, since)) / 1e6;
            }
        }
        return ms;
    };
    if (out.timed) {
        // Over the gap as played, not as the monitors carried it (the lag above): read on a
        // send (1.4, 128 frames, beside a build), the speakers' driver told a position thrice as
        // the headset joined it, the first of those runs a cycle before the tone was heard to
        // leave its monitor.
        const auto lagNs = std::int64_t(out.lagMs * 1e6);
        out.daemonGapMs = dropped(lastLeft - std::max<std::int64_t>(-lagNs, 0),
                                  firstCame - std::max<std::int64_t>(lagNs, 0));
        out.daemonNeitherMs = dropped(out.neitherFrom, out.neitherFrom + neither);
    }
    return out;
}

/// Where any driver fell behind the clock in a cycle begun from `since` until a quantum after
/// `until` (CLOCK_MONOTONIC ns), how; empty where every one kept time. A move's path runs
/// through several drivers (each sink's, a send's mix device's), and one woken late leaves a
/// hole on the arriving sink whoever plays: a send judged 4.9 ms on neither sink, 0.65 s
/// after it, where the driver of Tavrin's mix device woke 3.1 ms late (0.3.65, 128 frames).
std::string driverLateDuring(std::int64_t since, std::int64_t until, const Moved& heard) {
    std::map<std::string, std::vector<test::ProfiledCycle>> drivers;
    for (auto& cycle : test::sharedProfiler().cycles(heard.flipped - 1'000'000'000,
                                                     heard.returned + 1'500'000'000)) {
        if (cycle.position < 0 || cycle.quantum <= 0)
            continue;
        auto& told = drivers[cycle.driver];
        if (!told.empty() && told.back().position == cycle.position)
            told.pop_back();
        told.push_back(std::move(cycle));
    }
    for (const auto& [driver, cycles] : drivers)
        if (auto late = lateCycle(cycles,
                                  [&](const test::ProfiledCycle& cycle) {
                                      return cycle.start >= since &&
                                             cycle.start <= until + cycle.quantum;
                                  });
            !late.empty())
            return late;
    return {};
}

/// Whether a player gave Tavrin exact silence in `cycle` (`node`: its record
/// there): every aggregate or capture of Tavrin's with a buffer in that cycle read exact
/// silence, none read sound, and no link of the player's was told gone from a quantum and 5 ms
/// before the cycle to twice that after it, nor made then unless each that read the silence
/// had read sound in one of the four cycles before (a link that comes into a running node
/// carries silence for a cycle: Tavrin's own; a path that carried the player does not go
/// silent for a link made beside it). Read on a send (0.3.65, 128 frames, beside a build):
/// a pw-play's two cycles of zeros in both aggregates that heard it, 7 ms after the send's
/// nodes were made, every node on time: the daemon's loss as a client makes a node
/// (msLostAsNodesWereMade()), or a player starved. And on per-app ons in the virtual
/// device's posture (0.3.65, 128 frames, beside a build): the capture of the device, which had
/// carried the player all along, read two cycles of zeros as the new leg's links to the
/// pw-play were made, the player on time.
bool gaveSilenceIn(const test::ProfiledNode& node, const test::ProfiledCycle& cycle,
                   const std::vector<test::GraphChange>& changes) {
    const auto frames = std::int64_t(framesOf(cycle));
    const auto traced = test::sharedProfiler().traced(cycle.start - 5 * cycle.quantum,
                                                      cycle.start + 2 * cycle.quantum);
    using Kind = platform::audio::pipewire::TracedCycle::Kind;
    const auto reads = [](const auto& record) {
        return record.kind == Kind::aggregateInputs || record.kind == Kind::captureInputs;
    };
    bool silent = false, established = true;
    for (const auto& record : traced) {
        if (!reads(record) || std::int64_t(record.position) != cycle.position ||
            record.buffers == 0)
            continue;
        if (record.silent != record.buffers)
            return false;
        silent = true;
        established =
            established && std::any_of(traced.begin(), traced.end(), [&](const auto& before) {
                const auto back = cycle.position - std::int64_t(before.position);
                return reads(before) && before.kind == record.kind &&
                       before.object == record.object && back >= frames && back <= 4 * frames &&
                       before.buffers == record.buffers && before.silent != before.buffers;
            });
    }
    const auto near = cycle.quantum + 5'000'000;
    const std::string from = "(node " + std::to_string(node.id) + " ";
    return silent && std::none_of(changes.begin(), changes.end(), [&](const auto& change) {
               return change.what.rfind("link ", 0) == 0 &&
                      change.what.find(from) != std::string::npos &&
                      (!change.added || !established) && change.at >= cycle.start - near &&
                      change.at <= cycle.start + 2 * near;
           });
}

/// Of graph positions [from, to), in ms, the cycles in which a synchronous `player` gave
/// Tavrin exact silence (gaveSilenceIn()), a cycle's mix heard in the next one. Read on a
/// per-app switch in the virtual device's posture (0.3.65, 128 frames, beside a build): the
/// device's monitor carried two cycles of zeros into Tavrin's capture as the new leg's
/// aggregate was made, the pw-play on time.
double msGivenSilenceOver(std::uint64_t from, std::uint64_t to, const Switched& heard,
                          const std::string& player) {
    const auto speakers = speakersCycles(heard);
    const auto changes = test::sharedProfiler().changes(heard.flipped - 1'000'000'000,
                                                        heard.returned + 1'500'000'000);
    std::uint64_t lost = 0;
    for (std::size_t i = 0; i + 1 < speakers.size(); ++i) {
        const auto& wrote = speakers[i];
        const auto start = std::uint64_t(speakers[i + 1].position);
        const auto end = start + framesOf(speakers[i + 1]);
        const auto* node = nodeNamed(wrote, player);
        if (end <= from || start >= to || node == nullptr || !gaveSilenceIn(*node, wrote, changes))
            continue;
        lost += std::min(end, to) - std::max(start, from);
    }
    return 1000.0 * double(lost) / kSessionRate;
}

/// How much of the `within` ms from `from` in which a move had the tone on neither sink (its
/// longest such time, or the gap between the sinks), in ms, came in cycles an asynchronous
/// `player` made nothing for (madeNothingFor()), or any gave Tavrin exact silence in
/// (gaveSilenceIn(): a pw-play on 1.4 beside a build, every other cycle for four as a send
/// returned, woken each time), on whichever driver it ran under: the sinks' sound shows a
/// cycle's silence a cycle or so after the player's record of it (Tavrin's path and the
/// monitors), so the two cycles before that time count too.
double msTheMoveHadNothingOf(const Moved& heard, std::int64_t from, double within,
                             const std::string& player, bool asynchronous) {
    if (from == 0 || within <= 0)
        return 0;
    const auto quantum = std::int64_t(heard.quantumMs * 1e6);
    const auto changes = test::sharedProfiler().changes(heard.flipped - 1'000'000'000,
                                                        heard.returned + 1'500'000'000);
    double ms = 0;
    // A position told again (a sink joining a driver) is one cycle.
    std::set<std::pair<std::string, std::int64_t>> counted;
    for (const auto& cycle :
         test::sharedProfiler().cycles(from - 2 * quantum, from + std::int64_t(within * 1e6)))
        if (const auto* node = nodeNamed(cycle, player);
            node != nullptr && cycle.quantum > 0 &&
            ((asynchronous && madeNothingFor(*node, cycle)) ||
             gaveSilenceIn(*node, cycle, changes)) &&
            counted.emplace(cycle.driver, cycle.position).second)
            ms += double(cycle.quantum) / 1e6;
    return std::min(ms, within);
}

/// What the graph did around a move's gap, for its failure: the nodes and links that came
/// and went, and what Tavrin's nodes carried in each cycle (CycleTrace); times in ms from the
/// switch.
std::string whatTheMoveSaw(const Moved& heard) {
    namespace pw = platform::audio::pipewire;
    std::string out;
    char line[512];
    const auto ms = [&](std::int64_t at) {
        return double(at - heard.flipped) / 1e6;
    };
    std::snprintf(line, sizeof line,
                  "\n  (0 ms is %.6f s on the monotonic clock)\n  the tone last left at %+.1f "
                  "ms, first came at %+.1f ms; on neither sink longest from %+.1f ms",
                  double(heard.flipped) / 1e9, ms(heard.lastLeft), ms(heard.firstCame),
                  ms(heard.neitherFrom));
    out += line;
    // From where the tone was on neither sink longest, too: a hole may begin before the
    // switch.
    auto from = std::min(heard.lastLeft, heard.firstCame) - 60'000'000;
    if (heard.neitherFrom != 0)
        from = std::min(from, heard.neitherFrom - 60'000'000);
    const auto to = std::max(heard.lastLeft, heard.firstCame) + 60'000'000;
    // The daemon's cycles about that time on either driver: when each node was woken and
    // finished, against the cycle's start.
    if (heard.neitherFrom != 0)
        for (const auto& cycle : test::sharedProfiler().cycles(heard.neitherFrom - 70'000'000,
                                                               heard.neitherFrom + 50'000'000)) {
            std::snprintf(line, sizeof line,
                          "\n  cycle of %s at %+.1f ms, position %lld:", cycle.driver.c_str(),
                          ms(cycle.start), static_cast<long long>(cycle.position));
            out += line;
            for (const auto& node : cycle.nodes) {
                std::snprintf(line, sizeof line, " %s#%u(%d %+.1f..%+.1f)", node.name.c_str(),
                              node.id, node.status, double(node.awake - cycle.start) / 1e6,
                              double(node.finish - cycle.start) / 1e6);
                out += line;
            }
        }
    for (const auto& change : test::sharedProfiler().changes(from, to)) {
        std::snprintf(line, sizeof line, "\n  %+.1f ms %s %s", ms(change.at),
                      change.added ? "+" : "-", change.what.c_str());
        out += line;
    }
    for (const auto& cycle : test::sharedProfiler().traced(from, to)) {
        std::snprintf(line, sizeof line,
                      "\n  traced %+.1f ms position %llu kind %d object %u ports %u buffers "
                      "%llx silent %llx",
                      ms(cycle.nsec), static_cast<unsigned long long>(cycle.position),
                      int(cycle.kind), cycle.object, cycle.ports,
                      static_cast<unsigned long long>(cycle.buffers),
                      static_cast<unsigned long long>(cycle.silent));
        out += line;
    }
    return out;
}

class HandoverOnPipeWireTest
    : public test::EngineOnPipeWireTest,
      public ::testing::WithParamInterface<std::tuple<CapturePosture, DesktopPlayer::Kind>> {};

std::string
caseName(const ::testing::TestParamInfo<std::tuple<CapturePosture, DesktopPlayer::Kind>>& info) {
    static const char* const players[] = {"PwPlay", "Paplay", "Pacat"};
    return std::string(std::get<0>(info.param) == CapturePosture::systemTap ? "SystemTap"
                                                                            : "VirtualDevice") +
           players[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    PosturesAndPlayers, HandoverOnPipeWireTest,
    ::testing::Combine(::testing::Values(CapturePosture::systemTap, CapturePosture::driverLoopback),
                       ::testing::Values(DesktopPlayer::Kind::pwPlay, DesktopPlayer::Kind::paplay,
                                         DesktopPlayer::Kind::pacat)),
    caseName);

/// The players whose start is judged: pacat plays its file's header, a click as it starts.
class StartingProgramOnPipeWireTest : public HandoverOnPipeWireTest {};

INSTANTIATE_TEST_SUITE_P(
    PosturesAndPlayers, StartingProgramOnPipeWireTest,
    ::testing::Combine(::testing::Values(CapturePosture::systemTap, CapturePosture::driverLoopback),
                       ::testing::Values(DesktopPlayer::Kind::pwPlay, DesktopPlayer::Kind::paplay)),
    caseName);

/// Every switch in the order the test makes it, and the cycles of silence each may lose
/// where the daemon or the session manager takes more than one (the comment says what was
/// measured); the sound twice is judged of every switch, and the disabled test judges each
/// at one cycle. A silence is judged against the quantum the graph ran at in its cycles: as
/// Tavrin's nodes leave (they ask 1024 frames, a pw-play asks 100 ms) the daemon runs the
/// players at their own quantum, and the first cycle at 2048 frames is silent on the
/// speakers, as for any client asking 1024 frames that leaves such a graph.
struct Switch {
    const char* name;
    /// In the virtual device's posture.
    unsigned cyclesVirtualDevice = 1;
    /// On PipeWire 0.3.65.
    unsigned cyclesOnOlder = 1;
    /// Where a cycle is shorter than 5 ms (128 frames), on 0.3.65 and on 1.4.
    unsigned cyclesOnOlderFast = 1;
    unsigned cyclesOnNewerFast = 1;
    /// In the virtual device's posture on PipeWire 1.4 with a pw-play.
    unsigned cyclesPwPlayVirtualDeviceOnNewer = 1;
    /// Tavrin's render crossfades from one of its legs to the other: no step in the tone
    /// may be larger than kClickSteps times the steady tone's largest, nor any sample off
    /// the steady tone's course by more than kOffCourse of that step. Legs that hear the
    /// same frames leave no trace of the crossfade, so the player's row plays at a level of
    /// its own (kRowVolume) with per-app volume on. Where the daemon starts or ends the
    /// application's own link (power on and off, quit) it does so at a cycle's edge, which
    /// Tavrin cannot fade: 6-14 times the steady step in most such switches, printed, not
    /// judged.
    bool crossfaded = false;
};
/// Twice the steady tone's largest step from one sample to the next: a crossfade of 5 ms
/// between legs a whole tone apart adds a hundredth of it; a leg taken without it, a step
/// as large as the legs are apart.
constexpr double kClickSteps = 2.0;
/// The player's row with per-app volume on: the two legs of a per-app switch play it 4.4 dB
/// apart. Not lower: a send's sink must hear it above half the player's level.
constexpr double kRowVolume = 0.6;
/// A sample off the steady tone's course by this share of its largest step is a click:
/// legs kRowVolume apart taken without a crossfade leave 0.2 of it or more at any phase
/// of the tone, a crossfade of 5 ms between them 0.02 at most (16-bit players' rounding
/// leaves 0.003).
constexpr double kOffCourse = 0.08;
constexpr Switch kSwitches[] = {
    // In the virtual device's posture the session manager moves the applications to the
    // device once Tavrin's output is heard. PipeWire 1.4 leaves an asynchronous node (a
    // pw-play) out of the cycle that begins within a millisecond after its links changed,
    // and it plays that cycle's sound a cycle late: two cycles. WirePlumber 0.5 took 7.7 to
    // 30 ms to relink it, so no moment of the default's change keeps its links clear of a
    // cycle's start (applications.md); held linked into a sink of Tavrin's meanwhile, it was
    // left out just the same. A third cycle is Tavrin's.
    {.name = "power on", .cyclesPwPlayVirtualDeviceOnNewer = 2},
    // The output plays on and its render crossfades from the old capture leg to the new
    // one once the new delivers; rebuilt, the bridge left 21-63 ms at 1024 frames.
    {.name = "per-app on", .crossfaded = true},
    // The player's row sent to the headset as the one-click send does (routing plays it
    // there, the app mixer mutes it in the main mix once the headset plays it and the
    // send's bridge runs), and back to the main mix (unmuted there at once, the send's
    // device removed after routing's debounce). Muted as routing was armed, the send left
    // 21-31 ms with the tone on neither sink on a busy machine; now the sinks overlap by
    // 44-55 ms. On PipeWire 1.4 with a pw-play (an asynchronous node), muted at the
    // headset's first sound, the bridge linked to its device 55 ms later and the headset
    // lost 41 ms: the mute now waits for the bridge too. The return overlaps by 280 ms; on
    // PipeWire 0.3.65 the speakers' sink plays one cycle of exact silence as the send's
    // device goes, the one computed as the headset left the speakers' driver (the group of
    // Tavrin's nodes held both), while Tavrin's playback wrote the tone in it (none on 1.4).
    {.name = "a send"},
    // At times two such cycles on 0.3.65 (42 ms, as two changes of the group came apart).
    {.name = "its return", .cyclesOnOlder = 2},
    {.name = "per-app off", .crossfaded = true},
    // Processing moves to another output the user chose, and back: heard on both sinks,
    // the time neither played the tone (placed by the profiler's cycles, to within about a
    // quantum). The new output plays before the old one stops, the render fading from the
    // one to the other once the new one plays in the old one's cycles: the sinks overlap by
    // up to 43 ms; rebuilt, the old output stopped before the new one played (28-34 ms in the
    // virtual device's posture, 0-43 ms with the system tap, at 1024 frames): that gap is
    // judged at a quarter cycle. In the virtual device's posture the group of Tavrin's nodes runs
    // on one sink's driver with the other following, and one sink changes driver: to the
    // headset, as the old output leaves (early in a cycle), the headset starts a driver of
    // its own a quantum and 0.5-2 ms on, whose monitor carries each cycle a cycle later:
    // 21-23.8 ms with the tone on neither sink (left 7-9 ms into a cycle, 24-30 ms); beside a
    // build on the same cores that driver began 6-7 ms later than that at times (28-29 ms), so
    // two cycles. On PipeWire 1.4 a pw-play, asynchronous, has nothing to play in its first
    // cycle there either: 43.4-44.0 ms, three. Back to the speakers the group goes over to
    // the speakers' driver as the new output is linked: 0-21 ms, with a pw-play up to
    // 38.7 ms, as the two drivers' phase makes it.
    {.name = "output to the headset",
     .cyclesVirtualDevice = 2,
     .cyclesPwPlayVirtualDeviceOnNewer = 3},
    {.name = "output back to the speakers", .cyclesVirtualDevice = 2},
    // In the virtual device's posture the device the applications left goes out of the
    // driver's group before the output: leaving with it, a pw-play played two silent cycles
    // as the graph's quantum went from 1024 to 2048 frames (85 ms; paplay and pacat one,
    // 42 ms); now one, at either quantum.
    // On PipeWire 1.4 a pw-play's node is asynchronous: its new link carries sound a cycle
    // after it is made (releases.md), and faded first, power off and quit left it 37 ms.
    // Given back at once, a pw-play that ran after its new link, late in the cycle it was made
    // in, was mixed there beside Tavrin's output (+6.02 dB in 6 of 88 at 128 frames on one busy
    // core, and at 256 in the virtual device's posture). It is carried now, at every cycle
    // length, until the sink it leaves has none of it: one cycle on an idle core (2.7 ms at 128
    // frames with the system tap; 21.3 ms at 1024 in both postures, as given back first, and
    // so in every such switch the soaks on one busy core recorded). Given back first, a
    // pw-play in the virtual device's posture once in four soak runs left 42 ms, the daemon
    // leaving it out of the cycle that began as its new link came; carried, the sink it
    // leaves plays on into the output in that cycle, so one cycle at 1024 frames. Faded first,
    // paplay and pacat waited on WirePlumber 0.5's links, and quit left them 37 ms in CI; the
    // sinks they leave now play on into the output from the cycle after the fade until they
    // are moved: quit 0 ms in both postures on 1.4, power off 0 ms with the system tap and
    // 0-22 ms in the virtual device's posture, whose device leaves the driver's group as it
    // ends.
    // At 128 frames a paplay's or pacat's new link to the speakers carried sound two or three
    // cycles after its old one went, the player running in every cycle: on 0.3.65 (the fade
    // first) the links came within 0.7 ms of each other and carried 5.3 ms later; on 1.4
    // WirePlumber 0.5 made the new one 1.5 ms after and it carried 7 ms later (the bridge
    // carries the sink the player leaves, which has nothing once its link went). About half
    // the power offs and quits lost two cycles on 0.3.65, three at most on 1.4 (8.3 ms).
    // At 256 frames most lose one; in CI (two busy cores, the main thread's steps 15 ms
    // late) a paplay's new link on 0.3.65 came 1.5 ms after the fade's cycle ended and
    // carried 9 ms after it was made, two cycles later: two allowed there, one at 1024.
    {.name = "power off", .cyclesOnOlderFast = 2, .cyclesOnNewerFast = 3},
    {.name = "power on again"},
    // Quit hands back as power off does. Given back first, on 1.4 a pw-play lost two cycles
    // more in both postures (42.7 ms twice in CI, on a busy machine): its new link carried one
    // cycle, then for two it ran on time and Tavrin's aggregates still linked to it had its
    // sound, but the speakers mixed none of it, Tavrin silent from the cycle after that link.
    // Carried, Tavrin plays those cycles.
    {.name = "quit", .cyclesOnOlderFast = 2, .cyclesOnNewerFast = 3},
};

/// The cycles each switch may lose: the table's, or one for every switch, or the table's
/// with a second for power on where only the playback's own cycle lets its hold go (the
/// player's new link into the silent sink may carry a cycle late).
enum class Judged { table, every, holdLetGoInItsCycle };
/// Every switch, or only power on, off, on again and quit.
enum class Switches { all, power };

/// Power on, per-app volume on, a send and its return, per-app volume off, the output to
/// the headset and back, power off, power on again and quit, each heard on the speakers'
/// monitor (and the headset's).
void switchAll(CapturePosture posture, DesktopPlayer::Kind kind, Judged judged,
               Switches switches = Switches::all) {
    // Heard from the first switch on: the failure of any says what the cycles saw.
    test::sharedProfiler();
    DesktopPlayer player(kind, kTone);
    ASSERT_TRUE(player.waitUntilPlaying())
        << player.name() << " never played: " << test::whyNotPlaying(player);
    test::MonitorListener ears(test::kSpeakersNode);
    // pacat reads its file's header as sound: a click as it starts, not a switch's.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));

    test::EngineWithAppMixer app;
    AppMixerState& levels = app.levels;
    AppAudioCapture& capture = app.capture;
    AudioEngine& engine = app.engine;
    std::size_t made = 0;
    // The cycles of silence the last switch named may lose, and where a cycle is short;
    // whether the table allows more for a pw-play that has nothing for a cycle as its links
    // change (then the profiler's record of such cycles, madeNothingFor(), is not counted
    // as well).
    unsigned cycles = 1, fastCycles = 1;
    bool skipsAllowed = false;
    bool crossfaded = false;
    // Names the next switch (checking it is the one the table holds) and sets its cycles.
    const auto nameNext = [&](const char* what) {
        EXPECT_LT(made, std::size(kSwitches));
        if (made >= std::size(kSwitches))
            return;
        EXPECT_STREQ(kSwitches[made].name, what);
        const auto& step = kSwitches[made++];
        crossfaded = step.crossfaded;
        const bool virtualDevice = posture != CapturePosture::systemTap;
        cycles = virtualDevice ? step.cyclesVirtualDevice : 1;
        fastCycles = cycles;
        skipsAllowed = false;
#if PW_CHECK_VERSION(1, 4, 0)
        const bool pwPlay = kind == DesktopPlayer::Kind::pwPlay;
        if (virtualDevice && pwPlay) {
            cycles = std::max(cycles, step.cyclesPwPlayVirtualDeviceOnNewer);
            skipsAllowed = step.cyclesPwPlayVirtualDeviceOnNewer > 1;
        }
        fastCycles = std::max(cycles, step.cyclesOnNewerFast);
#else
        cycles = std::max(cycles, step.cyclesOnOlder);
        fastCycles = std::max(cycles, step.cyclesOnOlderFast);
#endif
        if (judged == Judged::every)
            cycles = fastCycles = 1;
        if (judged == Judged::holdLetGoInItsCycle && std::string_view(what).starts_with("power on"))
            cycles = fastCycles = std::max(cycles, 2U);
    };
    // The player's node as the profiler names it; on PipeWire 1.4 a pw-play runs its process
    // on its main thread (releases.md), an asynchronous node.
    const std::string playerNode = player.name().substr(0, player.name().find(" ("));
    const bool asynchronous = PW_CHECK_VERSION(1, 4, 0) && kind == DesktopPlayer::Kind::pwPlay;
    const auto allowance = [&] {
        return cycles > 1 ? " (" + std::to_string(cycles) + " cycles allowed)" : std::string();
    };
    const auto expectHandover = [&](const char* what, const Switched& heard) {
        nameNext(what);
        // Each silence against the quantum the graph ran at then: it changes as the last
        // node asking for less leaves (Tavrin's, at 1024 frames, beside a pw-play asking
        // 100 ms), and that cycle is the daemon's, as any such client's leaving is.
        // PipeWire 1.4 plays no silent cycle as the quantum grows (releases.md): there a
        // silence is one cycle of the quantum before the switch at most, so an engine that
        // stops before the applications are linked again does not pass for that change.
        const double before = PW_CHECK_VERSION(1, 4, 0) ? quantumMsBefore(heard) : 1e9;
        // The cycles the daemon ran without the player are no one's to fill; where the graph
        // runs faster than its default 1024 frames, a move outlasts a cycle (at 1024 it fits
        // in one, and the table's figures judge it).
        const Switched::Run* worst = nullptr;
        bool heldTooLong = false;
        double worstQuantum = 0, worstOver = -1e9, worstMs = 0;
        const bool held = heldInTheSwitch(heard);
        for (const auto& run : heard.runs) {
            // Power on: a silence that ended a cycle before the switch began came with nothing
            // of Tavrin's in the graph (a pw-play's, 175 ms before, on a core beside a build).
            if (std::string_view(what).starts_with("power on") && endedBefore(run, heard)) {
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence that ended before the switch began");
                continue;
            }
            // Handed back: a silence begun after the player played straight on the speakers,
            // nothing of Tavrin's left in their cycles, is the player's or the daemon's.
            if ((std::string_view(what) == "power off" || std::string_view(what) == "quit") &&
                beganAfterTavrinLeft(run, heard, playerNode)) {
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence begun after " + playerNode +
                                " played straight on the speakers, nothing of Tavrin's left there");
                continue;
            }
            const double quantum = std::min(quantumMsOver(run.from, run.to, heard), before);
            const double without =
                run.ms > quantum + 1.0 && quantum < 1000.0 * 1024 / kSessionRate - 0.1
                    ? msWithoutThePlayer(run.from, run.to, heard, playerNode, asynchronous,
                                         !skipsAllowed)
                    : 0.0;
            // The sink the player moves to: the silent sink, which a held playback hears (the
            // system tap, or wherever a playback was held); the virtual device, as the
            // applications move to it at power on.
            // Handed back, the sink it leaves, which the playback carries.
            using Kind = platform::audio::pipewire::TracedCycle::Kind;
            const bool systemTap = posture == CapturePosture::systemTap;
            const bool handBack =
                std::string_view(what) == "power off" || std::string_view(what) == "quit";
            const auto kind = handBack            ? Kind::carriedSense
                              : systemTap || held ? Kind::heldSense
                                                  : Kind::captureInputs;
            const auto noSink =
                handBack || systemTap || std::string_view(what).starts_with("power on")
                    ? onNoSink(run.from, run.to, heard, playerNode, kind)
                    : OnNoSink{};
            // Power on makes Tavrin's nodes and links before any of them plays into the
            // speakers.
            const double making = std::string_view(what).starts_with("power on")
                                      ? msLostAsNodesWereMade(run.from, run.to, heard, playerNode)
                                      : 0.0;
            const double empty =
                run.ms > quantum + 1.0 ? std::min(noSink.ms, std::max(run.ms - without, 0.0)) : 0.0;
            const double lostMaking =
                run.ms > quantum + 1.0 ? std::min(making, std::max(run.ms - without - empty, 0.0))
                                       : 0.0;
            // The hold lets go in the first cycle the silent sink carries the player: a cycle
            // held after it is Tavrin's, whatever the allowance (let go a cycle late, it
            // passed one cycle's).
            const bool heldOn = kind == Kind::heldSense && noSink.heldMs > 0;
            heldTooLong = heldTooLong || heldOn;
            EXPECT_FALSE(heldOn) << what << ": " << noSink.heldMs
                                 << " ms of silence held with the silent sink carrying "
                                 << playerNode << " (" << run.ms << " ms in all)";
            const double retold =
                run.ms > quantum + 1.0
                    ? std::min(msRetoldOver(run.from, run.to, heard),
                               std::max(run.ms - without - empty - lostMaking, 0.0))
                    : 0.0;
            const double given =
                run.ms > quantum + 1.0 && !asynchronous
                    ? std::min(msGivenSilenceOver(run.from, run.to, heard, playerNode),
                               std::max(run.ms - without - empty - lostMaking - retold, 0.0))
                    : 0.0;
            const double ms = run.ms - without - empty - lostMaking - retold - given;
            if (given > 0)
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence, " + std::to_string(given) + " ms of it cycles " +
                                playerNode + " gave Tavrin exact silence in");
            if (without > 0)
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence, " + std::to_string(without) + " ms of it where " +
                                "the speakers' driver ran without " + playerNode);
            if (empty > 0)
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence, " + std::to_string(empty) + " ms of it with " +
                                playerNode +
                                " on no sink as it moved (the sink it moves to empty)");
            if (retold > 0)
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence, " + std::to_string(retold) +
                                " ms of it cycles the speakers' driver ran again under a "
                                "position it had told, or skipped before it");
            if (lostMaking > 0)
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence, " + std::to_string(lostMaking) +
                                " ms of it as nodes or links were made, nothing of Tavrin's "
                                "linked into the speakers and " +
                                playerNode + " linked straight to them");
            if (const auto late =
                    ms > quantum + 1.0 ? driverLateOver(run.from, run.to, heard) : std::string();
                !late.empty()) {
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence where " + late);
                continue;
            }
            if (ms - quantum > worstOver) {
                worst = &run;
                worstQuantum = quantum;
                worstOver = ms - quantum;
                worstMs = ms;
            }
        }
        std::printf("HANDOVER %s %s: %.1f ms of silence (ending at %.0f ms), the longest past "
                    "its quantum %.1f ms (of %.1f ms); peak %+.2f dB (at %.0f ms; steady %.3f "
                    "-> %.3f); largest step %.2f of the steady tone's (at %.0f ms), off its "
                    "course by %.3f of it (at %.0f ms)%s\n",
                    player.name().c_str(), what, heard.silenceMs, heard.silenceAtMs,
                    worst != nullptr ? worst->ms : 0.0, worstQuantum, heard.peakDb, heard.peakAtMs,
                    heard.before, heard.after, heard.stepRatio, heard.stepAtMs, heard.offCourse,
                    heard.offCourseAtMs, allowance().c_str());
        EXPECT_GT(heard.before, 0.5 * test::kDesktopPlayerLevel) << what << ": not heard before";
        EXPECT_GT(heard.after, 0.5 * test::kDesktopPlayerLevel) << what << ": not heard after";
        // Cycles of 256 frames (5.3 ms) are shorter than a player's new link takes to carry
        // on a busy machine: two at most there.
        const unsigned allowed = worstQuantum < 5.0   ? std::max(cycles, fastCycles)
                                 : worstQuantum < 6.0 ? std::max(cycles, std::min(fastCycles, 2U))
                                                      : cycles;
        const bool silent = worst != nullptr && worstOver > (allowed - 1) * worstQuantum + 1.0,
                   twice = heard.peakDb > 1.0;
        EXPECT_FALSE(silent) << what << ": " << (worst != nullptr ? worst->ms : 0.0)
                             << " ms of silence, " << worstMs
                             << " ms with the player in the cycles, the quantum " << worstQuantum
                             << " ms, " << allowed << " cycle(s) allowed"
                             << (worst != nullptr
                                     ? ", from position " + std::to_string(worst->from) + " to " +
                                           std::to_string(worst->to)
                                     : std::string());
        EXPECT_FALSE(twice) << what << ": heard twice, " << heard.peakDb << " dB";
        const bool click =
            crossfaded && (heard.stepRatio > kClickSteps || heard.offCourse > kOffCourse);
        if (crossfaded && (heard.stepRatioAfter > kClickSteps || heard.offCourseAfter > kOffCourse))
            test::printNote(std::string(what) + ": a step " + std::to_string(heard.stepRatioAfter) +
                            " times the steady tone's largest, a sample off its course by " +
                            std::to_string(heard.offCourseAfter) +
                            " of it, past the switch's last change of the graph");
        EXPECT_FALSE(click) << what << ": a click, a step " << heard.stepRatio
                            << " times the steady tone's largest at " << heard.stepAtMs
                            << " ms, a sample off the tone's course by " << heard.offCourse
                            << " of that step at " << heard.offCourseAtMs << " ms";
        if (const char* folder = std::getenv("TAVRIN_HANDOVER_DUMP");
            folder != nullptr && (silent || twice || click || heldTooLong)) {
            // The take around the fault, to read against the cycles.
            const std::uint64_t from =
                                    heard.silenceFrom != 0 ? heard.silenceFrom : heard.peakPosition,
                                to =
                                    heard.silenceTo != 0 ? heard.silenceTo : heard.peakPosition + 1;
            writeTake(folder, "-switch-", what, heard.frames, heard.positions,
                      from > 1024 ? from - 1024 : 0, to + 1024);
        }
        if (silent || twice || click || heldTooLong ||
            std::getenv("TAVRIN_HANDOVER_TRACE") != nullptr)
            std::printf("what the cycles saw of %s:%s\n", what, whatTheCyclesSaw(heard).c_str());
    };
    const auto expectMove = [&](const char* what, const Moved& heard) {
        nameNext(what);
        if (!heard.measured && posture != CapturePosture::systemTap) {
            // The test's listener, not the sound: it takes no frames of a clock behind the
            // one it heard, and there the sinks change clocks as Tavrin's group moves.
            test::printNote(std::string(what) + ": not measured, a listener heard too little "
                                                "of its sink as it changed clocks");
            return;
        }
        std::printf("HANDOVER %s %s: %.1f ms with the tone on neither sink (its quantum %.1f "
                    "ms; the longest anywhere %.1f ms; the monitors' lag %+.1f ms); peaks "
                    "%+.2f dB leaving, %+.2f dB arriving (steady %.3f -> %.3f)%s\n",
                    player.name().c_str(), what, heard.gapMs, heard.quantumMs, heard.neitherMs,
                    heard.lagMs, heard.leavingPeakDb, heard.arrivingPeakDb, heard.leavingBefore,
                    heard.arrivingAfter, allowance().c_str());
        EXPECT_GT(heard.leavingBefore, 0.5 * test::kDesktopPlayerLevel)
            << what << ": not heard before";
        EXPECT_GT(heard.arrivingAfter, 0.5 * test::kDesktopPlayerLevel)
            << what << ": not heard after";
        EXPECT_TRUE(heard.timed) << what << ": the profiler did not place the tone's windows";
        if (heard.earlierMs > heard.quantumMs + 1.0)
            test::printNote(std::string(what) + ": " + std::to_string(heard.earlierMs) +
                            " ms with the tone on neither sink, ended before the switch began");
        // The old output plays until the new one is heard, whatever the posture: rebuilt, the
        // hole between them was 29-36 ms at 1024 frames. Now the sinks overlap or meet (1 ms
        // apart at most); the new output taken before it played in the old one's cycles
        // left 14-40 ms back to the speakers on 1.4.
        // A driving sink's monitor a cycle behind a follower's is how the sinks are read, not
        // a break let pass: it goes in the line above. The daemon's dropped cycle is one.
        if (heard.daemonGapMs > 0 || heard.daemonNeitherMs > 0)
            test::printNote(std::string(what) + ": of the gap, " +
                            std::to_string(heard.daemonGapMs) + " ms (of the time on neither " +
                            "sink " + std::to_string(heard.daemonNeitherMs) +
                            " ms) cycles the daemon dropped as a sink left or joined a driver");
        // Judged by what the sinks played, not by when their monitors carried it: back to the
        // speakers, on 0.3.65, a run that passed and one that failed at 43 ms differed only in
        // the order the two outputs ran in the cycle the old one let go in.
        // As on neither sink (below), less the cycles the player gave Tavrin nothing in: read
        // back to the speakers (0.3.65, 128 frames, beside a build), a synchronous pw-play's
        // one cycle of exact silence in every node of Tavrin's that heard it, as it moved, was
        // the whole 2.7 ms gap.
        const bool fast = heard.quantumMs < 1000.0 * 1024 / kSessionRate - 0.1;
        const bool profilerTellsSkips = !(asynchronous && skipsAllowed) && fast;
        const double heardGapMs = heard.gapMs - heard.lagMs - heard.daemonGapMs;
        // Over the gap as played, as the daemon's cycles are (aroundMove()): read output to
        // the headset (0.3.65, 128 frames, beside a build), the tone heard 0.3 ms apart, the
        // speakers' monitor a cycle behind, that cycle one a synchronous pw-play gave Tavrin
        // exact silence in. Counted even where the table allows a pw-play's such cycles on
        // neither sink: no cycle it allows covers the gap's quarter cycle (read output to the
        // headset, 1.4 at 128 frames beside a build: 2.0 ms, all of it a cycle the pw-play was
        // told to run in and not woken, every node of Tavrin's reading exact silence).
        const auto gapFrom = heard.lastLeft - std::int64_t(std::max(-heard.lagMs, 0.0) * 1e6);
        const double nothingInGap =
            fast && heardGapMs > heard.quantumMs / 4 + 1.0
                ? std::min(msTheMoveHadNothingOf(heard, gapFrom, heard.gapMs - heard.lagMs,
                                                 playerNode, asynchronous),
                           heardGapMs)
                : 0.0;
        if (nothingInGap > 0)
            test::printNote(std::string(what) + ": of the gap " + std::to_string(heardGapMs) +
                            " ms, " + std::to_string(nothingInGap) + " ms in cycles " + playerNode +
                            " made nothing for or gave Tavrin exact silence in");
        // And the tone it made between those cycles, as on neither sink (below): read on a
        // send (1.4, 128 frames, beside a build), a pw-play woken every other cycle as the
        // headset joined, 10 ms of its tone in short runs inside a 13 ms gap.
        const double betweenInGap = nothingInGap > 0 ? heard.gapShortRunsMs : 0.0;
        if (betweenInGap > 0)
            test::printNote(std::string(what) + ": of the gap " + std::to_string(heardGapMs) +
                            " ms, " + std::to_string(betweenInGap) + " ms the tone " + playerNode +
                            " made between the cycles it made nothing for");
        const double gapMs = heardGapMs - nothingInGap - betweenInGap;
        const bool gap = gapMs > heard.quantumMs / 4 + 1.0;
        EXPECT_FALSE(gap) << what << ": " << gapMs
                          << " ms between the tone leaving one sink and coming to the other, "
                          << "a quarter cycle allowed";
        // Anywhere: a cycle the arriving sink lost after the tone first came there is as
        // silent as one before.
        // As on one sink (expectHandover), where the graph runs faster than its default, the
        // cycles an asynchronous player made nothing for, or any gave Tavrin
        // exact silence in, are no one's to fill.
        const double nothing =
            profilerTellsSkips ? msTheMoveHadNothingOf(heard, heard.neitherFrom, heard.neitherMs,
                                                       playerNode, asynchronous)
                               : 0.0;
        if (nothing > 0)
            test::printNote(std::string(what) + ": " + std::to_string(heard.neitherMs) +
                            " ms with the tone on neither sink, " + std::to_string(nothing) +
                            " ms of it in cycles " + playerNode +
                            " made nothing for or gave Tavrin exact silence in");
        // Where the player sat out cycles there, the tone it made between them (too short a
        // run to end that time) was heard. Read on sends and returns (1.4, 128 frames, beside
        // a build): a pw-play woken every other cycle for 12-30 ms, every aggregate of
        // Tavrin's reading sound in each cycle it made and exact silence in the others.
        const double between = nothing > 0 ? heard.shortRunsMs : 0.0;
        if (between > 0)
            test::printNote(std::string(what) + ": " + std::to_string(heard.neitherMs) +
                            " ms with the tone on neither sink, " + std::to_string(between) +
                            " ms of it the tone " + playerNode +
                            " made between the cycles it made nothing for");
        const double neitherMs = std::max(
            0.0, heard.neitherMs - heard.daemonNeitherMs - nothing - between -
                     (heard.neitherFrom == heard.lastLeft && heard.gapMs > 0 ? heard.lagMs : 0.0));
        bool hole = neitherMs > cycles * heard.quantumMs + 1.0;
        if (const auto late =
                hole ? driverLateDuring(heard.neitherFrom,
                                        heard.neitherFrom + std::int64_t(heard.neitherMs * 1e6),
                                        heard)
                     : std::string();
            !late.empty()) {
            test::printNote(std::string(what) + ": " + std::to_string(heard.neitherMs) +
                            " ms with the tone on neither sink where " + late);
            hole = false;
        }
        EXPECT_FALSE(hole) << what << ": " << neitherMs << " ms with the tone on neither sink, "
                           << cycles << " cycle(s) allowed";
        if (gap || hole || std::getenv("TAVRIN_HANDOVER_TRACE") != nullptr)
            std::printf("what the cycles saw of %s:%s\n", what, whatTheMoveSaw(heard).c_str());
        if (const char* folder = std::getenv("TAVRIN_HANDOVER_DUMP"); folder && (gap || hole)) {
            // Each sink's windows as heard (when, from the switch in ms; peak; position), for
            // reading which cycle's sound went where.
            static int dumps = 0;
            const std::string name = std::string(folder) + "/" + std::to_string(getpid()) +
                                     "-move-" + std::to_string(dumps++) + ".txt";
            if (FILE* file = std::fopen(name.c_str(), "w")) {
                std::fprintf(file, "# %s\n", what);
                for (const auto* sink : {&heard.leavingWindows, &heard.arrivingWindows}) {
                    std::fprintf(file, "# %s\n",
                                 sink == &heard.leavingWindows ? "leaving" : "arriving");
                    for (const auto& window : *sink)
                        std::fprintf(file, "%+.3f %.4f %llu\n",
                                     window.at < 0 ? -1e9 : double(window.at - heard.flipped) / 1e6,
                                     double(window.peak),
                                     static_cast<unsigned long long>(window.position));
                }
                std::fclose(file);
                std::printf("the move's windows are in %s\n", name.c_str());
            }
        }
        EXPECT_LE(heard.leavingPeakDb, 1.0) << what << ": louder on the sink it left";
        EXPECT_LE(heard.arrivingPeakDb, 1.0) << what << ": louder on the sink it came to";
    };
    const auto chooseOutput = [&](const char* node) {
        return [&, node] {
            engine.setPreferredOutputUID(std::string(node));
            ASSERT_TRUE(
                waitUntil([&] { return !engine.isReconfiguring(); }, std::chrono::seconds(30)));
            ASSERT_TRUE(engine.isRunning()) << engine.status().message();
        };
    };
    // The one-click send of the player's row and its return: routing first, then the
    // main mix's mute once the send plays, as the app does.
    QString row;
    std::unique_ptr<RoutingEngine> routing;
    const auto send = [&] {
        routing = std::make_unique<RoutingEngine>();
        routing->microphoneAuthorization = [] {
            return int(RoutingEngine::authorized);
        };
        RoutingState state;
        EXPECT_FALSE(
            state.applyQuickSend(row, QString::fromUtf8(test::kHeadsetNode), "Send: player"));
        routing->lastState = state.normalized();
        routing->arm();
        bool muted = false;
        routing->whenPlaying(state.quickSendDevice(row)->id, [&] {
            levels.levels[row].isMuted = true;
            capture.applyLevels();
            muted = true;
        });
        ASSERT_TRUE(waitUntil(
            [&] {
                return routing->mode() == RoutingEngine::Mode::active(1) &&
                       routing->activeMonitors() == 1 && muted;
            },
            std::chrono::seconds(20)))
            << "routing did not engage";
    };
    // Back in the main mix at once; routing lets go of the send's device after its
    // debounce, as the app's edit of the routing does.
    const auto sendBack = [&] {
        levels.levels[row].isMuted = false;
        capture.applyLevels();
        routing->lastState = RoutingState{};
        routing->reconcile(true);
        ASSERT_TRUE(waitUntil([&] { return routing->units().empty(); }, std::chrono::seconds(5)))
            << "routing kept the send's device";
        routing->disarm();
        routing.reset();
    };
    const auto reroute = [&](bool perApp) {
        return [&, perApp] {
            levels.isEnabled = perApp;
            capture.setMonitoring(perApp);
            engine.reroute(AudioEngine::RerouteReason::inputSourceChanged);
            ASSERT_TRUE(
                waitUntil([&] { return !engine.isReconfiguring(); }, std::chrono::seconds(30)));
            ASSERT_TRUE(engine.isRunning()) << engine.status().message();
        };
    };
    const auto powerOn = [&] {
        engine.enable();
        waitUntil([&] { return !engine.isEnabling(); }, std::chrono::seconds(60));
        ASSERT_TRUE(engine.isRunning()) << engine.status().message();
    };

    expectHandover("power on", around(ears, powerOn));
    ASSERT_EQ(engine.capturePosture(), posture);
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    capture.addLiveViewer();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& app : capture.apps())
                if (!app.isSystemBucket && app.bundleID)
                    row = QString::fromStdString(*app.bundleID);
            return !row.isEmpty();
        },
        std::chrono::seconds(10)))
        << "the app mixer lists no row for " << player.name();
    levels.levels[row].volume = kRowVolume;
    if (switches == Switches::all) {
        expectHandover("per-app on", around(ears, reroute(true)));
        expectMove("a send", aroundMove(test::kSpeakersNode, test::kHeadsetNode, send));
        expectMove("its return", aroundMove(test::kHeadsetNode, test::kSpeakersNode, sendBack));
        expectHandover("per-app off", around(ears, reroute(false)));
        expectMove("output to the headset", aroundMove(test::kSpeakersNode, test::kHeadsetNode,
                                                       chooseOutput(test::kHeadsetNode)));
        expectMove(
            "output back to the speakers",
            aroundMove(test::kHeadsetNode, test::kSpeakersNode, chooseOutput(test::kSpeakersNode)));
    } else {
        while (made < std::size(kSwitches) && std::string_view(kSwitches[made].name) != "power off")
            ++made;
    }
    expectHandover("power off", around(ears, [&] { engine.disable(); }));
    // With the system-audio permission granted now: the system tap's power on.
    expectHandover("power on again", around(ears, powerOn));
    // As the application quits (Ctrl+Q): the engine lets go, its event loop running until
    // the sound is handed back, then its capture.
    expectHandover("quit", around(ears, [&] {
                       engine.disable();
                       waitUntil([&] { return !engine.isHandingBack(); }, std::chrono::seconds(2));
                       capture.setEngaged(false, posture);
                   }));
}

TEST_P(HandoverOnPipeWireTest, EachJudgedSwitchIsOneCycleAndNeverTwice) {
    const auto [posture, kind] = GetParam();
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    switchAll(posture, kind, Judged::table);
}

/// The switches judged with a thread of the server's `late` (a test hook) for their time, as
/// on a starved machine.
void switchAllWhileLate(CapturePosture posture, DesktopPlayer::Kind kind,
                        void (*setLate)(std::chrono::milliseconds), std::chrono::milliseconds late,
                        Judged judged, Switches switches) {
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    setLate(late);
    struct Punctual {
        void (*set)(std::chrono::milliseconds);
        ~Punctual() { set(std::chrono::milliseconds(0)); }
    } punctual{setLate};
    switchAll(posture, kind, judged, switches);
}

// The same with every step the main thread takes in a hand-back 15 ms late, as on a starved
// machine: what must happen in a given cycle is the loop thread's, against the playback's
// cycles, so a late main thread may make a hand-back end later, never heard twice or
// silent longer.
TEST_P(HandoverOnPipeWireTest, EachJudgedSwitchHoldsWithTheMainThreadLate) {
    const auto [posture, kind] = GetParam();
    switchAllWhileLate(posture, kind, platform::audio::pipewire::setHandBackStepsLateForTesting,
                       std::chrono::milliseconds(15), Judged::table, Switches::all);
}

/// The power switches with the system tap, where a playback is held at power on while the
/// player still plays straight into its sink.
class HoldOnPipeWireTest : public HandoverOnPipeWireTest {};

INSTANTIATE_TEST_SUITE_P(SystemTapAndPlayers, HoldOnPipeWireTest,
                         ::testing::Combine(::testing::Values(CapturePosture::systemTap),
                                            ::testing::Values(DesktopPlayer::Kind::pwPlay,
                                                              DesktopPlayer::Kind::paplay,
                                                              DesktopPlayer::Kind::pacat)),
                         caseName);

// With the loop thread letting the hold go 100 ms after it heard the player's link into the
// speakers go, as a starved one would, and linking the playback's sense ports 100 ms after
// it began holding: the playback's own cycle lets go as the player sounds in the silent
// sink, in the next cycle or, where that new link carries a cycle late, the one after
// (21.9-22.1 ms at 1024 frames, at the edge of one cycle), so two are allowed. Let go only
// as the loop thread heard, power on lost 86-107 ms at 1024 frames; the player moved before
// the sense ports were linked, 19.5 ms at 128 frames beside a build.
TEST_P(HoldOnPipeWireTest, PowerOnLetsGoInItsOwnCycleWithTheLoopThreadLate) {
    const auto [posture, kind] = GetParam();
    switchAllWhileLate(posture, kind, platform::audio::pipewire::setHoldReleasedLateForTesting,
                       std::chrono::milliseconds(100), Judged::holdLetGoInItsCycle,
                       Switches::power);
}

// With the engine's capture made 100 ms after the tap that mutes, as a starved main thread
// made it (16 ms late, beside a build): the player stays straight on the speakers, the
// playback held, until that capture has heard it. Moved as soon as the muting tap heard it,
// the playback let go and played silence until the capture did (16 ms at 128 frames).
TEST_P(HoldOnPipeWireTest, PowerOnWaitsForACaptureMadeLate) {
    const auto [posture, kind] = GetParam();
    switchAllWhileLate(posture, kind, platform::audio::pipewire::setCycleCaptureMadeLateForTesting,
                       std::chrono::milliseconds(100), Judged::table, Switches::power);
}

/// Power on and off, on again and quit at the graph's quantum forced to `quantum` frames, with
/// the main thread's hand-back steps 15 ms late.
void powerSwitchesAtAQuantum(CapturePosture posture, DesktopPlayer::Kind kind,
                             const std::string& quantum) {
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    ASSERT_TRUE(
        test::runTool("pw-metadata", {"-n", "settings", "0", "clock.force-quantum", quantum}))
        << "the quantum of " << quantum << " frames was not taken";
    namespace pw = platform::audio::pipewire;
    pw::setHandBackStepsLateForTesting(std::chrono::milliseconds(15));
    struct Restored {
        ~Restored() {
            pw::setHandBackStepsLateForTesting(std::chrono::milliseconds(0));
            const char* session = std::getenv("TAVRIN_PIPEWIRE_QUANTUM");
            test::runTool("pw-metadata",
                          {"-n", "settings", "0", "clock.force-quantum", session ? session : "0"});
        }
    } restored;
    switchAll(posture, kind, Judged::table, Switches::power);
}

// On PipeWire 0.3.65, where the output fades first and the default output's return made the
// silence. On 1.4 power on at 256 frames there can lose a second cycle as the loop thread
// hears the links (open), so there these switches are judged at the session's quantum.
#if !PW_CHECK_VERSION(1, 4, 0)
/// Power switches alone, in the virtual device's posture, where the graph is fast.
class HandBackAtAFastQuantumOnPipeWireTest : public HandoverOnPipeWireTest {};

INSTANTIATE_TEST_SUITE_P(VirtualDeviceAndPlayers, HandBackAtAFastQuantumOnPipeWireTest,
                         ::testing::Combine(::testing::Values(CapturePosture::driverLoopback),
                                            ::testing::Values(DesktopPlayer::Kind::pwPlay,
                                                              DesktopPlayer::Kind::paplay,
                                                              DesktopPlayer::Kind::pacat)),
                         caseName);

// With the main thread's steps 15 ms late at 256 frames (5.3 ms a cycle): the default
// output goes back as the applications are given back, on the loop thread. Given back from
// a late main-queue step, on PipeWire 0.3.65 (the output faded first) power off left
// 12-17 ms of silence with each player.
TEST_P(HandBackAtAFastQuantumOnPipeWireTest, PowerOffHoldsWithTheMainThreadLate) {
    const auto [posture, kind] = GetParam();
    powerSwitchesAtAQuantum(posture, kind, "256");
}
#endif

#if PW_CHECK_VERSION(1, 4, 0)
/// Power switches alone with the system tap and a pw-play, where a cycle is shorter than the
/// session manager's relink: the hand-back carries an asynchronous player until the sink it
/// leaves has none of it.
class HandBackOfAnAsynchronousPlayerOnPipeWireTest : public HandoverOnPipeWireTest {};

INSTANTIATE_TEST_SUITE_P(SystemTap, HandBackOfAnAsynchronousPlayerOnPipeWireTest,
                         ::testing::Combine(::testing::Values(CapturePosture::systemTap),
                                            ::testing::Values(DesktopPlayer::Kind::pwPlay)),
                         caseName);

// At 128 frames with the main thread's steps 15 ms late. Faded first and given back as the
// faded cycle played, on one core beside a build its new links came 5-16 ms later and the
// speakers lost four cycles; given back first, one that ran after its new link in the
// cycle that link was made in was heard twice.
TEST_P(HandBackOfAnAsynchronousPlayerOnPipeWireTest, IsNeverHeardTwiceAtShortCycles) {
    const auto [posture, kind] = GetParam();
    powerSwitchesAtAQuantum(posture, kind, "128");
}
#endif

// A program that starts while per-app volume is on is heard once: in the system tap's
// posture the lane of everything else hears it and mutes it, and while it heard it before
// the move its tone was on the speakers twice (+6 dB for 64 ms with pw-play, 86 ms with
// paplay, at 1024 frames). Its first half second against its steady level on the
// speakers' monitor. Open: a paplay that Tavrin links a cycle after the session manager
// linked it to the speakers is heard twice for that cycle.
TEST_P(StartingProgramOnPipeWireTest, AProgramThatStartsIsNeverHeardTwice) {
    const auto [posture, kind] = GetParam();
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    test::sharedProfiler();
    test::MonitorListener ears(test::kSpeakersNode);
    test::EngineWithAppMixer app;
    AppMixerState& levels = app.levels;
    AppAudioCapture& capture = app.capture;
    AudioEngine& engine = app.engine;
    ASSERT_TRUE(app.enable(posture));
    capture.addLiveViewer();
    levels.isEnabled = true;
    capture.setMonitoring(true);
    engine.reroute(AudioEngine::RerouteReason::inputSourceChanged);
    ASSERT_TRUE(waitUntil([&] { return !engine.isReconfiguring(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(engine.isRunning()) << engine.status().message();

    for (int take = 0; take < 3; ++take) {
        ears.restart();
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        Switched heard;
        heard.flipped = test::monotonicNow();
        std::vector<float> peaks;
        std::vector<std::uint64_t> positions;
        std::string player;
        {
            DesktopPlayer program(kind, kTone);
            player = program.name();
            ASSERT_TRUE(program.waitUntilPlaying()) << player << " never played";
            heard.returned = test::monotonicNow();
            waitUntil([] { return false; }, std::chrono::milliseconds(2000));
            const auto taken = ears.take(ears.available());
            peaks = windowPeaks(taken.frames);
            positions = taken.positions;
        }
        ASSERT_GT(peaks.size(), kSteadyWindows + 1);
        const double steady = median({peaks.end() - kSteadyWindows, peaks.end()});
        ASSERT_GT(steady, 0.5 * test::kDesktopPlayerLevel) << "the program was not heard";
        std::size_t onset = 0;
        while (onset < peaks.size() && peaks[onset] < 0.1 * steady)
            ++onset;
        // Half a second from its first window heard.
        const std::size_t end =
            std::min(peaks.size(), onset + std::size_t(0.5 * kSessionRate / double(kWindow)));
        std::size_t loudest = onset;
        for (std::size_t w = onset; w < end; ++w)
            if (peaks[w] > peaks[loudest])
                loudest = w;
        heard.peakDb = 20 * std::log10(std::max(double(peaks[loudest]), 1e-9) / steady);
        heard.peakAtMs = 1000.0 * double((loudest - onset) * kWindow) / kSessionRate;
        if (loudest * kWindow < positions.size())
            heard.peakPosition = positions[loudest * kWindow];
        std::size_t loudWindows = 0;
        for (std::size_t w = onset; w < end; ++w)
            loudWindows += 20 * std::log10(std::max(double(peaks[w]), 1e-9) / steady) > 1.0;
        const double loudMs = 1000.0 * double(loudWindows * kWindow) / kSessionRate;
        const double quantum = quantumMsOver(heard.peakPosition, heard.peakPosition + 1, heard);
        std::printf("NEWCOMER %s take %d: peak %+.2f dB at %.0f ms after its onset, %.1f ms "
                    "above +1 dB (steady %.3f)\n",
                    player.c_str(), take, heard.peakDb, heard.peakAtMs, loudMs, steady);
        EXPECT_LE(loudMs, quantum + 1.0)
            << "a program that starts heard twice for " << loudMs << " ms, take " << take;
        if (heard.peakDb > 1.0 || std::getenv("TAVRIN_HANDOVER_TRACE") != nullptr)
            std::printf("what the cycles saw of the start:%s\n", whatTheCyclesSaw(heard).c_str());
        waitUntil([] { return false; }, std::chrono::milliseconds(500));
    }
}

/// One player given back as processing stops, in each posture.
class HandBackOnPipeWireTest : public HandoverOnPipeWireTest {};

INSTANTIATE_TEST_SUITE_P(
    PosturesAndPlayers, HandBackOnPipeWireTest,
    ::testing::Combine(::testing::Values(CapturePosture::systemTap, CapturePosture::driverLoopback),
                       ::testing::Values(DesktopPlayer::Kind::pwPlay, DesktopPlayer::Kind::paplay)),
    caseName);

// A hand-back lasts until every application it gave back plays elsewhere (or its bound):
// ended before, the engine stopped with an application still in the taps' silent sink or
// the virtual device, heard by no one until the session manager came to it. The session
// manager is stopped through the give-back, so no link can come: judged by a test of the
// sound alone, such a hand-back passed where the session manager was quick.
TEST_P(HandBackOnPipeWireTest, LastsUntilTheApplicationsAreLinkedBack) {
    const auto [posture, kind] = GetParam();
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    const auto manager = test::sessionManagerPid();
    ASSERT_TRUE(manager) << "the session manager's client is not found";
    DesktopPlayer player(kind, kTone);
    ASSERT_TRUE(player.waitUntilPlaying())
        << player.name() << " never played: " << test::whyNotPlaying(player);
    test::EngineWithAppMixer app;
    ASSERT_TRUE(app.enable(posture));
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(*manager, SIGSTOP), 0);
    test::ResumedAtTheEnd resumed{*manager};
    app.engine.disable();
    ASSERT_TRUE(app.engine.isHandingBack()) << "nothing was handed back";
    // The hand-back waits half a second at most for the links; a fade, a bridge and the
    // cycles after the links take a tenth of that.
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_TRUE(app.engine.isHandingBack())
        << "the hand-back ended while " << player.name() << " was linked nowhere";
    ::kill(*manager, SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return !app.engine.isHandingBack(); }, std::chrono::seconds(3)));
}

// Judges every switch at one cycle, those the table allows two too (see kSwitches). Run it
// to see what the daemon's cycles cost.
TEST_P(HandoverOnPipeWireTest, DISABLED_EverySwitchIsOneCycleAndNeverTwice) {
    const auto [posture, kind] = GetParam();
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    switchAll(posture, kind, Judged::every);
}

/// Per-app volume on and off with several players at once, each its own application with
/// its own tone, one of them asking the graph for 128 frames as a low-latency program does.
/// The new capture leg delivers lane by lane: taken over as soon as its mix is sound, the
/// speakers heard the players whose lanes came first and missed the others' tones.
class HandoverWithSeveralPlayersOnPipeWireTest
    : public test::EngineOnPipeWireTest,
      public ::testing::WithParamInterface<CapturePosture> {};

INSTANTIATE_TEST_SUITE_P(Postures, HandoverWithSeveralPlayersOnPipeWireTest, test::kPerAppPostures,
                         test::postureName);

/// 10 ms: every tone on the 100 Hz grid is a whole number of periods, so none leaks into
/// another's measure.
constexpr std::size_t kToneWindow = std::size_t(kSessionRate / 100);
constexpr std::size_t kBlock = std::size_t(kSessionRate / 10);

/// A tone's amplitude in each 10 ms window of the left channel.
std::vector<double> toneWindows(const std::vector<float>& stereo, double tone) {
    std::vector<double> out;
    for (std::size_t w = 0; (w + 1) * kToneWindow * 2 <= stereo.size(); ++w)
        out.push_back(
            test::exactToneAmplitude({stereo.begin() + std::ptrdiff_t(w * kToneWindow * 2),
                                      stereo.begin() + std::ptrdiff_t((w + 1) * kToneWindow * 2)},
                                     2, 0, tone, kSessionRate));
    return out;
}

/// How far a tone's course in 10 ms window `w` of the left channel lies behind the start of
/// the take, in frames, within one of its periods: two windows of a steady tone read the same.
double toneLagFrames(const std::vector<float>& stereo, double tone, std::size_t w) {
    double re = 0, im = 0;
    for (std::size_t f = w * kToneWindow; f < (w + 1) * kToneWindow && 2 * f < stereo.size(); ++f) {
        const double angle = 2 * M_PI * tone * double(f) / kSessionRate;
        re += stereo[2 * f] * std::cos(angle);
        im -= stereo[2 * f] * std::sin(angle);
    }
    const double period = kSessionRate / tone;
    const double lag = -std::atan2(im, re) / (2 * M_PI) * period;
    return lag - period * std::floor(lag / period);
}

/// `frames` brought within half a period of zero.
double wrappedFrames(double frames, double period) {
    return frames - period * std::round(frames / period);
}

/// Each 10 ms window's RMS on the first channel, as the amplitude of a sine that would give it.
std::vector<double> windowLevels(const std::vector<float>& stereo) {
    std::vector<double> out;
    for (std::size_t w = 0; (w + 1) * kToneWindow * 2 <= stereo.size(); ++w) {
        double energy = 0;
        for (std::size_t f = w * kToneWindow; f < (w + 1) * kToneWindow; ++f)
            energy += double(stereo[2 * f]) * stereo[2 * f];
        out.push_back(std::sqrt(2 * energy / double(kToneWindow)));
    }
    return out;
}

/// Which 10 ms windows the players' steady tones do not explain: more than 1 % of the
/// window's energy (first channel) lies outside them. The tones are whole periods of the
/// window apart, so in a steady window their levels add up to its energy.
template <typename Players>
std::vector<bool> unsteadyWindows(const std::vector<float>& stereo, const Players& players) {
    constexpr double kUnexplained = 0.01;
    const auto levels = windowLevels(stereo);
    std::vector<double> explained(levels.size(), 0.0);
    for (const auto& playing : players) {
        const auto tone = toneWindows(stereo, playing.tone);
        for (std::size_t w = 0; w < explained.size(); ++w)
            explained[w] += tone[w] * tone[w];
    }
    std::vector<bool> out(levels.size());
    for (std::size_t w = 0; w < levels.size(); ++w)
        out[w] = explained[w] < (1 - kUnexplained) * levels[w] * levels[w];
    return out;
}

double medianOf(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

/// A run of frames silent on both channels (a sum of tones crosses zero for a frame or two,
/// never longer): where it lies in the take and how long it is.
struct SilentRun {
    std::size_t from = 0, to = 0;
    double ms = 0;
};

std::vector<SilentRun> silentRuns(const std::vector<float>& stereo) {
    constexpr float kQuiet = 1e-3f;
    constexpr std::size_t kShortest = 8;
    std::vector<SilentRun> runs;
    const std::size_t frames = stereo.size() / 2;
    std::size_t run = 0;
    for (std::size_t f = 0; f <= frames; ++f) {
        const bool quiet =
            f < frames && std::abs(stereo[2 * f]) < kQuiet && std::abs(stereo[2 * f + 1]) < kQuiet;
        if (!quiet && run >= kShortest)
            runs.push_back({f - run, f, 1000.0 * double(run) / kSessionRate});
        run = quiet ? run + 1 : 0;
    }
    return runs;
}

/// Whether the speakers' driver skipped graph positions in frames [from, to) of the take, or
/// in the two cycles at 128 frames before: it woke late and every node with it, the
/// machine's break and not the switch's.
bool driverSkipped(const std::vector<std::uint64_t>& positions, std::size_t from, std::size_t to) {
    from = from > 256 ? from - 256 : 1;
    for (std::size_t f = std::max<std::size_t>(from, 1); f < std::min(to, positions.size()); ++f)
        if (positions[f - 1] != 0 && positions[f] != positions[f - 1] + 1)
            return true;
    return false;
}

/// Per-app volume on, then off, with the four players, each switch judged on the speakers'
/// monitor. With `lateLane`, the first lane of the new leg hears nothing for that long (its
/// ports read as if they had no buffer), as a lane whose links come late.
/// No click is judged here yet. Open: at the 128 frames the low-latency player asks for,
/// Tavrin's playback played one cycle of exact silence in 5 of 32 switches (4 of 8 runs,
/// on 0.3.65 and 1.4, per-app on or off; the cycle trace's playback silent throughout, the
/// monitor a cycle later) as the legs' links changed, its leg delivering: a hole the silence
/// judgement allows (one cycle), a step of 2-4 times the steady sum's largest. In three more
/// one tone jumped at a cycle's edge, once a player the daemon left out of that cycle
/// (triggered and never run, by the profiler).
void switchSeveral(CapturePosture posture, std::chrono::milliseconds lateLane) {
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    test::sharedProfiler();
    struct Playing {
        DesktopPlayer::Kind kind;
        double tone;
        int latency;
    };
    constexpr Playing kPlayers[] = {{DesktopPlayer::Kind::pwPlay, 1000, 0},
                                    {DesktopPlayer::Kind::paplay, 300, 0},
                                    {DesktopPlayer::Kind::pacat, 500, 0},
                                    {DesktopPlayer::Kind::pwPlay, 700, 128}};
    test::EngineWithAppMixer app;
    AppMixerState& levels = app.levels;
    AppAudioCapture& capture = app.capture;
    AudioEngine& engine = app.engine;
    ASSERT_TRUE(app.enable(posture));
    capture.addLiveViewer();
    // The players start with processing on: moved there as it starts, a pw-play beside a
    // low-latency program has stalled on this daemon (a fault of its own, not judged here).
    std::vector<std::unique_ptr<DesktopPlayer>> players;
    for (const auto& playing : kPlayers) {
        players.push_back(
            std::make_unique<DesktopPlayer>(playing.kind, playing.tone, playing.latency));
        ASSERT_TRUE(players.back()->waitUntilPlaying())
            << players.back()->name() << " never played: " << test::whyNotPlaying(*players.back());
    }
    test::MonitorListener ears(test::kSpeakersNode);
    // pacat reads its file's header as sound: a click as it starts, not a switch's.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));

    const auto judgeSwitch = [&](const char* what, bool perApp) {
        ears.restart();
        const auto restarted = test::monotonicNow();
        waitUntil([] { return false; }, kBefore);
        const auto flipped = test::monotonicNow();
        levels.isEnabled = perApp;
        capture.setMonitoring(perApp);
        // Deaf from the new leg's first cycle: deafened once the leg is known, on a starved
        // machine its lane was heard a cycle first, and the render took the leg without it.
        if (perApp && lateLane.count() > 0)
            server->setNextTapAggregatePortsDeafenedForTest(
                (std::uint64_t(1) << platform::audio::pipewire::kTapInputs) - 1);
        engine.reroute(AudioEngine::RerouteReason::inputSourceChanged);
        if (perApp && lateLane.count() > 0) {
            const auto aggregate = capture.source().aggregateID();
            ASSERT_NE(aggregate, 0u);
            platform::dispatch::mainQueue().postAfter(
                platform::dispatch::Seconds(lateLane), [&server, aggregate] {
                    server->setTapAggregatePortsDeafenedForTest(aggregate, 0);
                });
        }
        ASSERT_TRUE(waitUntil([&] { return !engine.isReconfiguring(); }, std::chrono::seconds(30)));
        const auto returned = test::monotonicNow();
        ASSERT_TRUE(engine.isRunning()) << engine.status().message();
        if (perApp) {
            ASSERT_EQ(capture.source().mode(), AppMixerCaptureMode::capturing)
                << "the app mixer fell back instead of tapping the players";
        }
        waitUntilHeardAfter({&ears}, restarted, returned);
        const auto heard = ears.take(ears.available());
        waitUntil([&] { return test::sharedProfiler().heardPast(returned + 1'000'000'000); },
                  std::chrono::seconds(3));
        Switched around;
        around.flipped = flipped;
        around.returned = returned;
        bool failed = false, levelFailed = false;

        // The frames played from the switch on, and once it was over: the block from there on
        // is the new leg's alone.
        const auto firstPlayedFrom = [&](std::int64_t when) {
            for (std::size_t f = 0; f < heard.positions.size(); f += 16)
                if (const auto played = test::playedAt(heard.positions[f]);
                    played && *played >= when)
                    return f;
            return heard.positions.size();
        };
        const std::size_t from = firstPlayedFrom(flipped), after = firstPlayedFrom(returned);
        ASSERT_LT(after + kBlock, heard.frames.size() / 2)
            << what << ": no frame of the speakers placed after the switch";
        // The switch's frames: a break elsewhere in the take is none of its.
        const std::size_t until = after + kBlock;
        const std::vector<float> firstBlock(heard.frames.begin() + std::ptrdiff_t(2 * after),
                                            heard.frames.begin() + std::ptrdiff_t(2 * until));
        // The 10 ms windows in which the machine did not run a node in time (a player, a
        // listener, Tavrin's own) by the profiler: the machine's breaks, not the switch's. A
        // node the graph never told to run is no such break.
        constexpr std::int64_t kWindowNanoseconds =
            std::int64_t(kToneWindow) * 1'000'000'000 / std::int64_t(kSessionRate);
        const std::size_t windowCount = heard.frames.size() / 2 / kToneWindow;
        const std::int64_t takeFrom =
            test::playedAt(heard.positions.front()).value_or(flipped - 1'000'000'000);
        const auto machine =
            test::machineDelays(test::sharedProfiler().cycles(takeFrom - 4 * kWindowNanoseconds,
                                                              returned + 1'500'000'000),
                                takeFrom, windowCount, kWindowNanoseconds,
                                test::placedByPosition(heard.positions, test::kSpeakersNode,
                                                       kToneWindow, std::uint32_t(kSessionRate)));
        // How much of [fromFrame, toFrame] such breaks cover, in ms: a break explains a loss as
        // long as itself, not a longer one.
        const auto machineMs = [&](std::size_t fromFrame, std::size_t toFrame) {
            std::size_t flagged = 0;
            for (std::size_t w = fromFrame / kToneWindow;
                 w <= toFrame / kToneWindow && w < machine.blocks.size(); ++w)
                flagged += machine.blocks[w] ? 1 : 0;
            return 1000.0 * double(flagged * kToneWindow) / kSessionRate;
        };
        if (!machine.said.empty() && machineMs(from, until) > 0)
            test::printNote(std::string(what) + ": around the switch, " + machine.said);
        const bool firstBlockSkipped = driverSkipped(heard.positions, after, until);
        const std::size_t steady = kSteadyWindows / 10;
        const auto judgedWindow = [&](std::size_t w) {
            return !driverSkipped(heard.positions, w * kToneWindow, (w + 1) * kToneWindow) &&
                   machineMs(w * kToneWindow, w * kToneWindow) == 0;
        };
        // A window with a break in it (a gap's edges, a cycle skipped or played twice) is no
        // sum of steady tones: the break spreads over every tone's measure and reads a tone
        // up to 1.5 dB louder than it played. There the sound is judged as a whole: twice,
        // it is louder than either steady state.
        const auto broken = unsteadyWindows(heard.frames, kPlayers);
        // Each window of [fromFrame, toFrame) the machine did not break is whole and within
        // 1 dB of `level`.
        const auto windowsAtLevel = [&](const std::vector<double>& windows, double level,
                                        std::size_t fromFrame, std::size_t toFrame) {
            for (std::size_t w = fromFrame / kToneWindow;
                 w < std::min(windows.size(), toFrame / kToneWindow); ++w)
                if (judgedWindow(w) &&
                    (broken[w] || std::abs(20 * std::log10(std::max(windows[w], 1e-9) /
                                                           std::max(level, 1e-9))) > 1.0))
                    return false;
            return true;
        };
        const auto loudness = windowLevels(heard.frames);
        ASSERT_GT(loudness.size(), 2 * steady);
        const double loudest = std::max(medianOf({loudness.begin(), loudness.begin() + steady}),
                                        medianOf({loudness.end() - steady, loudness.end()}));
        for (std::size_t w = from / kToneWindow;
             w < std::min(loudness.size(), until / kToneWindow + 1); ++w) {
            if (!broken[w] || !judgedWindow(w))
                continue;
            const double db =
                20 * std::log10(std::max(loudness[w], 1e-9) / std::max(loudest, 1e-9));
            EXPECT_LE(db, 1.0) << what << ": the sound heard twice in window "
                               << w - from / kToneWindow << " of the switch, " << db
                               << " dB above the louder steady state";
            levelFailed = levelFailed || db > 1.0;
        }
        // A player's stream breaks on its own as its links change on a busy machine (the
        // daemon runs it late or leaves it out of a cycle: a cycle of it played twice or left
        // out), its tone alone off its level in a window or two while every other player's is
        // within 1.5 dB (the windows are whole periods of every tone; one tone's break spreads
        // up to 1 dB into the others' measures, a gap of a cycle takes 2.7 dB of each). Where the
        // render took the new leg with both legs hearing the same frames, such a break is in what
        // the player gave both, and the block is judged by its other windows. A lane Tavrin took
        // early, late or without its player is off for longer, or the legs were apart as it was
        // taken; a gap or a doubling moves every tone at once.
        const auto apart = engine.lastCaptureHandOverApart();
        const bool legsAgreed = apart && *apart < 1e-3f;
        std::vector<std::vector<double>> toneLevels;
        std::vector<double> toneSteady;
        for (const auto& playing : kPlayers) {
            toneLevels.push_back(toneWindows(heard.frames, playing.tone));
            const auto& windows = toneLevels.back();
            toneSteady.push_back(
                medianOf({windows.begin(),
                          windows.begin() + std::ptrdiff_t(std::min(steady, windows.size()))}));
        }
        const auto offBy = [&](std::size_t t, std::size_t w) {
            return std::abs(
                20 * std::log10(std::max(toneLevels[t][w], 1e-9) / std::max(toneSteady[t], 1e-9)));
        };
        const auto aloneOff = [&](std::size_t t, std::size_t w) {
            if (w >= toneLevels[t].size() || offBy(t, w) <= 1.0)
                return false;
            for (std::size_t other = 0; other < toneLevels.size(); ++other)
                if (other != t && offBy(other, w) > 1.5)
                    return false;
            return true;
        };
        // A player whose stream gave a cycle late on its own (pw-play fills its buffers on its
        // main thread, which a busy machine runs late; two such players may break together)
        // comes back a whole number of the graph's cycles off its course, while a player the
        // break did not touch goes on in its course. A gap or a doubling in what Tavrin played
        // moves every tone by the same frames.
        const auto quantumFramesAt = [&](std::size_t w) {
            const auto position = [&](std::size_t f) {
                return f < heard.positions.size() ? heard.positions[f] : 0;
            };
            return quantumMsOver(position(w * kToneWindow), position((w + 1) * kToneWindow),
                                 around) *
                   kSessionRate / 1000.0;
        };
        // A link or node made or gone takes effect in the next cycle or the one after, and in
        // that cycle the graph may run an aggregate before a player has written
        // (applications.md): a break up to two cycles after a change of the graph, or one
        // not placed in time, is no player's own. The test hears a change a little after the
        // daemon made it, so one heard up to 10 ms after the break counts too.
        const auto graphChangedNear = [&](std::size_t first, std::size_t last) {
            const auto playedAtWindow = [&](std::size_t w) {
                const std::size_t f = std::min(w * kToneWindow, heard.positions.size() - 1);
                return test::playedAt(heard.positions[f]);
            };
            const auto from = playedAtWindow(first), to = playedAtWindow(last + 1);
            if (!from || !to)
                return true;
            const auto cycles =
                std::int64_t((2 * quantumFramesAt(first) / kSessionRate + 0.001) * 1e9);
            return !test::sharedProfiler().changes(*from - cycles, *to + 10'000'000).empty();
        };
        const auto cyclesOffItsCourse = [&](std::size_t t, std::size_t first, std::size_t last) {
            if (graphChangedNear(first, last))
                return false;
            // Its course read in whole windows at its level on either side of the break.
            const auto steadyAt = [&](std::size_t w) {
                return w < toneLevels[t].size() && !broken[w] && offBy(t, w) <= 1.0;
            };
            std::size_t before = first, after = last + 1;
            while (before > 0 && first - before < 3 && !steadyAt(before - 1))
                --before;
            while (after - last < 3 && !steadyAt(after))
                ++after;
            if (before == 0 || !steadyAt(before - 1) || !steadyAt(after))
                return false;
            --before;
            const auto moved = [&](std::size_t u) {
                return toneLagFrames(heard.frames, kPlayers[u].tone, after) -
                       toneLagFrames(heard.frames, kPlayers[u].tone, before);
            };
            const double quantum = quantumFramesAt(first);
            const double period = kSessionRate / kPlayers[t].tone;
            for (std::size_t u = 0; u < toneLevels.size(); ++u) {
                if (u == t)
                    continue;
                bool untouched = true;
                for (std::size_t w = before; untouched && w <= after; ++w)
                    untouched = offBy(u, w) <= 1.0;
                const double otherPeriod = kSessionRate / kPlayers[u].tone;
                if (!untouched || std::abs(wrappedFrames(moved(u), otherPeriod)) > 1.5)
                    continue;
                for (int cycles = -3; cycles <= 3; ++cycles)
                    if (cycles != 0 && std::abs(wrappedFrames(
                                           moved(t) - moved(u) - cycles * quantum, period)) <= 1.5)
                        return true;
            }
            return false;
        };
        // The windows of [fromWindow, toWindow) where tone t broke on its own, in runs of two
        // windows at most; nothing if it was off otherwise.
        const auto ownBreaks = [&](std::size_t t, std::size_t fromWindow, std::size_t toWindow) {
            std::vector<std::size_t> own;
            const std::size_t end = std::min(toWindow, toneLevels[t].size());
            for (std::size_t w = fromWindow; w < end;) {
                // A window the machine broke is judged by it, not here.
                const auto off = [&](std::size_t v) {
                    return judgedWindow(v) && offBy(t, v) > 1.0;
                };
                if (!off(w)) {
                    ++w;
                    continue;
                }
                std::size_t last = w;
                while (last + 1 < end && off(last + 1))
                    ++last;
                if (last - w + 1 > 2)
                    return std::optional<std::vector<std::size_t>>();
                bool alone = true;
                for (std::size_t b = w; b <= last; ++b)
                    alone = alone && aloneOff(t, b);
                if (!alone && !cyclesOffItsCourse(t, w, last))
                    return std::optional<std::vector<std::size_t>>();
                for (std::size_t b = w; b <= last; ++b)
                    own.push_back(b);
                w = last + 1;
            }
            return std::optional<std::vector<std::size_t>>(own);
        };
        for (const auto& playing : kPlayers) {
            const auto windows = toneWindows(heard.frames, playing.tone);
            ASSERT_GT(windows.size(), 2 * steady);
            const double before = medianOf({windows.begin(), windows.begin() + steady});
            const double afterSteady = medianOf({windows.end() - steady, windows.end()});
            double highest = 0;
            for (std::size_t w = from / kToneWindow;
                 w < std::min(windows.size(), until / kToneWindow + 1); ++w) {
                if (!judgedWindow(w))
                    continue;
                if (!broken[w]) {
                    highest = std::max(highest, windows[w]);
                    continue;
                }
                if (const double read = 20 * std::log10(std::max(windows[w], 1e-9) /
                                                        std::max({before, afterSteady, 1e-9}));
                    read > 1.0) {
                    char said[160];
                    std::snprintf(said, sizeof said,
                                  "%s: %d Hz read %+.1f dB in window %zu, a break in it: judged "
                                  "by the sound as a whole there",
                                  what, int(playing.tone), read, w - from / kToneWindow);
                    test::printNote(said);
                }
            }
            const double peakDb =
                20 * std::log10(std::max(highest, 1e-9) / std::max({before, afterSteady, 1e-9}));
            double firstDb[2];
            for (std::uint32_t c = 0; c < 2; ++c)
                firstDb[c] =
                    20 * std::log10(std::max(test::bridgedToneAmplitude(firstBlock, 2, c,
                                                                        playing.tone, kSessionRate),
                                             1e-9) /
                                    std::max(before, 1e-9));
            std::printf("HANDOVER %s %s: steady %.4f -> %.4f, peak %+.2f dB, the first block "
                        "after %+.2f / %+.2f dB\n",
                        players[std::size_t(&playing - kPlayers)]->name().c_str(), what, before,
                        afterSteady, peakDb, firstDb[0], firstDb[1]);
            EXPECT_GT(before, 0.5 * test::kDesktopPlayerLevel)
                << what << ": " << playing.tone << " Hz not heard before";
            EXPECT_GT(afterSteady, 0.5 * test::kDesktopPlayerLevel)
                << what << ": " << playing.tone << " Hz not heard after";
            EXPECT_LE(peakDb, 1.0) << what << ": " << playing.tone << " Hz heard twice";
            // Off its level: the tone's 10 ms windows across the switch say where and how.
            const auto shape = [&] {
                std::string out;
                char db[16];
                for (std::size_t w = from / kToneWindow;
                     w < std::min(windows.size(), until / kToneWindow + 1); ++w) {
                    std::snprintf(
                        db, sizeof db, " %+.1f%s",
                        20 * std::log10(std::max(windows[w], 1e-9) / std::max(before, 1e-9)),
                        broken[w] ? "*" : "");
                    out += db;
                }
                // A gap's edges spread over every tone's window: where the silences lie.
                for (const auto& run : silentRuns(heard.frames))
                    if (run.to > from && run.from < until) {
                        std::snprintf(db, sizeof db,
                                      " [%zu+%zu:", run.from / kToneWindow - from / kToneWindow,
                                      run.from % kToneWindow);
                        out += db;
                        std::snprintf(db, sizeof db, "%.1f ms]", run.ms);
                        out += db;
                    }
                return out;
            };
            bool offLevel = peakDb > 1.0;
            if (firstBlockSkipped) {
                test::printNote(std::string(what) + ": the speakers' driver skipped positions in "
                                                    "the first block after the switch");
                if (offLevel)
                    std::printf("its windows from the switch on (dB, 10 ms each):%s\n",
                                shape().c_str());
                levelFailed = levelFailed || offLevel;
                continue;
            }
            for (const double db : firstDb) {
                // The block's share off its level, as ms of a 100 ms block lost or doubled.
                const double offMs = 100.0 * std::abs(1.0 - std::pow(10.0, db / 20.0));
                if (std::abs(db) > 1.0 && machineMs(after, until) >= offMs) {
                    test::printNote(std::string(what) + ": " + std::to_string(playing.tone) +
                                    " Hz " + std::to_string(db) +
                                    " dB in the first block after the switch, where the machine "
                                    "did not run a node in time");
                    continue;
                }
                // A cycle the machine lost jumps the tone's phase, and the block's measure reads
                // that as a loss far longer than the cycle (-2.95 dB for two cycles at 128
                // frames): there every window the machine did not break is judged on its own,
                // whole and at its level.
                if (std::abs(db) > 1.0 && machineMs(after, until) > 0 &&
                    windowsAtLevel(windows, before, after, until)) {
                    test::printNote(std::string(what) + ": " + std::to_string(playing.tone) +
                                    " Hz " + std::to_string(db) +
                                    " dB in the first block after the switch, whose windows the "
                                    "machine did not break are whole and at their level");
                    continue;
                }
                if (std::abs(db) > 1.0) {
                    const std::size_t t = std::size_t(&playing - kPlayers);
                    const auto inBlock = ownBreaks(t, after / kToneWindow, until / kToneWindow + 1);
                    bool othersAtLevel = legsAgreed && inBlock && !inBlock->empty();
                    for (std::size_t w = after / kToneWindow;
                         othersAtLevel && w < std::min(windows.size(), until / kToneWindow); ++w)
                        othersAtLevel =
                            std::find(inBlock->begin(), inBlock->end(), w) != inBlock->end() ||
                            !judgedWindow(w) || offBy(t, w) <= 1.0;
                    if (othersAtLevel) {
                        test::printNote(std::string(what) + ": " + std::to_string(playing.tone) +
                                        " Hz " + std::to_string(db) +
                                        " dB in the first block after the switch, where its "
                                        "player broke on its own, the legs " +
                                        std::to_string(*apart) +
                                        " apart as taken; its other windows are at their level");
                        continue;
                    }
                }
                EXPECT_LE(std::abs(db), 1.0)
                    << what << ": " << playing.tone << " Hz off its level in the first block "
                    << "after the switch";
                offLevel = offLevel || std::abs(db) > 1.0;
            }
            if (offLevel) {
                std::printf("its windows from the switch on (dB, 10 ms each):%s\n",
                            shape().c_str());
                levelFailed = true;
            }
        }
        failed = levelFailed;
        for (const auto& run : silentRuns(heard.frames)) {
            if (run.to <= from || run.from >= until)
                continue;
            const auto position = [&](std::size_t f) {
                return f < heard.positions.size() ? heard.positions[f] : 0;
            };
            if (driverSkipped(heard.positions, run.from, run.to) ||
                machineMs(run.from, run.to) >= run.ms) {
                test::printNote(std::string(what) + ": " + std::to_string(run.ms) +
                                " ms of silence where the speakers' driver skipped positions or "
                                "the machine did not run a node in time");
                continue;
            }
            const double quantum = quantumMsOver(position(run.from), position(run.to), around);
            EXPECT_LE(run.ms, quantum + 1.0)
                << what << ": " << run.ms << " ms of silence, the quantum " << quantum << " ms";
            if (run.ms > quantum + 1.0 && !failed) {
                around.silenceFrom = position(run.from);
                around.silenceTo = position(run.to);
            }
            failed = failed || run.ms > quantum + 1.0;
        }
        if (failed) {
            // Off level with no silence: the cycles of the switch's frames.
            if (around.silenceFrom == 0 && from < heard.positions.size()) {
                around.silenceFrom = heard.positions[from];
                around.silenceTo = heard.positions[std::min(until, heard.positions.size()) - 1];
            }
            std::printf("what the cycles saw of %s:%s\n", what, whatTheCyclesSaw(around).c_str());
            // The whole take, for reading each tone's phase cycle by cycle.
            if (const char* folder = std::getenv("TAVRIN_HANDOVER_DUMP"))
                writeTake(folder, "-",
                          std::string(what) + " from " + std::to_string(from) + " after " +
                              std::to_string(after) + " until " + std::to_string(until),
                          heard.frames, heard.positions);
        }
    };
    ASSERT_TRUE(test::everyoneAdvances(players, "processing on"));
    judgeSwitch("per-app on", true);
    judgeSwitch("per-app off", false);
    EXPECT_TRUE(test::everyoneAdvances(players, "per-app volume on and off"));
    engine.disable();
    waitUntil([&] { return !engine.isHandingBack(); }, std::chrono::seconds(2));
    capture.setEngaged(false, posture);
}

TEST_P(HandoverWithSeveralPlayersOnPipeWireTest, PerAppOnAndOffKeepEveryPlayerAtItsLevel) {
    switchSeveral(GetParam(), std::chrono::milliseconds(0));
}

// A lane that delivers 150 ms after the others: the take-over waits for it, so its player
// is at its level from the first block on.
TEST_P(HandoverWithSeveralPlayersOnPipeWireTest, PerAppOnWaitsForALaneThatDeliversLate) {
    switchSeveral(GetParam(), std::chrono::milliseconds(150));
}

} // namespace handover
} // namespace
} // namespace tavrin
