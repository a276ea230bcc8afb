#include "selfcheck/detail/SelfCheckCommon.h"

#include "engine/realtime/FrameRing.h"
#include "platform/dispatch/Dispatch.h"

namespace tavrin::selfcheck {

std::uint64_t framesRead(const AudioEngine& engine) {
    return engine.bridge().framesRead();
}
std::uint64_t underrunFrames(const AudioEngine& engine) {
    return engine.bridge().underrunFrames();
}
std::uint64_t overrunFrames(const AudioEngine& engine) {
    return engine.bridge().overrunFrames();
}

void waitSeconds(double seconds) {
    platform::dispatch::waitUntil([] { return false; }, platform::dispatch::Seconds(seconds));
}

std::string listText(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += '"' + names[i] + '"';
    }
    return text + "]";
}

void put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
}

void putTag(std::vector<unsigned char>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

bool isAudible(const ExpertEQParams& params) {
    if (params.preampDB != 0.0)
        return true;
    for (const ParametricBand& band : params.bands) {
        const bool shapes = band.type == FilterType::lowpass || band.type == FilterType::highpass ||
                            band.type == FilterType::notch || band.type == FilterType::bandpass;
        if (band.isEnabled && (shapes || band.gainDB != 0.0))
            return true;
    }
    return false;
}

} // namespace tavrin::selfcheck
