/*
 * Carries out install and uninstall requests as a chain of file steps, each of which reports a
 * problem as text that ends up in the reply. Both operations first take the folder lock, which
 * also sweeps leftovers, then work through a fresh staging folder and change the installed bundle
 * by a rename. What lasts between calls is on disk in the plug-in folder: the bundle, the
 * highest-version record and the generation counter. An install checks the source before it locks
 * anything, and raises the record before it swaps the bundle in. Both end by raising the counter.
 */
#include "helper/HelperService.h"

#include "helper/HelperLog.h"
#include "helper/SystemError.h"
#include "helper/UniqueFd.h"
#include "platform/audio/PluginLocation.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::helper {

namespace {

namespace fs = std::filesystem;
using namespace platform::audio;

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
constexpr std::size_t kMaxSignatureBytes = 4096;
// makeStaging names its folders with this prefix and removeStaleStaging finds them by it, so both
// must go on using the same constant.
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr const char* kLockFileName = ".install.lock";
// The highest version ever installed here: it outlives an uninstall, so removing a newer
// plug-in cannot open the way to an older one.
constexpr std::string_view kHighestVersionFileName = "highest-version";
constexpr std::size_t kMaxVersionBytes = 256;

// One install or removal at a time in this process; the flock covers other processes.
std::mutex& serviceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Holds the process mutex and the file lock for one operation. Members are destroyed in reverse
// order, so closing the descriptor drops the flock first and the mutex goes last. The lock file
// itself stays in the folder.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : process_(serviceMutex())
        , fd_(::open((folder / kLockFileName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                     0600)) {
        // flock waits for its turn and a signal can interrupt the wait, so EINTR tries again.
        // After any other error the descriptor is closed, which is how held() comes to report
        // false.
        while (fd_ && ::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                fd_.reset();
                break;
            }
        }
    }
    bool held() const { return fd_.valid(); }

private:
    std::lock_guard<std::mutex> process_;
    UniqueFd fd_;
};

std::optional<std::string> ensurePluginFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return error.message();
    // symlink_status reports on the entry itself, so a symbolic link standing in for the plug-in
    // folder is refused even when it leads to a folder.
    const auto status = fs::symlink_status(folder, error);
    if (error)
        return error.message();
    if (status.type() != fs::file_type::directory)
        return fmt::format("{} is not a folder", folder.string());
    return std::nullopt;
}

