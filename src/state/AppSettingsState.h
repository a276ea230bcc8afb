#pragma once

#include "state/HotkeysState.h"

#include <QString>
#include <array>
#include <optional>

namespace tavrin {

/// Which update feed is read.
enum class UpdateChannel { stable, beta };
inline constexpr std::array<UpdateChannel, 2> allUpdateChannels = {UpdateChannel::stable,
                                                                   UpdateChannel::beta};
/// "Stable" or "Beta (pre-release)", localized. [main thread]
QString updateChannelDisplayName(UpdateChannel channel);

/// How the system's audio is captured: the system's process tap (no install) or the
/// audio driver's devices.
enum class CaptureMode { automatic, audiophile };
inline constexpr std::array<CaptureMode, 2> allCaptureModes = {CaptureMode::automatic,
                                                               CaptureMode::audiophile};
/// "Automatic" or "Audiophile", localized. [main thread]
QString captureModeDisplayName(CaptureMode mode);
/// The mode's explanation, localized. [main thread]
QString captureModeDetail(CaptureMode mode);

/// The application-wide preferences that do not shape the sound: updates, consent,
/// two remembered moments (seconds since 1970), playback options, the capture mode,
/// volume keys and the global hotkeys. A plain value; any thread.
struct AppSettingsState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    UpdateChannel updateChannel = UpdateChannel::stable;
    bool automaticUpdateChecks = true;
    std::optional<double> lastUpdateCheck;
    bool diagnosticsEnabled = true;
    bool crashReportsEnabled = true;
    bool hasReviewedDiagnosticsConsent = false;
    std::optional<double> firstLaunchAt;
    bool lowLatencyMode = false;
    bool truePeakLimiter = false;
    bool exclusiveAccess = false;
    CaptureMode captureMode = CaptureMode::automatic;
    bool volumeKeyCapture = false;
    HotkeysState hotkeys;

    bool operator==(const AppSettingsState&) const = default;

    /// The shared default instance.
    static const AppSettingsState& defaults();
};

} // namespace tavrin
