#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

/// The names of this desktop's things as a user reads them, in one table: every page,
/// the tray panel and the self-check reports take them from here, so a text never names
/// something that does not exist on the desktop in use (a file manager, not a finder; a
/// taskbar, not a dock; Ctrl and Super, not glyphs of another keyboard).
///
/// Nouns come lower-case as they sit inside a sentence, with a title-case form where a
/// button or menu item starts with them. Sentences put them in through `%1`, never by
/// gluing fragments. Also what a settings button may open: a button whose target is
/// missing on this desktop is hidden.
///
/// Threading: any thread for the words (translated in the context "PlatformWords");
/// [main thread] for opening settings.
namespace tavrin::platform::workspace {

namespace PlatformWords {

/// "file manager" / "File Manager"
QString fileManager();
QString fileManagerTitle();
/// "taskbar"
QString taskbar();
/// "tray" / "Tray" (the area of the desktop's panel that holds status icons)
QString tray();
QString trayTitle();
/// "the desktop's sound settings"
QString soundSettings();
/// "the desktop's keyboard settings"
QString keyboardSettings();
/// "LV2"; "LV2 plugin(s)" in running text and "LV2 Plugins" in a title, as the pages say
QString pluginFormat();
QString plugin();
QString plugins();
QString pluginsTitle();
/// "this computer"
QString thisComputer();
/// "PipeWire": the audio server the desktop runs
QString audioServer();

/// The modifier keys of a shortcut, as the keyboard labels them.
enum class Modifier : std::uint8_t { control, alt, shift, super };
QString modifierName(Modifier modifier);
/// The modifier names joined with "+" in the order Ctrl, Alt, Shift, Super, then the key:
/// "Ctrl+Alt+A". `modifiers` holds the stored mask (command 0x0100 = Super, shift 0x0200,
/// option 0x0800 = Alt, control 0x1000 = Ctrl).
QString shortcutText(std::uint32_t modifiers, const QString& keyName);
/// "Ctrl, Alt or Super": the modifiers a global shortcut needs one of.
QString shortcutModifiersText();

/// A program and its arguments that open a settings page of the desktop.
struct SettingsTarget {
    QString program;
    QStringList arguments;
    bool operator==(const SettingsTarget&) const = default;
};

/// Finds a program by name on the search path; tests give their own.
using ProgramLookup = std::function<std::optional<QString>(const QString& name)>;
std::optional<QString> findProgramOnPath(const QString& name);

/// The first of the known desktops' sound settings that is installed (GNOME's, KDE
/// Plasma's, Cinnamon's, MATE's), or nothing.
std::optional<SettingsTarget> soundSettingsTarget(const ProgramLookup& lookup = findProgramOnPath);
/// The same for the desktops' keyboard settings, where their shortcuts (the volume keys
/// among them) are set.
std::optional<SettingsTarget>
keyboardSettingsTarget(const ProgramLookup& lookup = findProgramOnPath);
/// Starts the target detached; whether it started. [main thread]
bool openSettingsTarget(const SettingsTarget& target);

} // namespace PlatformWords

} // namespace tavrin::platform::workspace
