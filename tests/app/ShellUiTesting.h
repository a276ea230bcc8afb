#pragma once

// Helpers of the shell's window tests: QML warnings collected while a test runs, items
// found by object name, real clicks and keys on a window.
#include "AppTesting.h"
#include "app/ShellWindows.h"
#include "support/ui/FindItem.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <mutex>

namespace tavrin::test {

/// Collects the QML engine's warnings while it lives.
class WarningCatcher {
public:
    WarningCatcher() {
        instance() = this;
        previous_ = qInstallMessageHandler(&WarningCatcher::handle);
    }
    ~WarningCatcher() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    QStringList warnings() const {
        std::lock_guard lock(mutex_);
        return warnings_;
    }

private:
    static WarningCatcher*& instance() {
        static WarningCatcher* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // The QML engine's own messages: binding, type and component errors name their
        // file; platform plugins' notes (an offscreen window cannot be raised) do not count.
        const bool fromQml =
            text.contains(QLatin1String(".qml:")) ||
            QByteArray(context.category ? context.category : "").startsWith("qt.qml") ||
            QByteArray(context.category ? context.category : "") == "qml" ||
            QByteArray(context.category ? context.category : "") == "js";
        if (WarningCatcher* self = instance(); self && type >= QtWarningMsg && fromQml) {
            std::lock_guard lock(self->mutex_);
            self->warnings_ << text;
        }
        if (WarningCatcher* self = instance(); self && self->previous_)
            self->previous_(type, context, text);
    }
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    QStringList warnings_;
};

inline QQuickItem* findItem(QQuickWindow* window, const char* name) {
    return findItem(window->contentItem(), QString::fromLatin1(name));
}

/// A left click at the centre of a visible item.
inline void click(QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

/// Types `text` into the window's focused item, one key at a time.
inline void type(QWindow* window, const char* text) {
    for (const char* c = text; *c != '\0'; ++c)
        QTest::keyClick(window, *c);
}

/// Clicks the item titled `title` in the main window's menu `menuName`, as a user does.
inline void triggerFromMenu(QQuickWindow& window, const char* menuName, const QString& title) {
    QObject* menu = window.findChild<QObject*>(menuName);
    ASSERT_NE(menu, nullptr) << menuName;
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 5000))
        << menuName;
    QQuickItem* found = nullptr;
    for (int i = 0; i < menu->property("count").toInt() && !found; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (item && item->property("text").toString() == title)
            found = item;
    }
    ASSERT_NE(found, nullptr) << title.toStdString();
    test::click(found);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 5000))
        << "the menu stays open after " << title.toStdString();
}

} // namespace tavrin::test
