// The links one part of the server wants, made on the private session: the speakers'
// monitor into the headset, as the daemon's own pw-link lists them.
#include "platform/audio/pipewire/PipeWirePortLinks.h"

#include "PipeWirePeer.h"
#include "platform/audio/AudioBuffers.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>

namespace tavrin::platform::audio::pipewire {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace portlinks {

class PipeWirePortLinksTest : public test::PipeWireServerTest {
protected:
    /// The link from the speakers' FL monitor port to the headset's FL playback port.
    PipeWirePortLinks::Ends speakersIntoHeadset() {
        PipeWirePortLinks::Ends ends;
        const auto snapshot = server_->graph().snapshot();
        const auto* speakers = snapshot.nodeNamed(test::kSpeakersNode);
        const auto* headset = snapshot.nodeNamed(test::kHeadsetNode);
        if (speakers == nullptr || headset == nullptr)
            return ends;
        for (const auto& [id, port] : snapshot.ports) {
            if (port.node == speakers->id && port.output && port.name == "monitor_FL")
                ends = {port.node, port.id, ends.inputNode, ends.inputPort};
            if (port.node == headset->id && !port.output && port.name == "playback_FL") {
                ends.inputNode = port.node;
                ends.inputPort = port.id;
            }
        }
        return ends;
    }
    /// Whether the daemon lists the link: pw-link -l names an output port, then each link
    /// from it indented under it.
    static bool linked() {
        const auto out = test::runTool("pw-link", {"-l"});
        if (!out)
            return false;
        std::istringstream lines(*out);
        const std::string from = std::string(test::kSpeakersNode) + ":monitor_FL";
        const std::string into = std::string("|-> ") + test::kHeadsetNode + ":playback_FL";
        bool underFrom = false;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.front() != ' ')
                underFrom = line == from;
            else if (underFrom && line.find(into) != std::string::npos)
                return true;
        }
        return false;
    }
};

// A core whose daemon went stays with whoever held it (the drop handler tears it down
// only later, on the loop): while the connection says it is gone, nothing is made on it,
// whatever the caller still wanted. Once it holds, the link is made, and it goes when
// wanted no more.
TEST_F(PipeWirePortLinksTest, ALinkIsMadeOnlyWhileTheCoreHolds) {
    const auto ends = speakersIntoHeadset();
    ASSERT_NE(ends.outputPort, 0u);
    ASSERT_NE(ends.inputPort, 0u);
    auto& connection = server_->connection();
    std::atomic<bool> holds{false};
    PipeWirePortLinks links(
        connection.threadLoop(), connection.core(), [&] { return holds.load(); }, [] {});
    const auto reconcile = [&](const std::set<PipeWirePortLinks::Ends>& wanted) {
        PipeWireLoopLock lock(connection.threadLoop());
        links.reconcile(wanted);
        return links.count();
    };

    EXPECT_EQ(reconcile({ends}), 0u);
    holds = true;
    EXPECT_EQ(reconcile({ends}), 1u);
    EXPECT_TRUE(test::waitFor(
        "the daemon to list the link", [] { return linked(); }, std::chrono::seconds(30)));
    EXPECT_EQ(reconcile({}), 0u);
    EXPECT_TRUE(test::waitFor(
        "the daemon to drop the link", [] { return !linked(); }, std::chrono::seconds(30)));
}

// A link the daemon says is active counts as settled only a while later (its cycles may
// take it in after the main loop says so), and `retry` is asked for as it settles, so the
// caller that waits for it is called again without another change of the graph.
TEST_F(PipeWirePortLinksTest, AnActiveLinkSettlesAfterTheTimeAskedAndSaysSo) {
    const auto ends = speakersIntoHeadset();
    ASSERT_NE(ends.outputPort, 0u);
    auto& connection = server_->connection();
    std::atomic<int> retries{0};
    PipeWirePortLinks links(
        connection.threadLoop(), connection.core(), [] { return true; }, [&] { ++retries; });
    {
        PipeWireLoopLock lock(connection.threadLoop());
        links.reconcile({ends});
    }
    ASSERT_TRUE(test::waitFor(
        "the daemon to say the link is active",
        [&] {
            PipeWireLoopLock lock(connection.threadLoop());
            return links.active().count(ends) != 0;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(test::waitFor(
        "the retry as the link became active", [&] { return retries.load() > 0; },
        std::chrono::seconds(30)));
    constexpr std::int64_t kSettle = 300'000'000;
    std::int64_t asked = 0;
    {
        PipeWireLoopLock lock(connection.threadLoop());
        asked = std::int64_t(hostTimeNow());
        EXPECT_TRUE(links.activeFor(kSettle, asked).empty());
        EXPECT_EQ(links.activeFor(kSettle, asked + 2 * kSettle).count(ends), 1u);
        EXPECT_EQ(links.activeFor(0, asked).count(ends), 1u);
        retries = 0;
        links.activeFor(kSettle, asked);
    }
    ASSERT_TRUE(test::waitFor(
        "the retry as the link settles", [&] { return retries.load() > 0; },
        std::chrono::seconds(30)));
    PipeWireLoopLock lock(connection.threadLoop());
    EXPECT_EQ(links.activeFor(kSettle, std::int64_t(hostTimeNow())).count(ends), 1u);
}

} // namespace portlinks
} // namespace
} // namespace tavrin::platform::audio::pipewire
