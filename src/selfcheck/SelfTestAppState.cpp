#include "selfcheck/SelfTestAppState.h"

namespace tavrin::selfcheck {

namespace {

std::optional<DiagnosticsStore> storeIn(const std::optional<QString>& directory) {
    if (!directory)
        return std::nullopt;
    return DiagnosticsStore(*directory);
}

} // namespace

SelfTestAppState::SelfTestAppState(const QString& stateFile, const QString& presetsDirectory,
                                   std::optional<QString> diagnosticsDirectory)
    : persistence_(stateFile)
    , presets_(presetsDirectory)
    , state_(std::make_unique<AppState>(persistence_, presets_, storeIn(diagnosticsDirectory))) {}

SelfTestAppState::~SelfTestAppState() {
    // The state writes through the persistence it was given: end it first, then let the
    // last write finish.
    state_.reset();
    persistence_.flush();
}

std::unique_ptr<SelfTestAppState>
makeSelfTestAppState(const QString& stateFile, const QString& presetsDirectory,
                     std::optional<QString> diagnosticsDirectory) {
    return std::make_unique<SelfTestAppState>(stateFile, presetsDirectory,
                                              std::move(diagnosticsDirectory));
}

} // namespace tavrin::selfcheck
