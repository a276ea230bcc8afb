#pragma once

#include <QString>
#include <string>

namespace tavrin {

/// The most characters a name that comes from a file keeps (a preset's, a plug-in's and
/// its ports', an impulse response's, a rule's, a virtual device's, a correction's, a
/// headphone's): a few hundred, more than any list, title or notice shows. A longer name
/// is cut where it enters, so that a file cannot hand every list and notice a name of
/// millions of characters to lay out.
inline constexpr qsizetype kMaxNameLength = 256;

/// `name` cut to kMaxNameLength characters (UTF-16 units; a surrogate pair is never split).
inline QString boundedName(QString name) {
    if (name.size() <= kMaxNameLength)
        return name;
    qsizetype cut = kMaxNameLength;
    if (name.at(cut - 1).isHighSurrogate())
        --cut;
    name.truncate(cut);
    return name;
}

/// The same for UTF-8 text: cut to kMaxNameLength code points, never inside one.
inline std::string boundedName(std::string name) {
    qsizetype characters = 0;
    for (std::size_t at = 0; at < name.size(); ++at) {
        // Each code point starts at a byte that is not a continuation byte.
        if ((static_cast<unsigned char>(name[at]) & 0xC0) != 0x80 &&
            ++characters > kMaxNameLength) {
            name.resize(at);
            break;
        }
    }
    return name;
}

} // namespace tavrin
