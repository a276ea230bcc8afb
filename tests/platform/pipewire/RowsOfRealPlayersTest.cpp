// The desktop's own players as a user starts them: three `paplay`, a `pacat` and a
// `pw-play`, each a process of its own, playing on the default output. paplay is a link to
// pacat and pw-play one to pw-cat, and each stream says it is that program's. The app mixer
// must list them as the user knows them: one row for the three paplay, one for pacat, one
// for pw-play. A send of one row to the headset, and back to the main mix, moves that row's
// streams alone, beside a program that holds the graph at a small quantum (the pacat): after
// every step each tone is heard at its level on the sink it belongs on, and nowhere else.
#include "capture/AppAudioCapture.h"
#include "capture/ProcessObjects.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/MixOnSpeakersTest.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ProfilerWatch.h"
#include "platform/pipewire/ReferencePath.h"
#include "routing/RoutingEngine.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrin {
namespace {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
using test::ChildProcess;
using test::ToneAt;

/// Two minutes of `frequency` at 0.25 on both channels, 16-bit stereo at the session's
/// rate, in the session's folder: a WAV file (pw-play reads no raw samples from a file).
std::string toneFile(double frequency) {
    const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/row-tone-" +
                             std::to_string(int(frequency)) + ".wav";
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0)
        return path;
    const auto second = test::stereoTone(frequency, 0.25f, 1.0);
    std::vector<std::int16_t> pcm(second.size());
    std::transform(second.begin(), second.end(), pcm.begin(),
                   [](float s) { return std::int16_t(std::lround(s * 32767)); });
    constexpr std::uint32_t seconds = 120;
    const auto bytes = std::uint32_t(pcm.size() * sizeof(std::int16_t)) * seconds;
    std::ofstream out(path + ".part", std::ios::binary);
    const auto put = [&](auto value) {
        out.write(reinterpret_cast<const char*>(&value), sizeof(value));
    };
    out.write("RIFF", 4);
    put(std::uint32_t(36 + bytes));
    out.write("WAVEfmt ", 8);
    put(std::uint32_t(16));
    put(std::uint16_t(1)); // PCM
    put(std::uint16_t(2));
    put(std::uint32_t(test::kSessionRate));
    put(std::uint32_t(test::kSessionRate * 4));
    put(std::uint16_t(4));
    put(std::uint16_t(16));
    out.write("data", 4);
    put(bytes);
    for (std::uint32_t i = 0; i < seconds; ++i)
        out.write(reinterpret_cast<const char*>(pcm.data()),
                  std::streamsize(pcm.size() * sizeof(std::int16_t)));
    out.close();
    std::rename((path + ".part").c_str(), path.c_str());
    return path;
}

/// A player started as a user starts it (by the command's own name, no name or target of
/// Tavrin's choosing), playing `tone`.
struct RealPlayer {
    /// `sink` empty: the default output.
    RealPlayer(const std::string& command, double tone, const std::string& sink)
        : tone(tone)
        , process(arguments(command, tone, sink)) {}

    static std::vector<std::string> arguments(const std::string& command, double tone,
                                              const std::string& sink) {
        std::vector<std::string> argv{command};
        if (command == "pw-play" && !sink.empty())
            argv.push_back("--target=" + sink);
        if (command != "pw-play" && !sink.empty())
            argv.push_back("--device=" + sink);
        // pacat reads a sound file as paplay does when told to. It asks for 3 ms, as a
        // low-latency program does: the graph runs at 256 frames (the least pipewire-pulse
        // gives a PulseAudio client) while the others are sent.
        if (command == "pacat")
            for (const char* more : {"--playback", "--file-format=wav", "--latency-msec=3"})
                argv.push_back(more);
        argv.push_back(toneFile(tone));
        return argv;
    }

    double tone;
    ChildProcess process;
};

/// What the user sees: each row's name and the pids of the processes it holds.
struct Row {
    std::string key;
    std::set<pid_t> pids;
};

class RowsOfRealPlayersTest : public test::MixOnSpeakersTest {
protected:
    /// Where the players play: the default output (the speakers), or, where processing is
    /// on, Tavrin's device.
    virtual std::string sink() const { return {}; }

    void SetUp() override {
        MixOnSpeakersTest::SetUp();
        if (notReady())
            return;
        ASSERT_FALSE(test::pulseSocket().empty())
            << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
        const std::pair<const char*, double> started[] = {
            {"paplay", 500}, {"paplay", 800}, {"paplay", 1250}, {"pacat", 2000}, {"pw-play", 3000}};
        for (const auto& [command, tone] : started) {
            players_.push_back(std::make_unique<RealPlayer>(command, tone, sink()));
            ASSERT_TRUE(players_.back()->process.started()) << command << " did not start";
            commands_[players_.back()->process.pid()] = command;
        }
        for (const auto& player : players_)
            ASSERT_NE(test::playingProcess(*server_, player->process.pid()), 0u)
                << commands_[player->process.pid()] << " never played";
    }

