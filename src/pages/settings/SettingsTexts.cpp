/*
 * Turns the settings tabs' state into the sentences, symbols and colours they show, and key
 * presses into decisions for shortcut recording. The functions keep no changing state: they work
 * from the values passed in, so a caller asks again whenever those values change. Fixed sentences
 * pass through one translation lookup, while failure and explanation texts arrive ready-made and
 * are shown as given. Shortcut recording has an order to keep: recordedKey first turns Qt's key
 * into a stored code and mask, then recordingStep judges that result together with the original Qt
 * key.
 */
#include "pages/settings/SettingsTexts.h"

#include "platform/input/KeyTranslation.h"
#include "platform/locale/DateStyles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QUrl>

namespace tavrin::pages::settings {

namespace {

// The X11 keysyms of the keys that have no printable character.
constexpr std::uint32_t kKeysymEscape = 0xff1b;
constexpr std::uint32_t kKeysymBackSpace = 0xff08;
constexpr std::uint32_t kKeysymDelete = 0xffff;
constexpr std::uint32_t kKeysymF1 = 0xffbe;

// Gives the keysym for a Qt key, or nothing for a key outside the function keys, the listed
// special keys and printable ASCII. Function keys are computed, as both numberings are
// consecutive: F5 is 0xffbe + 4 = 0xffc2.
std::optional<std::uint32_t> keysymForQtKey(int key) {
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return kKeysymF1 + static_cast<std::uint32_t>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape:
        return kKeysymEscape;
    case Qt::Key_Backspace:
        return kKeysymBackSpace;
    case Qt::Key_Delete:
        return kKeysymDelete;
    case Qt::Key_Return:
        return 0xff0d;
    // Qt's Key_Enter is the keypad key, so it gets a keysym of its own and can be told apart from
    // Return.
    case Qt::Key_Enter:
        return 0xff8d;
    // Qt reports Shift+Tab as Backtab. Both map to the Tab keysym, and Shift is kept in the
    // modifier mask.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 0xff09;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    case Qt::Key_End:
        return 0xff57;
    default:
        break;
    }
    // Printable keys: Qt names them by their upper-case Latin-1 character, the keysym
    // is the unshifted (lower-case) one.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) {
        // Only letters need shifting: Key_A (0x41) becomes 'a' (0x61), while a digit such as Key_5
        // (0x35) already equals its keysym.
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return static_cast<std::uint32_t>(key - Qt::Key_A + 'a');
        return static_cast<std::uint32_t>(key);
    }
    return std::nullopt;
}

// Qt sends a key event for the modifier itself before the main key arrives. These keys have no
// keysym above, so without this test, pressing Ctrl on the way to Ctrl+K would be rejected with a
// beep.
bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta ||
           key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_Super_L ||
           key == Qt::Key_Super_R || key == Qt::Key_Hyper_L || key == Qt::Key_Hyper_R ||
           key == Qt::Key_CapsLock;
}

} // namespace

// The English text is also the lookup key: rewording it drops its translation until the catalogue
// follows, and Qt then returns the English text itself. The lookup runs on each call, so nothing
// here holds on to an earlier language.
QString settingsText(const char* text) {
    return QCoreApplication::translate("SettingsTabs", text);
}

// The failure text is used only for the failed state and the engine state only for off; other
// states ignore them.
std::optional<StatusLine> volumeKeyLine(SettingsControl::VolumeKeyStatus status,
                                        const QString& failure,
                                        SettingsControl::EngineState engine) {
    using S = SettingsControl::VolumeKeyStatus;
    switch (status) {
    case S::off:
        // Off has two meanings. With the engine running the keys need no help on this output;
        // otherwise the user has to turn Tavrin on first.
        if (engine == SettingsControl::EngineState::running)
            return StatusLine{
                settingsText("Not needed on this output. Your volume keys already work here."),
                QStringLiteral("keyboard"), QStringLiteral("secondary")};
        return StatusLine{settingsText("Turn Tavrin on to use the volume keys."),
                          QStringLiteral("power"), QStringLiteral("secondary")};
    case S::capturing:
        return StatusLine{settingsText("The volume keys are moving Tavrin's volume right now."),
                          QStringLiteral("checkmark.seal.fill"), QStringLiteral("green")};
    case S::needsPermission:
        return std::nullopt;
    case S::failed:
        return StatusLine{failure, QStringLiteral("exclamationmark.triangle"),
                          QStringLiteral("orange")};
    }
    return std::nullopt;
}

