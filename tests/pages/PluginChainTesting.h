#pragma once

// The plug-in chain's tests: the host tests' own LV2 bundle as the only plug-in path
// while a test runs (set before the state is made, restored after).
#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace tavrin::test {

inline QString pluginURI(const char* name) {
    return QStringLiteral("urn:tavrin:test#") + QLatin1String(name);
}

class ScopedPluginPath {
public:
    ScopedPluginPath() {
        hadPath_ = qEnvironmentVariableIsSet("LV2_PATH");
        previous_ = qgetenv("LV2_PATH");
        qputenv("LV2_PATH",
                QFileInfo(QString::fromUtf8(TAVRIN_TEST_LV2_BUNDLE)).absolutePath().toUtf8());
    }
    ~ScopedPluginPath() {
        if (hadPath_)
            qputenv("LV2_PATH", previous_);
        else
            qunsetenv("LV2_PATH");
    }
    ScopedPluginPath(const ScopedPluginPath&) = delete;
    ScopedPluginPath& operator=(const ScopedPluginPath&) = delete;

private:
    QByteArray previous_;
    bool hadPath_ = false;
};

} // namespace tavrin::test
