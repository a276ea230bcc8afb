#include "design/DesignModule.h"

#include "design/ClickFocus.h"
#include "design/DesignAccessibility.h"
#include "design/DesignFonts.h"

#include <QQmlEngine>

// Made by the build from the QML_ELEMENT declarations of the kit's headers.
void qml_register_types_Tavrin_Design();

namespace tavrin::design {

void registerDesignModule(QQmlEngine& engine) {
    static const bool typesRegistered = [] {
        DesignFonts::load();
        installDesignAccessibility();
        ClickFocus::install();
        // A static library's registration is linked only when something calls it.
        qml_register_types_Tavrin_Design();
        return true;
    }();
    Q_UNUSED(typesRegistered);
    engine.addImportPath(QStringLiteral("qrc:/"));
}

} // namespace tavrin::design