StatusLine captureLegLine(const std::optional<SettingsControl::CaptureLeg>& leg,
                          const QString& explanation) {
    // No leg means that nothing is being captured, so the explanation is ignored here and may be
    // empty.
    if (!leg)
        return {settingsText("Turn Tavrin on to see which capture leg is running."),
                QStringLiteral("power"), QStringLiteral("secondary")};
    // Only the shared-memory leg can be proven bit-exact; the loopback input also runs
    // through the plug-in but is drawn like the process tap.
    if (*leg == SettingsControl::CaptureLeg::sharedMemory)
        return {explanation, QStringLiteral("checkmark.seal.fill"), QStringLiteral("green")};
    return {explanation, QStringLiteral("waveform"), QStringLiteral("secondary")};
}

StatusLine driverStatusLine(SettingsControl::DriverStatus status, const QString& failure) {
    using D = SettingsControl::DriverStatus;
    switch (status) {
    case D::notInstalled:
        return {settingsText("Not installed"), QStringLiteral("xmark.circle"),
                QStringLiteral("secondary")};
    case D::needsApproval:
        return {settingsText("Needs approval before it can run"),
                QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("orange")};
    case D::reloadPending:
        return {settingsText("Installed (waiting for the audio server to reload)"),
                QStringLiteral("clock.fill"), QStringLiteral("orange")};
    case D::installed:
        return {settingsText("Installed and ready"), QStringLiteral("checkmark.circle.fill"),
                QStringLiteral("green")};
    case D::failed:
        return {settingsText("Problem: %1").arg(failure), QStringLiteral("xmark.octagon.fill"),
                QStringLiteral("red")};
    }
    return {};
}

// Splits by line and then by separator, so the ordinary spaces around each dot are out of the way
// while the remaining ones are replaced. In "fill 512/1024 frames · reprimes 1" the three spaces
// inside the items change and the two around the dot come back with the join, leaving that as the
// place to wrap.
QString figuresKeptTogether(const QString& text) {
    static const QString separator = QStringLiteral(" · ");
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        QStringList items = line.split(separator);
        for (QString& item : items)
            item.replace(QLatin1Char(' '), QChar(0x00A0));
        line = items.join(separator);
    }
    return lines.join(QLatin1Char('\n'));
}

QString captureModeDetailWithoutDriver(CaptureMode mode) {
    if (mode == CaptureMode::automatic)
        return settingsText("Nothing to install. Tavrin takes what applications play through "
                            "its own audio device, and can't claim bit-perfect.");
    return settingsText("Its bit-perfect link needs a driver this audio server doesn't take: "
                        "here it captures as Automatic does.");
}

// The order of the tests decides the action. A driver that is not installed gives install even
// when outdated is true; installed and outdated gives update; installed and current gives
// reinstall. What remains, such as needsApproval, reloadPending or failed with a current copy,
// gives repair.
InstallAction installAction(SettingsControl::DriverStatus status, bool outdated) {
    using D = SettingsControl::DriverStatus;
    using K = InstallAction::Kind;
    if (status == D::notInstalled)
        return {K::install, settingsText("Install…"), settingsText("Install the audio driver"),
                settingsText("Unlocks Audiophile mode and Routing's virtual devices. Needs your "
                             "administrator password.")};
    // An outdated copy wins over every other installed state.
    if (outdated)
        return {K::update, settingsText("Update…"), settingsText("Update the audio driver"),
                settingsText(
                    "Replaces the running driver with the newer one bundled in this version.")};
    if (status == D::installed)
        return {K::reinstall, settingsText("Reinstall…"),
                settingsText("Reinstall the audio driver"),
                settingsText(
                    "Re-runs the privileged install over the current driver. Your settings are "
                    "untouched.")};
    return {K::repair, settingsText("Repair…"), settingsText("Repair the audio driver"),
            settingsText("Re-runs the privileged install and reloads the audio server.")};
}

