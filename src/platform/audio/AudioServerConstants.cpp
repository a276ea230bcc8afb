/*
 * Spells a code as quoted text, most significant byte first, or as a signed decimal, so 0xFFFFFFCE
 * gives -50.
 */
#include "platform/audio/AudioServerConstants.h"

namespace tavrin::platform::audio {

std::string fourCharCodeText(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const auto c = char((code >> (24 - 8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E)
            return std::to_string(std::int32_t(code));
        text[std::size_t(i)] = c;
    }
    return "'" + text + "'";
}

} // namespace tavrin::platform::audio
