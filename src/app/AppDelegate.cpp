/*
 * Reads the command line and turns launch, opened files and termination into ordered calls of the
 * bound steps. The switch tables and section names serve both the help text and the parsing, so
 * the two stay in step. handleLaunch() tries the self-checks first and falls through to
 * ordinaryStart(), which branches once more for a preview. Work that must wait for the current
 * call to return goes through the main queue with this object as context.
 */
#include "app/AppDelegate.h"

#include "desktop/ActionCommand.h"
#include "platform/dispatch/Dispatch.h"

namespace tavrin::app {

namespace {
// Calling an empty std::function throws std::bad_function_call, so a step left unbound has to be
// tested first.
void run(const std::function<void()>& step) {
    if (step)
        step();
}
} // namespace

QString usageText() {
    QStringList checks;
    for (const QString& flag : AppDelegate::selfCheckSwitches())
        checks << QStringLiteral("  ") + flag;
    // The sections' names, as many to a line as fit in 78 columns.
    QStringList sections{QString()};
    // The name is a view with no promise of a terminating zero, hence the explicit size in the
    // conversion.
    for (const AppSection section : allAppSections) {
        const std::string_view raw = appSectionRawValue(section);
        const QString name = QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
        // The limit is 76 because each line is printed behind two spaces. The 1 is the separating
        // space: a line of 70 characters still takes a name of 5 (70 + 1 + 5 = 76), while a name
        // of 6 opens a new line.
        if (sections.back().size() + 1 + name.size() > 76)
            sections << QString();
        sections.back() += (sections.back().isEmpty() ? QString() : QStringLiteral(" ")) + name;
    }
    return QStringLiteral(
               "Usage: Tavrin [FILE...]\n"
               "  Starts Tavrin (or brings the running one forward); preset and equalizer\n"
               "  files given are opened. Exits 1 when it cannot start, 2 for an option it\n"
               "  does not know.\n"
               "\n"
               "       Tavrin --action <action> [value]\n"
               "  Asks the running Tavrin to carry out an action (the session bus starts an\n"
               "  installed Tavrin; list-shortcuts needs none running); --action alone\n"
               "  lists them:\n") +
           action_command::actionList() +
           QStringLiteral(
               "\n"
               "  Exits 0 done, 1 not found, 2 unavailable, 3 setup not finished, 64 an\n"
               "  unknown action or a bad value, 69 Tavrin not reached, 70 another failure\n"
               "  of the bus.\n"
               "\n"
               "       Tavrin <self-check> [--tavrin-selftest-out FILE]\n"
               "              [--tavrin-selftest-only STEP,...]\n"
               "  Runs one self-check against the machine with private data, prints its\n"
               "  report (also written to FILE) and exits 0 when every check passed;\n"
               "  --tavrin-selftest-only runs only the steps numbered. Self-checks:\n") +
           checks.join(QLatin1Char('\n')) +
           QStringLiteral("\n\n"
                          "       Tavrin --tavrin-ui-preview [section]\n"
                          "  Opens the main window on one section (the equalizer when none or an\n"
                          "  unknown one is named) and starts nothing else: no processing, no\n"
                          "  routing, no keys. Sections:\n  ") +
           sections.join(QStringLiteral("\n  ")) +
           QStringLiteral("\n\n"
                          "  -h, --help     Prints this text.\n"
                          "  -v, --version  Prints the version.");
}

// Walks the arguments once, and the order of the tests matters: the program's own switches are
// matched as typed, before dashes are stripped for the Qt tables. The index also moves inside the
// body, so that a switch's value is never judged as an argument itself.
std::optional<QString> unknownSwitch(const QStringList& arguments) {
    // Qt's platform switches; the first group takes the next argument as its value.
    static const QStringList withValue = {
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"), QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
        QStringLiteral("qwindowtitle"), QStringLiteral("session"), QStringLiteral("display"),
        QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("name"),
        QStringLiteral("title"), QStringLiteral("geometry"),
        // The program's own.
        QStringLiteral("-tavrin-selftest-out"), QStringLiteral("-tavrin-selftest-only")};
    static const QStringList flags = {
        QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
        QStringLiteral("dograb"),  QStringLiteral("sync"),        QStringLiteral("h"),
        QStringLiteral("help"),    QStringLiteral("v"),           QStringLiteral("version")};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone dash counts as a file name too.
        if (!argument.startsWith(u'-') || argument == QLatin1String("-"))
            continue; // a file
        if (AppDelegate::selfCheckSwitches().contains(argument))
            continue;
        // The next argument is consumed only when it names a section; otherwise the loop looks at
        // it in its own right, as a file or a switch.
        if (argument == QLatin1String("--tavrin-ui-preview")) {
            // An optional section name follows.
            if (i + 1 < arguments.size() && appSectionFromRawValue(arguments[i + 1]))
                ++i;
            continue;
        }
        // Qt reads its switches with one dash or two, some with "=value".
        QString name = argument.mid(1);
        // The program's own names keep their second dash, which is why the table spells them with
        // one: "--tavrin-selftest-out" becomes "-tavrin-selftest-out" and matches, while the same
        // switch typed with a single dash does not. "--style" and "-style" both become "style".
        if (!name.startsWith(QLatin1String("-tavrin")) && name.startsWith(u'-'))
            name = name.mid(1);
        if (name.startsWith(QLatin1String("qmljsdebugger=")))
            continue;
        if (flags.contains(name))
            continue;
        if (withValue.contains(name)) {
            // The value is skipped unseen, even if it begins with a dash. When the switch is the
            // last argument, the index passes the end and the loop stops.
            ++i;
            continue;
        }
        // Returned as typed, dashes included.
        return argument;
    }
    return std::nullopt;
}

