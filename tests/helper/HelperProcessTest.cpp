// TavrinHelper as a child process on a private socket, installing below a private root.
#include "HelperFixtures.h"
#include "helper/BundleTree.h"
#include "helper/HelperSettings.h"
#include "helper/UniqueFd.h"
#include "platform/audio/PluginLocation.h"

#include <QTemporaryDir>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using helper::HelperReply;
using helper::InstallDriverRequest;
using helper::UninstallDriverRequest;

// Drives a real helper child process over its socket and checks three things: the reply, the files
// below the private root and the log. The fixture's one key signs the bundles and is also handed
// to the helper, so a bundle passes unless a test spoils it. Helpers started within one test share
// the folder, and with it the installed plug-in and its records; only their socket names differ.
// Disk checks follow callHelper directly because the reply marks the end of the work, while log
// lines are polled for. The last test runs the shipped program instead, to see that arguments are
// refused.
class HelperProcessTest : public ::testing::Test {
protected:
    // The socket name is the only thing that varies, so two helpers can listen side by side while
    // working on the same root.
    HelperProcess::Options options(std::string socketName = "helper.sock") const {
        auto o = HelperProcess::options(folder_, key_);
        o.socketName = std::move(socketName);
        return o;
    }
    // Each name gets its own parent folder and the last path component stays the same, so several
    // bundles can exist at once under the file name the helper expects. The version goes into the
    // file contents as well as the manifest, so an update changes bytes on disk.
    fs::path bundle(const std::string& name, const std::string& version) const {
        return writeSignedBundle(folder_ / "sources" / name / "TavrinDriver.driver",
                                 pluginFiles(version), key_, version);
    }
    // A missing file reads as an empty string, so the comparison in the test fails rather than
    // this method.
    std::string readInstalled(const HelperProcess& helper, const std::string& rel) const {
        std::ifstream in(helper.installedBundle() / rel, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Reads one whitespace-delimited word, so a trailing newline does not matter. Without a
    // generation file the result is empty and equals no expected count.
    std::string generation(const HelperProcess& helper) const {
        std::ifstream in(helper.pluginFolder() / platform::audio::kPluginGenerationFileName);
        std::string text;
        in >> text;
        return text;
    }
    // The installed bundle passes the helper's own strict check of a staged copy.
    void expectInstalledIntact(const HelperProcess& helper, const std::string& version) const {
        // The tree is checked through a directory descriptor. A failed ASSERT here returns from
        // this method only; the calling test is marked failed but runs on.
        helper::UniqueFd fd(::open(helper.installedBundle().c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(fd.valid());
        std::string manifestText;
        // readBundleFile gives back something only when it fails, hence ASSERT_FALSE for the good
        // case.
        ASSERT_FALSE(helper::readBundleFile(fd.get(), platform::audio::kBundleManifestPath, 1 << 20,
                                            manifestText));
        const auto manifest = helper::BundleManifest::parse(manifestText);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->version, version);
        // The helper child runs as the same user as the test, so the installed files must belong
        // to the test's own effective user and group. No value means no objection was found.
        EXPECT_EQ(helper::verifyBundleTree(fd.get(), *manifest,
                                           helper::TreeOwner{::geteuid(), ::getegid()}),
                  std::nullopt);
    }

    // Must stay declared before folder_, whose initializer reads its path. A HelperProcess is a
    // local of the test body, so it is stopped before this member removes the folder.
    QTemporaryDir temp_;
    fs::path folder_ = temp_.path().toStdString();
    TestVendorKey key_;
};

TEST_F(HelperProcessTest, InstallsAGoodBundleAndReplacesItWithANewerOne) {
    HelperProcess helper(options());
    const auto reply =
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v1", "1.0").string()});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (HelperReply{true, "Tavrin driver installed and audio server reloaded."}));
    expectInstalledIntact(helper, "1.0");
    // The map is ordered by path, and Contents/Linux sorts before Contents/Resources, so begin()
    // is the driver library.
    EXPECT_EQ(readInstalled(helper, "Contents/Linux/TavrinDriver.so"),
              pluginFiles("1.0").begin()->second);
    // The generation counts the changes servers must notice: 1 after the first install, 2 after
    // the update below.
    EXPECT_EQ(generation(helper), "1");
    EXPECT_TRUE(helper.waitForLog("Driver installed to " + helper.installedBundle().string()));

    const auto update =
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v2", "2.0").string()});
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->success) << update->message;
    expectInstalledIntact(helper, "2.0");
    EXPECT_EQ(generation(helper), "2");
    // Nothing of the staging is left beside the bundle.
    for (const auto& entry : fs::directory_iterator(helper.pluginFolder()))
        EXPECT_EQ(entry.path().filename().string().rfind(".staging-", 0), std::string::npos);
}

// 1.9 against 1.10 is chosen because plain text order would call 1.9 the newer one; by number, 9
// is less than 10.
TEST_F(HelperProcessTest, AnOlderSignedBundleIsRefusedAndTheNewerOneStays) {
    HelperProcess helper(options());
    ASSERT_TRUE(
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v10", "1.10").string()})
            ->success);
    const auto older =
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v9", "1.9").string()});
    ASSERT_TRUE(older);
    EXPECT_EQ(*older, (HelperReply{false, "Refusing to install: version 1.9 is older than the "
                                          "installed version 1.10."}));
    expectInstalledIntact(helper, "1.10");
    // A refusal must not touch the generation, or servers would reload for nothing. It still shows
    // the single successful install.
    EXPECT_EQ(generation(helper), "1");
    // The same version again repairs an install.
    EXPECT_TRUE(
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v10b", "1.10").string()})
            ->success);
}

// Uninstalling the newer plug-in does not open the way to an older one: the highest
// version installed is remembered beside the plug-in, owned like it.
TEST_F(HelperProcessTest, AnOlderSignedBundleIsRefusedAfterAnUninstallToo) {
    HelperProcess helper(options());
    ASSERT_TRUE(
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v10", "1.10").string()})
            ->success);
    ASSERT_TRUE(callHelper(helper.socketPath(), UninstallDriverRequest{})->success);
    // With the bundle gone there is no installed manifest to compare against, so the refusal below
    // can only come from the remembered version. Its wording differs from the refusal made against
    // an installed bundle.
    ASSERT_FALSE(fs::exists(helper.installedBundle()));
    const auto older =
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v9", "1.9").string()});
    ASSERT_TRUE(older);
    EXPECT_EQ(*older, (HelperReply{false, "Refusing to install: version 1.9 is older than "
                                          "version 1.10, installed before."}));
    EXPECT_FALSE(fs::exists(helper.installedBundle()));
    const fs::path record = helper.pluginFolder() / "highest-version";
    struct stat st{};
    // lstat does not follow links, so a symbolic link in place of the record would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(record.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the set-user, set-group and sticky bits along with the permissions, so a
    // stray special bit fails the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // The same version installs again, and a newer one raises the record.
    EXPECT_TRUE(
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v10b", "1.10").string()})
            ->success);
    // Raises the record from 1.10 to 1.11. After the next uninstall, 1.10 is refused although it
    // was accepted a moment ago.
    EXPECT_TRUE(
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v11", "1.11").string()})
            ->success);
    ASSERT_TRUE(callHelper(helper.socketPath(), UninstallDriverRequest{})->success);
    EXPECT_FALSE(
        callHelper(helper.socketPath(), InstallDriverRequest{bundle("v10c", "1.10").string()})
            ->success);
    EXPECT_FALSE(fs::exists(helper.installedBundle()));
}

TEST(BundleVersions, OrderNumericallyPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The rows fix the edge rules: a missing part counts as zero (1.0 equals 1), leading zeros are
    // ignored, parts with letters still have an order (1.2b after 1.2a), and a part too long for a
    // 64-bit integer must compare as large instead of overflowing.
    for (const auto& c : std::vector<Case>{{"1.9", "1.10", -1},
                                           {"2.0", "1.99.99", 1},
                                           {"1.0", "1", 0},
                                           {"1.0.1", "1", 1},
                                           {"01.2", "1.2", 0},
                                           {"1.2b", "1.2a", 1},
                                           {"99999999999999999999999", "2", 1}})
        EXPECT_EQ(helper::compareBundleVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST_F(HelperProcessTest, UninstallRemovesTheBundleAndTellsServersEvenWhenNothingIsInstalled) {
    HelperProcess helper(options());
    const auto empty = callHelper(helper.socketPath(), UninstallDriverRequest{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (HelperReply{true, "Tavrin driver removed and audio server reloaded."}));
    // Even an uninstall that finds nothing raises the generation. That gives 1 here, 2 after the
    // install and 3 after the second uninstall.
    EXPECT_EQ(generation(helper), "1");

    ASSERT_TRUE(callHelper(helper.socketPath(), InstallDriverRequest{bundle("v1", "1.0").string()})
                    ->success);
    const auto removed = callHelper(helper.socketPath(), UninstallDriverRequest{});
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->success);
    // symlink_status looks at the name itself, so a dangling link left in place of the bundle
    // would count as still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(helper.installedBundle())));
    EXPECT_EQ(generation(helper), "3");
    EXPECT_TRUE(helper.waitForLog("Driver uninstalled; audio configuration restored."));
}

// One way to spoil a bundle. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores; replyStart is a prefix, which leaves the rest of the
// message free to change.
struct Tamper {
    const char* name;
    std::function<void(const fs::path& bundle, const TestVendorKey& key)> apply;
    const char* replyStart;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the fixture's own.
class TamperedBundleTest : public HelperProcessTest,
                           public ::testing::WithParamInterface<Tamper> {};

TEST_P(TamperedBundleTest, IsRefusedAndNothingOnDiskChanges) {
    HelperProcess helper(options());
    // Version 1.0 goes in first so that a refused update has something to damage.
    ASSERT_TRUE(callHelper(helper.socketPath(), InstallDriverRequest{bundle("old", "1.0").string()})
                    ->success);
    const auto source = bundle("new", "2.0");
    // The change is made after signing, so the manifest and signature describe the bundle as it
    // was before, unless the row signs it again.
    GetParam().apply(source, key_);
    // Covers the whole root, so the generation file, the version record and leftover staging are
    // compared as well as the bundle, with modes and owners.
    const auto before = snapshotTree(helper.root());

    const auto reply = callHelper(helper.socketPath(), InstallDriverRequest{source.string()});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->success);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(reply->message.rfind(GetParam().replyStart, 0), 0u) << reply->message;
    EXPECT_EQ(snapshotTree(helper.root()), before);
    expectInstalledIntact(helper, "1.0");
}

// Append mode creates a missing file, so this serves both to add a file and to lengthen one. The
// temporary stream closes at the end of the statement, so the text is written out before the
// helper reads it.
void appendTo(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// Each row breaks one rule on a 2.0 bundle that would otherwise replace 1.0, so the expected
// message names the check that caught it.
INSTANTIATE_TEST_SUITE_P(
    Helper, TamperedBundleTest,
    ::testing::Values(
        Tamper{"OneChangedByte",
               [](const fs::path& b, const TestVendorKey&) {
                   // Opening for both reading and writing keeps the existing content; writing
                   // alone would empty the file first.
                   std::fstream f(b / "Contents/Linux/TavrinDriver.so",
                                  std::ios::in | std::ios::out | std::ios::binary);
                   // Overwriting a byte inside the file leaves its size unchanged, so only a
                   // comparison of contents can notice it.
                   f.seekp(3);
                   f.put('X');
               },
               "Driver signature rejected: Contents/Linux/TavrinDriver.so does not match"},
        Tamper{"ExtraFile",
               [](const fs::path& b, const TestVendorKey&) {
                   // Every listed file still matches and the signature still holds; the bundle
                   // fails only because it contains something the manifest does not mention.
                   appendTo(b / "Contents/Linux/extra.so", "more code");
               },
               "Driver signature rejected: Contents/Linux/extra.so is not listed"},
        Tamper{"ExtraFolder",
               [](const fs::path& b, const TestVendorKey&) {
                   // An empty folder carries no content to compare, yet it has to be refused like
                   // an unlisted file.
                   fs::create_directory(b / "Contents/Hidden");
               },
               "Driver signature rejected: Contents/Hidden is not listed"},
        Tamper{"Symlink",
               [](const fs::path& b, const TestVendorKey&) {
                   // The original has to go first, since creating a link fails when the name is
                   // taken.
                   fs::remove(b / "Contents/Resources/devices.json");
                   fs::create_symlink("/etc/passwd", b / "Contents/Resources/devices.json");
               },
               "Driver signature rejected: Contents/Resources/devices.json is a symbolic link"},
        Tamper{"SetuidFile",
               [](const fs::path& b, const TestVendorKey&) {
                   ::chmod((b / "Contents/Linux/TavrinDriver.so").c_str(), 04755);
               },
               "Driver signature rejected: Contents/Linux/TavrinDriver.so has a set-user"},
        Tamper{"HardLink",
               [](const fs::path& b, const TestVendorKey&) {
                   // The second name lies beside the bundle, not in it, so no unlisted entry
                   // appears. Only the file's link count gives it away.
                   fs::create_hard_link(b / "Contents/Linux/TavrinDriver.so",
                                        b / "../outside-link");
               },
               "Driver signature rejected: Contents/Linux/TavrinDriver.so is a hard link"},
        Tamper{"SignedByAnotherKey",
               [](const fs::path& b, const TestVendorKey&) {
                   // The rewritten bundle is consistent in itself, with the usual files, version
                   // and identifier; only the signing key is not the one given to the helper.
                   TestVendorKey other;
                   writeSignedBundle(b, pluginFiles("2.0"), other, "2.0");
               },
               "Driver signature rejected: the manifest is not signed by the vendor key"},
        Tamper{"ManifestEditedAfterSigning",
               [](const fs::path& b, const TestVendorKey&) {
                   // A trailing space changes no listed file, but the signature covers the
                   // manifest's exact bytes.
                   appendTo(b / platform::audio::kBundleManifestPath, " ");
               },
               "Driver signature rejected: the manifest is not signed"},
        Tamper{"AnotherIdentifier",
               [](const fs::path& b, const TestVendorKey& key) {
                   // Signed with the accepted key, so the signature is no obstacle and the
                   // identifier alone causes the refusal.
                   writeSignedBundle(b, pluginFiles("2.0"), key, "2.0", "com.example.driver");
               },
               "Refusing to install: unexpected or missing bundle identifier."},
        Tamper{"NoManifest",
               [](const fs::path& b, const TestVendorKey&) {
                   // A bundle without a manifest has no identifier to read, so it gets the same
                   // message as a wrong one.
                   fs::remove(b / platform::audio::kBundleManifestPath);
               },
               "Refusing to install: unexpected or missing bundle identifier."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperProcessTest, RefusesPathsThatAreNotDriverBundles) {
    HelperProcess helper(options());
    const auto good = bundle("v1", "1.0");
    // The link leads to a good bundle, so it is refused for being a link and not for what it
    // points to.
    fs::create_symlink(good, folder_ / "link.driver");
    std::ofstream(folder_ / "file.driver") << "not a folder";
    // A full copy of a good bundle whose suffix differs only in case, which shows that the suffix
    // is matched exactly.
    fs::copy(good, folder_ / "Upper.Driver", fs::copy_options::recursive);
    for (const std::string& path : std::vector<std::string>{
             (folder_ / "link.driver").string(), (folder_ / "file.driver").string(),
             (folder_ / "Upper.Driver").string(), std::string("relative/TavrinDriver.driver"),
             (folder_ / "missing.driver").string()}) {
        const auto reply = callHelper(helper.socketPath(), InstallDriverRequest{path});
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(*reply, (HelperReply{false, "Source is not a .driver bundle: " + path}));
    }
    // The path is judged before anything is written, so not even the plug-in folder has been
    // created.
    EXPECT_FALSE(fs::exists(helper.pluginFolder()));
}

TEST_F(HelperProcessTest, AForeignUserIsClosedAtOnceWithALogLine) {
    auto o = options();
    // Both the user and the group must be moved away from the test's own, since a match on either
    // one is enough to be let in.
    o.privilegedUid = ::geteuid() + 4242;
    o.group = ::getegid() + 4242;
    HelperProcess helper(o);
    // No value means the connection was closed without a reply, unlike a refused install, which
    // gets a reply with success false.
    EXPECT_EQ(callHelper(helper.socketPath(), InstallDriverRequest{bundle("v1", "1.0").string()}),
              std::nullopt);
    EXPECT_TRUE(helper.waitForLog(
        fmt::format("Refused connection from pid {} (uid {})", ::getpid(), ::geteuid())));
    EXPECT_EQ(helper.log().find("Accepted connection"), std::string::npos);
    EXPECT_FALSE(fs::exists(helper.pluginFolder()));
}

TEST_F(HelperProcessTest, AGroupMemberIsAccepted) {
    auto o = options();
    // Only the user is changed, so acceptance here rests on the group that options() set.
    o.privilegedUid = ::geteuid() + 4242;
    HelperProcess helper(o);
    const auto reply = callHelper(helper.socketPath(), UninstallDriverRequest{});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->success);
}

TEST_F(HelperProcessTest, AForeignExecutableIsClosedAtOnce) {
    auto o = options();
    o.trustedProgram = TAVRIN_HELPER_PROGRAM; // anything but the program that connects
    HelperProcess helper(o);
    EXPECT_EQ(callHelper(helper.socketPath(), UninstallDriverRequest{}), std::nullopt);
    // User and group are left as in the accepted cases, so the program check is the one that
    // refuses.
    EXPECT_TRUE(helper.waitForLog(fmt::format("Refused connection from pid {}", ::getpid())));
    EXPECT_TRUE(helper.waitForLog("the peer does not run the Tavrin program"));
    EXPECT_FALSE(fs::exists(helper.pluginFolder()));
}

TEST_F(HelperProcessTest, APeerThatExecsAnotherProgramAfterConnectingIsRefusedBeforeTheWork) {
    HelperProcess helper(options());
    // Holds the child back until the helper has logged the accepted connection. If the child
    // changed programs earlier, the check at connection time could refuse it and the later check
    // would go untested.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // The child connects as the trusted program, then becomes a shell that sends the
    // request on the inherited socket.
    const pid_t child = ::fork();
    // The child may leave only through execl or _exit. Returning into the test body would run the
    // HelperProcess destructor a second time, in the child.
    if (child == 0) {
        const int fd = connectToHelper(helper.socketPath());
        char byte = 0;
        if (fd < 0 || ::read(go[0], &byte, 1) != 1)
            ::_exit(1);
        ::dup2(fd, 3);
        // The four octal bytes are the frame's big-endian length: 030 is 24, the size of the JSON
        // text after it. Descriptor 3 is the socket, put there by dup2 so that the script can name
        // it. The final read keeps the shell alive as the peer while the helper examines it.
        const char* script =
            "printf '\\000\\000\\000\\030{\"op\":\"uninstallDriver\"}' >&3; read x <&3";
        ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        ::_exit(1);
    }
    ASSERT_TRUE(helper.waitForLog(fmt::format("Accepted connection from pid {}", child)));
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    EXPECT_TRUE(helper.waitForLog(fmt::format("Refused request from pid {}", child)));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(go[0]);
    ::close(go[1]);
    // An uninstall writes the generation even when nothing is installed, so a missing file proves
    // that the request was not carried out.
    EXPECT_FALSE(fs::exists(helper.pluginFolder() / platform::audio::kPluginGenerationFileName));
}

TEST_F(HelperProcessTest, ACrashBetweenStagingAndRenameLeavesTheOldBundle) {
    {
        // The inner scope stops this helper before the crashing one starts, leaving 1.0 installed
        // with generation 1.
        HelperProcess helper(options());
        ASSERT_TRUE(
            callHelper(helper.socketPath(), InstallDriverRequest{bundle("v1", "1.0").string()})
                ->success);
    }
    auto crashing = options("crashing.sock");
    crashing.crashBeforeRename = true;
    HelperProcess doomed(crashing);
    EXPECT_EQ(callHelper(doomed.socketPath(), InstallDriverRequest{bundle("v2", "2.0").string()}),
              std::nullopt);
    // SIGKILL cannot be caught, so the process gets no chance to tidy up, as in a real crash.
    EXPECT_EQ(doomed.waitForExit(), SIGKILL);
    // The process is gone, but its object still gives the paths below the shared root.
    expectInstalledIntact(doomed, "1.0");
    EXPECT_EQ(generation(doomed), "1");

    // The next install clears the leftover staging and goes through.
    HelperProcess helper(options("again.sock"));
    ASSERT_TRUE(callHelper(helper.socketPath(), InstallDriverRequest{bundle("v2", "2.0").string()})
                    ->success);
    expectInstalledIntact(helper, "2.0");
    for (const auto& entry : fs::directory_iterator(helper.pluginFolder()))
        EXPECT_EQ(entry.path().filename().string().rfind(".staging-", 0), std::string::npos);
}

TEST_F(HelperProcessTest, ConcurrentInstallsFromTwoHelpersAreSerialized) {
    HelperProcess first(options("first.sock"));
    HelperProcess second(options("second.sock"));
    // Two sources of the same version: an older one would rightly be refused.
    const auto v1 = bundle("v2a", "2.0");
    const auto v2 = bundle("v2b", "2.0");
    std::vector<std::future<std::optional<HelperReply>>> calls;
    // Odd calls use the first socket and even ones the second, and the source changes every two
    // calls. Calls 0 to 3 thus cover all four pairs of socket and source, and 4 to 7 repeat them.
    constexpr int kCalls = 8;
    for (int i = 0; i < kCalls; ++i) {
        const auto& socket = i % 2 ? first.socketPath() : second.socketPath();
        const auto path = (i / 2) % 2 ? v1.string() : v2.string();
        // The async policy forces real threads; the default could defer each call until get() and
        // run them one after another. Captures are by value because the thread outlives the loop
        // iteration.
        calls.push_back(std::async(std::launch::async, [socket, path] {
            return callHelper(socket, InstallDriverRequest{path});
        }));
    }
    for (auto& call : calls) {
        const auto reply = call.get();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->success) << reply->message;
    }
    // Every install raises the count by one, so two installs that overlapped and read the same old
    // value would leave it below 8.
    EXPECT_EQ(generation(first), std::to_string(kCalls));
    helper::UniqueFd fd(::open(first.installedBundle().c_str(), O_RDONLY | O_DIRECTORY));
    std::string manifestText;
    ASSERT_FALSE(helper::readBundleFile(fd.get(), platform::audio::kBundleManifestPath, 1 << 20,
                                        manifestText));
    expectInstalledIntact(first, helper::BundleManifest::parse(manifestText)->version);
}

TEST_F(HelperProcessTest, AMalformedRequestGetsAFailureReply) {
    HelperProcess helper(options());
    const int fd = connectToHelper(helper.socketPath());
    ASSERT_GE(fd, 0);
    // A well-formed frame with valid JSON and a known operation, but no bundle path. The failure
    // therefore lies in decoding the request, and is answered instead of ending in a silent close.
    helper::writeFrame(fd, R"({"op":"installDriver"})");
    const auto frame = helper::readFrame(fd, std::chrono::seconds(20));
    ::close(fd);
    ASSERT_TRUE(std::holds_alternative<std::string>(frame));
    EXPECT_EQ(helper::decodeReply(std::get<std::string>(frame)),
              (HelperReply{false, "The helper did not understand the request."}));
}

} // namespace
} // namespace tavrin::test

namespace tavrin::test {
namespace {

// The installed program's trust anchors come from the build: an argument that names
// another vendor key or trusted program is refused before anything listens.
TEST(ShippedHelper, TakesNoArgumentsAndTrustsTheProgramOfItsInstallPrefix) {
    // popen captures standard output only, so standard error is merged in to catch the message.
    // The quotes keep a program path with spaces in one piece.
    const std::string command = fmt::format(
        "'{}' --vendor-key {} 2>&1", TAVRIN_SHIPPED_HELPER_PROGRAM, TestVendorKey().publicBase64());
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    // Reads until end of file, so the complete output is there before pclose collects the exit
    // status.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    // The exit code has a meaning only after a normal exit, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(output.find("takes no arguments"), std::string::npos) << output;

    EXPECT_EQ(helper::installedHelperSettings().peers.trustedProgram,
              fs::path(TAVRIN_EXPECTED_INSTALLED_PROGRAM));
}

} // namespace
} // namespace tavrin::test
