#pragma once

#include <QDBusConnection>
#include <QStringList>
#include <QTextStream>

namespace tavrin {

/// `Tavrin --action <name> [value]`: asks the running application (over the session
/// bus, which starts it when it is installed) to carry out one action, prints the
/// action's dialog text (or the failure's text to `err`) and gives the exit code.
///
/// Names and values:
///   power | equalizer | compare | mute | recording | virtual-output  [on|off|toggle]
///   volume [0-200]          volume-step [up|down]     preset-step [up|down]
///   preset <UUID>           output <uid>              next-output    panel
///   list-presets [text]     list-outputs [text]       (one "<id>\t<name>" line each)
///   list-shortcuts          the ready-made phrases, one "<phrase>\t<action name>" line
///                           each, answered without the bus
/// A missing value takes the action's default (on, 100, up). No action at all prints the
/// list of actions to `out` and answers ok.
///
/// Threading: main thread; waits for the answer in a local event loop (at most the bus
/// time-out).
namespace action_command {

enum ExitCode : int {
    ok = 0,
    notFound = 1,
    unavailable = 2,
    needsSetup = 3,
    usage = 64,      ///< unknown action, bad value (also an InvalidArgument answer)
    notRunning = 69, ///< Tavrin could not be reached
    software = 70,   ///< any other failure of the bus
};

/// The usage text printed for a wrong command line: a usage line, then actionList().
QString usageText();
/// The actions and their values, a few to a line, each line indented by two spaces.
QString actionList();

} // namespace action_command

/// `arguments` are the words after "--action".
int runActionCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                     QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace tavrin
