#include "design/DesignModule.h"

#include "design/DesignAccessibility.h"
#include "design/DesignControls.h"
#include "design/DesignFonts.h"
#include "design/DesignFormat.h"
#include "design/DesignTheme.h"
#include "design/EQGraphView.h"
#include "design/EQSpectrumLayer.h"
#include "design/SpectrumFeed.h"
#include "design/Symbols.h"

#include <QQmlEngine>
#include <QtQml>

namespace tavrin::design {

void registerDesignModule(QQmlEngine& engine) {
    static const bool typesRegistered = [] {
        DesignFonts::load();
        installDesignAccessibility();
        const char* uri = kDesignModuleURI;
        // The same process-wide objects serve every engine; engines never own them.
        qmlRegisterSingletonType<DesignTheme>(
            uri, 1, 0, "Theme", [](QQmlEngine*, QJSEngine*) -> QObject* {
                QJSEngine::setObjectOwnership(&DesignTheme::instance(), QJSEngine::CppOwnership);
                return &DesignTheme::instance();
            });
        qmlRegisterSingletonType<DesignFormat>(
            uri, 1, 0, "Format", [](QQmlEngine*, QJSEngine*) -> QObject* {
                QJSEngine::setObjectOwnership(&DesignFormat::instance(), QJSEngine::CppOwnership);
                return &DesignFormat::instance();
            });
        qmlRegisterType<EQSymbolItem>(uri, 1, 0, "EQSymbol");
        qmlRegisterType<SpectrumFeed>(uri, 1, 0, "SpectrumFeed");
        qmlRegisterType<EQSpectrumLayer>(uri, 1, 0, "EQSpectrumLayer");
        qmlRegisterType<EQGraphView>(uri, 1, 0, "EQGraphView");
        registerDesignControls(uri);
        return true;
    }();
    Q_UNUSED(typesRegistered);
    engine.addImportPath(QStringLiteral("qrc:/"));
}

} // namespace tavrin::design
