/*
 * Calls the functions behind the settings tabs' texts directly with enum values, strings, keys and
 * URLs, without building a page or any application state. Most tests walk a table whose rows pair
 * an input with the expected button, symbol, tone or recording step, and print the input on
 * failure. Key handling runs in two stages, recordedKey() translating a Qt key and recordingStep()
 * judging the result. The date test changes the process-wide default locale and puts it back.
 */
#include "pages/settings/SettingsTexts.h"

#include "design/Symbols.h"
#include "pages/settings/SettingsViewModel.h"

#include <QDateTime>
#include <QLocale>
#include <gtest/gtest.h>

namespace tavrin::pages::settings {
namespace {

using D = SettingsControl::DriverStatus;
using K = InstallAction::Kind;

// Each driver state offers the one action that fits it; an outdated copy wins over every
// installed state, never over a missing plug-in.
TEST(SettingsTextsTest, TheDriverTabOffersTheActionThatFitsItsState) {
    using R = RoutingInstallReason;
    // One row per input pair. The reason is checked next to the kind and the button, because it is
    // what the installation window is given.
    struct Case {
        D status;
        bool outdated;
        K kind;
        const char* button;
        R reason;
    };
    // The rows show the order of the decision. A missing plug-in gives install whether or not the
    // copy counts as outdated; a failed one gives update when outdated and repair only when not.
    const Case cases[] = {
        {D::notInstalled, false, K::install, "Install…", R::settingsInstall},
        {D::notInstalled, true, K::install, "Install…", R::settingsInstall},
        {D::installed, true, K::update, "Update…", R::update},
        {D::failed, true, K::update, "Update…", R::update},
        {D::installed, false, K::reinstall, "Reinstall…", R::settingsReinstall},
        {D::needsApproval, false, K::repair, "Repair…", R::repair},
        {D::reloadPending, false, K::repair, "Repair…", R::repair},
        {D::failed, false, K::repair, "Repair…", R::repair},
    };
    for (const Case& c : cases) {
        const InstallAction action = installAction(c.status, c.outdated);
        // The enum is printed as a number, together with the flag, to identify the failing row.
        EXPECT_EQ(action.kind, c.kind) << static_cast<int>(c.status) << " " << c.outdated;
        // Decoded as UTF-8 because the labels end in an ellipsis character, which is outside
        // ASCII.
        EXPECT_EQ(action.button, QString::fromUtf8(c.button));
        EXPECT_EQ(action.reason(), c.reason) << static_cast<int>(c.status) << " " << c.outdated;
    }
}

TEST(SettingsTextsTest, TheDriverStatusLineNamesAFailureInRed) {
    // The detail passed in is shown behind the "Problem: " prefix. The other states are called
    // with an empty detail and bring their own wording.
    const StatusLine failed = driverStatusLine(D::failed, QStringLiteral("The helper quit."));
    EXPECT_EQ(failed.text, QStringLiteral("Problem: The helper quit."));
    EXPECT_EQ(failed.tone, QStringLiteral("red"));
    EXPECT_EQ(driverStatusLine(D::reloadPending, {}).tone, QStringLiteral("orange"));
    EXPECT_EQ(driverStatusLine(D::needsApproval, {}).tone, QStringLiteral("orange"));
    EXPECT_EQ(driverStatusLine(D::installed, {}).text, QStringLiteral("Installed and ready"));
    EXPECT_EQ(driverStatusLine(D::notInstalled, {}).tone, QStringLiteral("secondary"));
}

// The driver's status and the tabs show the symbols they name, never the stand-in for a
// symbol the set lacks.
TEST(SettingsTextsTest, TheDriverStatusAndTheTabsDrawSymbolsOfTheSet) {
    // One pair for each of the five statuses used in these tests.
    const std::pair<D, const char*> lines[] = {
        {D::notInstalled, "xmark.circle"}, {D::needsApproval, "exclamationmark.triangle.fill"},
        {D::reloadPending, "clock.fill"},  {D::installed, "checkmark.circle.fill"},
        {D::failed, "xmark.octagon.fill"},
    };
    for (const auto& [status, symbol] : lines) {
        EXPECT_EQ(driverStatusLine(status, {}).symbol, QString::fromLatin1(symbol));
        // The equality above compares names only and would hold for a name the set cannot draw, so
        // the set is asked as well.
        EXPECT_TRUE(design::hasSymbol(QString::fromLatin1(symbol))) << symbol;
    }
    // Index 3 is the fourth tab, Updates.
    EXPECT_EQ(SettingsViewModel::tabSymbols().at(3), QStringLiteral("arrow.down.circle"));
    for (const QString& symbol : SettingsViewModel::tabSymbols())
        EXPECT_TRUE(design::hasSymbol(symbol)) << symbol.toStdString();
    // These names are not returned by a function called here, so they are listed by hand and
    // looked up directly.
    for (const char* symbol :
         {"xmark.shield.fill", "arrow.down.circle.fill", "waveform.badge.gear"})
        EXPECT_TRUE(design::hasSymbol(QString::fromLatin1(symbol))) << symbol;
}

TEST(SettingsTextsTest, TheVolumeKeyLineFollowsTheTapAndTheEngine) {
    using S = SettingsControl::VolumeKeyStatus;
    using E = SettingsControl::EngineState;
    // While the tap is off, the engine's state picks the line: running gives the keyboard symbol,
    // stopped the request to turn Tavrin on, failed the power symbol.
    EXPECT_EQ(volumeKeyLine(S::off, {}, E::running)->symbol, QStringLiteral("keyboard"));
    EXPECT_EQ(volumeKeyLine(S::off, {}, E::stopped)->text,
              QStringLiteral("Turn Tavrin on to use the volume keys."));
    EXPECT_EQ(volumeKeyLine(S::off, {}, E::failed)->symbol, QStringLiteral("power"));
    EXPECT_EQ(volumeKeyLine(S::capturing, {}, E::running)->tone, QStringLiteral("green"));
    // The result can be empty, which stands for no line at all; the other checks here read through
    // it and so need a line.
    EXPECT_FALSE(volumeKeyLine(S::needsPermission, {}, E::running))
        << "the permission row has a button of its own";
    const auto failed = volumeKeyLine(S::failed, QStringLiteral("No tap <b>here</b>"), E::running);
    EXPECT_EQ(failed->text, QStringLiteral("No tap <b>here</b>")) << "shown verbatim";
    EXPECT_EQ(failed->tone, QStringLiteral("orange"));
}

TEST(SettingsTextsTest, OnlyTheSharedMemoryLegIsDrawnAsProven) {
    using L = SettingsControl::CaptureLeg;
    // An empty leg means that nothing is being captured, which has a line of its own.
    EXPECT_EQ(captureLegLine(std::nullopt, {}).symbol, QStringLiteral("power"));
    EXPECT_EQ(captureLegLine(L::sharedMemory, QStringLiteral("x")).tone, QStringLiteral("green"));
    // The remaining legs share one symbol and show the given detail unchanged.
    for (const L leg : {L::processTap, L::driverLoopback, L::otherSource}) {
        const StatusLine line = captureLegLine(leg, QStringLiteral("why"));
        EXPECT_EQ(line.symbol, QStringLiteral("waveform"));
        EXPECT_EQ(line.text, QStringLiteral("why"));
    }
}

// The engine's figures wrap between their items only: a label keeps its figure.
TEST(SettingsTextsTest, FiguresWrapOnlyBetweenTheirItems) {
    // "~" stands for a no-break space in the expected texts.
    const auto kept = [](const char* text) {
        return QString::fromUtf8(text).replace(QLatin1Char('~'), QChar(0x00A0));
    };
    struct Case {
        const char* text;
        const char* kept;
    };
    // Spaces inside an item are replaced one for one, so a double space becomes two no-break
    // spaces. The plain spaces around the dot stay, as does the line break. In the first row three
    // spaces change and the two beside the dot do not.
    const Case cases[] = {
        {"fill 512/1024 frames · reprimes 1", "fill~512/1024~frames · reprimes~1"},
        {"Engine health:  a 1\nRing counters: read 2 · dropped 0",
         "Engine~health:~~a~1\nRing~counters:~read~2 · dropped~0"},
        {"one", "one"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(figuresKeptTogether(QString::fromUtf8(c.text)), kept(c.kept)) << c.text;
}

// A key typed while recording: what it does to the row, with the modifiers as Qt reports
// them (Super is command, Alt is option).
TEST(SettingsTextsTest, RecordingKeysAreStoredRefusedOrTakenAsCommands) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        RecordingStep step;
    };
    // A letter needs control, command or option; shift alone does not count, since it only types a
    // capital. Function keys need no modifier. Escape, Backspace and Delete are commands when
    // pressed alone, ordinary keys with command or option, and refused with shift. A modifier
    // pressed by itself is ignored, so that recording can wait for the key that follows.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, RecordingStep::reject},
        {Qt::Key_A, Qt::ShiftModifier, RecordingStep::reject},
        {Qt::Key_A, Qt::ControlModifier, RecordingStep::store},
        {Qt::Key_A, Qt::MetaModifier, RecordingStep::store},
        {Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier, RecordingStep::store},
        {Qt::Key_F5, Qt::NoModifier, RecordingStep::store},
        {Qt::Key_F20, Qt::ShiftModifier, RecordingStep::store},
        {Qt::Key_Escape, Qt::NoModifier, RecordingStep::cancel},
        {Qt::Key_Escape, Qt::MetaModifier, RecordingStep::store},
        {Qt::Key_Escape, Qt::ShiftModifier, RecordingStep::reject},
        {Qt::Key_Backspace, Qt::NoModifier, RecordingStep::remove},
        {Qt::Key_Delete, Qt::NoModifier, RecordingStep::remove},
        {Qt::Key_Backspace, Qt::AltModifier, RecordingStep::store},
        {Qt::Key_Delete, Qt::ShiftModifier, RecordingStep::reject},
        {Qt::Key_Shift, Qt::ShiftModifier, RecordingStep::ignore},
        {Qt::Key_Control, Qt::ControlModifier, RecordingStep::ignore},
        {Qt::Key_unknown, Qt::ControlModifier, RecordingStep::reject},
    };
    for (const Case& c : cases) {
        // The Qt key goes in beside its translation, because Escape or Delete has to be recognised
        // as a command before its stored code matters.
        EXPECT_EQ(recordingStep(c.key, recordedKey(c.key, c.modifiers)), c.step)
            << std::hex << c.key << " " << c.modifiers.toInt();
    }
}

TEST(SettingsTextsTest, RecordedKeysUseTheStoredCodesAndMasks) {
    const RecordedKey f5 = recordedKey(Qt::Key_F5, Qt::NoModifier);
    // The code is optional, so its presence is tested before it is read. The value cannot serve as
    // the test, because 0 is the valid code of the A key below.
    ASSERT_TRUE(f5.keyCode);
    EXPECT_EQ(*f5.keyCode, 96);
    EXPECT_EQ(f5.modifiers, 0u);
    const RecordedKey all =
        recordedKey(Qt::Key_A, Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier |
                                   Qt::ControlModifier | Qt::KeypadModifier);
    ASSERT_TRUE(all.keyCode);
    EXPECT_EQ(*all.keyCode, 0) << "the A key's position";
    // The four masks add up to 0x1B00. The keypad flag passed in leaves no bit behind; otherwise
    // the same combination would be stored in two forms.
    EXPECT_EQ(all.modifiers, 0x0100u | 0x0200u | 0x0800u | 0x1000u);
    // Codes follow positions on the keyboard rather than characters, so the 1 key is 18, neither 1
    // nor its character code.
    EXPECT_EQ(*recordedKey(Qt::Key_1, Qt::ControlModifier).keyCode, 18);
}

// The footer names the day as the abbreviated date style does, never in digits alone,
// and the time short.
TEST(SettingsTextsTest, TheLastCheckFooterAbbreviatesTheDate) {
    // A default-constructed QLocale is the current default, kept here because setDefault() acts on
    // the whole process.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // Built in local time, so turning it into epoch seconds and back gives 9:05 in whichever zone
    // the test runs.
    const QDateTime when(QDate(2026, 12, 16), QTime(9, 5));
    // The time is formatted by Qt rather than written out, since details such as the kind of space
    // before AM depend on the locale data in use.
    const QString time = QLocale().toString(when.time(), QLocale::ShortFormat);
    EXPECT_EQ(lastCheckedText(double(when.toSecsSinceEpoch())).toStdString(),
              QStringLiteral("Last checked Dec 16, 2026 %1.").arg(time).toStdString());
    QLocale::setDefault(before);
}

// Web addresses come back unchanged. A refusal is an empty URL, so a caller can test isEmpty() for
// the link and for the opening alike.
TEST(SettingsTextsTest, OnlyWebAddressesOfReleaseNotesAreOpened) {
    EXPECT_EQ(openableReleaseNotes(QUrl(QStringLiteral("https://example.com/notes"))),
              QUrl(QStringLiteral("https://example.com/notes")));
    EXPECT_FALSE(openableReleaseNotes(QUrl(QStringLiteral("http://example.com/n"))).isEmpty());
    // Local files, scripts and network shares each have a scheme other than http or https; the
    // last entry has no scheme at all.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/x", ""}) {
        EXPECT_TRUE(openableReleaseNotes(QUrl(QString::fromLatin1(refused))).isEmpty()) << refused;
    }
    // An update without a notes address takes the same path as a refused one.
    EXPECT_TRUE(openableReleaseNotes(std::nullopt).isEmpty());
}

} // namespace
} // namespace tavrin::pages::settings
