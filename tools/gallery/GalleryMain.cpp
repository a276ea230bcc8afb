// The design gallery. Usage:
//   tavrin_gallery [--theme desktop|light|dark|contrast|dark-contrast] [--section NAME]
//                  [--reduce-motion] [--screenshot FILE.png] [--tabs N] [--popup NAME]
// With --screenshot it renders the chosen section once, writes the window's image and
// quits; --tabs presses Tab N times first (to look at focus rings) and --popup opens
// the menu or popup of that object name, or clicks the button of that name (to look
// at menus and dialogs).
#include "design/DesignModule.h"
#include "design/DesignStores.h"
#include "design/DesignTheme.h"
#include "design/SpectrumFeed.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <cmath>

using namespace tavrin;
using namespace tavrin::design;

// Shows the design gallery window over in-memory stores and a made-up spectrum feed, or saves one
// picture of it and exits. The command line settles the theme first, then a timer keeps writing
// levels to the feed while changes in the customization store are passed on to the theme. The
// feed, the stores and the section name reach QML as context properties, so they are set before
// the page loads. The process ends with 1 when the page has no root object and, for a screenshot,
// with 0 or 2 depending on whether the image was saved.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption themeOption("theme", "desktop, light, dark, contrast or dark-contrast",
                                         "name", "desktop");
    const QCommandLineOption sectionOption("section", "section to show first", "name", "Theme");
    const QCommandLineOption shotOption("screenshot", "write the window to FILE and quit", "file");
    const QCommandLineOption motionOption("reduce-motion", "turn Reduce Motion on");
    const QCommandLineOption tabsOption("tabs", "press Tab N times before the screenshot", "n");
    const QCommandLineOption popupOption("popup", "open the popup of that object name", "name");
    parser.addOptions(
        {themeOption, sectionOption, shotOption, motionOption, tabsOption, popupOption});
    parser.process(app);

    DesignTheme& theme = DesignTheme::instance();
    const QString themeName = parser.value(themeOption);
    // Only "desktop" follows the system. Other names are read by their parts: "dark-contrast" sets
    // both flags, "contrast" only the second, and a name with neither part gives the plain light
    // theme.
    if (themeName == QStringLiteral("desktop")) {
        theme.system().followDesktop();
    } else {
        theme.system().setDark(themeName.startsWith("dark"));
        theme.system().setIncreasedContrast(themeName.contains("contrast"));
    }
    if (parser.isSet(motionOption))
        theme.system().setReduceMotion(true);

    // A feed that moves like music so the spectrum layers show their easing.
    SpectrumFeed feed;
    feed.setRunning(true);
    QTimer feedTimer;
    double phase = 0;
    const auto pump = [&] {
        QList<float> pre, post;
        for (int i = 0; i < 56; ++i) {
            // The curve falls from 0.75 at i = 0 to 0.25 at i = 55, with a ripple of at most 0.08
            // on top. At i = 0 and phase 0, pre is 0.75 and post is 0.75 * 0.85 = 0.6375. The
            // phase has opposite signs in the two sines, so the ripples travel in opposite
            // directions.
            const double shape = 0.75 - 0.5 * (i / 55.0) + 0.08 * std::sin(i * 0.7 + phase);
            pre.push_back(float(std::clamp(shape, 0.0, 1.0)));
            post.push_back(
                float(std::clamp(shape * 0.85 + 0.05 * std::sin(i * 0.3 - phase), 0.0, 1.0)));
        }
        feed.setLevels(pre);
        feed.setPostLevels(post);
        phase += 0.35;
    };
    // The first call fills the feed before the page loads. After that each 100 ms tick adds 0.35
    // to the phase, so a ripple repeats about every 1.8 seconds.
    pump();
    QObject::connect(&feedTimer, &QTimer::timeout, pump);
    feedTimer.start(100);

    MemoryCustomizationStore customization;
    // The theme hears of the store only through these signals, so the command line's choice stands
    // until the store reports a change.
    QObject::connect(&customization, &CustomizationStore::uiChanged,
                     [&] { theme.setStoredTheme(customization.ui().theme); });
    QObject::connect(&customization, &CustomizationStore::appearanceChanged,
                     [&] { theme.setAppearance(int(customization.appearance())); });
    MemoryCorrectionStore correction;
    CorrectionState layer;
    layer.isEnabled = true;
    layer.label = QStringLiteral("Studio headphones (harman target)");
    ParametricBand band;
    band.gainDB = -2.5;
    layer.params.bands.push_back(band);
    correction.setCorrection(layer);

    QQmlApplicationEngine engine;
    registerDesignModule(engine);
    // The context keeps plain pointers and does not own these objects. They are declared before
    // the engine, so they are destroyed after it and outlive the QML that uses them.
    engine.rootContext()->setContextProperty("galleryFeed", &feed);
    engine.rootContext()->setContextProperty("galleryCustomization", &customization);
    engine.rootContext()->setContextProperty("galleryCorrection", &correction);
    engine.rootContext()->setContextProperty("gallerySection", parser.value(sectionOption));
    engine.load(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (parser.isSet(shotOption) && window) {
        const QString file = parser.value(shotOption);
        // A missing or non-numeric count becomes 0, and no Tab is sent.
        const int tabs = parser.value(tabsOption).toInt();
        const QString popup = parser.value(popupOption);
        // Keys reach the items only once the window is active: act then, shoot after.
        auto* poll = new QTimer(window);
        // The values are captured by copy because this block ends before the timer first fires.
        // Activation is requested again on each tick until the window has it.
        QObject::connect(poll, &QTimer::timeout, window, [window, poll, tabs, popup, file] {
            if (!window->isExposed())
                return;
            if (!window->isActive()) {
                window->requestActivate();
                return;
            }
            // Stopped before acting, so that the keys, the popup and the shot happen once.
            poll->stop();
            for (int i = 0; i < tabs; ++i) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
                QCoreApplication::sendEvent(window, &press);
                QCoreApplication::sendEvent(window, &release);
            }
            // A button answers to "clicked"; where that cannot be invoked the call returns false
            // and "open" is tried instead.
            if (!popup.isEmpty())
                if (QObject* target = window->findChild<QObject*>(popup))
                    if (!QMetaObject::invokeMethod(target, "clicked"))
                        QMetaObject::invokeMethod(target, "open");
            // The wait leaves time for focus changes and opening transitions to be drawn before
            // the window is grabbed.
            QTimer::singleShot(900, window, [window, file] {
                const bool ok = window->grabWindow().save(file);
                QCoreApplication::exit(ok ? 0 : 2);
            });
        });
        poll->start(100);
    }
    return app.exec();
}
