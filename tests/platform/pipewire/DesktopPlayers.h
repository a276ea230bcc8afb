#pragma once

// The desktop's own players (pw-play, paplay, pacat) as processes of the tests, and what the
// graph says of their streams: how far each has read its file, where its ports are linked.
// A stream that no longer gets its buffers back reads nothing more, its links all active.
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin::test {

inline constexpr float kDesktopPlayerLevel = 0.08f;
inline constexpr double kDesktopPlayerBytesPerSecond = kSessionRate * 4; // 16-bit stereo
/// Long enough for the whole test: none of them ends while it runs.
inline constexpr double kDesktopPlayerFileSeconds = 150;

/// `tone` at kDesktopPlayerLevel as a 16-bit stereo WAV file in the session's folder, written once.
inline std::string toneWav(double tone) {
    const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/real-client-" +
                             std::to_string(int(tone)) + ".wav";
    if (!std::filesystem::exists(path)) {
        const auto second = stereoTone(tone, kDesktopPlayerLevel, 1.0);
        std::vector<float> all;
        all.reserve(second.size() * std::size_t(kDesktopPlayerFileSeconds));
        for (int s = 0; s < int(kDesktopPlayerFileSeconds); ++s)
            all.insert(all.end(), second.begin(), second.end());
        writeStereoWav(path + ".part", all, std::uint32_t(kSessionRate));
        std::filesystem::rename(path + ".part", path);
    }
    return path;
}

/// How far the process `pid` has read `file`, in bytes; nothing when it holds it no more.
inline std::optional<double> fileReadPosition(pid_t pid, const std::string& file) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError) != file)
            continue;
        std::ifstream info(proc + "/fdinfo/" + fd.path().filename().string());
        std::string key;
        double pos = 0;
        while (info >> key >> pos)
            if (key == "pos:")
                return pos;
    }
    return std::nullopt;
}

/// One of the desktop's players, a process of its own playing its file to the default
/// output.
class DesktopPlayer {
public:
    enum class Kind { pwPlay, paplay, pacat };
    /// `latency`: a pw-play that asks the graph for that quantum (`--latency`, in frames),
    /// as a low-latency program does; 0 asks for pw-play's own 100 ms.
    DesktopPlayer(Kind kind, double tone, int latency = 0)
        : tone_(tone)
        , file_(toneWav(tone))
        , process_(arguments(kind, file_, latency)) {}

    double tone() const { return tone_; }
    pid_t pid() const { return process_.pid(); }
    std::string name() const { return name_ + " (" + std::to_string(int(tone_)) + " Hz)"; }
    /// Still running: not exited ("Stream error: Timeout" ends a PulseAudio client).
    bool alive() const {
        std::ifstream stat("/proc/" + std::to_string(pid()) + "/stat");
        std::string pid, comm, state;
        stat >> pid >> comm >> state;
        return stat && state != "Z" && state != "X";
    }
    /// Waits until it has read into its file (it has opened it and plays).
    bool waitUntilPlaying() const {
        return waitFor([&] { return alive() && position().value_or(0) > 0; });
    }
    /// How far it has read its file, in bytes; nothing when it holds the file no more.
    std::optional<double> position() const { return fileReadPosition(pid(), file_); }

private:
    std::vector<std::string> arguments(Kind kind, const std::string& file, int latency) {
        switch (kind) {
        case Kind::pwPlay:
            name_ = "pw-play";
            if (latency > 0) {
                name_ += " --latency=" + std::to_string(latency);
                return {"pw-play", "--latency=" + std::to_string(latency), file};
            }
            return {"pw-play", file};
        case Kind::paplay:
            name_ = "paplay";
            return {"paplay", file};
        case Kind::pacat:
            break;
        }
        name_ = "pacat";
        // Raw, from the file given (its standard input), as a pipe would feed it.
        return {"pacat",        "--playback",   "--raw", "--format=s16le",
                "--rate=48000", "--channels=2", file};
    }

    double tone_;
    std::string name_;
    std::string file_;
    ChildProcess process_;
};

/// A pw-dump number, written as a number or, in properties, as text.
inline int dumpNumber(const QJsonValue& value) {
    return value.isString() ? value.toString().toInt() : value.toInt();
}

/// The clients of the daemon that the process `pid` says it is (pw-dump's objects).
inline std::set<int> clientsOfProcess(const QJsonArray& objects, pid_t pid) {
    std::set<int> clients;
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        const auto props = object["info"].toObject()["props"].toObject();
        if (object["type"].toString() == "PipeWire:Interface:Client" &&
            dumpNumber(props["application.process.id"]) == pid)
            clients.insert(object["id"].toInt());
    }
    return clients;
}

/// The nodes of the process `pid` (pw-dump's objects).
inline std::set<int> nodesOfProcess(const QJsonArray& objects, pid_t pid) {
    const auto clients = clientsOfProcess(objects, pid);
    std::set<int> nodes;
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        const auto props = object["info"].toObject()["props"].toObject();
        if (object["type"].toString() == "PipeWire:Interface:Node" &&
            clients.count(dumpNumber(props["client.id"])) != 0)
            nodes.insert(object["id"].toInt());
    }
    return nodes;
}

/// The names of the nodes the stream of the process `pid` is linked into (pw-dump).
inline std::set<std::string> nodesLinkedFrom(pid_t pid) {
    std::set<std::string> names;
    const auto dump = graphDump();
    if (!dump)
        return names;
    const auto& objects = *dump;
    const auto nodes = nodesOfProcess(objects, pid);
    std::map<int, std::string> nodeNames;
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        const auto props = object["info"].toObject()["props"].toObject();
        if (object["type"].toString() == "PipeWire:Interface:Node")
            nodeNames[object["id"].toInt()] = props["node.name"].toString().toStdString();
    }
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        const auto info = object["info"].toObject();
        if (object["type"].toString() == "PipeWire:Interface:Link" &&
            nodes.count(info["output-node-id"].toInt()) != 0)
            names.insert(nodeNames[info["input-node-id"].toInt()]);
    }
    return names;
}

