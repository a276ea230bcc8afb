/*
 * These tests cover how an audio client is traced to its server object, its process and the
 * application it belongs to. Clients are added to a simulated audio server, and the lookup
 * functions are then asked about them by object, by pid or by bundle identifier. Where the server
 * knows no processes, or does not name the one asked for, the answers come from the kernel's
 * process table. Two tests need no server: they pass identities and a made-up process tree
 * directly to the resolving code.
 */
#include "capture/ProcessObjects.h"

#include "platform/audio/SimulatedAudioServer.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::platform::audio;

TEST(ProcessObjectsTest, ReadsTheServersProcessObjects) {
    test::ScopedAudioServer server;
    EXPECT_TRUE(processObjectIDs().empty());
    ClientDescription c;
    c.pid = test::simulatedPID(501);
    c.bundleID = "org.example.player";
    c.playing = true;
    const auto client = server->addClient(c);
    EXPECT_EQ(processObjectIDs(), std::vector<AudioObjectID>{client});
    EXPECT_EQ(processObject(test::simulatedPID(501)), client);
    EXPECT_FALSE(processObject(test::simulatedPID(502)))
        << "a process that never touched audio has no object";
    EXPECT_TRUE(processIsRunningOutput(client));
    EXPECT_EQ(processPID(client), test::simulatedPID(501));
    EXPECT_EQ(processBundleID(client), "org.example.player");
    // Object 0 stands for no process here: the running question is answered with false, and pid
    // and bundle identifier come back empty.
    EXPECT_FALSE(processIsRunningOutput(0));
    EXPECT_FALSE(processPID(0));
    EXPECT_FALSE(processBundleID(0));
    // This lookup is kept until the end, because afterwards the list no longer holds the client
    // alone, which the exact comparison above relies on.
    const auto self = processObject(getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(processObjectIDs().front(), *self) << "this process joins the list";
}

TEST(ProcessObjectsTest, ResolvesTheApplicationAProcessBelongsTo) {
    using Identity = AudioProcessIdentity;
    // When the fourth value is true, the first identifier wins over the second, as in com.a over
    // com.b, and an empty name is replaced by the identifier. A missing or empty identifier gives
    // no result, even with a name present. When it is false, the process's own com.a is ignored
    // and only the last pair counts, so without that pair there is no application.
    const struct {
        Identity identity;
        std::optional<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {{"com.a", "com.b", "A", true, {}, {}}, std::pair{std::string("com.a"), std::string("A")}},
        {{{}, "com.b", "", true, {}, {}}, std::pair{std::string("com.b"), std::string("com.b")}},
        {{{}, {}, "A", true, {}, {}}, std::nullopt},
        {{{}, "", "A", true, {}, {}}, std::nullopt},
        {{"com.a", {}, {}, false, "com.r", "R"}, std::pair{std::string("com.r"), std::string("R")}},
        {{"com.a", {}, {}, false, {}, {}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.identity.resolvedApplication(), c.expected);
}

TEST(ProcessObjectsTest, ResponsibleApplicationWalksAtMostEightAncestors) {
    // 100 -> 99 -> ... -> 2 -> 1; applications at 95 and 80.
    const auto parent = [](pid_t pid) -> std::optional<pid_t> {
        return pid - 1;
    };
    const std::map<pid_t, RunningApplication> apps{{95, {"com.near", "Near", ""}},
                                                   {80, {"com.far", "Far", ""}},
                                                   {97, {std::nullopt, "No bundle", ""}}};
    const auto lookup = [&](pid_t pid) -> std::optional<RunningApplication> {
        const auto it = apps.find(pid);
        return it == apps.end() ? std::nullopt : std::optional(it->second);
    };
    // The walk goes 99, 98, 97, 96, 95 and ends at the fifth step. It passes over 97, which is an
    // application but has no bundle identifier to report.
    EXPECT_EQ(responsibleApplication(100, 1, lookup, parent)->bundleIdentifier, "com.near");
    EXPECT_FALSE(responsibleApplication(94, 1, lookup, parent)) << "80 is nine steps up";
    // Here 97 is given as this program's own pid. The walk ends there and does not go on to 95, so
    // children of this program are not credited to whatever launched it.
    EXPECT_FALSE(responsibleApplication(100, 97, lookup, parent)) << "stops at this application";
    EXPECT_FALSE(responsibleApplication(3, 1, lookup, parent)) << "stops at the init process";
}

// The browser is silent and its helper plays, as with programs that leave their audio to a child
// process. The helper has a bundle identifier of its own but is not an application, so the
// identity has to come from its parent, pid 600.
TEST(ProcessObjectsTest, HelperProcessesBelongToTheApplicationThatStartedThem) {
    test::ScopedAudioServer server;
    ClientDescription browser;
    browser.pid = test::simulatedPID(600);
    browser.name = "Browser";
    browser.bundleID = "org.example.browser";
    browser.iconName = "browser.svg";
    browser.playing = false;
    server->addClient(browser);
    ClientDescription helper;
    helper.pid = test::simulatedPID(601);
    helper.parentPID = test::simulatedPID(600);
    helper.name = "Browser Helper (Audio)";
    helper.bundleID = "org.example.browser.helper";
    helper.isApplication = false;
    helper.activationPolicy = ClientDescription::ActivationPolicy::prohibited;
    const auto helperObject = server->addClient(helper);

    EXPECT_FALSE(runningApplication(test::simulatedPID(601)))
        << "a helper is not a registered application";
    EXPECT_EQ(parentProcess(test::simulatedPID(601)), test::simulatedPID(600));
    EXPECT_EQ(runningApplication(test::simulatedPID(600)),
              (RunningApplication{"org.example.browser", "Browser", "browser.svg"}));
    EXPECT_EQ(runningApplications("org.example.browser").size(), 1u);
    EXPECT_TRUE(runningApplications("org.example.browser.helper").empty());
    const auto identity =
        AudioProcessIdentity::make(helperObject, test::simulatedPID(601), getpid());
    EXPECT_EQ(identity.resolvedApplication(),
              (std::pair{std::string("org.example.browser"), std::string("Browser")}));

    // The helper's running state is what listeners of 'pir?' see.
    const auto running = [&] {
        PropertyValue v;
        AudioServer::current().getProperty(
            helperObject, {kPropertyProcessIsRunning, kScopeGlobal, kElementMain}, v);
        return v.asU32().value_or(7);
    };
    EXPECT_EQ(running(), 1u);
    server->setClientPlaying(helperObject, false);
    EXPECT_EQ(running(), 0u);
}

// A server that knows no processes leaves the list to the kernel's process table: this
// process is there with its parent and name, and no registered application comes of it.
TEST(ProcessObjectsTest, WithoutTheServersListTheKernelsProcessTableAnswers) {
    test::ScopedAudioServer server;
    const auto processes = runningProcesses();
    const auto self = std::find_if(processes.begin(), processes.end(),
                                   [](const RunningProcess& p) { return p.pid == getpid(); });
    // This has to end the test on failure, since the lines below dereference the iterator.
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->parentPID, getppid());
    EXPECT_FALSE(self->name.empty());
    EXPECT_FALSE(self->isApplication);
    EXPECT_FALSE(runningApplication(getpid()));
    EXPECT_EQ(parentProcess(getpid()), getppid());

    // Once the server knows its clients, theirs is the list.
    ClientDescription player;
    player.pid = test::simulatedPID(700);
    player.bundleID = "org.example.player";
    server->addClient(player);
    // The kernel's processes vanish from the list altogether, this one included, as soon as the
    // server has a client; the two sources are not merged. The size is asserted first because
    // front() on an empty vector is undefined.
    ASSERT_EQ(runningProcesses().size(), 1u);
    EXPECT_EQ(runningProcesses().front().pid, test::simulatedPID(700));
    EXPECT_EQ(parentProcess(getpid()), getppid()) << "one it does not name: the kernel's";
}
