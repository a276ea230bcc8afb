#pragma once

#include "platform/workspace/Workspace.h"

#include <memory>

namespace tavrin::platform::workspace {

/// The desktop's own workspace. On X11: the window named by the root window's
/// _NET_ACTIVE_WINDOW, its application named by _GTK_APPLICATION_ID, else by the
/// desktop file whose name is its WM_CLASS class, else by that class; the pid from
/// _NET_WM_PID. A Wayland session does not tell other clients which window is active:
/// there (and without any display) the workspace is unavailable and names no
/// application. `displayName` empty means $DISPLAY.
std::unique_ptr<Workspace> makeSystemWorkspace(const QString& displayName = {},
                                               QObject* parent = nullptr);

} // namespace tavrin::platform::workspace