/// Where the stream of the process `pid` is linked to (pw-dump), for a failure's message:
/// each link's input node and port and its state.
inline std::string linksOfProcess(pid_t pid) {
    const auto dump = graphDump();
    if (!dump)
        return "pw-dump failed";
    std::map<int, std::string> nodeNames, portNames;
    std::set<int> ofProcess;
    const auto& objects = *dump;
    const auto clients = clientsOfProcess(objects, pid);
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        const auto props = object["info"].toObject()["props"].toObject();
        const int id = object["id"].toInt();
        if (object["type"].toString() == "PipeWire:Interface:Node") {
            nodeNames[id] = props["node.name"].toString().toStdString() + " (" +
                            object["info"].toObject()["state"].toString().toStdString() + ")";
            if (dumpNumber(props["application.process.id"]) == pid ||
                clients.count(dumpNumber(props["client.id"])) != 0)
                ofProcess.insert(id);
        } else if (object["type"].toString() == "PipeWire:Interface:Port") {
            portNames[id] = props["port.name"].toString().toStdString();
        }
    }
    std::string text;
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        if (object["type"].toString() != "PipeWire:Interface:Link")
            continue;
        const auto info = object["info"].toObject();
        if (ofProcess.count(info["output-node-id"].toInt()) == 0)
            continue;
        text += "\n  " + portNames[info["output-port-id"].toInt()] + " -> " +
                nodeNames[info["input-node-id"].toInt()] + ":" +
                portNames[info["input-port-id"].toInt()] + " [" +
                info["state"].toString().toStdString() + "]";
    }
    for (const int node : ofProcess)
        text += "\n  its node: " + nodeNames[node];
    return text.empty() ? " none" : text;
}

/// What a player that never played was doing: ended, or running with what it read and what
/// the daemon shows of its node and links (a stream never linked, or linked and never run).
inline std::string whyNotPlaying(const DesktopPlayer& player) {
    if (!player.alive()) {
        // A PulseAudio client ends at once where the server is gone (pipewire-pulse 0.3.65
        // has crashed under the tests: its segfault is in the kernel's log).
        if (player.name().rfind("pa", 0) == 0 && !pulseServerAnswers())
            return "it ended; the session's PulseAudio server does not answer";
        return "it ended";
    }
    const auto read = player.position();
    return "running, " +
           (read ? "read " + std::to_string(std::int64_t(*read)) + " bytes of its file"
                 : std::string("its file not open")) +
           "; its links:" + linksOfProcess(player.pid());
}

/// Every player reads its file on at its own rate over a second (a stream that no longer
/// gets its buffers back reads nothing), and runs still.
inline ::testing::AssertionResult
everyoneAdvances(const std::vector<std::unique_ptr<DesktopPlayer>>& players,
                 const std::string& where) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::optional<double>> before;
    for (const auto& player : players)
        before.push_back(player->position());
    platform::dispatch::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto result = ::testing::AssertionSuccess();
    bool failed = false;
    for (std::size_t p = 0; p < players.size(); ++p) {
        const auto& player = *players[p];
        const auto after = player.position();
        if (!player.alive() || !before[p] || !after) {
            failed = true;
            result = ::testing::AssertionFailure()
                     << where << ": " << player.name() << " exited or let its file go";
            break;
        }
        // Its client reads ahead in bursts (a PulseAudio client by its buffer's length):
        // over a second and a half it reads at least half of what it plays.
        const double rate = (*after - *before[p]) / kDesktopPlayerBytesPerSecond / seconds;
        if (rate < 0.5 || rate > 2.0) {
            failed = true;
            result =
                ::testing::AssertionFailure()
                << where << ": " << player.name() << " read its file at " << rate
                << " × its rate (its stream stalled); its links:" << linksOfProcess(player.pid());
            break;
        }
    }
    return failed ? result : ::testing::AssertionSuccess();
}

/// An application's output port linked into two input ports of one node (pw-dump): the
/// node reads one cycle's buffer twice, or leaves one of them.
inline std::vector<std::string> portsLinkedTwiceIntoOneNode() {
    const auto dump = graphDump();
    if (!dump)
        return {"pw-dump failed"};
    std::set<int> streamNodes;
    std::map<int, std::string> names;
    std::map<std::pair<int, int>, int> intoNode; // (output port, input node) -> links
    const auto& objects = *dump;
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        if (object["type"].toString() != "PipeWire:Interface:Node")
            continue;
        const auto props = object["info"].toObject()["props"].toObject();
        names[object["id"].toInt()] = props["node.name"].toString().toStdString();
        if (props["media.class"].toString() == "Stream/Output/Audio")
            streamNodes.insert(object["id"].toInt());
    }
    std::vector<std::string> twice;
    for (const auto& entry : objects) {
        const auto object = entry.toObject();
        if (object["type"].toString() != "PipeWire:Interface:Link")
            continue;
        const auto info = object["info"].toObject();
        const int outputNode = info["output-node-id"].toInt();
        const int inputNode = info["input-node-id"].toInt();
        if (streamNodes.count(outputNode) == 0)
            continue;
        if (++intoNode[{info["output-port-id"].toInt(), inputNode}] == 2)
            twice.push_back(names[outputNode] + " into " + names[inputNode]);
    }
    return twice;
}

} // namespace tavrin::test
