#pragma once

#include <QString>
#include <optional>
#include <string>

namespace tavrin {

/// The record that survives an unclean exit while the system output points at the
/// plug-in's virtual device: which physical output (and system-sounds output) to give
/// back. Kept as engine-route.json in the private application-support folder (0700;
/// never a shared temporary folder), written atomically without following symlinks.
///
/// Threading: [main thread] for all three operations.
struct RouteMarker {
    std::string previousDefaultUID;
    std::string routedToUID;
    std::optional<std::string> previousSystemDefaultUID;

    bool operator==(const RouteMarker&) const = default;

    /// The marker's path, worked out anew on every use; empty when the folder is
    /// unavailable.
    static QString fileURL();
    /// Replaces any earlier marker. Logs "Failed to write route marker: ..." under
    /// "route-marker" on failure and throws nothing.
    void write() const;
    /// Deletes the marker; a missing file or a failed deletion is ignored.
    static void remove();
    /// The marker, or nothing when missing, unreadable or undecodable (the file is
    /// left where it is).
    static std::optional<RouteMarker> read();

    /// Compact JSON with the keys in field order; the optional key only when present.
    std::string encoded() const;
    static std::optional<RouteMarker> decoded(const std::string& json);
};

} // namespace tavrin
