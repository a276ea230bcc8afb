#include "selfcheck/SelfTestAppState.h"

namespace tavrin::selfcheck {

SelfTestAppState::SelfTestAppState(const QString& stateFile, const QString& presetsDirectory)
    : persistence_(stateFile)
    , presets_(presetsDirectory)
    , state_(std::make_unique<AppState>(persistence_, presets_)) {}

SelfTestAppState::~SelfTestAppState() {
    // The state writes through the persistence it was given: end it first, then let the
    // last write finish.
    state_.reset();
    persistence_.flush();
}

std::unique_ptr<SelfTestAppState> makeSelfTestAppState(const QString& stateFile,
                                                       const QString& presetsDirectory) {
    return std::make_unique<SelfTestAppState>(stateFile, presetsDirectory);
}

} // namespace tavrin::selfcheck
