#pragma once

#include <cstdint>

/// Whether a top-level window shows on every workspace (virtual desktop) rather than the
/// one it was opened on: the stand-in for a panel that can join all spaces. X11 window
/// managers read it from the window's _NET_WM_DESKTOP (0xFFFFFFFF: all desktops) and
/// _NET_WM_STATE_STICKY: set on the window itself before it is mapped, asked of the
/// window manager afterwards.
///
/// Threading: [main thread].
namespace tavrin::platform::workspace {

/// `window` is the X11 window id. Returns false where there is no X display to ask.
bool setOnAllWorkspaces(std::uint64_t window, bool mapped);

/// Whether the window's own properties say it is on every workspace (false without a
/// display).
bool isOnAllWorkspaces(std::uint64_t window);

} // namespace tavrin::platform::workspace
