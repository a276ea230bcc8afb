#pragma once

namespace tavrin {

/// The rooms of the spatial stage, smallest first.
enum class SpatialEnvironment { smallRoom, mediumRoom, largeRoom, hall, cathedral };

} // namespace tavrin
