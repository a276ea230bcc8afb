#include "state/AUComponentID.h"

namespace tavrin {

QString fourCCString(std::uint32_t code) {
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char16_t>((code >> shift) & 0xFF);
        text += (byte >= 0x20 && byte <= 0x7E) ? QChar(byte) : QChar(0x00B7);
    }
    return text;
}

QString AUComponentID::displayName() const {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    return uri.isEmpty() ? fourCCString(subType) : uri;
}

} // namespace tavrin
