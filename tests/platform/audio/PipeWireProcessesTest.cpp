#include "platform/audio/pipewire/PipeWireProcesses.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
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

    ClaimVerdicts verdicts;
    const auto processes = readProcesses(
        s, 0, machine({{100, {"/usr/bin/player", 1}}, {200, {"/usr/bin/mimic", 1}}}), verdicts);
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
    ClaimVerdicts verdicts;
    const auto processes = readProcesses(s, 42,
                                         machine({{500, {"/opt/browser/browser", 1}},
                                                  {501, {"/opt/browser/browser", 500}},
                                                  {600, {"/usr/bin/other", 500}},
                                                  {42, {"/usr/bin/Tavrin", 1}}}),
                                         verdicts);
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

// A row is what the user started: a program run under another name (a link, a script
// run by its interpreter, a program that names itself) is keyed by its path and that
// name, and known by it where the client only names the program. The path stays the
// kernel's, so nothing a process does makes it another program's row.
TEST(PipeWireProcessesTest, AProgramStartedUnderAnotherNameIsARowOfItsOwn) {
    struct Case {
        const char* executable;
        const char* command;
        PropertyMap says;
        const char* key;
        const char* name;
    } cases[] = {
        // paplay is a link to pacat; both say they are pacat's binary.
        {"/usr/bin/pacat",
         "paplay",
         {{"application.name", "paplay"}, {"application.process.binary", "pacat"}},
         "/usr/bin/pacat//paplay",
         "paplay"},
        {"/usr/bin/pacat",
         "pacat",
         {{"application.name", "pacat"}, {"application.process.binary", "pacat"}},
         "/usr/bin/pacat",
         "pacat"},
        // pw-play names itself after its program.
        {"/usr/bin/pw-cat",
         "pw-play",
         {{"application.name", "pw-cat"}, {"application.process.binary", "pw-cat"}},
         "/usr/bin/pw-cat//pw-play",
         "pw-play"},
        {"/usr/bin/pw-cat",
         "pw-cat",
         {{"application.name", "pw-cat"}},
         "/usr/bin/pw-cat",
         "pw-cat"},
        // A script run by its interpreter; a name of its own it keeps.
        {"/usr/bin/python3.11",
         "quodlibet",
         {{"application.name", "Quod Libet"}},
         "/usr/bin/python3.11//quodlibet",
         "Quod Libet"},
        {"/usr/bin/python3.11",
         "music-player",
         {},
         "/usr/bin/python3.11//music-player",
         "music-player"},
        // The kernel keeps 15 bytes of a long program's name.
        {"/opt/app/verylongprogramname",
         "verylongprogram",
         {{"application.name", "Long"}},
         "/opt/app/verylongprogramname",
         "Long"},
        // A process that names itself after another program, or after a key, stays a
        // command of its own program; what it says is cleaned.
        {"/home/u/mimic",
         "firefox-esr",
         {{"application.name", "Firefox"}},
         "/home/u/mimic//firefox-esr",
         "Firefox"},
        {"/home/u/mimic", "/usr/bin/pacat", {}, "/home/u/mimic///usr/bin/pacat", "/usr/bin/pacat"},
        {"/home/u/mimic", "a\nb", {}, "/home/u/mimic//a b", "a b"},
        // Nothing the kernel can say of its name: the program's path.
        {"/usr/bin/player", "", {{"application.name", "Player"}}, "/usr/bin/player", "Player"},
        // PipeWire's ALSA plug-in names the program it plays for within a name of its own.
        {"/usr/bin/aplay",
         "aplay",
         {{"application.name", "PipeWire ALSA [aplay]"}, {"application.process.binary", "aplay"}},
         "/usr/bin/aplay",
         "aplay"},
        {"/usr/bin/speaker-test",
         "speaker-test",
         {{"application.name", "PipeWire ALSA [speaker-test]"}},
         "/usr/bin/speaker-test",
         "speaker-test"},
    };
    for (const auto& c : cases) {
        GraphSnapshot s;
        s.connected = true;
        PropertyMap props = c.says;
        props["pipewire.sec.pid"] = "100";
        s.clients[10] = client(10, props);
        s.streams[50] = stream(50, 10, true, true);
        auto facts = machine({{100, {c.executable, 1}}});
        const std::string command = c.command;
        facts.command = [command](std::int32_t pid) {
            return pid == 100 ? command : std::string();
        };
        ClaimVerdicts verdicts;
        const auto processes = readProcesses(s, 0, facts, verdicts);
        ASSERT_EQ(processes.size(), 1u);
        EXPECT_EQ(processes[0].bundleID, c.key) << c.executable << " as " << c.command;
        EXPECT_EQ(processes[0].name, c.name) << c.executable << " as " << c.command;
    }
}