RoutingInstallReason InstallAction::reason() const {
    switch (kind) {
    case Kind::install:
        return RoutingInstallReason::settingsInstall;
    case Kind::update:
        return RoutingInstallReason::update;
    case Kind::reinstall:
        return RoutingInstallReason::settingsReinstall;
    case Kind::repair:
        break;
    }
    return RoutingInstallReason::repair;
}

QString uninstallMessage(bool captureUsesDriver) {
    if (captureUsesDriver)
        return settingsText(
            "Your sound switches back to your speakers or headphones, and Tavrin stops "
            "processing audio until you run setup again.");
    return settingsText("Tavrin keeps processing your audio. Audiophile mode and Routing's virtual "
                        "devices stop working until you install the driver again.");
}

// Translates the four modifiers one by one, so a flag such as KeypadModifier leaves no trace in
// the mask. An unknown key still returns its modifiers, with keyCode empty.
RecordedKey recordedKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    RecordedKey key;
    if (modifiers & Qt::MetaModifier)
        key.modifiers |= HotkeyBinding::commandKey;
    if (modifiers & Qt::ShiftModifier)
        key.modifiers |= HotkeyBinding::shiftKey;
    if (modifiers & Qt::AltModifier)
        key.modifiers |= HotkeyBinding::optionKey;
    if (modifiers & Qt::ControlModifier)
        key.modifiers |= HotkeyBinding::controlKey;
    if (const auto keysym = keysymForQtKey(qtKey))
        key.keyCode = platform::input::keyCodeForKeysym(*keysym);
    return key;
}

// Lone modifiers are sorted out first, then the bare editing keys, then usability. Because the
// editing keys count only with an empty mask, Escape alone cancels, while Ctrl+Escape goes on to
// be judged as a possible shortcut.
RecordingStep recordingStep(int qtKey, const RecordedKey& key) {
    if (isModifierKey(qtKey))
        return RecordingStep::ignore;
    if (key.modifiers == 0 && (qtKey == Qt::Key_Backspace || qtKey == Qt::Key_Delete))
        return RecordingStep::remove;
    if (key.modifiers == 0 && qtKey == Qt::Key_Escape)
        return RecordingStep::cancel;
    // The code is tested before it is dereferenced. Store is therefore returned only when keyCode
    // has a value, which handleKey relies on.
    if (!key.keyCode || !HotkeyBinding{*key.keyCode, key.modifiers}.isUsable())
        return RecordingStep::reject;
    return RecordingStep::store;
}

// Works in whole milliseconds, dropping any smaller fraction: 1.5 seconds becomes 1500. The result
// is in local time.
QString lastCheckedText(double secondsSince1970) {
    const QDateTime when =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSince1970 * 1000.0));
    const QLocale locale;
    const QString date = platform::locale::abbreviatedDate(when.date(), locale);
    const QString time = locale.toString(when.time(), QLocale::ShortFormat);
    // Both values go into one arg call, so a percent sign in the formatted date could not be taken
    // for the second placeholder.
    return settingsText("Last checked %1 %2.").arg(date, time);
}

// An absent or invalid address, and one with another scheme such as file, comes back as an empty
// QUrl. Callers test isEmpty to decide whether there is a link at all.
QUrl openableReleaseNotes(const std::optional<QUrl>& url) {
    if (!url || !url->isValid())
        return {};
    const QString scheme = url->scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    return *url;
}

} // namespace tavrin::pages::settings
