#pragma once

class QQmlEngine;

namespace tavrin::design {

/// Makes the kit available to an engine: loads the bundled fonts, registers the C++
/// items and singletons under the module URI "Tavrin.Design", installs the
/// accessibility factory of the custom controls and adds the resource import path so
/// that `import Tavrin.Design` finds the QML components. Call once per engine, after
/// the QGuiApplication exists. [main thread]
void registerDesignModule(QQmlEngine& engine);

/// The module's URI.
inline constexpr const char* kDesignModuleURI = "Tavrin.Design";

} // namespace tavrin::design
