#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// Audio files that tests write for themselves: WAV by hand, other formats through
/// FFmpeg's encoders.
namespace tavrin::test {

enum class WavEncoding { pcm16, pcm24, float32 };

/// Writes a WAV file of equal-length channels. `announcedFrames` >= 0 overrides the
/// frame count in the header (to describe a truncated file); samples are clamped to
/// [−1, 1] and rounded for the integer encodings.
void writeWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
              int sampleRate, WavEncoding encoding, std::int64_t announcedFrames = -1);

/// Encodes through FFmpeg with the named encoder into the container its extension
/// names ("x.flac" + "flac", "x.aiff" + "pcm_s16be", "x.mp3" + "libmp3lame"). Returns
/// false with `whyNot` when this FFmpeg build lacks the encoder; throws on other
/// failures.
bool encodeWithFFmpeg(const std::filesystem::path& path, const std::string& encoder,
                      const std::vector<std::vector<float>>& channels, int sampleRate,
                      std::string* whyNot);

/// A deterministic test signal: channel c is a sine of 220 × (c + 1) Hz at amplitude
/// 0.5, plus a small offset per channel so channels are told apart at a glance.
std::vector<std::vector<float>> testSignal(int channels, std::int64_t frames, int sampleRate);

/// A fresh, empty folder under the test run's temporary home.
std::filesystem::path freshFolder(const std::string& name);

} // namespace tavrin::test
