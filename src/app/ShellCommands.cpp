#include "app/ShellCommands.h"

#include "state/appstate/AppState.h"

namespace tavrin::app {

ShellCommands ShellCommands::over(AppState& state) {
    (void)state;
    return {};
}

} // namespace tavrin::app