// Leftovers of an install that was interrupted before its rename.
void removeStaleStaging(const fs::path& folder) {
    // Call this only with both locks held: otherwise a match could be the staging folder another
    // operation is still using.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        // The added dot spares the real files: "highest-version" does not match, while a leftover
        // such as "highest-version.a1B2c3" does.
        if (name.rfind(kStagingPrefix, 0) == 0 ||
            name.rfind(std::string(kPluginGenerationFileName) + ".", 0) == 0 ||
            name.rfind(std::string(kHighestVersionFileName) + ".", 0) == 0) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

// Makes the plug-in folder if needed, takes both locks, and clears what an interrupted
// install left behind.
std::optional<std::string> lockPluginFolder(const fs::path& folder,
                                            std::optional<FolderLock>& lock) {
    if (auto problem = ensurePluginFolder(folder))
        return problem;
    // A FolderLock holds a lock_guard and cannot be moved, so it is built in place in the caller's
    // optional. It then lasts until the caller returns, which covers the whole operation.
    lock.emplace(folder);
    if (!lock->held())
        return "cannot lock the plug-in folder: " + errnoText(errno);
    removeStaleStaging(folder);
    return std::nullopt;
}

// A private folder for one operation, owned by the installed owner, mode 0700.
std::optional<fs::path> makeStaging(const fs::path& folder, const TreeOwner& owner,
                                    std::string& problem) {
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
    // change.
    std::string name = (folder / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(name.data())) {
        problem = errnoText(errno);
        return std::nullopt;
    }
    if (::chown(name.c_str(), owner.uid, owner.gid) != 0 || ::chmod(name.c_str(), 0700) != 0) {
        // The text is made before remove_all, which may change errno.
        problem = fmt::format("cannot secure the staging folder: {}", errnoText(errno));
        std::error_code ignored;
        fs::remove_all(name, ignored);
        return std::nullopt;
    }
    return fs::path(name);
}

// Flushes the folder's entries, so that a rename in it survives a power loss. This is best effort:
// a failure is not reported.
void syncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

bool entryExists(const fs::path& path) {
    std::error_code error;
    // A dangling symbolic link counts as existing, since links are not followed. An entry that
    // cannot be examined counts as absent.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Moves `staged` into `target` in one step; an existing target is swapped out into
// `staged`'s place, so there is never a moment without a bundle.
std::optional<std::string> swapIn(const fs::path& staged, const fs::path& target) {
    // RENAME_EXCHANGE needs both names to exist, so a first install takes the other branch.
    // RENAME_NOREPLACE makes that branch fail, not overwrite, if something appears at the target
    // after the check.
    if (!entryExists(target)) {
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            return errnoText(errno);
        return std::nullopt;
    }
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
        return errnoText(errno);
    return std::nullopt;
}

// The recorded highest version; none when there is no record or it is unreadable (the
// helper alone writes it, so an unreadable one is damage to repair, not a veto).
std::optional<std::string> readHighestVersion(const fs::path& folder) {
    // O_NONBLOCK keeps the open from hanging if the name turns out to be a pipe; the fstat check
    // then rejects everything but a regular file.
    UniqueFd fd(::open((folder / kHighestVersionFileName).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The extra byte reveals a record that is too long: 256 bytes, line end included, are
    // accepted, while a read of 257 means no usable version.
    char buffer[kMaxVersionBytes + 1];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n <= 0 || std::size_t(n) > kMaxVersionBytes)
        return std::nullopt;
    std::string version(buffer, std::size_t(n));
    // Line ends are stripped from the end only: "1.4\n" gives "1.4", but a line break left inside
    // the text makes the record unreadable.
    while (!version.empty() && (version.back() == '\n' || version.back() == '\r'))
        version.pop_back();
    if (version.empty() || version.find_first_of("\n\r") != std::string::npos)
        return std::nullopt;
    return version;
}

// Replaces the record in one rename, owned by the installed owner, mode 0644.
std::optional<std::string> writeHighestVersion(const fs::path& folder, const std::string& version,
                                               const TreeOwner& owner) {
    const fs::path target = folder / kHighestVersionFileName;
    // The temporary file lies beside its target, so the rename stays within one folder, and its
    // name matches what removeStaleStaging sweeps after an interruption.
    std::string temp = target.string() + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return errnoText(errno);
    // The error is passed in as a number because unlink may change errno before the text is made.
    const auto fail = [&](int error) -> std::optional<std::string> {
        ::unlink(temp.c_str());
        return errnoText(error);
    };
    const std::string text = version + "\n";
    // A short write counts as a failure too. It need not set errno, so EIO stands in when errno is
    // zero.
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return fail(errno ? errno : EIO);
    // Owner, mode and content are settled before the rename, so the record never shows under its
    // real name half finished.
    if (::fchown(fd.get(), owner.uid, owner.gid) != 0 || ::fchmod(fd.get(), 0644) != 0 ||
        ::fsync(fd.get()) != 0)
        return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(errno);
    return std::nullopt;
}

} // namespace

HelperService::HelperService(InstallSettings settings)
    : settings_(std::move(settings)) {}

fs::path HelperService::pluginFolder() const {
    // Joining with an absolute path discards the left side, so installRoot takes effect only while
    // kPluginFolder is relative.
    return settings_.installRoot / kPluginFolder;
}

fs::path HelperService::installedBundle() const {
    return pluginFolder() / kPluginBundleName;
}

fs::path HelperService::generationFile() const {
    return pluginFolder() / kPluginGenerationFileName;
}

HelperReply HelperService::handle(const HelperRequest& request) {
    if (const auto* install = std::get_if<InstallDriverRequest>(&request))
        return installDriver(install->bundlePath);
    // Whatever is not an install request ends up here, so a new kind of request needs its own
    // branch above this line.
    return uninstallDriver();
}

HelperReply HelperService::installDriver(const std::string& bundlePath) {
    const HelperReply notABundle{false, "Source is not a .driver bundle: " + bundlePath};
    const fs::path source(bundlePath);
    // The suffix has 7 characters and needs at least one before it. A null byte is refused because
    // open() would stop there: "/a", a null and ".driver" would pass the suffix test but open
    // "/a".
    if (!source.is_absolute() || bundlePath.size() < 8 ||
        bundlePath.compare(bundlePath.size() - 7, 7, ".driver") != 0 ||
        bundlePath.find('\0') != std::string::npos)
        return notABundle;
    // The source is read through this one descriptor from here on, so renaming or replacing the
    // path later does not switch to another bundle halfway.
    UniqueFd sourceFd(::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sourceFd)
        return notABundle;

    std::string manifestBytes;
    std::optional<BundleManifest> manifest;
    // readBundleFile returns a problem, so an absent result means the bytes were read.
    if (!readBundleFile(sourceFd.get(), kBundleManifestPath, kMaxManifestBytes, manifestBytes))
        manifest = BundleManifest::parse(manifestBytes);
    // The signature has not been checked yet; at this point the manifest's content can only lead
    // to a refusal.
    if (!manifest || manifest->identifier != kPluginIdentifier)
        return {false, "Refusing to install: unexpected or missing bundle identifier."};

    std::string signature;
    if (auto problem =
            readBundleFile(sourceFd.get(), kBundleSignaturePath, kMaxSignatureBytes, signature))
        return {false, "Driver signature rejected: " + *problem};
    // The signature is checked over the same bytes that were parsed above and that copyBundle
    // writes later; the manifest is not read from the source again.
    if (!verifyManifestSignature(manifestBytes, signature, settings_.vendorKey))
        return {false, "Driver signature rejected: the manifest is not signed by the vendor key"};
    // No owner is given, because the source may belong to any user and carry other modes than an
    // installed bundle.
    if (auto problem = verifyBundleTree(sourceFd.get(), *manifest, std::nullopt))
        return {false, "Driver signature rejected: " + *problem};

    const auto folder = pluginFolder();
    // Declared before the staging folder is made and held to the end of the function. The source
    // checks above run without it, so a bundle they refuse neither waits for the lock nor creates
    // the plug-in folder.
    std::optional<FolderLock> lock;
    if (auto problem = lockPluginFolder(folder, lock))
        return {false, "Copy failed: " + *problem};

    // No rollback: an older signed bundle would bring back what a newer one fixed. The
    // installed manifest was written by this helper; an unreadable one can be repaired.
    if (UniqueFd installedFd(
            ::open(installedBundle().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        installedFd) {
        std::string installedBytes;
        if (!readBundleFile(installedFd.get(), kBundleManifestPath, kMaxManifestBytes,
                            installedBytes))
            if (const auto installed = BundleManifest::parse(installedBytes);
                installed && compareBundleVersions(manifest->version, installed->version) < 0)
                return {false, "Refusing to install: version " + manifest->version +
                                   " is older than the installed version " + installed->version +
                                   "."};
    }
    // Nor by uninstalling first: the highest version installed is remembered.
    const auto highest = readHighestVersion(folder);
    // An equal version passes, so the same bundle can be installed again. With 2.0 recorded and
    // since removed, 1.9 is refused here although no installed bundle is left to compare with.
    if (highest && compareBundleVersions(manifest->version, *highest) < 0)
        return {false, "Refusing to install: version " + manifest->version +
                           " is older than version " + *highest + ", installed before."};

    std::string problem;
    const auto staging = makeStaging(folder, settings_.owner, problem);
    if (!staging)
        return {false, "Copy failed: " + problem};
    // Each failure from here to the swap has to call this before it returns. Its own errors are
    // ignored, as the next operation that takes the lock sweeps what is left.
    const auto discardStaging = [&] {
        std::error_code ignored;
        fs::remove_all(*staging, ignored);
    };
    // The bundle sits one level below the staging folder, whose mode 0700 keeps other users out
    // even after copyBundle has given the bundle its open installed modes.
    const auto staged = *staging / kPluginBundleName;
    if (::mkdir(staged.c_str(), 0700) != 0) {
        discardStaging();
        return {false, "Copy failed: " + errnoText(errno)};
    }
    UniqueFd stagedFd(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stagedFd) {
        discardStaging();
        return {false, "Copy failed: " + errnoText(errno)};
    }
    if (auto copyProblem = copyBundle(sourceFd.get(), stagedFd.get(), *manifest, manifestBytes,
                                      signature, settings_.owner)) {
        discardStaging();
        return {false, "Copy failed: " + *copyProblem};
    }
    // The source may have changed since it was checked; only the private copy counts.
    if (auto verifyProblem = verifyBundleTree(stagedFd.get(), *manifest, settings_.owner)) {
        discardStaging();
        return {false, "Installed driver failed post-copy verification: " + *verifyProblem};
    }
    stagedFd.reset();

    if (settings_.crashBeforeRename)
        ::kill(::getpid(), SIGKILL);

    // Recorded before the swap, so the record is never below what is installed.
    if (!highest || compareBundleVersions(manifest->version, *highest) > 0)
        if (auto recordProblem = writeHighestVersion(folder, manifest->version, settings_.owner)) {
            // Nothing has been swapped yet, so a failure here leaves the installed bundle as it
            // was.
            discardStaging();
            return {false, "Copy failed: cannot record the installed version: " + *recordProblem};
        }

    const auto target = installedBundle();
    // If the swap fails, the record may already name the new version. Trying the same bundle again
    // still works, because equal versions pass.
    if (auto swapProblem = swapIn(staged, target)) {
        discardStaging();
        return {false, "Copy failed: " + *swapProblem};
    }
    // The swap is flushed before the replaced bundle is deleted, so that a power loss in between
    // does not bring back a name whose files are gone.
    syncFolder(folder);
    discardStaging(); // now holds the replaced bundle, if there was one

    // The new bundle stays in place when this fails; the reply says so, and nothing is swapped
    // back.
    if (auto reloadProblem = reloadAudioServers())
        return {false, "Driver copied, but audio server reload failed: " + *reloadProblem};
    helperLog("service").info("Driver installed to {}", target.string());
    return {true, "Tavrin driver installed and audio server reloaded."};
}

HelperReply HelperService::uninstallDriver() {
    const auto folder = pluginFolder();
    std::optional<FolderLock> lock;
    if (auto problem = lockPluginFolder(folder, lock))
        return {false, "Remove failed: " + *problem};

    const auto target = installedBundle();
    // With no bundle installed the removal is skipped, but the counter is still raised and the
    // reply is a success. The highest-version record is left alone on purpose: installDriver
    // compares against it later.
    if (entryExists(target)) {
        // Out of sight in one rename, then deleted where nobody else can reach it.
        std::string problem;
        const auto staging = makeStaging(folder, settings_.owner, problem);
        if (!staging)
            return {false, "Remove failed: " + problem};
        if (::rename(target.c_str(), (*staging / kPluginBundleName).c_str()) != 0) {
            // Taken before remove_all, which may change errno.
            const auto text = errnoText(errno);
            std::error_code ignored;
            fs::remove_all(*staging, ignored);
            return {false, "Remove failed: " + text};
        }
        syncFolder(folder);
        std::error_code error;
        // The bundle has already left its place, so an error here concerns only remains in the
        // staging folder, which the next locked operation tries to sweep.
        fs::remove_all(*staging, error);
        if (error)
            return {false, "Remove failed: " + error.message()};
    }
    if (auto reloadProblem = reloadAudioServers())
        return {false, "Driver removed, but audio server reload failed: " + *reloadProblem};
    helperLog("service").info("Driver uninstalled; audio configuration restored.");
    return {true, "Tavrin driver removed and audio server reloaded."};
}

// Both callers hold the folder lock, which this read, add and replace sequence needs: two runs at
// once could read the same number and lose a step.
std::optional<std::string> HelperService::reloadAudioServers() {
    const auto target = generationFile();
    unsigned long long generation = 0;
    if (FILE* in = std::fopen(target.c_str(), "re")) {
        // A missing or unreadable counter starts from 0, so the file then gets 1; a file with 41
        // is replaced by one with 42.
        if (std::fscanf(in, "%llu", &generation) != 1)
            generation = 0;
        std::fclose(in);
    }
    std::string temp = target.string() + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return errnoText(errno);
    const auto text = fmt::format("{}\n", generation + 1);
    const auto fail = [&](int error) -> std::optional<std::string> {
        ::unlink(temp.c_str());
        return errnoText(error);
    };
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return fail(errno ? errno : EIO);
    // mkostemp creates the file with mode 0600, so it is opened up to 0644 for other accounts to
    // read, before it gets its real name.
    if (::fchown(fd.get(), settings_.owner.uid, settings_.owner.gid) != 0 ||
        ::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0)
        return fail(errno);
    // The rename replaces the file as a whole: a reader sees the old number or the new one, never
    // a part.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(errno);
    syncFolder(pluginFolder());
    return std::nullopt;
}

} // namespace tavrin::helper