// A browser's audio child renames itself ("Web Content"): its audio is still its
// application's row, not one of its own.
TEST(PipeWireProcessesTest, AHelperThatNamesItselfIsKeyedAsItsApplication) {
    GraphSnapshot s;
    s.connected = true;
    s.clients[10] = client(10, {{"pipewire.sec.pid", "501"}, {"application.name", "Browser"}});
    s.streams[50] = stream(50, 10, true, true);
    auto facts = machine({{500, {"/usr/bin/python3.11", 1}}, {501, {"/usr/bin/python3.11", 500}}});
    facts.command = [](std::int32_t pid) {
        return pid == 500 ? std::string("browser") : std::string("Web Content");
    };
    ClaimVerdicts verdicts;
    const auto processes = readProcesses(s, 0, facts, verdicts);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_FALSE(processes[0].isApplication);
    EXPECT_EQ(processes[0].bundleID, "/usr/bin/python3.11//browser");
}

// What a client says of its name, icon and application id is outside text: the key the
// mixer stores levels under is short plain text, and an icon name is never a path.
TEST(PipeWireProcessesTest, WhatAClientSaysOfItselfIsCleanedAndBounded) {
    GraphSnapshot s;
    s.connected = true;
    const std::string huge = "org.evil\x1b[2J\n" + std::string(1 << 20, 'x');
    s.clients[10] = client(10, {{"pipewire.sec.pid", "100"},
                                {"application.id", huge},
                                {"application.name", "Name\nwith a line end"},
                                {"application.icon-name", "/etc/passwd"}});
    s.streams[50] = stream(50, 10, true, true);
    const std::pair<const char*, const char*> icons[] = {
        {"audio-player", "audio-player"},
        {"org.example.App", "org.example.App"},
        {"/etc/passwd", ""},
        {"../../etc/passwd", ""},
        {"icons/player", ""},
        {".hidden", ""},
        {"file:///tmp/x.png", ""},
        {"play\ner", ""},
    };
    for (const auto& [icon, kept] : icons) {
        s.clients[10].props["application.icon-name"] = icon;
        ClaimVerdicts verdicts;
        // The program cannot be read: the key is what the client says.
        const auto processes = readProcesses(s, 0, machine({}), verdicts);
        ASSERT_EQ(processes.size(), 1u);
        EXPECT_EQ(processes[0].iconName, kept) << icon;
        EXPECT_EQ(processes[0].bundleID.rfind("pipewire:org.evil[2J x", 0), 0u)
            << processes[0].bundleID.substr(0, 40);
        EXPECT_LE(processes[0].bundleID.size(), 9 + kClaimedIDMaxCharacters + 2);
        EXPECT_EQ(processes[0].name, "Name with a line end");
    }
}

