#pragma once

#include "platform/audio/AudioBuffers.h"
#include "state/AudioSourcesState.h"

#include <cstdint>

namespace tavrin {

/// Copies a captured buffer list into interleaved stereo floats according to `mode`.
/// One buffer is read as interleaved channels (a mono buffer feeds both sides);
/// several buffers as one channel each (channel 1 = first, channel 2 = second; a
/// buffer without data reads as zeros, and a missing second channel repeats the
/// first). Returns the stereo frames written, at most `frames`; 0 when nothing usable
/// was captured. With several buffers the frame count is bounded by every buffer it
/// reads, so a short second buffer is never read past its end.
/// [audio thread] Allocates nothing.
std::uint32_t copyCapturedFrames(const platform::audio::AudioBufferList& list, float* destination,
                                 std::uint32_t frames, InputChannelMode mode) noexcept;

} // namespace tavrin
