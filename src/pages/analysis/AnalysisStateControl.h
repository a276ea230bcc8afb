#pragma once

#include "pages/analysis/AnalysisControl.h"

#include <memory>

namespace tavrin {
class AppState;
}

namespace tavrin::pages::analysis {

/// The analysis control over the application state (its hub, engine and analysis
/// section). `state` outlives it.
std::unique_ptr<AnalysisControl> makeAnalysisControl(AppState& state);

} // namespace tavrin::pages::analysis
