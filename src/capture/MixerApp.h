#pragma once

#include <optional>
#include <string>

namespace tavrin {

/// One row of the app mixer: an application that plays (or played a few seconds ago),
/// or the fixed "System / Other" row. A plain value.
struct MixerApp {
    std::string key;
    std::string name;
    /// The key for an application row; none for "System / Other".
    std::optional<std::string> bundleID;
    /// The application's icon name ("" when it has none), or the system symbol of the
    /// "System / Other" row; none when the application is no longer registered.
    std::optional<std::string> icon;
    bool isSystemBucket = false;
    /// Seen playing at the last refresh; always true for "System / Other".
    bool isActive = false;

    bool operator==(const MixerApp&) const = default;
};

} // namespace tavrin