// A PulseAudio client's pid is believed only where it can be tied to the client: the
// process it names holds a connection to the server (pid 300, the PipeWire program) for
// each claim to it believed. A client claiming an application's pid finds that
// application's connections taken by its own claims and is an application of its own,
// not muted, leveled and routed as the other.
TEST(PipeWireProcessesTest, APulseAudioClaimIsBelievedOnlyWhereItCanBeTiedToTheClient) {
    auto facts = machine({{300, {"/usr/bin/pipewire", 1}},
                          {200, {"/usr/bin/mimic", 1}},
                          {700, {"/usr/bin/pacat", 1}},
                          {701, {"/usr/bin/other", 1}},
                          {100, {"/usr/bin/player", 1}}});
    // Connections to the server: 700 one, 701 two; 100 is connected to the mimic only.
    facts.connections = [](std::int32_t client, std::int32_t server) {
        if (server == 300)
            return client == 700 ? 1 : client == 701 ? 2 : 0;
        return server == 200 && client == 100 ? 1 : 0;
    };
    std::uint64_t serial = 0;
    const auto pulse = [&](const char* vouched, const char* claimed) {
        PropertyMap props{{"pipewire.sec.pid", vouched},
                          {"client.api", "pipewire-pulse"},
                          {"object.serial", std::to_string(++serial)}};
        if (claimed != nullptr)
            props["application.process.id"] = claimed;
        return GraphClient{std::uint32_t(serial), std::move(props)};
    };
    GraphSnapshot s;
    s.connected = true;
    const auto add = [&](GraphClient c) {
        s.clients[c.id] = c;
        return c;
    };
    const GraphClient tone = add(pulse("300", "700"));
    const GraphClient impostor = add(pulse("300", "700"));
    const GraphClient other = add(pulse("300", "701"));
    const GraphClient otherAgain = add(pulse("300", "701"));
    const GraphClient stranger = add(pulse("300", "100"));
    const GraphClient garbled = add(pulse("300", "700x"));
    const GraphClient silent = add(pulse("300", nullptr));
    const GraphClient server = add(pulse("300", "300"));
    const GraphClient mimic = add(pulse("200", "100"));
    GraphClient native = pulse("300", "700");
    native.props.erase("client.api");
    add(native);
    GraphClient unvouched = pulse("300", "700");
    unvouched.props.erase("pipewire.sec.pid");
    add(unvouched);

    struct Case {
        const char* what;
        const GraphClient& client;
        std::int32_t pid; // 0: an application of its own
    };
    const Case cases[] = {
        {"a client of the server", tone, 700},
        {"a later client claiming the same process", impostor, 0},
        {"a process with two connections, first claim", other, 701},
        {"a process with two connections, second claim", otherAgain, 701},
        {"a claim to a process not connected to the server", stranger, 0},
        {"a claim that does not parse", garbled, 0},
        {"no claim", silent, 0},
        {"a claim to the server itself", server, 0},
        {"a native program writing the server's keys", mimic, 200},
        {"a native client of the server's pid", native, 300},
    };
    ClaimVerdicts verdicts;
    const auto processes = readProcesses(s, 0, facts, verdicts);
    for (const auto& c : cases) {
        const auto pid = applicationPID(c.client, s, facts, verdicts);
        if (c.pid == 0)
            EXPECT_EQ(pid, ownApplicationPID(c.client)) << c.what;
        else
            EXPECT_EQ(pid, c.pid) << c.what;
    }
    EXPECT_EQ(applicationPID(unvouched, s, facts, verdicts), 0) << "the daemon vouches for none";
    EXPECT_NE(ownApplicationPID(impostor), ownApplicationPID(stranger));
    EXPECT_GE(ownApplicationPID(impostor), kOwnApplicationPIDBase) << "names no process";

    // Their streams: the impostor is a process of its own, keyed on what it says.
    s.clients[impostor.id].props["application.id"] = "org.impostor";
    s.clients[impostor.id].props["application.name"] = "Pulse Tone";
    s.streams[50] = stream(50, tone.id, true, true);
    s.streams[51] = stream(51, impostor.id, true, true);
    s.streams[52] = stream(52, other.id, true, true);
    const auto playing = readProcesses(s, 0, facts, verdicts);
    ASSERT_EQ(playing.size(), 3u);
    const auto* toneProcess = find(playing, 700);
    ASSERT_NE(toneProcess, nullptr);
    EXPECT_EQ(toneProcess->bundleID, "/usr/bin/pacat");
    EXPECT_EQ(toneProcess->outputStreams, (std::vector<std::uint32_t>{50}));
    const auto* own = find(playing, ownApplicationPID(impostor));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->bundleID, "pipewire:org.impostor");
    EXPECT_EQ(own->name, "Pulse Tone");
    EXPECT_EQ(own->outputStreams, (std::vector<std::uint32_t>{51}));
    ASSERT_NE(find(playing, 701), nullptr);
    EXPECT_EQ(find(playing, 300), nullptr) << "the server itself plays nothing";
}

