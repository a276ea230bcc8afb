// Shared entry point of every test program: a QCoreApplication for the main thread,
// and a fresh home for the whole run so that nothing touches the user's files.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

void pointHomeAt(const QString& root) {
    const auto set = [&](const char* name, const QString& sub) {
        const QString path = sub.isEmpty() ? root : root + "/" + sub;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(name, path.toUtf8());
    };
    set("HOME", "home");
    set("TAVRIN_HOME", "tavrin");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_CACHE_HOME", "home/.cache");
    set("XDG_STATE_HOME", "home/.local/state");
    set("XDG_RUNTIME_DIR", "run");
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + "/tavrin-test-XXXXXX");
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home for the tests\n");
        return 2;
    }
    pointHomeAt(root.path());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");

    QCoreApplication::setOrganizationName("Quarrowhill");
    QCoreApplication::setApplicationName("Tavrin");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
