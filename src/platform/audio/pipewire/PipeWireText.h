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

/// The longest outside identifier Tavrin takes (a node's name, which becomes a device
/// UID), in bytes.
inline constexpr std::size_t kOutsideIdentifierMaxBytes = 512;

/// Text another program chose (node, device and application names): invalid UTF-8
/// sequences become U+FFFD, control characters (C0, DEL, C1) and the characters that
/// reorder, join or hide text without showing (format characters such as the
/// bidirectional marks, zero-width characters, the byte order mark, interlinear
/// annotations and tags; the soft hyphen, the combining grapheme joiner, the Hangul
/// fillers) are removed, runs of white space become one space, and the result is
/// trimmed and cut to `maxCharacters` (ending in "…").
std::string sanitizeOutsideText(std::string_view text,
                                std::size_t maxCharacters = kOutsideTextMaxCharacters);

/// Whether a name another program chose can serve as a key as it is (a node name that
/// becomes a device UID, is stored and logged): UTF-8 of 1 to kOutsideIdentifierMaxBytes
/// bytes, with no character sanitizeOutsideText() would remove or change but the plain
/// space. Such a name is never cleaned (that would make it name something else): a name
/// that is not one is refused.
bool isOutsideIdentifier(std::string_view text);

/// The volume a desktop shows (and `wpctl` prints) for PipeWire's linear channel
/// volumes: the cube root of their mean. 0 for an empty list.
float cubicVolumeFromLinear(const std::vector<float>& channelVolumes);
/// The linear channel volume for a shown (cubic) volume, clamped to 0...1.
float linearFromCubicVolume(float volume);

/// The "name" of a default-node metadata value ({"name":"alsa_output..."}), read as JSON;
/// nothing when the value is not such an object or the name is no outside identifier.
std::optional<std::string> defaultNodeNameFromJSON(std::string_view json);
/// The JSON value the desktop's settings write for a default node.
std::string defaultNodeJSON(std::string_view nodeName);

/// A JSON array of numbers ("[ 44100, 48000 ]", as the settings metadata writes
/// clock.allowed-rates); the numbers it holds, nothing readable gives an empty list.
std::vector<double> numbersFromJSONArray(std::string_view json);

} // namespace tavrin::platform::audio::pipewire
