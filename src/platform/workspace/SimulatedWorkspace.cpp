/*
 * Stores the front application before announcing it, so slots already read the new value.
 */
#include "platform/workspace/Workspace.h"

namespace tavrin::platform::workspace {

void SimulatedWorkspace::activate(const std::optional<RunningApplication>& app) {
    front_ = app;
    Q_EMIT applicationActivated(app);
}

} // namespace tavrin::platform::workspace