    /// The app mixer's rows by name, each with the pids the server files under its key.
    std::map<std::string, Row> rows(const AppAudioCapture& capture) {
        std::map<std::string, Row> byName;
        for (const auto& app : capture.apps())
            if (!app.isSystemBucket)
                byName[app.name].key = app.bundleID.value_or("");
        for (const auto object : processObjectIDs()) {
            const auto pid = processPID(object);
            const auto key = processBundleID(object);
            for (auto& [name, row] : byName)
                if (pid && key && *key == row.key && commands_.count(*pid) != 0)
                    row.pids.insert(*pid);
        }
        return byName;
    }

    /// Waits until the app mixer lists the players as the user knows them: "paplay" (three
    /// processes), "pacat" and "pw-play".
    void listAsKnown(const AppAudioCapture& capture, std::map<std::string, Row>& listed) {
        const bool asKnown = dispatch::waitUntil(
            [&] {
                listed = rows(capture);
                return listed.size() == 3 && listed["paplay"].pids == pidsOf("paplay") &&
                       listed["pacat"].pids == pidsOf("pacat") &&
                       listed["pw-play"].pids == pidsOf("pw-play");
            },
            dispatch::Seconds(10));
        std::string seen;
        for (const auto& [name, row] : listed) {
            seen += "\n  \"" + name + "\" keyed " + row.key + ":";
            for (const auto pid : row.pids)
                seen += " " + std::to_string(pid) + " (" + commands_[pid] + ")";
        }
        ASSERT_TRUE(asKnown) << "the rows are not paplay (three processes), pacat and pw-play:"
                             << seen;
    }

    /// Routing as the one-click send of `row` to the headset leaves it.
    std::unique_ptr<RoutingEngine> sendToHeadset(const Row& row, const std::string& name) {
        auto engine = std::make_unique<RoutingEngine>();
        engine->microphoneAuthorization = [] {
            return int(RoutingEngine::authorized);
        };
        RoutingState state;
        EXPECT_FALSE(state.applyQuickSend(QString::fromStdString(row.key),
                                          QString::fromUtf8(test::kHeadsetNode),
                                          QString::fromStdString("Send: " + name)));
        engine->lastState = state.normalized();
        engine->arm();
        EXPECT_TRUE(dispatch::waitUntil(
            [&] {
                return engine->mode() == RoutingEngine::Mode::active(1) &&
                       engine->activeMonitors() == 1;
            },
            dispatch::Seconds(20)))
            << "routing did not engage";
        return engine;
    }

    /// For a failure's message: whether each player `which` names reads its file on
    /// (a stream stopped for good does not), where its stream is linked to, and what
    /// Tavrin's nodes had on their ports in the last cycles.
    std::string playersSeen(const std::function<bool(const std::string&)>& which) const {
        std::string said;
        for (const auto& player : players_) {
            const pid_t pid = player->process.pid();
            if (!which(commands_.at(pid)))
                continue;
            const auto before = test::fileReadPosition(pid, toneFile(player->tone));
            dispatch::waitUntil([] { return false; }, std::chrono::milliseconds(1000));
            const auto after = test::fileReadPosition(pid, toneFile(player->tone));
            said += "\n  " + commands_.at(pid) + " " + std::to_string(pid) + ": its file read at " +
                    (before && after ? std::to_string(*after - *before) + " bytes a second"
                                     : std::string("no position (the file is not open)")) +
                    "; its links:" + test::linksOfProcess(pid);
        }
        return said + "\n" + test::cyclesSeenAround(test::monotonicNow());
    }

    /// The cycles that began in [from, to) in which the daemon's profiler saw a node of
    /// the processes `pids`.
    static std::vector<test::ProfiledCycle> cyclesOf(const std::set<pid_t>& pids, std::int64_t from,
                                                     std::int64_t to) {
        std::set<int> nodes;
        if (const auto dump = test::graphDump())
            for (const auto pid : pids)
                for (const auto node : test::nodesOfProcess(*dump, pid))
                    nodes.insert(node);
        auto cycles = test::sharedProfiler().cycles(from, to);
        std::erase_if(cycles, [&](const auto& cycle) {
            return std::none_of(cycle.nodes.begin(), cycle.nodes.end(),
                                [&](const auto& node) { return nodes.count(int(node.id)) != 0; });
        });
        return cycles;
    }

