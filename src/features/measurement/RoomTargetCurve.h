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

} // namespace tavrin::RoomTargetCurve
