#pragma once

#include <QIcon>

namespace tavrin::app {

/// The program's icon (the one the desktop entry installs), drawn at the sizes window
/// managers and task switchers ask for, so every window's _NET_WM_ICON carries it.
/// [main thread]
QIcon applicationIcon();

} // namespace tavrin::app
