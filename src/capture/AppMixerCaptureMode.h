#pragma once

#include <string_view>

namespace tavrin {

/// What the per-application capture is doing, as the user interface shows it.
/// `unsupportedOS` is never set on this platform; only the interface has a text for it.
enum class AppMixerCaptureMode {
    inactive,
    capturing,
    unsupportedOS,
    needsPermission,
    fallbackError
};

/// The case name ("capturing" and so on), as diagnostics print it.
constexpr std::string_view appMixerCaptureModeName(AppMixerCaptureMode mode) {
    switch (mode) {
    case AppMixerCaptureMode::inactive:
        return "inactive";
    case AppMixerCaptureMode::capturing:
        return "capturing";
    case AppMixerCaptureMode::unsupportedOS:
        return "unsupportedOS";
    case AppMixerCaptureMode::needsPermission:
        return "needsPermission";
    case AppMixerCaptureMode::fallbackError:
        return "fallbackError";
    }
    return "inactive";
}

} // namespace tavrin
