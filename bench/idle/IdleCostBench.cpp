// What the program costs while nobody looks at it: CPU seconds per wall second and
// resident memory, window closed, first with the power off and then on. Runs the
// program's own application object on private folders (never the user's) over the
// simulated machine in real time.
//   tavrin_idle_bench [seconds per phase, default 10]
// Needs a display or QT_QPA_PLATFORM=offscreen.
#include "app/ShellWindows.h"
#include "app/TavrinApplication.h"
#include "appstate/AppState.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "selfcheck/SelfCheckSandbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void closeWindows() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        window->close();
}

void measure(const char* phase, int seconds) {
    runFor(3000); // settles: starts, fades and first layouts are not rest
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuSeconds();
    runFor(seconds * 1000);
    const double used = cpuSeconds() - cpu;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    std::printf("%-27s %6.2f %% of a core   %7.1f MB resident\n", phase, 100.0 * used / elapsed,
                double(residentKiB()) / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QCoreApplication::setOrganizationName(QStringLiteral("Quarrowhill"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication application(argc, argv);
    if (!tavrin::selfcheck::SelfCheckSandbox::isolateProcess()) {
        std::fprintf(stderr, "tavrin_idle_bench: no private folders could be made\n");
        return 1;
    }
    tavrin::app::TavrinApplication::Options options;
    options.registerBusService = false;
    options.useTray = false;
    options.quitEventLoop = false;
    tavrin::app::TavrinApplication tavrin(options);
    if (!tavrin.start({}))
        return 1;
    const auto simulated = std::dynamic_pointer_cast<tavrin::platform::audio::SimulatedAudioServer>(
        tavrin::platform::audio::AudioServer::currentShared());
    if (simulated && !simulated->isLive())
        simulated->startLive();
    tavrin::AppState& state = *tavrin.state();
    state.setHasCompletedOnboarding(true);

    // The simulated machine runs in this process: a player's device costs what a real
    // audio server would spend in its own. With the players paused, what remains is ours.
    const auto setPlayersPlaying = [&](bool playing) {
        if (simulated)
            for (const auto client : simulated->clientIDs())
                simulated->setClientPlaying(client, playing);
    };
    state.setEnabled(false);
    setPlayersPlaying(false);
    std::printf("%-27s %7.1f MB resident\n", "started", double(residentKiB()) / 1024.0);
    if (tavrin.windows() != nullptr)
        tavrin.windows()->openMainWindow(std::nullopt);
    measure("power off, window open", seconds);
    closeWindows();
    measure("power off, nothing playing", seconds);
    setPlayersPlaying(true);
    measure("power off, music playing", seconds);
    state.setEnabled(true);
    closeWindows();
    measure("power on, music playing", seconds);

    tavrin.quit();
    if (simulated)
        simulated->stopLive();
    return 0;
}