    /// The drivers of `cycles`, with the cycles of each.
    static std::map<std::string, std::size_t>
    driversOf(const std::vector<test::ProfiledCycle>& cycles) {
        std::map<std::string, std::size_t> drivers;
        for (const auto& cycle : cycles)
            ++drivers[cycle.driver];
        return drivers;
    }

    /// The moment from which the graph the sends start from stands: every player heard
    /// where it plays. A send taken at once after it waits until the streams have run a
    /// while on that graph, so that the driver they ran under before it is known.
    static std::int64_t steadyFrom() { return test::monotonicNow(); }

    static std::int64_t sendAfter(std::int64_t steady) {
        constexpr std::int64_t kRunBeforeSend = 400'000'000;
        const auto ready = steady + kRunBeforeSend;
        dispatch::waitUntil([&] { return test::monotonicNow() >= ready; },
                            std::chrono::milliseconds(kRunBeforeSend / 1'000'000 + 100));
        return test::monotonicNow();
    }

    /// A send moves the sent streams without changing the driver they run on (PipeWire
    /// 0.3.65 stopped pw-play for good, now and then, where it did): the driver the
    /// profiler saw them under in the second before `sentAt` is the one of every cycle
    /// they ran in from then until now. The cycles before `steady` are left out: while
    /// Tavrin's output is first linked, the streams played into its device still run on
    /// that device's own driver, and move to the output's with it.
    void expectDriverKept(const std::string& sent, std::int64_t steady, std::int64_t sentAt) const {
        const auto pids = pidsOf(sent);
        // The profiler tells of a cycle once it has ended.
        const auto until = test::monotonicNow() - 200'000'000;
        const auto from = std::max(sentAt - 1'000'000'000, steady);
        const auto before = driversOf(cyclesOf(pids, from, sentAt));
        const auto during = driversOf(cyclesOf(pids, sentAt, until));
        const auto said = [](const std::map<std::string, std::size_t>& drivers) {
            std::string text;
            for (const auto& [driver, cycles] : drivers)
                text += " " + driver + " (" + std::to_string(cycles) + " cycles)";
            return text.empty() ? std::string(" none") : text;
        };
        ASSERT_EQ(before.size(), 1u)
            << "the " << sent << " streams ran under" << said(before) << " before the send"
            << otherDrivers(pids, from, until, sentAt);
        EXPECT_TRUE(during.size() == 1 && during.begin()->first == before.begin()->first)
            << "the send moved the " << sent << " streams from " << before.begin()->first << " to"
            << said(during) << otherDrivers(pids, from, until, sentAt);
    }

    /// Where the streams of `pids` ran under a driver other than the one of most of their
    /// cycles in [from, to): each such cycle (its time from `sentAt`, the nodes in it) and
    /// the links and nodes the daemon made or removed within 100 ms of it.
    static std::string otherDrivers(const std::set<pid_t>& pids, std::int64_t from, std::int64_t to,
                                    std::int64_t sentAt) {
        const auto theirs = cyclesOf(pids, from, to);
        const auto count = driversOf(theirs);
        if (count.size() < 2)
            return {};
        const auto main = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
                              return a.second < b.second;
                          })->first;
        const auto ms = [&](std::int64_t at) {
            return std::to_string((at - sentAt) / 1'000'000) + " ms";
        };
        std::string text = "; the cycles under another driver than " + main + ":";
        for (const auto& cycle : theirs) {
            if (cycle.driver == main)
                continue;
            text += "\n  at " + ms(cycle.start) + " under " + cycle.driver + ", nodes:";
            for (const auto& node : cycle.nodes)
                text += " " + node.name + "#" + std::to_string(node.id);
            for (const auto& change : test::sharedProfiler().changes(cycle.start - 100'000'000,
                                                                     cycle.start + 100'000'000))
                text += "\n    " + ms(change.at) + (change.added ? " made " : " removed ") +
                        change.what;
        }
        return text;
    }

    std::set<pid_t> pidsOf(const std::string& command) const {
        std::set<pid_t> pids;
        for (const auto& [pid, name] : commands_)
            if (name == command)
                pids.insert(pid);
        return pids;
    }

    /// Every tone at a player's level where `here` says it plays, absent elsewhere.
    std::vector<ToneAt> tones(const std::function<bool(const std::string&)>& here) const {
        std::vector<ToneAt> at;
        for (const auto& player : players_)
            at.push_back({player->tone, here(commands_.at(player->process.pid())) ? 0.25 : 0.0});
        return at;
    }

    std::vector<std::unique_ptr<RealPlayer>> players_;
    std::map<pid_t, std::string> commands_;
};

