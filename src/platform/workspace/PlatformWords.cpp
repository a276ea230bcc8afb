/*
 * Supplies the interface's words for desktop things, formats shortcuts from a modifier mask, and
 * finds a program that opens a settings page. Most words pass through one translation helper,
 * while two names are returned untranslated. The settings lookups walk a fixed table of candidates
 * with a caller-supplied lookup, and the result can then be handed to the function that starts it.
 */
#include "platform/workspace/PlatformWords.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <array>

namespace tavrin::platform::workspace::PlatformWords {

namespace {

// Falls back to the English source text when no translation is loaded.
QString word(const char* text) {
    return QCoreApplication::translate("PlatformWords", text);
}

constexpr std::uint32_t kSuperMask = 0x0100;
constexpr std::uint32_t kShiftMask = 0x0200;
constexpr std::uint32_t kAltMask = 0x0800;
constexpr std::uint32_t kControlMask = 0x1000;

} // namespace

QString fileManager() {
    return word("file manager");
}

QString fileManagerTitle() {
    return word("File Manager");
}

QString taskbar() {
    return word("taskbar");
}

QString tray() {
    return word("tray");
}

QString trayTitle() {
    return word("Tray");
}

QString soundSettings() {
    return word("the desktop's sound settings");
}

QString keyboardSettings() {
    return word("the desktop's keyboard settings");
}

QString pluginFormat() {
    return QStringLiteral("LV2");
}

QString plugin() {
    return word("LV2 plugin");
}

QString plugins() {
    return word("LV2 plugins");
}

QString pluginsTitle() {
    return word("LV2 Plugins");
}

QString thisComputer() {
    return word("this computer");
}

QString audioServer() {
    return QStringLiteral("PipeWire");
}

QString modifierName(Modifier modifier) {
    switch (modifier) {
    case Modifier::control:
        return word("Ctrl");
    case Modifier::alt:
        return word("Alt");
    case Modifier::shift:
        return word("Shift");
    case Modifier::super:
        return word("Super");
    }
    // Reached only by a value outside the enum; the result is then an empty string.
    return {};
}

// The table's order, not the bit order, decides the output: 0x0300 with "F5" gives
// "Shift+Super+F5". Bits outside the four masks are ignored, and with none set the key name stands
// alone.
QString shortcutText(std::uint32_t modifiers, const QString& keyName) {
    static constexpr std::array<std::pair<std::uint32_t, Modifier>, 4> kOrder{{
        {kControlMask, Modifier::control},
        {kAltMask, Modifier::alt},
        {kShiftMask, Modifier::shift},
        {kSuperMask, Modifier::super},
    }};
    QStringList parts;
    for (const auto& [mask, modifier] : kOrder)
        if (modifiers & mask)
            parts.append(modifierName(modifier));
    parts.append(keyName);
    return parts.join(QLatin1Char('+'));
}

// The three names go in through one arg() call, so a translation may reorder the placeholders.
QString shortcutModifiersText() {
    //: The modifier keys a global shortcut needs one of.
    return word("%1, %2 or %3")
        .arg(modifierName(Modifier::control), modifierName(Modifier::alt),
             modifierName(Modifier::super));
}

std::optional<QString> findProgramOnPath(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

namespace {

// The initializer_list only refers to its elements, so entries live in static tables whose
// elements last as long as the program.
struct KnownTarget {
    const char* program;
    std::initializer_list<const char*> arguments;
};

// Table order is the priority: when several candidates are installed, the earliest wins. If only
// "systemsettings" is found, the sound table gives its path with "kcm_pulseaudio" as the argument.
template <std::size_t N>
std::optional<SettingsTarget> firstInstalled(const std::array<KnownTarget, N>& known,
                                             const ProgramLookup& lookup) {
    for (const KnownTarget& candidate : known) {
        const auto path = lookup(QString::fromLatin1(candidate.program));
        if (!path)
            continue;
        // Keeps the path the lookup returned, so starting the target needs no second search.
        SettingsTarget target{*path, {}};
        for (const char* argument : candidate.arguments)
            target.arguments.append(QString::fromLatin1(argument));
        return target;
    }
    return std::nullopt;
}

} // namespace

std::optional<SettingsTarget> soundSettingsTarget(const ProgramLookup& lookup) {
    static const std::array<KnownTarget, 4> kKnown{{
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"cinnamon-settings", {"sound"}},
        {"mate-volume-control", {}},
    }};
    return firstInstalled(kKnown, lookup);
}

// Each table has its own last entry, a program that takes no argument, so the two lookups can
// differ on the same desktop.
std::optional<SettingsTarget> keyboardSettingsTarget(const ProgramLookup& lookup) {
    static const std::array<KnownTarget, 4> kKnown{{
        {"gnome-control-center", {"keyboard"}},
        {"systemsettings", {"kcm_keys"}},
        {"cinnamon-settings", {"keyboard"}},
        {"mate-keybinding-properties", {}},
    }};
    return firstInstalled(kKnown, lookup);
}

// The result tells only that the process started, not that the settings page appeared.
bool openSettingsTarget(const SettingsTarget& target) {
    return QProcess::startDetached(target.program, target.arguments);
}

} // namespace tavrin::platform::workspace::PlatformWords
