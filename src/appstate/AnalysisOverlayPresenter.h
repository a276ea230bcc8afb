#pragma once

namespace tavrin {

class AppState;

/// The floating meter panel as the state drives it. The panel is a window, so the
/// application shell implements this and installs a factory on the state; the state
/// makes the presenter on the first show and keeps it for later shows.
///
/// Threading: [main thread].
class AnalysisOverlayPresenter {
public:
    virtual ~AnalysisOverlayPresenter() = default;

    /// Makes the panel once, hosts the overlay for `appState`, sizes it and brings it
    /// to the front.
    virtual void show(AppState& appState) = 0;
    /// While the panel is visible: re-applies its size and the analysis streams for the
    /// current settings.
    virtual void refresh() = 0;
    /// Takes the panel off the screen.
    virtual void orderOut() = 0;
    /// Drops every analysis stream the panel holds.
    virtual void unregisterStreams() = 0;
};

} // namespace tavrin
