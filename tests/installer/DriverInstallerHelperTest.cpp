// The installer over the real socket to a TavrinHelper child, with a simulated server
// that reloads its plug-in when the helper says so.
#include "HelperFixtures.h"
#include "installer/DriverInstaller.h"
#include "platform/audio/PluginReloadWatcher.h"
#include "platform/dispatch/Dispatch.h"
#include "support/ScopedAudioServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::dispatch::waitUntil;
using Kind = DriverInstaller::Status::Kind;

TEST(DriverInstallerHelperTest, InstallsAndRemovesThroughTheRealHelper) {
    QTemporaryDir temp;
    const fs::path folder = temp.path().toStdString();
    TestVendorKey key;
    // The helper's options and the bundle signed further down share one key; signed with another
    // key, the bundle would be refused instead of installed.
    HelperProcess helper(HelperProcess::options(folder, key));
    ScopedAudioServer server;
    // Watcher, installer and helper all work on the same root, so the bundle the helper puts there
    // is the one the simulated server reloads and the one the installer's probe reads.
    platform::audio::PluginReloadWatcher watcher(*server, helper.root());

    auto services = std::make_shared<SimulatedServiceManager>();
    services->approvesAutomatically = true;
    DriverInstaller::Dependencies deps;
    deps.transport = std::make_shared<SocketHelperTransport>(helper.socketPath());
    deps.serviceManager = services;
    deps.installRoot = helper.root();
    deps.bundledDriverPath =
        writeSignedBundle(folder / "app/TavrinDriver.driver", pluginFiles("3.1"), key, "3.1");
    DriverInstaller installer(deps);
    EXPECT_EQ(installer.status().kind, Kind::notInstalled);

    bool installed = false;
    installer.install([&] { installed = true; });
    ASSERT_TRUE(waitUntil([&] { return installed; }, 30s));
    EXPECT_EQ(installer.lastMessage(), "Tavrin driver installed and audio server reloaded.");
    EXPECT_TRUE(installer.signatureVerified());
    // The callback reports the helper's answer, while the device shows up once the server has
    // reloaded. The predicate therefore probes again on every poll instead of reading the status a
    // single time.
    EXPECT_TRUE(waitUntil(
        [&] {
            installer.refreshStatus();
            return installer.status().kind == Kind::installed;
        },
        20s));
    EXPECT_EQ(DriverInstaller::bundleVersion(installer.installedBundlePath()), "3.1");

    bool removed = false;
    installer.uninstall([&] { removed = true; });
    ASSERT_TRUE(waitUntil([&] { return removed; }, 30s));
    EXPECT_EQ(installer.lastMessage(), "Tavrin driver removed and audio server reloaded.");
    EXPECT_TRUE(waitUntil(
        [&] {
            installer.refreshStatus();
            return installer.status().kind == Kind::notInstalled;
        },
        20s));
}

TEST(DriverInstallerHelperTest, ANonexistentSocketIsUnreachableAfterFourAttempts) {
    QTemporaryDir temp;
    auto services = std::make_shared<SimulatedServiceManager>();
    // With the daemon not registered an uninstall merely refreshes and sends nothing, so enabled
    // is needed here for the socket to be tried at all.
    services->setStatus(ServiceManager::Status::enabled);
    DriverInstaller::Dependencies deps;
    deps.transport =
        std::make_shared<SocketHelperTransport>(temp.filePath("none.sock").toStdString());
    deps.serviceManager = services;
    deps.installRoot = temp.path().toStdString();
    deps.devicePresent = [] {
        return false;
    };
    DriverInstaller installer(deps);
    bool done = false;
    installer.uninstall([&] { done = true; });
    // This runs on the real clock. The pauses that the virtual-time tests pin for an install, 0.7,
    // 1.4 and 2.1 s, add up to 4.2 s, which the 30 s limit leaves ample room for.
    ASSERT_TRUE(waitUntil([&] { return done; }, 30s));
    EXPECT_EQ(installer.status(),
              DriverInstaller::Status::failed(DriverInstaller::kUnreachableMessage));
}

} // namespace
} // namespace tavrin::test