TEST_F(RowsOfRealPlayersTest, ArePlayersAsTheUserKnowsThemAndASentRowMovesAloneAndComesBack) {
    AppAudioCapture capture;
    capture.setMonitoring(true);
    std::map<std::string, Row> listed;
    ASSERT_NO_FATAL_FAILURE(listAsKnown(capture, listed));

    auto& control = server_->machineControl();
    const auto everyone = [](const std::string&) {
        return true;
    };
    const auto nobody = [](const std::string&) {
        return false;
    };
    test::expectHeardAt(control, speakers_, tones(everyone), "the speakers, before any send");
    auto steady = steadyFrom();

    for (const std::string sent : {"paplay", "pw-play"}) {
        SCOPED_TRACE("the " + sent + " row sent");
        const auto sentAt = sendAfter(steady);
        const auto engine = sendToHeadset(listed[sent], sent);
        ASSERT_FALSE(HasFatalFailure());
        const auto isSent = [&](const std::string& command) {
            return command == sent;
        };
        const auto stays = [&](const std::string& command) {
            return command != sent;
        };
        test::expectHeardAt(control, headset_, tones(isSent), "the headset");
        if (HasFailure())
            ADD_FAILURE() << "the " << sent
                          << " row as the headset failed to carry it:" << playersSeen(isSent);
        test::expectHeardAt(control, speakers_, tones(stays), "the speakers");
        expectDriverKept(sent, steady, sentAt);

        // Back to the main mix: the send's device goes, and routing with it. The row is
        // given back at once, not only once the taps' silent sink goes (seconds later).
        engine->disarm();
        const auto back = std::chrono::steady_clock::now();
        test::expectHeardAt(control, speakers_, tones(everyone), "the speakers, back");
        steady = steadyFrom();
        EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(5))
            << "the row came back late";
        test::expectHeardAt(control, headset_, tones(nobody), "the headset, back");
    }
}

/// Processing on with per-app volume: the players play on Tavrin's device, and the app
/// mixer's capture carries each row to the speakers, as the engine plays its mix. A send
/// mutes the row in the app mixer as the one-click send does, and "Main mix" unmutes it.
class RowsOfRealPlayersInTheAppMixerTest : public RowsOfRealPlayersTest {
protected:
    std::string sink() const override { return audio::kPluginDeviceUID; }
};

TEST_F(RowsOfRealPlayersInTheAppMixerTest, ASentRowMovesAloneAndComesBackHeardAtItsLevel) {
    AppMixerState state;
    AppAudioCapture capture;
    capture.setLevelsProvider([&] { return state; });
    capture.setFallbackFactory([](CapturePosture) { return nullptr; });
    capture.setMonitoring(true);
    std::map<std::string, Row> listed;
    ASSERT_NO_FATAL_FAILURE(listAsKnown(capture, listed));

    auto leg = capture.setEngaged(true, CapturePosture::driverLoopback);
    ASSERT_TRUE(leg);
    bool started = false;
    leg->startAsync(ring_, 48000, 2, [&](bool ok) { started = ok; });
    ASSERT_TRUE(dispatch::waitUntil([&] { return started; }, dispatch::Seconds(10)));
    ASSERT_NO_FATAL_FAILURE(playMixOnSpeakers());

    auto& control = server_->machineControl();
    const auto everyone = [](const std::string&) {
        return true;
    };
    const auto nobody = [](const std::string&) {
        return false;
    };
    test::expectHeardAt(control, speakers_, tones(everyone), "the speakers, before any send");
    auto steady = steadyFrom();

    for (const std::string sent : {"paplay", "pw-play", "pacat"}) {
        SCOPED_TRACE("the " + sent + " row sent");
        const auto key = QString::fromStdString(listed[sent].key);
        state.levels[key].isMuted = true;
        capture.applyLevels();
        const auto sentAt = sendAfter(steady);
        auto engine = sendToHeadset(listed[sent], sent);
        ASSERT_FALSE(HasFatalFailure());
        const auto isSent = [&](const std::string& command) {
            return command == sent;
        };
        const auto stays = [&](const std::string& command) {
            return command != sent;
        };
        test::expectHeardAt(control, headset_, tones(isSent), "the headset");
        if (HasFailure())
            ADD_FAILURE() << "the " << sent
                          << " row as the headset failed to carry it:" << playersSeen(isSent);
        test::expectHeardAt(control, speakers_, tones(stays), "the speakers");
        expectDriverKept(sent, steady, sentAt);

        engine->disarm();
        engine.reset();
        state.levels[key].isMuted = false;
        capture.applyLevels();
        test::expectHeardAt(control, speakers_, tones(everyone), "the speakers, back");
        steady = steadyFrom();
        test::expectHeardAt(control, headset_, tones(nobody), "the headset, back");
    }
    leg->stop();
    capture.setEngaged(false, CapturePosture::driverLoopback);
}

} // namespace
} // namespace tavrin
