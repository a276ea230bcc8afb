#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tavrin::detail {

/// What a bundle's Turtle is, without the RDF libraries: its description files (every
/// regular file named "*.ttl" in the bundle folder and the folders under it, a few levels
/// deep, links not followed), their bytes together and the latest of their
/// modification times. Another version of a bundle has another measure, short of forged
/// times; its digest tells even then.
///
/// Bounded: at most kMaxFiles files, each hashed up to kMaxFileBytes.
///
/// Threading: pure functions of the file system; any thread.
struct BundleTurtle {
    static constexpr int kMaxFiles = 1024;
    static constexpr int kMaxDepth = 4;
    static constexpr std::int64_t kMaxFileBytes = 4 * 1024 * 1024;

    std::int64_t bytes = 0;
    std::int64_t latestModifiedNs = 0;
    int files = 0;

    bool operator==(const BundleTurtle&) const = default;

    /// The measure of the bundle folder at `bundle` (its real path).
    static BundleTurtle measure(const QString& bundle);
    /// SHA-256 over every description file's path (relative to the bundle) and bytes.
    static QByteArray digest(const QString& bundle);
};

} // namespace tavrin::detail
