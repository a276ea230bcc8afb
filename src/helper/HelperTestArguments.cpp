// The argument parser of the helper's test build only: the shipped program takes none.
#include "helper/HelperSettings.h"

#include <charconv>
#include <unistd.h>

namespace tavrin::helper {

namespace {

constexpr const char* kDefaultGroup = "tavrin";

template <class T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    const auto end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

std::variant<HelperSettings, std::string>
parseHelperArguments(const std::vector<std::string>& args) {
    HelperSettings settings = installedHelperSettings();
    std::string groupText = kDefaultGroup;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& name = args[i];
        if (name == "--crash-before-rename") {
            settings.install.crashBeforeRename = true;
            continue;
        }
        if (i + 1 >= args.size())
            return "Missing value for " + name + ".";
        const std::string value = args[++i];
        if (name == "--root") {
            settings.install.installRoot = value;
        } else if (name == "--socket") {
            settings.socketPath = value;
        } else if (name == "--vendor-key") {
            const auto key = parseVendorKey(value);
            if (!key)
                return "The vendor key is not a base64 Ed25519 public key.";
            settings.install.vendorKey = *key;
        } else if (name == "--privileged-uid") {
            const auto uid = parseNumber<uid_t>(value);
            if (!uid)
                return "Invalid user id: " + value;
            settings.peers.privilegedUid = *uid;
        } else if (name == "--group") {
            groupText = value;
        } else if (name == "--trusted-program") {
            settings.peers.trustedProgram = value;
        } else if (name == "--trusted-program-owner") {
            const auto uid = parseNumber<uid_t>(value);
            if (!uid)
                return "Invalid user id: " + value;
            settings.peers.trustedProgramOwner = *uid;
        } else if (name == "--owner") {
            const auto colon = value.find(':');
            const auto uid = parseNumber<uid_t>(std::string_view(value).substr(0, colon));
            const auto gid = colon == std::string::npos
                                 ? std::nullopt
                                 : parseNumber<gid_t>(std::string_view(value).substr(colon + 1));
            if (!uid || !gid)
                return "Invalid owner (expected UID:GID): " + value;
            settings.install.owner = {*uid, *gid};
        } else {
            return "Unknown option: " + name;
        }
    }
    if (!settings.install.installRoot.is_absolute())
        return "The install root must be an absolute path.";
    settings.peers.group = resolveGroup(groupText);
    return settings;
}

} // namespace tavrin::helper
