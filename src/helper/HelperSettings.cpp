/*
 * Turns the compiled-in defaults into the installed helper's settings; the one value looked up at
 * run time is the group, which stays absent when the system does not have it.
 */
#include "helper/HelperSettings.h"

#include <charconv>
#include <grp.h>
#include <unistd.h>

namespace tavrin::helper {

std::optional<gid_t> resolveGroup(const std::string& text) {
    gid_t number{};
    const auto end = text.data() + text.size();
    // The whole text must be a number that fits: "100" is taken as an id without a lookup, "100a"
    // is tried as a name.
    if (const auto [ptr, error] = std::from_chars(text.data(), end, number);
        !text.empty() && error == std::errc() && ptr == end)
        return number;
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown group also returns 0 but leaves `found` null, so both are tested.
    if (::getgrnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_gid;
    return std::nullopt;
}

HelperSettings installedHelperSettings() {
    HelperSettings settings;
    settings.peers.group = resolveGroup("tavrin");
    return settings;
}

} // namespace tavrin::helper
