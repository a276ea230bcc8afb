#pragma once

class QObject;
class QQmlEngine;
class QWindow;

namespace tavrin {
class AppState;
}

namespace tavrin::menubar {

/// Opens the record-to-file panel for the state's recording (the "Record to…" way):
/// the dialog lives until it is confirmed or cancelled; confirming starts the recording.
/// `parent` is the window the dialog belongs to. Gives the open dialog (it deletes
/// itself when closed), or null when it could not be made. [main thread]
struct RecordingSavePanel {
    static QObject* present(AppState& state, QQmlEngine& engine, QWindow* parent);
};

} // namespace tavrin::menubar
