#pragma once

#include "pages/routing/MonitorEQEditorModel.h"

#include <QUuid>
#include <memory>

namespace tavrin {
class AppState;
}

namespace tavrin::pages::routing {

/// The editor of one monitor's correction curve, for the routing page's popover.
std::unique_ptr<MonitorEQEditorModel>
makeMonitorEQEditorModel(AppState& state, const QUuid& deviceID, const QUuid& monitorID);

} // namespace tavrin::pages::routing
