#pragma once

#include "design/DesignFormat.h"
#include "design/DesignTheme.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace tavrin::design {

// QML's singletons `Theme` and `Format` are the process-wide objects, which no engine
// owns. The wrappers say so: a default-constructible type would otherwise be built
// anew for each engine.

struct ThemeSingleton {
    Q_GADGET
    QML_FOREIGN(tavrin::design::DesignTheme)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON

public:
    static DesignTheme* create(QQmlEngine*, QJSEngine*) {
        QJSEngine::setObjectOwnership(&DesignTheme::instance(), QJSEngine::CppOwnership);
        return &DesignTheme::instance();
    }
};

struct FormatSingleton {
    Q_GADGET
    QML_FOREIGN(tavrin::design::DesignFormat)
    QML_NAMED_ELEMENT(Format)
    QML_SINGLETON

public:
    static DesignFormat* create(QQmlEngine*, QJSEngine*) {
        QJSEngine::setObjectOwnership(&DesignFormat::instance(), QJSEngine::CppOwnership);
        return &DesignFormat::instance();
    }
};

} // namespace tavrin::design
