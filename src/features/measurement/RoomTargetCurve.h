#pragma once

#include "state/RoomTarget.h"

#include <QString>
#include <optional>
#include <vector>

/// What each room target means: its title, its explanation and its curve on the room
/// grid. Pure; any thread.
namespace tavrin::RoomTargetCurve {

/// "Flat", "Natural Tilt" or "Custom", translated.
QString displayName(RoomTarget target);
/// The one-sentence explanation shown under the title, translated.
QString detail(RoomTarget target);
/// 240 values in dB: 0 for flat; for harman a +4 dB bass shelf around 105 Hz and
/// −0.8 dB per octave above 200 Hz; for custom the given curve when it has 240 values,
/// else flat.
std::vector<double> curve(RoomTarget target, const std::optional<std::vector<double>>& custom);

/// A custom target read from a file, or why there is none.
struct CustomLoad {
    std::optional<std::vector<double>> curve; ///< 240 values on the room grid
    QString error;                            ///< one sentence; empty when read
};

/// The largest target file read.
inline constexpr qint64 maxFileBytes = 1 << 20;

/// Reads a custom target: lines of "frequency dB" in the microphone calibration file's
/// format, at least two of them, interpolated onto the room grid as a calibration is.
/// The file is outside input: no symlink, only a regular file of at most maxFileBytes
/// in UTF-8. Any thread but the main one (it reads the disk).
CustomLoad loadCustom(const QString& path);

} // namespace tavrin::RoomTargetCurve
