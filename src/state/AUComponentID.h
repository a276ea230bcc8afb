// LV2 hosting: an LV2 plug-in's identity (its URI) and the codes and names it is listed under.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>

namespace tavrin {

/// Identity of a hosted plug-in component: three numeric codes, the names the system
/// lists it under and, for an LV2 plug-in, its URI (what the host instantiates; the
/// names are for display). Also the identity of a discovered component in the host's
/// list. A plain value, hashable; any thread.
struct AUComponentID {
    std::uint32_t type = 0;
    std::uint32_t subType = 0;
    std::uint32_t manufacturer = 0;
    QString name;
    QString manufacturerName;
    QString uri;

    bool operator==(const AUComponentID&) const = default;

    /// The trimmed name; when it is empty, the URI, else the sub-type code as four
    /// characters.
    QString displayName() const;
};

/// Four characters from a code's bytes, most significant first; bytes outside
/// printable ASCII become a middle dot.
QString fourCCString(std::uint32_t code);

} // namespace tavrin

template <>
struct std::hash<tavrin::AUComponentID> {
    std::size_t operator()(const tavrin::AUComponentID& c) const noexcept {
        std::size_t h = std::hash<std::uint64_t>{}((std::uint64_t{c.type} << 32) | c.subType);
        h ^= std::hash<std::uint32_t>{}(c.manufacturer) + 0x9e3779b9 + (h << 6) + (h >> 2);
        h ^= std::hash<QString>{}(c.name) + 0x9e3779b9 + (h << 6) + (h >> 2);
        h ^= std::hash<QString>{}(c.manufacturerName) + 0x9e3779b9 + (h << 6) + (h >> 2);
        h ^= std::hash<QString>{}(c.uri) + 0x9e3779b9 + (h << 6) + (h >> 2);
        return h;
    }
};
