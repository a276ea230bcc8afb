#pragma once

#include "pages/mixer/AppMixerViewModel.h"

#include <QUuid>
#include <memory>

namespace tavrin {
class AppState;
}

namespace tavrin::pages {
class PageRegistry;
}

namespace tavrin::pages::mixer {

/// The app mixer page's model over the state (the menu bar makes its own the same way).
std::unique_ptr<AppMixerViewModel> makeAppMixerViewModel(AppState& state);

void registerPages(PageRegistry& registry);

} // namespace tavrin::pages::mixer
