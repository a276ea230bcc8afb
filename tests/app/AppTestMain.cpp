// Entry point of the shell's window tests: a QApplication (the tray icon needs widgets)
// with a fresh home for the whole run. The window tests draw on the ui launcher's private
// X server (offscreen when run by hand); the live tests choose their own display.
#include "support/TestHome.h"
#include "support/ui/DeferredDeletes.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#ifdef TAVRIN_APP_LIVE
#include "desktop/PrivateDisplay.h"

#include <QProcess>
#endif

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + "/tavrin-app-test-XXXXXX");
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home for the tests\n");
        return 2;
    }
    tavrin::test::pointHomeAt(root.path());
#ifndef TAVRIN_APP_LIVE
    // Under the ui launcher the windows go to its private X server and the default
    // renderer; run by hand without one, they draw offscreen with the software one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
    }
#else
    qputenv("QT_QUICK_BACKEND", "software");
#endif
    QApplication::setOrganizationName("Quarrowhill");
    QApplication::setApplicationName("Tavrin");
#ifdef TAVRIN_APP_LIVE
    // The live tests run the program's windows on a private X server: this process
    // starts one and runs itself again against it, passing the test arguments on.
    if (qEnvironmentVariableIsEmpty("TAVRIN_APP_DISPLAY_READY")) {
        QCoreApplication core(argc, argv);
        tavrin::test::PrivateDisplay display;
        if (display.name().isEmpty()) {
            // Never a pass: scripts/install-deps installs it.
            std::fprintf(stderr, "Xvfb is not available: the shell's live tests cannot run\n");
            return 1;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", display.name());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("TAVRIN_APP_DISPLAY_READY", "1");
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
        if (!child.waitForStarted(30000))
            return 1;
        child.waitForFinished(-1);
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
    }
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    tavrin::test::deleteLeftoversAtEachTestEnd();
    return RUN_ALL_TESTS();
}
