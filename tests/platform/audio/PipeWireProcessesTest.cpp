#include "platform/audio/pipewire/PipeWireProcesses.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin::platform::audio::pipewire {
namespace {

/// A machine of processes: pid -> program path and parent.
ProcessFacts machine(std::map<std::int32_t, std::pair<std::string, std::int32_t>> table) {
    ProcessFacts facts;
    facts.executable = [table](std::int32_t pid) {
        const auto it = table.find(pid);
        return it == table.end() ? std::string() : it->second.first;
    };
    facts.parent = [table](std::int32_t pid) -> std::optional<std::int32_t> {
        const auto it = table.find(pid);
        return it == table.end() ? std::nullopt : std::optional(it->second.second);
    };
    facts.startTime = [](std::int32_t pid) {
        return std::uint64_t(pid) * 10;
    };
    return facts;
}

GraphClient client(std::uint32_t id, PropertyMap props) {
    return {id, std::move(props)};
}

GraphStream stream(std::uint32_t id, std::uint32_t clientID, bool output, bool running) {
    return {id,
            id,
            {{"client.id", std::to_string(clientID)},
             {"media.class", output ? "Stream/Output/Audio" : "Stream/Input/Audio"}},
            running};
}

const ProcessReading* find(const std::vector<ProcessReading>& list, std::int32_t pid) {
    for (const auto& p : list)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

TEST(PipeWireProcessesTest, ClientsThatPlayOrRecordAreProcessesByThePidTheDaemonVouchesFor) {
    GraphSnapshot s;
    s.connected = true;
    // A player with two streams on one client and a second client of the same process.
    s.clients[10] = client(10, {{"pipewire.sec.pid", "100"},
                                {"application.name", "Player"},
                                {"application.icon-name", "player"}});
    s.clients[11] = client(11, {{"pipewire.sec.pid", "100"}, {"application.name", "Player"}});
    s.streams[50] = stream(50, 10, true, false);
    s.streams[51] = stream(51, 10, true, true);
    s.streams[52] = stream(52, 11, false, false);
    // A client that names itself after the player and claims its pid.
    s.clients[20] = client(20, {{"pipewire.sec.pid", "200"},
                                {"application.name", "Player"},
                                {"application.process.id", "100"},
                                {"application.process.binary", "player"}});
    s.streams[60] = stream(60, 20, true, true);
    // A client the daemon vouches for no pid, and a stream of a client not (yet) seen.
    s.clients[30] = client(30, {{"application.name", "Ghost"}, {"application.process.id", "100"}});
    s.streams[70] = stream(70, 30, true, true);
    s.streams[71] = stream(71, 99, true, true);
    // A recorder whose name hides control characters and whose program cannot be read.
    s.clients[40] = client(40, {{"pipewire.sec.pid", "400"},
                                {"application.name", "Rec\x01order\n"},
                                {"application.id", "org.example.Recorder"}});
    s.streams[80] = stream(80, 40, false, true);

    const auto processes =
        readProcesses(s, 0, machine({{100, {"/usr/bin/player", 1}}, {200, {"/usr/bin/mimic", 1}}}));
    ASSERT_EQ(processes.size(), 3u);

    const auto* player = find(processes, 100);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->bundleID, "/usr/bin/player");
    EXPECT_EQ(player->name, "Player");
    EXPECT_EQ(player->iconName, "player");
    EXPECT_EQ(player->clients, (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(player->outputStreams, (std::vector<std::uint32_t>{50, 51}));
    EXPECT_TRUE(player->runningOutput) << "one of its streams runs";
    EXPECT_FALSE(player->runningInput);
    EXPECT_EQ(player->startTime, 1000u);

    // The mimic is its own process, with its own program as its key.
    const auto* mimic = find(processes, 200);
    ASSERT_NE(mimic, nullptr);
    EXPECT_EQ(mimic->bundleID, "/usr/bin/mimic");
    EXPECT_EQ(mimic->outputStreams, (std::vector<std::uint32_t>{60}));

    const auto* recorder = find(processes, 400);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->bundleID, "pipewire:org.example.Recorder");
    EXPECT_EQ(recorder->name, "Recorder");
    EXPECT_TRUE(recorder->runningInput);
    EXPECT_FALSE(recorder->runningOutput);
    EXPECT_TRUE(recorder->outputStreams.empty());
}

TEST(PipeWireProcessesTest, AChildOfTheSameProgramIsAHelperAndTavrinIsAlwaysListed) {
    GraphSnapshot s;
    s.connected = true;
    s.clients[10] = client(10, {{"pipewire.sec.pid", "501"}});
    s.streams[50] = stream(50, 10, true, true);
    s.clients[11] = client(11, {{"pipewire.sec.pid", "600"}, {"application.name", "Other"}});
    s.streams[51] = stream(51, 11, true, true);
    s.clients[12] = client(12, {{"pipewire.sec.pid", "42"}, {"application.name", "Tavrin"}});
    const auto processes = readProcesses(s, 42,
                                         machine({{500, {"/opt/browser/browser", 1}},
                                                  {501, {"/opt/browser/browser", 500}},
                                                  {600, {"/usr/bin/other", 500}},
                                                  {42, {"/usr/bin/Tavrin", 1}}}));
    ASSERT_EQ(processes.size(), 3u);
    const auto* helper = find(processes, 501);
    ASSERT_NE(helper, nullptr);
    EXPECT_FALSE(helper->isApplication);
    EXPECT_EQ(helper->parentPID, 500);
    EXPECT_EQ(helper->name, "browser") << "a nameless client is named by its program";
    const auto* other = find(processes, 600);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->isApplication) << "a child of another program is an application";
    const auto* self = find(processes, 42);
    ASSERT_NE(self, nullptr) << "Tavrin has a process object without streams";
    EXPECT_EQ(self->clients, (std::vector<std::uint32_t>{12}));
    EXPECT_FALSE(self->runningOutput);
}

TEST(PipeWireProcessesTest, APulseAudioApplicationIsItsOwnProcessWhereTheKernelBacksItsPid) {
    // The bridge (pid 300, the PipeWire program) with a client for each PulseAudio
    // application; a native program (pid 200) writes the same keys.
    auto facts = machine({{300, {"/usr/bin/pipewire", 1}},
                          {200, {"/usr/bin/mimic", 1}},
                          {700, {"/usr/bin/pacat", 1}},
                          {701, {"/usr/bin/other", 1}},
                          {100, {"/usr/bin/player", 1}}});
    // Connected to the bridge: 700 and 701; 100 is connected to the mimic only.
    facts.connectedTo = [](std::int32_t client, std::int32_t server) {
        return (server == 300 && (client == 700 || client == 701)) ||
               (server == 200 && client == 100);
    };
    const auto pulse = [](const char* vouched, const char* claimed) {
        return GraphClient{0,
                           {{"pipewire.sec.pid", vouched},
                            {"client.api", "pipewire-pulse"},
                            {"application.process.id", claimed}}};
    };
    struct Case {
        const char* what;
        GraphClient client;
        std::int32_t pid;
    };
    const Case cases[] = {
        {"a client of the bridge", pulse("300", "700"), 700},
        {"one claiming a process not connected to the bridge", pulse("300", "100"), 300},
        {"one claiming a pid that does not parse", pulse("300", "700x"), 300},
        {"one claiming none",
         GraphClient{0, {{"pipewire.sec.pid", "300"}, {"client.api", "pipewire-pulse"}}}, 300},
        {"a native program claiming to be the bridge", pulse("200", "100"), 200},
        {"a native client's claim",
         GraphClient{0, {{"pipewire.sec.pid", "300"}, {"application.process.id", "700"}}}, 300},
        {"a client the daemon vouches for no pid",
         GraphClient{0, {{"client.api", "pipewire-pulse"}, {"application.process.id", "700"}}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applicationPID(c.client, facts), c.pid) << c.what;

    // Two PulseAudio applications through one bridge are two processes, each its program.
    GraphSnapshot s;
    s.connected = true;
    s.clients[10] = client(10, {{"pipewire.sec.pid", "300"}, {"application.name", "pipewire"}});
    s.clients[11] = pulse("300", "700");
    s.clients[11].id = 11;
    s.clients[11].props["application.name"] = "Pulse Tone";
    s.clients[12] = pulse("300", "701");
    s.clients[12].id = 12;
    s.streams[50] = stream(50, 11, true, true);
    s.streams[51] = stream(51, 12, true, true);
    const auto processes = readProcesses(s, 0, facts);
    ASSERT_EQ(processes.size(), 2u);
    const auto* tone = find(processes, 700);
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(tone->bundleID, "/usr/bin/pacat");
    EXPECT_EQ(tone->name, "Pulse Tone");
    EXPECT_EQ(tone->outputStreams, (std::vector<std::uint32_t>{50}));
    const auto* other = find(processes, 701);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->bundleID, "/usr/bin/other");
    EXPECT_EQ(other->outputStreams, (std::vector<std::uint32_t>{51}));
    EXPECT_EQ(find(processes, 300), nullptr) << "the bridge itself plays nothing";
}

/// A child that keeps the far end of `pair` (or, not `connected`, nothing) until it is
/// killed. Every other descriptor it inherited is closed (a copy of one of ours would
/// connect it to us by itself), the write end of the caller's `ready` pipe with them.
pid_t childOf(const int (&pair)[2], bool connected) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto keep = unsigned(pair[1]);
        if (connected) {
            ::close_range(3, keep - 1, 0);
            ::close_range(keep + 1, ~0u, 0);
        } else {
            ::close_range(3, ~0u, 0);
        }
        for (;;)
            ::pause();
    }
    return pid;
}

TEST(PipeWireProcessesTest, TheKernelTellsWhichProcessIsConnectedToWhich) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t connected = childOf(pair, true);
    const pid_t stranger = childOf(pair, false);
    ASSERT_GT(connected, 0);
    ASSERT_GT(stranger, 0);
    ::close(pair[1]);
    // The pipe ends once both children have closed what they do not keep.
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 0);
    ::close(ready[0]);
    const auto facts = ProcessFacts::kernel();
    EXPECT_TRUE(facts.connectedTo(connected, ::getpid()));
    EXPECT_TRUE(facts.connectedTo(::getpid(), connected));
    EXPECT_FALSE(facts.connectedTo(stranger, ::getpid()));
    EXPECT_FALSE(facts.connectedTo(999999999, ::getpid())) << "no such process";
    for (const pid_t child : {connected, stranger}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(pair[0]);
}

TEST(PipeWireProcessesTest, OnlyAnUnrestrictedClientMayCapture) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},         {"unrestricted", true}, {"allowed", true},   {"restricted", false},
        {"flatpak", false}, {"portal", false},      {"rejected", false},
    };
    for (const auto& [access, allowed] : cases)
        EXPECT_EQ(accessAllowsCapture(access), allowed) << access;
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
