// The helper's install reaches a running simulated server through the generation file.
#include "HelperFixtures.h"
#include "platform/audio/PluginLocation.h"
#include "platform/audio/PluginReloadWatcher.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using platform::dispatch::waitUntil;
using namespace std::chrono_literals;

// Connects the helper's file changes to a simulated audio server through a watcher on the same
// root. The helper and the watcher never call each other: one writes below the root, the other
// notices and has the server reload. Since that happens in its own time, the tests poll for the
// server's state with a timeout.
TEST(PluginReloadTest, ARunningServerLoadsAndUnloadsThePlugInAsTheHelperInstallsAndRemovesIt) {
    QTemporaryDir temp;
    const fs::path folder = temp.path().toStdString();
    TestVendorKey key;
    HelperProcess helper(HelperProcess::options(folder, key));

    platform::audio::SimulatedAudioServer server;
    // Started before the plug-in folder exists: it must notice the folder appear.
    platform::audio::PluginReloadWatcher watcher(server, helper.root());
    EXPECT_FALSE(server.pluginInstalled());

    const auto bundle =
        writeSignedBundle(folder / "src/TavrinDriver.driver", pluginFiles("1.0"), key, "1.0");
    ASSERT_TRUE(
        callHelper(helper.socketPath(), helper::InstallDriverRequest{bundle.string()})->success);
    // The helper's reply says only that the files are in place; the watcher may notice them later.
    EXPECT_TRUE(waitUntil([&] { return server.pluginInstalled(); }, 20s));

    ASSERT_TRUE(callHelper(helper.socketPath(), helper::UninstallDriverRequest{})->success);
    EXPECT_TRUE(waitUntil([&] { return !server.pluginInstalled(); }, 20s));
}

TEST(PluginReloadTest, AServerStartedAfterAnInstallFindsThePlugIn) {
    QTemporaryDir temp;
    const fs::path root = temp.path().toStdString();
    // An empty bundle folder with no generation file, so the watcher has to find the plug-in by
    // looking at start, not by seeing a change.
    fs::create_directories(root / platform::audio::kPluginFolder /
                           platform::audio::kPluginBundleName);
    platform::audio::SimulatedAudioServer server;
    platform::audio::PluginReloadWatcher watcher(server, root);
    // Waiting for the first reload makes the next check read its result and not the server's
    // initial state.
    EXPECT_TRUE(waitUntil([&] { return watcher.reloadCount() > 0; }, 20s));
    EXPECT_TRUE(server.pluginInstalled());
}

} // namespace
} // namespace tavrin::test
