#pragma once

namespace tavrin {

/// Which of the three equalizer editors (and curves) is in force.
enum class EQMode { basic, advanced, expert };

} // namespace tavrin
