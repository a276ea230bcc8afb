#pragma once

#include <QByteArray>
#include <QString>
#include <span>

namespace tavrin::selfcheck {

/// The bytes of a 32-bit float WAV file of interleaved stereo samples: the canonical
/// 44-byte header (format 3, 2 channels, the rate truncated to whole hertz, 8-byte
/// frames) and the samples, little-endian. A trailing odd sample is left out.
QByteArray floatWAVBytes(std::span<const float> interleavedStereo, double sampleRate);

/// Writes those bytes to a new file at `path` (never over an existing file or through a
/// symlink). Returns an error sentence, or an empty string on success.
QString writeFloatWAV(const QString& path, std::span<const float> interleavedStereo,
                      double sampleRate);

} // namespace tavrin::selfcheck
