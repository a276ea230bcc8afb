/*
 * Loads inline QML into a shown window and finds objects in it by name. Names resolve depth first,
 * through QObject children and then through visual children. Warnings are collected from before
 * the component is created, so bindings that fail later are recorded too.
 */
#include "DesignTesting.h"

#include <gtest/gtest.h>

namespace tavrin::design::testing {

QObject* QmlHarness::findObject(QObject* from, const QString& name) {
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QObject* child : from->children())
        if (QObject* found = findObject(child, name))
            return found;
    // Items whose QObject parent is `from` were searched by the loop above; this pass adds the
    // ones that were merely reparented into it.
    if (auto* item = qobject_cast<QQuickItem*>(from))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != from)
                if (QObject* found = findObject(child, name))
                    return found;
    return nullptr;
}

QQuickItem* QmlHarness::load(const QByteArray& qml, QSize size) {
    QObject::connect(&engine_, &QQmlEngine::warnings, &engine_,
                     [this](const QList<QQmlError>& errors) {
                         for (const QQmlError& e : errors)
                             warnings_ << e.toString();
                     });
    QQmlComponent component(&engine_);
    component.setData(qml, QUrl(QStringLiteral("qrc:/test/Inline.qml")));
    QObject* object = component.create();
    if (!object) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    // A failed cast leaves `root_` empty and `object` without an owner, hence the delete below.
    root_.reset(qobject_cast<QQuickItem*>(object));
    if (!root_) {
        ADD_FAILURE() << "the root is not an item";
        delete object;
        return nullptr;
    }
    window_.resize(size);
    root_->setParentItem(window_.contentItem());
    // A root that sizes itself keeps its size; a width of 0 or less takes the window's.
    if (root_->width() <= 0)
        root_->setWidth(size.width());
    if (root_->height() <= 0)
        root_->setHeight(size.height());
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    return root_.get();
}

} // namespace tavrin::design::testing