// The order is a priority: selfCheckSwitch() takes the first entry that is present. An entry added
// here is also accepted by unknownSwitch() and listed by usageText().
const QStringList& AppDelegate::selfCheckSwitches() {
    static const QStringList switches = {
        QStringLiteral("--tavrin-engine-selftest"),
        QStringLiteral("--tavrin-device-selftest"),
        QStringLiteral("--tavrin-volume-selftest"),
        QStringLiteral("--tavrin-eq-selftest"),
        QStringLiteral("--tavrin-adveq-selftest"),
        QStringLiteral("--tavrin-headphone-selftest"),
        QStringLiteral("--tavrin-measure-selftest"),
        QStringLiteral("--tavrin-presets-selftest"),
        QStringLiteral("--tavrin-expert-selftest"),
        QStringLiteral("--tavrin-separatelr-selftest"),
        QStringLiteral("--tavrin-spatial-selftest"),
        QStringLiteral("--tavrin-auhost-selftest"),
        QStringLiteral("--tavrin-appmixer-selftest"),
        QStringLiteral("--tavrin-catap-selftest"),
        QStringLiteral("--tavrin-tapcapture-selftest"),
        QStringLiteral("--tavrin-tap-holdmute-selftest"),
        QStringLiteral("--tavrin-drivershm-selftest"),
        QStringLiteral("--tavrin-routing-selftest"),
        QStringLiteral("--tavrin-superpresets-selftest"),
        QStringLiteral("--tavrin-ui-selftest"),
        QStringLiteral("--tavrin-sources-selftest"),
        QStringLiteral("--tavrin-recording-selftest"),
        QStringLiteral("--tavrin-hotkeys-selftest"),
        QStringLiteral("--tavrin-volumekeys-selftest"),
        QStringLiteral("--tavrin-settings-selftest"),
        QStringLiteral("--tavrin-onboarding-selftest"),
    };
    return switches;
}

std::optional<QString> AppDelegate::selfCheckSwitch(const QStringList& arguments) {
    // The outer loop runs over the table, so the order on the command line does not count:
    // "--tavrin-eq-selftest --tavrin-engine-selftest" yields the engine check, which stands
    // earlier in the table.
    for (const QString& candidate : selfCheckSwitches()) {
        if (arguments.contains(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<AppSection> AppDelegate::previewSection(const QStringList& arguments) {
    // Only the first occurrence of the switch is looked at.
    const qsizetype at = arguments.indexOf(QStringLiteral("--tavrin-ui-preview"));
    if (at < 0)
        return std::nullopt;
    if (at + 1 < arguments.size()) {
        if (const auto section = appSectionFromRawValue(arguments[at + 1]))
            return section;
    }
    return AppSection::equalizer;
}

AppDelegate::AppDelegate(Steps steps, QObject* parent)
    : QObject(parent)
    , steps_(std::move(steps)) {}

void AppDelegate::handleLaunch(const QStringList& arguments) {
    if (const auto selfCheck = selfCheckSwitch(arguments)) {
        if (steps_.runSelfCheck)
            steps_.runSelfCheck(*selfCheck);
        // Returns even when no runSelfCheck is bound, so a self-check switch never leads to an
        // ordinary start.
        return;
    }
    ordinaryStart(arguments);
}

void AppDelegate::ordinaryStart(const QStringList& arguments) {
    // These three steps come before the branch and therefore run for a preview as well.
    run(steps_.recoverFromUncleanExit);
    run(steps_.startBackgroundServices);
    run(steps_.applyAppearanceAndDockPolicy);

    if (const auto section = previewSection(arguments)) {
        // The section is captured by value because the local optional is gone when the delay ends.
        // The window is opened before activate, so there is something to bring forward.
        platform::dispatch::mainQueue().postAfter(
            platform::dispatch::Seconds(kPreviewDelaySeconds),
            [this, section = *section] {
                if (steps_.openMainWindow)
                    steps_.openMainWindow(section);
                run(steps_.activate);
            },
            this);
        // Leaves before the engine, routing and key steps, and before the onboarding question.
        return;
    }

    run(steps_.resumeEngineAtLaunch);
    run(steps_.armRouting);
    run(steps_.installHotkeys);
    run(steps_.armVolumeKeys);
    run(steps_.restoreAnalysisOverlay);

    // Without a bound hasCompletedOnboarding the answer is unknown, and nothing is presented.
    if (steps_.hasCompletedOnboarding && !steps_.hasCompletedOnboarding()) {
        platform::dispatch::mainQueue().post([this] { run(steps_.presentOnboarding); }, this);
    }
}

void AppDelegate::open(const QList<QUrl>& urls) {
    QStringList files;
    // URLs that are not local are dropped here, one by one; the local ones of the same request
    // still go through.
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files << url.toLocalFile();
    }
    // The list is copied into the closure, since the caller's URLs need not outlive this call. If
    // no file was left, the posted closure does nothing.
    platform::dispatch::mainQueue().post(
        [this, files] {
            if (!files.isEmpty() && steps_.openPresetFiles)
                steps_.openPresetFiles(files);
        },
        this);
}

void AppDelegate::handleTermination() {
    if (terminated_)
        return;
    // Set before the first step, so a step that leads back here returns at once instead of running
    // the sequence twice.
    terminated_ = true;
    run(steps_.stopAnalysers);
    run(steps_.disableEngine);
    run(steps_.disarmRouting);
    run(steps_.recordCleanShutdown);
    // Comes last so that it runs after whatever the steps above have changed.
    run(steps_.flushState);
}

} // namespace tavrin::app

#include "moc_AppDelegate.cpp"
