#pragma once

#include "helper/HelperService.h"
#include "helper/PeerVerifier.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/// What TavrinHelper runs with.
///
/// The shipped program takes no arguments: every setting, and above all the vendor key
/// and the trusted program, is compiled in (`installedHelperSettings`), because whoever
/// can change them decides what runs as root. The trust boundary is the `tavrin` group:
/// its members (and root) may ask the helper to install or remove the signed plug-in;
/// the check of the caller's executable is defence in depth on top of that.
///
/// Tests run a separate test build of the program (TAVRIN_HELPER_TEST_HOOKS, set only by
/// the test target) that also accepts:
///
///   --root DIR                 install root (default "/")
///   --socket PATH              listen on PATH instead of the socket the service manager
///                              passes (made mode 0660)
///   --vendor-key BASE64        the Ed25519 key bundles must be signed with
///   --privileged-uid UID       the user always allowed to connect (default 0)
///   --group NAME|GID           the group whose members may connect (default "tavrin")
///   --trusted-program PATH     the Tavrin program a peer must run
///   --trusted-program-owner UID  its required owner (default 0)
///   --owner UID:GID            owner given to installed files (default 0:0)
///   --crash-before-rename      see InstallSettings
///
/// Threading: plain values; any thread.
namespace tavrin::helper {

struct HelperSettings {
    InstallSettings install;
    PeerPolicy peers;
    std::optional<std::filesystem::path> socketPath;
};

/// The settings of the installed helper: everything from the build.
HelperSettings installedHelperSettings();

/// The group named "tavrin" (or given by number), when the system has it.
std::optional<gid_t> resolveGroup(const std::string& text);

#ifdef TAVRIN_HELPER_TEST_HOOKS
/// The test build's settings, or the sentence that says what is wrong with the arguments.
std::variant<HelperSettings, std::string>
parseHelperArguments(const std::vector<std::string>& args);
#endif

} // namespace tavrin::helper
