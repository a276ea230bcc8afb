// Shared entry point of every test program: a QCoreApplication for the main thread,
// and a fresh home for the whole run so that nothing touches the user's files.
#include "support/TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + "/tavrin-test-XXXXXX");
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home for the tests\n");
        return 2;
    }
    tavrin::test::pointHomeAt(root.path());
    // Tests run on the simulated machine unless they ask for another server: never on
    // the desktop's own PipeWire.
    if (qEnvironmentVariableIsEmpty("TAVRIN_AUDIO_SERVER"))
        qputenv("TAVRIN_AUDIO_SERVER", "simulated");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");

    QCoreApplication::setOrganizationName("Quarrowhill");
    QCoreApplication::setApplicationName("Tavrin");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
