// Entry point of the design tests: a QGuiApplication on the ui launcher's display,
// a fresh home for the whole run, and the kit registered.
#include "support/TestHome.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + "/tavrin-design-test-XXXXXX");
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home for the tests\n");
        return 2;
    }
    tavrin::test::pointHomeAt(root.path());
    // Under the ui launcher the windows go to its private X server and Qt's default
    // renderer, as a user's do; run by hand without one, they draw offscreen with the
    // software renderer.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
    }
    // Formats must not follow the locale: run everything under a German one, whose
    // decimal separator is a comma, when the machine has it.
    qputenv("LC_ALL", "de_DE.UTF-8");
    QGuiApplication::setOrganizationName("Quarrowhill");
    QGuiApplication::setApplicationName("Tavrin");
    QGuiApplication app(argc, argv);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
