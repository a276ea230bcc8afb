#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::platform::audio::pipewire {

/// A tap hears every stream as one stereo pair. Each channel of a tapped stream is linked
/// to one of the tap's six input ports (never two: an application's port linked into two
/// inputs of one node is one more place its buffer must be taken back from), where PipeWire
/// sums the streams at unity; the tap's process then mixes the six into its pair with fixed
/// gains:
///
///   L = left + both + g·(centre + otherLeft)   R = right + both + g·(centre + otherRight),
///   g = √½
///
/// - FL and FR go to left and right at unity, so a stereo stream is heard bit for bit.
/// - MONO goes to both sides at unity (its own input): a mono stream played to a stereo
///   output is heard at its own level on both sides, and a tap hears it as the speakers
///   would.
/// - FC (and every other centre channel) is a phantom centre: g on both sides, so 5.1
///   material keeps its balance instead of a centre 3 dB too loud.
/// - Every other left or right channel (SL, RL, the top and wide ones) goes in at g on
///   its side, the surround gain of the usual 5.1/7.1 to stereo downmix.
/// - LFE is left out: the main channels already carry the programme's bass, and adding
///   the effects channel would clip and boom on small speakers.
/// - Channels without positions (AUXn, or none named) pair up left/right at unity.
enum class TapInput : std::uint8_t { left, right, centre, otherLeft, otherRight, both };
inline constexpr std::size_t kTapInputs = 6;
inline constexpr float kTapSideGain = 0.70710678f;

/// The tap input one channel of a tapped stream feeds, if any.
struct TapRoute {
    std::array<TapInput, 1> inputs{};
    std::uint8_t count = 0;
};

/// `index`: the channel's place in its stream, for channels without a position.
TapRoute tapRouteOf(std::string_view channel, std::size_t index);

/// What each tap input gives the left and the right side of the pair.
struct TapInputGains {
    float left = 0.0f;
    float right = 0.0f;
};
inline constexpr std::array<TapInputGains, kTapInputs> kTapInputGains{{
    {1.0f, 0.0f},                 // left
    {0.0f, 1.0f},                 // right
    {kTapSideGain, kTapSideGain}, // centre
    {kTapSideGain, 0.0f},         // otherLeft
    {0.0f, kTapSideGain},         // otherRight
    {1.0f, 1.0f},                 // both
}};

/// Mixes the six inputs (a null one is silent) into `out`, interleaved stereo.
/// Real-time safe: no allocation, no lock.
void mixTapDown(const std::array<const float*, kTapInputs>& inputs, std::uint32_t frames,
                float* out) noexcept;

} // namespace tavrin::platform::audio::pipewire
