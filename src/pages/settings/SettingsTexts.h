#pragma once

#include "pages/settings/SettingsControl.h"

#include <QString>
#include <Qt>
#include <cstdint>
#include <optional>

namespace tavrin::pages::settings {

/// The tabs' texts, looked up in one translation context. [main thread]
QString settingsText(const char* text);

/// One status line of a tab: its sentence, symbol and colour ("secondary", "green",
/// "orange", "red", "accent"). [main thread]
struct StatusLine {
    QString text;
    QString symbol;
    QString tone;
    bool operator==(const StatusLine&) const = default;
};

/// The volume keys' status line; none for the permission row (which has a button).
std::optional<StatusLine> volumeKeyLine(SettingsControl::VolumeKeyStatus status,
                                        const QString& failure,
                                        SettingsControl::EngineState engine);
/// The live capture leg, or the "turn on" line while the engine does not run.
StatusLine captureLegLine(const std::optional<SettingsControl::CaptureLeg>& leg,
                          const QString& explanation);
StatusLine driverStatusLine(SettingsControl::DriverStatus status, const QString& failure);

/// The one install action the driver tab offers, and the reason the guided installation
/// window is opened with for it.
struct InstallAction {
    enum class Kind { install, update, reinstall, repair };
    Kind kind = Kind::install;
    QString button;
    QString title;
    QString detail;
    RoutingInstallReason reason() const;
};
InstallAction installAction(SettingsControl::DriverStatus status, bool outdated);
QString uninstallMessage(bool captureUsesDriver);
/// A line of figures ("fill 512/1024 frames · reprimes 1") that wraps only between its
/// items: the spaces inside each item become no-break spaces, so a label never parts
/// from its figure. Line breaks stay.
QString figuresKeptTogether(const QString& text);
/// A capture mode's sentence where Tavrin makes its own devices and takes no driver.
QString captureModeDetailWithoutDriver(CaptureMode mode);

/// A key pressed while a shortcut records, in stored terms.
struct RecordedKey {
    /// None: the key has no stored code (it can never be a shortcut).
    std::optional<std::uint16_t> keyCode;
    std::uint32_t modifiers = 0;
};
/// Qt's key and modifiers → the stored key code and modifier mask (Super is command,
/// Alt is option; keypad and other flags are dropped).
RecordedKey recordedKey(int qtKey, Qt::KeyboardModifiers modifiers);

/// What one key does to a recording row.
enum class RecordingStep {
    remove, ///< Delete or Forward Delete alone: the shortcut goes
    cancel, ///< Escape alone: nothing changes
    reject, ///< not usable: beep, keep recording
    store,  ///< try to store the binding
    ignore, ///< a lone modifier: keep waiting for the key
};
RecordingStep recordingStep(int qtKey, const RecordedKey& key);

/// "Last checked <date> <time>." in the user's locale, for seconds since 1970: the date
/// abbreviated ("Dec 16, 2026"), the time short.
QString lastCheckedText(double secondsSince1970);

/// The release-notes address when it may be opened (http or https), else empty.
QUrl openableReleaseNotes(const std::optional<QUrl>& url);

} // namespace tavrin::pages::settings
