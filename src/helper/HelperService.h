#pragma once

#include "helper/BundleManifest.h"
#include "helper/BundleTree.h"
#include "helper/HelperWire.h"

#include <filesystem>
#include <optional>
#include <string>

/// Installs and removes the audio-server plug-in bundle on the application's request.
///
/// An install checks the source bundle (its form, its signed manifest's identifier and
/// signature, and its tree: no links, devices, set-user bits, hard links or unlisted
/// files), copies it into a private staging folder inside the plug-in folder, gives
/// every entry the installed owner and mode, checks the staged copy again against the
/// manifest read earlier, and only then swaps it in with one atomic rename: an old
/// bundle stays in place until the new one has replaced it. A bundle older than the
/// installed one, or than the highest version ever installed (recorded beside it, kept
/// through an uninstall), is refused: no rollback to what a newer one fixed. Afterwards the audio
/// servers are told to reload by replacing the generation file (never by signalling
/// processes). No shell and no outside program is run.
///
/// Threading: any thread. Installs and removals are serialized within the process (a
/// mutex) and between processes (an exclusive flock on the plug-in folder's lock file).
/// The service keeps no state between calls.
namespace tavrin::helper {

struct InstallSettings {
    /// "/" on a real system; tests point it at a private folder.
    std::filesystem::path installRoot = "/";
    VendorKey vendorKey = builtInVendorKey();
    TreeOwner owner{0, 0};
    /// Test hook: the process kills itself between staging and the final rename, to show
    /// that an interrupted install leaves the old bundle.
    bool crashBeforeRename = false;
};

class HelperService {
public:
    explicit HelperService(InstallSettings settings);

    HelperReply installDriver(const std::string& bundlePath);
    HelperReply uninstallDriver();
    HelperReply handle(const HelperRequest& request);

    std::filesystem::path pluginFolder() const;
    std::filesystem::path installedBundle() const;
    std::filesystem::path generationFile() const;

private:
    std::optional<std::string> reloadAudioServers();

    InstallSettings settings_;
};

} // namespace tavrin::helper
