#pragma once

#include <optional>
#include <string_view>

namespace tavrin {

/// How an input device's channels become the stereo pair. Persisted as the case
/// names ("stereo", "left", "right", "monoMix").
enum class InputChannelMode { stereo, left, right, monoMix };

constexpr std::string_view rawValue(InputChannelMode mode) {
    switch (mode) {
    case InputChannelMode::stereo:
        return "stereo";
    case InputChannelMode::left:
        return "left";
    case InputChannelMode::right:
        return "right";
    case InputChannelMode::monoMix:
        return "monoMix";
    }
    return "stereo";
}

constexpr std::optional<InputChannelMode> inputChannelMode(std::string_view raw) {
    for (auto m : {InputChannelMode::stereo, InputChannelMode::left, InputChannelMode::right,
                   InputChannelMode::monoMix})
        if (rawValue(m) == raw)
            return m;
    return std::nullopt;
}

} // namespace tavrin
