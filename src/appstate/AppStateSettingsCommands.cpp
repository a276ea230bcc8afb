/*
 * Shows or hides the analysis overlay as the stored preference says, and offers a check for
 * control characters in a text. The overlay is built by a factory at its first showing and kept
 * afterwards, so the factory has to be installed before then.
 */
#include "appstate/AnalysisOverlayPresenter.h"
#include "appstate/AppState.h"

#include <algorithm>

namespace tavrin {

// --- The meter panel -----------------------------------------------------------------------

void AppState::applyAnalysisOverlay() {
    if (preferences_->analysis().overlayVisible) {
        if (!analysisOverlay_ && analysisOverlayFactory_)
            analysisOverlay_ = analysisOverlayFactory_();
        if (analysisOverlay_)
            analysisOverlay_->show(*this);
    } else if (analysisOverlay_) {
        // Hidden, not destroyed: the same overlay is shown again next time, so its streams are
        // given up here.
        analysisOverlay_->orderOut();
        analysisOverlay_->unregisterStreams();
    }
}

void AppState::restoreAnalysisOverlay() {
    if (hasCompletedOnboarding_ && preferences_->analysis().overlayVisible)
        applyAnalysisOverlay();
}

void AppState::setAnalysisOverlayFactory(AnalysisOverlayFactory factory) {
    analysisOverlayFactory_ = std::move(factory);
}

// --- Texts ---------------------------------------------------------------------------------

bool AppState::containsControlCharacters(const QString& text) {
    // Every UTF-16 unit of a scalar above U+FFFF is a surrogate, never below U+0020.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 32; });
}

} // namespace tavrin
