// The Tavrin program: the desktop application, or `Tavrin --action ...` to ask the
// running one to carry out an action.
#include "app/AppDelegate.h"
#include "app/AudioServerWait.h"
#include "app/TavrinApplication.h"
#include "desktop/ActionCommand.h"
#include "platform/UserFacingError.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/MachineMemory.h"
#include "platform/paths/Paths.h"
#include "selfcheck/SelfCheckSandbox.h"

#include <QApplication>
#include <QTextStream>
#include <cstdio>
#include <optional>

namespace {

/// Refuses a command line with a switch the program does not know: one sentence on
/// standard error and status 2, before anything starts. Null when all is understood.
std::optional<int> refuseUnknownSwitch(char** argv, int from, int to) {
    QStringList arguments;
    for (int i = from; i < to; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto unknown = tavrin::app::unknownSwitch(arguments);
    if (!unknown)
        return std::nullopt;
    QTextStream err(stderr);
    err << "Tavrin: unknown option \"" << *unknown << "\" (Tavrin --help lists the options)."
        << '\n';
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName(QStringLiteral("Quarrowhill"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRIN_VERSION));

    for (int i = 1; i < argc; ++i) {
        // Asked what the program is or how to call it: answer and leave, without
        // starting the application.
        const bool help = qstrcmp(argv[i], "--help") == 0 || qstrcmp(argv[i], "-h") == 0;
        if (help || qstrcmp(argv[i], "--version") == 0 || qstrcmp(argv[i], "-v") == 0) {
            QTextStream out(stdout);
            if (help)
                out << tavrin::app::usageText() << '\n';
            else
                out << "Tavrin " << TAVRIN_VERSION << '\n';
            return 0;
        }
        if (qstrcmp(argv[i], "--action") == 0) {
            if (const auto refused = refuseUnknownSwitch(argv, 1, i))
                return *refused;
            QCoreApplication core(argc, argv);
            const QStringList words = QCoreApplication::arguments().mid(i + 1);
            QTextStream out(stdout);
            QTextStream err(stderr);
            return tavrin::runActionCommand(words, out, err);
        }
    }

    if (const auto refused = refuseUnknownSwitch(argv, 1, argc))
        return *refused;

    QApplication application(argc, argv);
    // Ties the windows to the installed desktop entry (Wayland's app id, the portals).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quarrowhill.Tavrin"));
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // A self-check never touches the user's data, settings or running instance.
    const bool selfCheck = tavrin::app::AppDelegate::selfCheckSwitch(arguments).has_value();
    if (selfCheck && !tavrin::selfcheck::SelfCheckSandbox::isolateProcess())
        return 1;
    // Nothing runs without a private data folder (state, presets, markers): say what is
    // missing and leave, rather than abort from deep inside the start.
    try {
        tavrin::platform::paths::applicationSupportDirectory();
    } catch (const tavrin::UserFacingError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    // The audio server is chosen (inside a self-check's sandbox) before anything asks
    // for it; a PipeWire the user asked for that does not answer ends the program rather
    // than a pretend machine playing. At login Tavrin may start before the session's
    // PipeWire: where the session plainly has one, Tavrin waits for it, saying so.
    if (const auto socket = tavrin::platform::audio::AudioServer::pipeWireSocketToAwait();
        !socket.empty() &&
        tavrin::app::waitForSessionAudioServer(socket, tavrin::app::kAudioServerWait) ==
            tavrin::app::AudioServerWaitOutcome::quit)
        return 0;
    if (std::string problem; !tavrin::platform::audio::AudioServer::select(&problem)) {
        std::fprintf(stderr, "Tavrin: %s.\n", problem.c_str());
        return 1;
    }
    // A self-check offers nothing on the user's desktop: no actions on the session bus,
    // no tray icon.
    tavrin::app::TavrinApplication::Options options;
    options.registerBusService = !selfCheck;
    options.useTray = !selfCheck;
    // Devices of the simulated machine never reach the user's real settings.
    options.keepDevicesOutOfSettings =
        !selfCheck && tavrin::platform::audio::AudioServer::simulatedBecause() !=
                          tavrin::platform::audio::AudioServer::SimulatedBecause::notSimulated;
    tavrin::app::TavrinApplication tavrin(options);

    // The machine plays in real time for the running program (a real server always does).
    namespace audio = tavrin::platform::audio;
    const auto server = audio::AudioServer::currentShared();
    audio::MachineControl& machine = server->machineControl();

    // A real server remembers the user's devices and volumes between sessions; the
    // simulated one starts from its description, so the program keeps that memory for
    // it (a self-check always starts from the description).
    const bool remembersMachine = !machine.remembersMachineItself() && !selfCheck;
    if (remembersMachine)
        audio::machine_memory::restore(audio::machine_memory::defaultPath());

    // A self-check that could not even start has not passed.
    if (!tavrin.start(arguments))
        return selfCheck ? 1 : 0;
    if (!machine.isLive())
        machine.startLive();
    const int code = QApplication::exec();
    // After the engine gave the devices back, so the defaults are the user's own.
    if (remembersMachine)
        audio::machine_memory::save(audio::machine_memory::defaultPath());
    machine.stopLive();
    return code;
}
