#include "platform/audio/pipewire/PipeWireProcesses.h"

#include <gtest/gtest.h>
#include <map>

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
