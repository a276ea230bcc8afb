/*
 * Checks an open bundle folder against its manifest, reads single files from it and copies it into
 * another folder. Paths are followed from a folder descriptor one part at a time, and a link below
 * that folder makes the step fail. verifyBundleTree runs a Walk that refuses entries the manifest
 * does not account for and records each matching file, then looks for listed files that were not
 * met. copyBundle compares no hashes; it fills private folders and gives them their final owner
 * and mode last. These entry points return a problem text, or nothing on success.
 */
#include "helper/BundleTree.h"

#include "helper/SystemError.h"
#include "helper/UniqueFd.h"
#include "platform/audio/PluginLocation.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <set>
#include <sodium.h>
#include <sys/stat.h>
#include <vector>

namespace tavrin::helper {

namespace {

using platform::audio::kBundleManifestPath;
using platform::audio::kBundleSignaturePath;

// Applied to the bytes actually read, in hashFile and in copyFile; a file of exactly 512 MiB
// passes.
constexpr std::size_t kMaxFileBytes = 512u * 1024 * 1024;
// The bundle folder is depth 0, so 32 levels below it pass and the next is refused. Each level
// keeps a directory stream and a child descriptor open while it recurses, so this also bounds open
// descriptors.
constexpr int kMaxDepth = 32;
constexpr mode_t kFolderMode = 0755;

// Yields at least one part, even for an empty path, so callers can use parts.back().
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Every proper prefix of a listed path, plus the folder of the manifest files.
std::set<std::string> allowedFolders(const BundleManifest& manifest) {
    // "Contents/Linux/TavrinDriver.so" adds "Contents" and "Contents/Linux". A folder outside this
    // set fails the check even when it is empty.
    std::set<std::string> folders;
    auto addParents = [&](std::string_view path) {
        for (auto slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1))
            folders.emplace(path.substr(0, slash));
    };
    for (const auto& [path, digest] : manifest.files)
        addParents(path);
    addParents(kBundleManifestPath);
    return folders;
}

// Reduces a mode to one of two: 0700 becomes 0755 and 0600 becomes 0644. copyFile sets the result
// and Walk expects it, so a file found with 0750 is refused when an owner is given.
mode_t installedFileMode(mode_t sourceMode) {
    return (sourceMode & 0111) ? 0755 : 0644;
}

// Opens a folder below `parentFd` without following a link; the result must be the
// very entry that was examined.
UniqueFd openFolderAt(int parentFd, const char* name) {
    return UniqueFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens a regular file below `parentFd`: no link, no blocking open of a pipe swapped in.
UniqueFd openRegularAt(int parentFd, const char* name, struct stat& st) {
    UniqueFd fd(
        ::openat(parentFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Type and mode come from the open descriptor, so they describe the file that will be read
    // even if its name is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return fd;
}

std::optional<std::string> hashFile(int fd, std::string& hex) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(64 * 1024);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoText(errno);
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
        if (total > kMaxFileBytes)
            return "file too large";
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char text[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, digest, sizeof digest);
    hex = text;
    return std::nullopt;
}

// State of one pass over a bundle: `folders` holds what allowedFolders derived, `seen` gathers the
// listed files whose hash matched. The referenced manifest and owner must outlive it, and
// verifyBundleTree fills the fields by position, so their order matters.
struct Walk {
    const BundleManifest& manifest;
    const std::optional<TreeOwner>& owner;
    std::set<std::string> folders;
    std::set<std::string> seen;

    std::optional<std::string> checkCommon(const std::string& shown, const struct stat& st,
                                           mode_t expectedMode) const {
        if (st.st_mode & (S_ISUID | S_ISGID))
            return fmt::format("{} has a set-user or set-group bit", shown);
        // Without an owner, neither ownership nor the exact mode is tested; the set-user and
        // set-group bits are refused either way.
        if (owner) {
            if (st.st_uid != owner->uid || st.st_gid != owner->gid)
                return fmt::format("{} has the wrong owner", shown);
            if ((st.st_mode & 07777) != expectedMode)
                return fmt::format("{} has the wrong mode", shown);
        }
        return std::nullopt;
    }

    // Checks one folder and recurses into those below it; the first problem ends the whole walk.
    // `prefix` is the path from the bundle folder, empty at the top, so that joined paths have the
    // form of the manifest's keys.
    std::optional<std::string> folder(int fd, const std::string& prefix, int depth) {
        if (depth > kMaxDepth)
            return fmt::format("{} is nested too deeply", prefix);
        // closedir closes the descriptor its stream was given, so the stream gets a duplicate and
        // `fd` stays open for the calls below.
        UniqueFd listing(::dup(fd));
        if (!listing)
            return errnoText(errno);
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), ::closedir);
        if (!dir)
            return errnoText(errno);
        listing.release(); // the directory stream owns the duplicate now
        std::vector<std::string> names;
        // readdir returns null both at the end and on failure, and errno tells the two apart.
        // Names are gathered first because the checks further down make calls that may set errno.
        errno = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        if (errno != 0)
            return errnoText(errno);
        for (const auto& name : names) {
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            struct stat st{};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return fmt::format("{}: {}", path, errnoText(errno));
            if (S_ISLNK(st.st_mode))
                return fmt::format("{} is a symbolic link", path);
            if (S_ISDIR(st.st_mode)) {
                if (!folders.count(path))
                    return fmt::format("{} is not listed in the manifest", path);
                if (auto problem = checkCommon(path, st, kFolderMode))
                    return problem;
                UniqueFd child = openFolderAt(fd, name.c_str());
                struct stat opened{};
                // The name may have passed to another folder since fstatat. Equal inode and device
                // numbers show that the opened folder is the one whose owner and mode were
                // checked.
                if (!child || ::fstat(child.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
                    opened.st_dev != st.st_dev)
                    return fmt::format("{} changed while it was checked", path);
                if (auto problem = this->folder(child.get(), path, depth + 1))
                    return problem;
                continue;
            }
            if (!S_ISREG(st.st_mode))
                return fmt::format("{} is not a regular file or folder", path);
            // The file's other name may lie outside the bundle, and a write through it would
            // change the content here after the check.
            if (st.st_nlink > 1)
                return fmt::format("{} is a hard link", path);
            const bool isManifestFile = path == kBundleManifestPath || path == kBundleSignaturePath;
            const auto listed = manifest.files.find(path);
            if (!isManifestFile && listed == manifest.files.end())
                return fmt::format("{} is not listed in the manifest", path);
            if (auto problem =
                    checkCommon(path, st, isManifestFile ? 0644 : installedFileMode(st.st_mode)))
                return problem;
            // parse accepts no entry for these two files, so there is no hash to compare and
            // `listed` must not be dereferenced below.
            if (isManifestFile)
                continue;
            struct stat opened{};
            UniqueFd file = openRegularAt(fd, name.c_str(), opened);
            if (!file || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
                return fmt::format("{} changed while it was checked", path);
            std::string digest;
            if (auto problem = hashFile(file.get(), digest))
                return fmt::format("{}: {}", path, *problem);
            if (digest != listed->second)
                return fmt::format("{} does not match its manifest hash", path);
            seen.insert(path);
        }
        return std::nullopt;
    }
};

// Walks to the folder holding `parts.back()`, creating missing folders when asked.
UniqueFd openParent(int rootFd, const std::vector<std::string>& parts, bool create) {
    // The duplicate can be closed while the caller keeps `rootFd`. For a path of one part the loop
    // does not run and the root folder itself is returned.
    UniqueFd current(::dup(rootFd));
    for (std::size_t i = 0; i + 1 < parts.size() && current; ++i) {
        // An existing name is accepted here; openFolderAt then fails if it is a link or not a
        // folder. Mode 0700 keeps other users out until copyBundle sets the final one.
        if (create && ::mkdirat(current.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        current = openFolderAt(current.get(), parts[i].c_str());
    }
    return current;
}

// write may take fewer bytes than asked, so the loop continues from where it stopped.
std::optional<std::string> writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoText(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> finishFile(int fd, const std::string& path, const TreeOwner& owner,
                                      mode_t mode) {
    // The mode is widened only once the owner is right. fchmod is not reduced by the umask, unlike
    // the mode given to openat, and fsync comes last so that it covers the content, owner and
    // mode.
    if (::fchown(fd, owner.uid, owner.gid) != 0)
        return fmt::format("cannot set the owner of {}: {}", path, errnoText(errno));
    if (::fchmod(fd, mode) != 0)
        return fmt::format("cannot set the mode of {}: {}", path, errnoText(errno));
    if (::fsync(fd) != 0)
        return fmt::format("{}: {}", path, errnoText(errno));
    return std::nullopt;
}

std::optional<std::string> writeBytes(int rootFd, const std::string& path, std::string_view bytes,
                                      const TreeOwner& owner) {
    const auto parts = splitPath(path);
    UniqueFd parent = openParent(rootFd, parts, true);
    if (!parent)
        return fmt::format("{}: {}", path, errnoText(errno));
    // O_EXCL refuses a name that already exists, so the target must not hold this file yet. A
    // failure after this point leaves the partial file in place.
    UniqueFd out(::openat(parent.get(), parts.back().c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return fmt::format("{}: {}", path, errnoText(errno));
    if (auto problem = writeAll(out.get(), bytes.data(), bytes.size()))
        return fmt::format("{}: {}", path, *problem);
    return finishFile(out.get(), path, owner, 0644);
}

std::optional<std::string> copyFile(int sourceFd, int targetFd, const std::string& path,
                                    const TreeOwner& owner) {
    const auto parts = splitPath(path);
    UniqueFd sourceParent = openParent(sourceFd, parts, false);
    struct stat st{};
    UniqueFd in =
        sourceParent ? openRegularAt(sourceParent.get(), parts.back().c_str(), st) : UniqueFd{};
    if (!in)
        return fmt::format("{} cannot be opened as a regular file", path);
    // Reached once the source is open, so a source that cannot be opened adds no folder or file to
    // the target.
    UniqueFd targetParent = openParent(targetFd, parts, true);
    if (!targetParent)
        return fmt::format("{}: {}", path, errnoText(errno));
    UniqueFd out(::openat(targetParent.get(), parts.back().c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return fmt::format("{}: {}", path, errnoText(errno));
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fmt::format("{}: {}", path, errnoText(errno));
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
        if (total > kMaxFileBytes)
            return fmt::format("{}: file too large", path);
        if (auto problem = writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n)))
            return fmt::format("{}: {}", path, *problem);
    }
    return finishFile(out.get(), path, owner, installedFileMode(st.st_mode));
}

} // namespace

std::optional<std::string> verifyBundleTree(int bundleFd, const BundleManifest& manifest,
                                            const std::optional<TreeOwner>& owner) {
    struct stat root{};
    if (::fstat(bundleFd, &root) != 0)
        return errnoText(errno);
    Walk walk{manifest, owner, allowedFolders(manifest), {}};
    if (auto problem = walk.checkCommon("the bundle folder", root, kFolderMode))
        return problem;
    if (auto problem = walk.folder(bundleFd, "", 0))
        return problem;
    // The walk has refused what the manifest does not list; this finds the reverse, listed files
    // that are absent.
    for (const auto& [path, digest] : manifest.files)
        if (!walk.seen.count(path))
            return fmt::format("{} is missing", path);
    return std::nullopt;
}

std::optional<std::string> readBundleFile(int bundleFd, std::string_view relativePath,
                                          std::size_t maxBytes, std::string& out) {
    const std::string path(relativePath);
    const auto parts = splitPath(path);
    UniqueFd parent = openParent(bundleFd, parts, false);
    struct stat st{};
    UniqueFd file = parent ? openRegularAt(parent.get(), parts.back().c_str(), st) : UniqueFd{};
    if (!file)
        return fmt::format("{} cannot be opened as a regular file", path);
    // The size is taken once from the open file and tested before memory is reserved; exactly
    // `maxBytes` passes. Bytes appended later are not read, while a file that became shorter ends
    // in an error with `out` partly filled.
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > maxBytes)
        return fmt::format("{} is too large", path);
    out.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(file.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fmt::format("{} changed while it was read", path);
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

std::optional<std::string> copyBundle(int sourceFd, int targetFd, const BundleManifest& manifest,
                                      std::string_view manifestBytes,
                                      std::string_view signatureBytes, const TreeOwner& owner) {
    for (const auto& [path, digest] : manifest.files)
        if (auto problem = copyFile(sourceFd, targetFd, path, owner))
            return problem;
    // Written from the caller's bytes instead of being read from the source again, so the target
    // gets exactly what the caller holds even if the source has changed.
    if (auto problem = writeBytes(targetFd, std::string(kBundleManifestPath), manifestBytes, owner))
        return problem;
    if (auto problem =
            writeBytes(targetFd, std::string(kBundleSignaturePath), signatureBytes, owner))
        return problem;
    // Folders were made private while they filled; now they get their installed form.
    auto folders = allowedFolders(manifest);
    for (const auto& folder : folders) {
        // openParent stops before the last part, so the dummy "x" makes it open the folder itself:
        // "Contents/Linux/x" gives "Contents/Linux".
        UniqueFd fd = openParent(targetFd, splitPath(folder + "/x"), false);
        if (!fd)
            return fmt::format("{}: {}", folder, errnoText(errno));
        if (auto problem = finishFile(fd.get(), folder, owner, kFolderMode))
            return problem;
    }
    // The bundle folder comes last, so its owner and mode stay as the caller made them until
    // everything inside is finished.
    return finishFile(targetFd, "the bundle folder", owner, kFolderMode);
}

} // namespace tavrin::helper
