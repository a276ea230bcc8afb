#pragma once

#include "helper/BundleManifest.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

/// File-tree work on plug-in bundles, always through directory descriptors and never
/// following a symbolic link at any level, so that a path swapped under the helper
/// cannot redirect it.
///
/// Every function returns absent on success or a short problem text ("Contents/x is a
/// symbolic link") meant to follow a sentence's colon.
///
/// Threading: plain functions; any thread.
namespace tavrin::helper {

/// The owner the helper gives installed files; modes are fixed: folders 0755, files
/// 0644 (0755 when the source file was executable).
struct TreeOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

/// Checks the bundle open at `bundleFd` against `manifest`: every listed file present
/// with its hash; nothing else but the folders that lead to listed files and the two
/// manifest files; no symbolic link, device, pipe or socket, no set-user or set-group
/// bit, no regular file with more than one link. With `owner` every entry must also
/// belong to it and carry exactly the installed modes.
std::optional<std::string> verifyBundleTree(int bundleFd, const BundleManifest& manifest,
                                            const std::optional<TreeOwner>& owner);

/// Reads one regular file of the bundle (at most `maxBytes`) into `out`.
std::optional<std::string> readBundleFile(int bundleFd, std::string_view relativePath,
                                          std::size_t maxBytes, std::string& out);

/// Copies the listed files of the bundle at `sourceFd` into the empty folder
/// `targetFd`, writes the two manifest files from the given bytes, then gives every
/// entry `owner` and its installed mode. Fails when any owner or mode cannot be set.
std::optional<std::string> copyBundle(int sourceFd, int targetFd, const BundleManifest& manifest,
                                      std::string_view manifestBytes,
                                      std::string_view signatureBytes, const TreeOwner& owner);

} // namespace tavrin::helper
