#pragma once

#include "pages/output/OutputControl.h"

#include <memory>

namespace tavrin {
class AppState;
}

namespace tavrin::pages::output {

/// The output domain's face over the state, for other pages that show the output's
/// meters. `state` outlives it.
std::unique_ptr<OutputControl> makeStateOutputControl(AppState& state);

} // namespace tavrin::pages::output
