#pragma once

#include "pages/mixer/AppMixerViewModel.h"
#include "pages/mixer/MonitorEQEditorModel.h"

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
/// The editor of one monitor's correction curve, for the routing page's popover.
std::unique_ptr<MonitorEQEditorModel>
makeMonitorEQEditorModel(AppState& state, const QUuid& deviceID, const QUuid& monitorID);

void registerPages(PageRegistry& registry);

} // namespace tavrin::pages::mixer
