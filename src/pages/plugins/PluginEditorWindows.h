#pragma once

#include <QUuid>

namespace tavrin {
class AppState;
}

namespace tavrin::pages::plugins {

class PluginEditorPresenter;

/// The state's plug-in editor windows: made on first use and kept with the state, so an
/// editor stays open while the user moves between pages. [main thread]
PluginEditorPresenter& editorWindows(AppState& state);

/// Closes the unit's editor window, if one is open.
void closeEditorWindow(AppState& state, const QUuid& unit);

} // namespace tavrin::pages::plugins
