#pragma once

#include "appstate/AppState.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"

#include <QString>
#include <memory>
#include <optional>

namespace tavrin::selfcheck {

/// An application state that a suite owns: its state file and presets folder are the
/// suite's, so the user's own state.json and presets are never read or written. It holds
/// the stores the state needs to outlive it. [main thread]
class SelfTestAppState {
public:
    SelfTestAppState(const QString& stateFile, const QString& presetsDirectory,
                     std::optional<QString> diagnosticsDirectory = std::nullopt);
    ~SelfTestAppState();
    SelfTestAppState(const SelfTestAppState&) = delete;
    SelfTestAppState& operator=(const SelfTestAppState&) = delete;

    AppState& state() { return *state_; }
    Persistence& persistence() { return persistence_; }
    PresetStore& presets() { return presets_; }

private:
    Persistence persistence_;
    PresetStore presets_;
    std::unique_ptr<AppState> state_;
};

/// Builds the isolated state: persistence on `stateFile`, a fresh preset store on
/// `presetsDirectory` (listed at once), the metrics in `diagnosticsDirectory` (empty: the
/// shared diagnostics store's folder), then the regular state. Impulse responses use the
/// data folder the suite's sandbox points at. [main thread]
std::unique_ptr<SelfTestAppState>
makeSelfTestAppState(const QString& stateFile, const QString& presetsDirectory,
                     std::optional<QString> diagnosticsDirectory = std::nullopt);

} // namespace tavrin::selfcheck
