#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Small conversions between what PipeWire says and what Tavrin shows. Plain functions:
/// any thread.
namespace tavrin::platform::audio::pipewire {

/// The longest outside name Tavrin keeps, in characters (code points).
inline constexpr std::size_t kOutsideTextMaxCharacters = 128;

/// Text another program chose (node, device and application names): invalid UTF-8
/// sequences become U+FFFD, control characters (C0, DEL, C1) and other format
/// characters that reorder or hide text are removed, runs of white space become one
/// space, and the result is trimmed and cut to `maxCharacters` (ending in "…").
std::string sanitizeOutsideText(std::string_view text,
                                std::size_t maxCharacters = kOutsideTextMaxCharacters);

/// The volume a desktop shows (and `wpctl` prints) for PipeWire's linear channel
/// volumes: the cube root of their mean. 0 for an empty list.
float cubicVolumeFromLinear(const std::vector<float>& channelVolumes);
/// The linear channel volume for a shown (cubic) volume, clamped to 0...1.
float linearFromCubicVolume(float volume);

/// The "name" of a default-node metadata value ({"name":"alsa_output..."}); nothing
/// when the value is not such an object.
std::optional<std::string> defaultNodeNameFromJSON(std::string_view json);
/// The JSON value the desktop's settings write for a default node.
std::string defaultNodeJSON(std::string_view nodeName);

/// A JSON array of numbers ("[ 44100, 48000 ]", as the settings metadata writes
/// clock.allowed-rates); the numbers it holds, nothing readable gives an empty list.
std::vector<double> numbersFromJSONArray(std::string_view json);

} // namespace tavrin::platform::audio::pipewire
