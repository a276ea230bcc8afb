#pragma once

namespace tavrin {

/// How the curve is realised: second-order sections, or a linear-phase filter.
enum class EQPhaseMode { minimum, linear };

} // namespace tavrin
