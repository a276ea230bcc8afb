#pragma once

#include "features/pluginhost/Lv2PluginInstance.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <memory>

// The tests' own plug-ins (tests/features/auhost/plugins), built into one bundle.
namespace tavrin::test {

inline QString testBundle() {
    return QString::fromUtf8(TAVRIN_TEST_LV2_BUNDLE);
}

/// The folder holding the test bundle: a plug-in path with nothing else on it.
inline QStringList testPluginFolders() {
    return {QFileInfo(testBundle()).absolutePath()};
}

inline QString testPluginUri(const char* name) {
    return QString("urn:tavrin:test#") + name;
}

/// A context over the test bundle alone, with files under `filesDirectory`, where the
/// files a state names may be.
inline Lv2PluginInstance::Context testContext(const QString& filesDirectory) {
    return {Lv2World::fromFolders(testPluginFolders()),
            std::make_shared<detail::Lv2UridMap>(),
            filesDirectory,
            {filesDirectory}};
}

} // namespace tavrin::test
