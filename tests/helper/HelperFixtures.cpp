/*
 * Builds signed plug-in bundles, starts the helper program on a root and socket inside a test
 * folder, and exchanges requests with it. A TestVendorKey signs the bundles, and
 * HelperProcess::options() hands its public half to the helper, so both sides work with a key made
 * during the run. Constructing a HelperProcess returns once the helper's log says it is listening,
 * after which callHelper() can reach it. snapshotTree() describes a folder as text, so that a test
 * can compare its state before and after.
 */
#include "HelperFixtures.h"

#include "platform/audio/PluginLocation.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sodium.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tavrin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kGenerous = 20s;

template <class Predicate>
bool waitFor(Predicate predicate, std::chrono::milliseconds timeout = kGenerous) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate comes before the deadline check, so it is tried at least once and again after
    // the last sleep.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TestVendorKey::TestVendorKey() {
    // A negative result is the only failure; a repeated call returns 1, so a test can create
    // several keys.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium");
    crypto_sign_keypair(publicKey.data(), secretKey.data());
}

std::string TestVendorKey::publicBase64() const {
    // 32 bytes encode to 44 characters, and the macro adds one for the closing NUL, where the
    // returned string ends.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, publicKey.data(), publicKey.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return text;
}

fs::path writeSignedBundle(const fs::path& bundle, const std::map<std::string, std::string>& files,
                           const TestVendorKey& key, const std::string& version,
                           const std::string& identifier) {
    helper::BundleManifest manifest{identifier, version, {}};
    for (const auto& [path, content] : files) {
        writeFile(bundle / path, content);
        manifest.files[path] = helper::sha256Hex(content);
    }
    // The signature covers the exact bytes of the manifest file, so one string is both written and
    // signed. The manifest lists the given files, but neither itself nor the signature.
    const auto json = manifest.toJson();
    writeFile(bundle / platform::audio::kBundleManifestPath, json);
    writeFile(bundle / platform::audio::kBundleSignaturePath,
              helper::signManifest(json, key.secretKey));
    return bundle;
}

std::map<std::string, std::string> pluginFiles(const std::string& version) {
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the E of ELF is one. Both contents include the version, so two versions differ in each file.
    return {{"Contents/Linux/TavrinDriver.so", "\x7f"
                                               "ELF plug-in code " +
                                                   version},
            {"Contents/Resources/devices.json", "{\"version\":\"" + version + "\"}"}};
}

std::map<std::string, std::string> snapshotTree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    // A missing root gives an empty map, so a test can also take a snapshot before anything is
    // installed.
    if (!fs::exists(root, error))
        return entries;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        // lstat describes a symbolic link itself and not its target. The mode includes the file
        // type, so a regular file with permissions 644 reads "mode 100644".
        struct stat st{};
        ::lstat(it->path().c_str(), &st);
        std::string description =
            fmt::format("mode {:o} owner {}:{}", st.st_mode, st.st_uid, st.st_gid);
        if (S_ISREG(st.st_mode))
            description += " " + helper::sha256Hex(readFile(it->path()));
        else if (S_ISLNK(st.st_mode))
            description += " -> " + fs::read_symlink(it->path()).string();
        // Relative keys let trees under different roots be compared, and the map sorts what the
        // iterator returns in no fixed order.
        entries[fs::relative(it->path(), root).string()] = description;
    }
    return entries;
}

fs::path testProgramPath() {
    // This link leads to the running test binary, which is the program the helper is told about
    // unless the options name another.
    return fs::read_symlink("/proc/self/exe");
}

HelperProcess::Options HelperProcess::options(const fs::path& folder, const TestVendorKey& key) {
    Options o;
    o.folder = folder;
    o.vendorKeyBase64 = key.publicBase64();
    return o;
}

HelperProcess::HelperProcess(Options options)
    : options_(std::move(options)) {
    fs::create_directories(root());
    // The socket name is part of the file name, so two helpers in one folder keep separate logs.
    logPath_ = options_.folder / ("helper-" + options_.socketName + ".log");
    struct stat program{};
    ::stat(testProgramPath().c_str(), &program);
    // User and group default to those of the test process, so a test overrides them only to play a
    // different caller.
    std::vector<std::string> args = {
        TAVRIN_HELPER_PROGRAM,
        "--root",
        root().string(),
        "--socket",
        socketPath().string(),
        "--vendor-key",
        options_.vendorKeyBase64,
        "--privileged-uid",
        std::to_string(options_.privilegedUid.value_or(::geteuid())),
        "--group",
        std::to_string(options_.group.value_or(::getegid())),
        "--trusted-program",
        options_.trustedProgram.value_or(testProgramPath()).string(),
        "--trusted-program-owner",
        std::to_string(program.st_uid),
        "--owner",
        fmt::format("{}:{}", ::geteuid(), ::getegid()),
    };
    if (options_.crashBeforeRename)
        args.push_back("--crash-before-rename");
    // These pointers lead into the strings of `args`, so no argument may be added after this loop:
    // growing the vector could move the strings.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error becomes the log. Truncating it matters when a helper is started again in the
    // same folder: an old "Listening" would end the wait below too early.
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so zero is the only success.
    if (spawned != 0)
        throw std::runtime_error("cannot start TavrinHelper");
    if (!waitForLog("Listening"))
        throw std::runtime_error("TavrinHelper did not start: " + log());
}

HelperProcess::~HelperProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitForExit();
    }
}

int HelperProcess::waitForExit() {
    // With no child left there is nothing to wait for, so a second call returns 0 at once.
    if (pid_ <= 0)
        return 0;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Forgets the reaped process, so the destructor cannot signal a process that has since been
    // given the same number.
    pid_ = -1;
    // Gives the signal that ended the helper, such as 9 after SIGKILL, and 0 for an ordinary exit,
    // whatever its status.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

fs::path HelperProcess::socketPath() const {
    return options_.folder / options_.socketName;
}
fs::path HelperProcess::root() const {
    return options_.folder / "root";
}
fs::path HelperProcess::pluginFolder() const {
    return root() / platform::audio::kPluginFolder;
}
fs::path HelperProcess::installedBundle() const {
    return pluginFolder() / platform::audio::kPluginBundleName;
}
std::string HelperProcess::log() const {
    return readFile(logPath_);
}
bool HelperProcess::waitForLog(const std::string& text) const {
    return waitFor([&] { return log().find(text) != std::string::npos; });
}

int connectToHelper(const fs::path& socket) {
    // The caller owns the returned descriptor. Close-on-exec keeps it out of helpers spawned while
    // it is open.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array and snprintf cuts what does not fit, so test folders need
    // short paths.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Uses a new connection for each request. The result is empty when the connection fails or no
// frame arrives within 20 seconds.
std::optional<helper::HelperReply> callHelper(const fs::path& socket,
                                              const helper::HelperRequest& request) {
    const int fd = connectToHelper(socket);
    if (fd < 0)
        return std::nullopt;
    helper::writeFrame(fd, helper::encodeRequest(request));
    const auto frame = helper::readFrame(fd, std::chrono::milliseconds(kGenerous));
    ::close(fd);
    // The frame holds a string only when a payload arrived; the other alternatives give no reply
    // to decode.
    if (const auto* payload = std::get_if<std::string>(&frame))
        return helper::decodeReply(*payload);
    return std::nullopt;
}

} // namespace tavrin::test
