#pragma once

#include <cstdint>

/// Whether a top-level window has an entry in the desktop's taskbar and pager: the
/// stand-in for an application's Dock icon. X11 window managers read it from the
/// window's _NET_WM_STATE (SKIP_TASKBAR, SKIP_PAGER): set on the window itself before it
/// is mapped, asked of the window manager afterwards.
///
/// Threading: [main thread].
namespace tavrin::platform::workspace {

/// `window` is the X11 window id. Returns false where there is no X display to ask.
bool setTaskbarEntry(std::uint64_t window, bool shown, bool mapped);

/// Whether the window's own _NET_WM_STATE says it skips the taskbar (false without a
/// display).
bool skipsTaskbar(std::uint64_t window);

} // namespace tavrin::platform::workspace
