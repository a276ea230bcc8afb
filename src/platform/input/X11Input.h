#pragma once

#include "platform/input/HotkeyBackend.h"
#include "platform/input/VolumeKeySource.h"

#include <QString>
#include <memory>

/// The X11 keyboard behind the hot keys and the volume keys: passive key grabs on the
/// root window through a connection of our own (xcb), watched by the main event loop.
/// Each grab is made with every combination of Caps Lock, Num Lock and Scroll Lock so
/// that those do not stop a shortcut. A grab that another client holds fails with
/// BadAccess, which is what "exists" (hot keys) and "refused" (volume keys) mean here.
/// Auto-repeat is detected (a release followed by a press of the same key at the same
/// time is a repeat): held hot keys give one press and one release.
///
/// Threading: main thread.
namespace tavrin::platform::input {

/// Whether this build carries the X11 backends.
bool x11InputAvailable();

/// Hot keys on the X display `displayName` (empty: $DISPLAY); nullptr when there is no
/// X display (a Wayland session without Xwayland, a headless machine).
std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend(const QString& displayName = {},
                                                    QObject* parent = nullptr);
/// The volume keys (XF86AudioRaiseVolume, XF86AudioLowerVolume, XF86AudioMute, with any
/// modifiers) on the X display; nullptr without one. Trusted whenever connected.
std::unique_ptr<VolumeKeySource> makeX11VolumeKeySource(const QString& displayName = {},
                                                        QObject* parent = nullptr);

} // namespace tavrin::platform::input
