#pragma once

#include "helper/HelperService.h"
#include "helper/PeerVerifier.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/// What TavrinHelper runs with. The defaults are the installed system's; the service
/// unit (owned by root) may name others, and tests run the program unprivileged with a
/// private install root, socket, vendor key and peer policy.
///
///   --root DIR                 install root (default "/")
///   --socket PATH              listen on PATH instead of the socket the service manager
///                              passes (made mode 0660)
///   --vendor-key BASE64        the Ed25519 key bundles must be signed with
///   --privileged-uid UID       the user always allowed to connect (default 0)
///   --group NAME|GID           the group whose members may connect (default "tavrin")
///   --trusted-program PATH     the Tavrin program a peer must run (default /usr/bin/Tavrin)
///   --trusted-program-owner UID  its required owner (default 0)
///   --owner UID:GID            owner given to installed files (default 0:0)
///   --crash-before-rename      test hook, see InstallSettings
///
/// Threading: plain values; any thread.
namespace tavrin::helper {

struct HelperSettings {
    InstallSettings install;
    PeerPolicy peers;
    std::optional<std::filesystem::path> socketPath;
};

/// The settings, or the sentence that says what is wrong with the arguments.
std::variant<HelperSettings, std::string>
parseHelperArguments(const std::vector<std::string>& args);

} // namespace tavrin::helper