// Judging a claim asks the kernel of every local socket of the machine: a verdict is
// made once a client, kept while the client lives, and made again only when the client
// claims another pid.
TEST(PipeWireProcessesTest, VerdictsOnClaimsAreRememberedWhileTheClientLives) {
    auto facts = machine({{300, {"/usr/bin/pipewire", 1}}, {700, {"/usr/bin/pacat", 1}}});
    int asked = 0;
    facts.connections = [&asked](std::int32_t client, std::int32_t) {
        ++asked;
        return client == 700 ? 1 : 0;
    };
    GraphSnapshot s;
    s.connected = true;
    s.clients[1] = client(1, {{"pipewire.sec.pid", "300"},
                              {"client.api", "pipewire-pulse"},
                              {"object.serial", "41"},
                              {"application.process.id", "700"}});
    s.clients[2] = client(2, {{"pipewire.sec.pid", "300"},
                              {"client.api", "pipewire-pulse"},
                              {"object.serial", "42"},
                              {"application.process.id", "555"}});
    s.streams[50] = stream(50, 1, true, true);
    s.streams[51] = stream(51, 2, true, true);
    ClaimVerdicts verdicts;
    for (int reading = 0; reading < 5; ++reading)
        readProcesses(s, 0, facts, verdicts);
    EXPECT_EQ(asked, 2) << "one question a client, refused or believed";
    EXPECT_EQ(verdicts.size(), 2u);

    s.clients[2].props["application.process.id"] = "556";
    readProcesses(s, 0, facts, verdicts);
    EXPECT_EQ(asked, 3) << "a new claim is judged anew";
    s.clients.erase(2);
    s.streams.erase(51);
    readProcesses(s, 0, facts, verdicts);
    EXPECT_EQ(verdicts.size(), 1u) << "a client that is gone is forgotten";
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

TEST(PipeWireProcessesTest, TheKernelTellsHowManyConnectionsJoinTwoProcesses) {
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
    EXPECT_EQ(facts.connections(connected, ::getpid()), 1);
    EXPECT_EQ(facts.connections(::getpid(), connected), 1);
    EXPECT_EQ(facts.connections(stranger, ::getpid()), 0);
    EXPECT_EQ(facts.connections(999999999, ::getpid()), 0) << "no such process";
    for (const pid_t child : {connected, stranger}) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(pair[0]);
}

// Where the PulseAudio server runs inside the daemon, every native client is connected to
// it too: connections to a PipeWire protocol socket (named pipewire-…) do not count.
TEST(PipeWireProcessesTest, ConnectionsToAPipeWireProtocolSocketDoNotCount) {
    char folder[] = "/tmp/tavrin-sockets-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const auto listen = [&](const char* name) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s/%s", folder, name);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        return std::make_pair(fd, address);
    };
    const auto [native, nativeAddress] = listen("pipewire-0");
    const auto [pulse, pulseAddress] = listen("native");
    const pid_t child = ::fork();
    if (child == 0) {
        for (const auto& address : {nativeAddress, pulseAddress}) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                ::_exit(1);
        }
        for (;;)
            ::pause();
    }
    ASSERT_GT(child, 0);
    const int accepted[] = {::accept4(native, nullptr, nullptr, SOCK_CLOEXEC),
                            ::accept4(pulse, nullptr, nullptr, SOCK_CLOEXEC)};
    EXPECT_GE(accepted[0], 0);
    EXPECT_GE(accepted[1], 0);
    EXPECT_EQ(ProcessFacts::kernel().connections(child, ::getpid()), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const int fd : {accepted[0], accepted[1], native, pulse})
        ::close(fd);
    std::filesystem::remove_all(folder);
}

TEST(PipeWireProcessesTest, OnlyAnUnrestrictedClientMayCapture) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},        {"unrestricted", true}, {"allowed", true},   {"restricted", false},
        {"flatpak", false}, {"portal", false},      {"rejected", false},
    };
    for (const auto& [access, allowed] : cases)
        EXPECT_EQ(accessAllowsCapture(access), allowed) << access;
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
