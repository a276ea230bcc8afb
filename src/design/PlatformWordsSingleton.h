/*
 * Hands QML a set of desktop-dependent words by forwarding each getter to the workspace table. The
 * object holds no state of its own, so the getters can be static while the meta-object still reads
 * them as properties of the singleton. A new word needs both a getter and a Q_PROPERTY line, or
 * QML can't see it as a property.
 */
#pragma once

#include "platform/workspace/PlatformWords.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavrin::design {

/// QML's `PlatformWords`: the desktop's names for pages, the tray panel and the first-run
/// window, read from the one table in `platform/workspace/PlatformWords.h`. Sentences take
/// them through `%1` ("Show in %1"). [main thread]
class PlatformWordsSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PlatformWords)
    QML_SINGLETON
    Q_PROPERTY(QString fileManager READ fileManager CONSTANT)
    Q_PROPERTY(QString fileManagerTitle READ fileManagerTitle CONSTANT)
    Q_PROPERTY(QString taskbar READ taskbar CONSTANT)
    Q_PROPERTY(QString tray READ tray CONSTANT)
    Q_PROPERTY(QString soundSettings READ soundSettings CONSTANT)
    Q_PROPERTY(QString keyboardSettings READ keyboardSettings CONSTANT)
    Q_PROPERTY(QString pluginFormat READ pluginFormat CONSTANT)
    Q_PROPERTY(QString plugin READ plugin CONSTANT)
    Q_PROPERTY(QString plugins READ plugins CONSTANT)
    Q_PROPERTY(QString pluginsTitle READ pluginsTitle CONSTANT)
    Q_PROPERTY(QString thisComputer READ thisComputer CONSTANT)
    Q_PROPERTY(QString audioServer READ audioServer CONSTANT)
    Q_PROPERTY(QString shortcutModifiers READ shortcutModifiers CONSTANT)

public:
    using QObject::QObject;

    // Declared CONSTANT and without a notify signal, like the other words here: a QML binding
    // won't run again for it, so the table must give the same answer for as long as the program
    // runs.
    static QString fileManager() { return platform::workspace::PlatformWords::fileManager(); }
    static QString fileManagerTitle() {
        // The title form has its own table entry; nothing is capitalised here.
        return platform::workspace::PlatformWords::fileManagerTitle();
    }
    static QString taskbar() { return platform::workspace::PlatformWords::taskbar(); }
    static QString tray() { return platform::workspace::PlatformWords::tray(); }
    static QString soundSettings() { return platform::workspace::PlatformWords::soundSettings(); }
    static QString keyboardSettings() {
        return platform::workspace::PlatformWords::keyboardSettings();
    }
    static QString pluginFormat() { return platform::workspace::PlatformWords::pluginFormat(); }
    static QString plugin() { return platform::workspace::PlatformWords::plugin(); }
    static QString plugins() { return platform::workspace::PlatformWords::plugins(); }
    static QString pluginsTitle() { return platform::workspace::PlatformWords::pluginsTitle(); }
    static QString thisComputer() { return platform::workspace::PlatformWords::thisComputer(); }
    static QString audioServer() { return platform::workspace::PlatformWords::audioServer(); }
    static QString shortcutModifiers() {
        // The one getter whose table function has a different name, so a search for the property
        // name alone won't lead to the source.
        return platform::workspace::PlatformWords::shortcutModifiersText();
    }
};

} // namespace tavrin::design
