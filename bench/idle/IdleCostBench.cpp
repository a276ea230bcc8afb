// What the program costs at rest: CPU seconds per wall second and resident memory,
// first with nobody looking (window closed, power off and then on), then with the power
// on and music playing while the main window shows each live page in turn, and after
// the window has closed again. Runs the program's own application object on private
// folders (never the user's) over the simulated machine in real time.
//   tavrin_idle_bench [seconds per phase, default 10] [page...]
// Pages: basic, parametric, analysis, output, recording (all when none is named).
// Needs a display (cmake/tests/run-on-private-display gives one with Mesa's software
// OpenGL, as a machine without a GPU draws) or QT_QPA_PLATFORM=offscreen. With
// TAVRIN_IDLE_BENCH_SHOTS=<folder>, each page's window is saved there as measured.
#include "app/SceneRenderer.h"
#include "app/ShellWindows.h"
#include "app/TavrinApplication.h"
#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "selfcheck/SelfCheckSandbox.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <vector>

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

struct LivePage {
    const char* name;
    tavrin::AppSection section;
    tavrin::EQMode mode; // the equalizer's, which picks that section's page
};

constexpr LivePage kLivePages[] = {
    {"basic", tavrin::AppSection::equalizer, tavrin::EQMode::basic},
    {"parametric", tavrin::AppSection::equalizer, tavrin::EQMode::expert},
    {"analysis", tavrin::AppSection::analysis, tavrin::EQMode::basic},
    {"output", tavrin::AppSection::devices, tavrin::EQMode::basic},
    {"recording", tavrin::AppSection::recording, tavrin::EQMode::basic},
};

void measure(const char* phase, int seconds) {
    runFor(3000); // settles: starts, fades and first layouts are not rest
    // Frames the windows put on screen: what each costs the renderer, times how often.
    int frames = 0;
    std::vector<QMetaObject::Connection> counting;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window))
            counting.push_back(
                QObject::connect(quick, &QQuickWindow::frameSwapped, [&frames] { ++frames; }));
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuSeconds();
    runFor(seconds * 1000);
    const double used = cpuSeconds() - cpu;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    for (const auto& connection : counting)
        QObject::disconnect(connection);
    std::printf("%-27s %6.2f %% of a core   %7.1f MB resident   %5.1f frames/s\n", phase,
                100.0 * used / elapsed, double(residentKiB()) / 1024.0, frames / elapsed);
    std::fflush(stdout);
}

/// What the page looked like at the end of its phase, for whoever reads the figures.
void saveShot(const char* page) {
    const QString folder = qEnvironmentVariable("TAVRIN_IDLE_BENCH_SHOTS");
    if (folder.isEmpty())
        return;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window);
            quick && quick->isVisible() && quick->objectName() == QLatin1String("main"))
            quick->grabWindow().save(QStringLiteral("%1/%2.png").arg(folder, QLatin1String(page)));
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::vector<LivePage> pages;
    for (int i = 2; i < argc; ++i) {
        const auto named =
            std::find_if(std::begin(kLivePages), std::end(kLivePages),
                         [&](const LivePage& p) { return !std::strcmp(p.name, argv[i]); });
        if (named == std::end(kLivePages)) {
            std::fprintf(stderr, "tavrin_idle_bench: no page '%s'\n", argv[i]);
            return 2;
        }
        pages.push_back(*named);
    }
    if (pages.empty())
        pages.assign(std::begin(kLivePages), std::end(kLivePages));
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

    std::printf("windows drawn by %s\n", qPrintable(tavrin::app::SceneRenderer::choose()));
    if (tavrin.windows() != nullptr) {
        for (const LivePage& page : pages) {
            state.equalizer().setEQMode(page.mode);
            tavrin.windows()->openMainWindow(page.section);
            const QByteArray phase = QByteArray("page open: ") + page.name;
            measure(phase.constData(), seconds);
            saveShot(page.name);
        }
        closeWindows();
        measure("window closed again", seconds);
    }

    tavrin.quit();
    if (simulated)
        simulated->stopLive();
    return 0;
}
