/*
 * Holds up the start of the program until the audio server's socket answers, the time limit passes
 * or the user decides. One local event loop runs meanwhile, and the socket wait, the two buttons
 * and the application's quit signal all report to the same closure, which records the outcome and
 * stops the loop. The socket is tried before the window is shown, so an immediate answer never
 * flashes a window. The outcome is acted on once, after the loop has ended.
 */
#include "app/AudioServerWait.h"

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/PipeWireSocketWait.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace tavrin::app {

namespace {
const platform::log::Logger& waitLog() {
    static const platform::log::Logger logger = platform::log::makeLogger("audio-server");
    return logger;
}
QString waitText(const char* source) {
    return QCoreApplication::translate("AudioServerWait", source);
}
} // namespace

QString audioServerWaitText(const std::string& socket, std::chrono::milliseconds limit) {
    // Adding 999 ms before the truncating cast rounds up to whole seconds: 1500 ms becomes 2499
    // and reads as 2, while 30000 ms becomes 30999 and still reads as 30. A limit of 1 ms reads as
    // 1 second, not 0.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(limit + std::chrono::milliseconds(999));
    return waitText("Tavrin plays through the desktop's audio server, PipeWire, which does not "
                    "answer yet on %1. Tavrin starts as soon as it does. If it does not within "
                    "%2 seconds, Tavrin plays on a simulated machine instead, which is not heard "
                    "on this computer's speakers or headphones.")
        .arg(QString::fromStdString(socket))
        .arg(seconds.count());
}

AudioServerWaitOutcome waitForSessionAudioServer(const std::string& socket,
                                                 std::chrono::milliseconds limit) {
    namespace audio = platform::audio;
    waitLog().notice("Waiting up to {} s for PipeWire to answer on {}",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count(), socket);
    audio::pipewire::PipeWireSocketWait wait(socket, limit);
    QEventLoop loop;
    auto outcome = AudioServerWaitOutcome::gaveUp;
    bool finished = false;
    // The first ending wins. A later signal, such as a button click already queued when the socket
    // answers, finds `finished` set and cannot overwrite the outcome.
    const auto end = [&](AudioServerWaitOutcome how) {
        if (finished)
            return;
        finished = true;
        outcome = how;
        wait.cancel();
        loop.quit();
    };
    QObject::connect(&wait, &audio::pipewire::PipeWireSocketWait::answered, &loop,
                     [&] { end(AudioServerWaitOutcome::answered); });
    QObject::connect(&wait, &audio::pipewire::PipeWireSocketWait::gaveUp, &loop,
                     [&] { end(AudioServerWaitOutcome::gaveUp); });

    QWidget window;
    window.setObjectName(QStringLiteral("audioServerWait"));
    window.setWindowTitle(waitText("Tavrin"));
    // The layout belongs to the window, and widgets added to it become the window's children, so
    // the stack-allocated window deletes them all when the function returns.
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(waitText("Waiting for the audio server…"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* detail = new QLabel(audioServerWaitText(socket, limit));
    detail->setObjectName(QStringLiteral("audioServerWaitDetail"));
    // Plain text keeps a socket path that contains markup characters from being rendered as rich
    // text.
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setMinimumWidth(420);
    auto* buttons = new QHBoxLayout;
    auto* simulated = new QPushButton(waitText("Use Simulated Machine"));
    simulated->setObjectName(QStringLiteral("audioServerWaitSimulated"));
    auto* quit = new QPushButton(waitText("Quit"));
    quit->setObjectName(QStringLiteral("audioServerWaitQuit"));
    buttons->addStretch();
    buttons->addWidget(simulated);
    buttons->addWidget(quit);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addLayout(buttons);
    QObject::connect(simulated, &QPushButton::clicked, &loop,
                     [&] { end(AudioServerWaitOutcome::gaveUp); });
    QObject::connect(quit, &QPushButton::clicked, &loop,
                     [&] { end(AudioServerWaitOutcome::quit); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &loop,
                     [&] { end(AudioServerWaitOutcome::quit); });

    // A socket that answers by now needs no window.
    wait.start();
    // `finished` has to be tested here because a quit() sent before exec() is lost: exec() would
    // start afresh and keep waiting although the outcome is known.
    if (!finished) {
        window.show();
        loop.exec();
        window.close();
    }

    switch (outcome) {
    case AudioServerWaitOutcome::answered:
        waitLog().notice("PipeWire answers on {}", socket);
        break;
    case AudioServerWaitOutcome::gaveUp:
        // Reached by the expired limit and by the button for the simulated machine alike, since
        // both end with gaveUp.
        audio::AudioServer::stopWaitingForPipeWire();
        break;
    case AudioServerWaitOutcome::quit:
        waitLog().notice("Quit while waiting for PipeWire");
        break;
    }
    return outcome;
}

} // namespace tavrin::app
