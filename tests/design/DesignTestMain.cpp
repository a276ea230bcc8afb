// Entry point of the design tests: a QGuiApplication on the offscreen platform with
// the software scene graph, a fresh home for the whole run, and the kit registered.
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + "/tavrin-design-test-XXXXXX");
    if (!root.isValid()) {
        std::fprintf(stderr, "cannot create a temporary home for the tests\n");
        return 2;
    }
    for (const auto& [name, sub] : {std::pair{"HOME", "home"}, {"TAVRIN_HOME", "tavrin"},
                                    {"XDG_DATA_HOME", "home/.local/share"},
                                    {"XDG_CONFIG_HOME", "home/.config"},
                                    {"XDG_CACHE_HOME", "home/.cache"},
                                    {"XDG_RUNTIME_DIR", "run"}}) {
        const QString path = root.path() + "/" + sub;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(name, path.toUtf8());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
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
