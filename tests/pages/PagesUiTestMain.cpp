// Entry point of the page tests: a QGuiApplication on the display the environment gives
// (and its default renderer), or offscreen when there is none.
#include "support/ui/DeferredDeletes.h"

#include <QGuiApplication>
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication::setOrganizationName("Quarrowhill");
    QGuiApplication::setApplicationName("Tavrin");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    tavrin::test::deleteLeftoversAtEachTestEnd();
    return RUN_ALL_TESTS();
}
