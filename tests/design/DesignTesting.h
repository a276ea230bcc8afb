#pragma once

#include "design/DesignAccessibility.h"
#include "design/DesignFonts.h"
#include "design/DesignModule.h"
#include "design/DesignTheme.h"
#include "design/EQValueItem.h"

#include <QImage>
#include <QLineF>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>

namespace tavrin::design::testing {

/// An exposed offscreen window holding one item, for driving it with real input.
class ItemWindow {
public:
    explicit ItemWindow(QQuickItem* item, QSize size = {600, 300})
        : item_(item) {
        // The window is roomier than the item so that drags past its edges still land.
        window_.resize(size.expandedTo(QSize(400, 400)) + QSize(200, 200));
        item_->setParentItem(window_.contentItem());
        item_->setPosition(QPointF(100, 100));
        item_->setSize(QSizeF(size));
        window_.show();
        (void)QTest::qWaitForWindowExposed(&window_);
    }

    QQuickWindow& window() { return window_; }
    QQuickItem* item() const { return item_; }

    void press(QPointF p) { QTest::mousePress(&window_, Qt::LeftButton, {}, map(p)); }
    void move(QPointF p) { QTest::mouseMove(&window_, map(p)); }
    void release(QPointF p) { QTest::mouseRelease(&window_, Qt::LeftButton, {}, map(p)); }
    void drag(QPointF from, QPointF to) {
        press(from);
        move(to);
        release(to);
    }
    void doubleClick(QPointF p) { QTest::mouseDClick(&window_, Qt::LeftButton, {}, map(p)); }
    void key(Qt::Key k) {
        item_->forceActiveFocus();
        QTest::keyClick(&window_, k);
    }

private:
    QPoint map(QPointF p) const { return item_->mapToScene(p).toPoint(); }
    QQuickWindow window_;
    QQuickItem* item_;
};

/// Drags as a hand does: press at `from`, then small steps of about `stepPx` pixels to
/// `to`, then release, every event at a scene position of `window`.
inline void dragInSteps(QQuickWindow& window, QPointF from, QPointF to, double stepPx = 3) {
    const int steps = std::max(1, int(std::ceil(QLineF(from, to).length() / stepPx)));
    QTest::mousePress(&window, Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(&window, (from + (to - from) * (double(i) / steps)).toPoint());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, to.toPoint());
}

/// The first text item under `from` showing exactly `text`.
inline QQuickItem* findText(QQuickItem* from, const QString& text) {
    if (!from)
        return nullptr;
    if (from->inherits("QQuickText") && from->property("text").toString() == text)
        return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = findText(child, text))
            return found;
    return nullptr;
}

/// Largest per-channel difference of two colours.
inline int colourDistance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

/// Paints with a painter function into a white or transparent image of `size`.
template <class Paint>
QImage paintImage(QSize size, Paint&& paint, QColor background = Qt::transparent) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter p(&image);
    paint(p);
    p.end();
    return image;
}

/// A QML engine with the kit registered, creating components from inline text.
class QmlHarness {
public:
    QmlHarness() { registerDesignModule(engine_); }

    /// Creates the root object of `qml` (which imports QtQuick and Tavrin.Design) and
    /// shows it in a window of `size`. Fails the test on errors or warnings.
    QQuickItem* load(const QByteArray& qml, QSize size = {640, 480});
    QQmlEngine& engine() { return engine_; }
    QQuickWindow& window() { return window_; }
    QStringList warnings() const { return warnings_; }

    /// The first object of that name, searched through both the object tree and the
    /// item tree (views reparent their content items).
    template <class T = QQuickItem>
    T* find(const char* objectName) const {
        return qobject_cast<T*>(findObject(root_.get(), QString::fromLatin1(objectName)));
    }
    static QObject* findObject(QObject* from, const QString& name);

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> root_;
    QStringList warnings_;
};

/// Stands in for a page around a value control: binds nothing, but stores every value
/// the control proposes back into it.
inline void followMoves(EQValueItem* item) {
    QObject::connect(item, &EQValueItem::moved, item, &EQValueItem::setValue);
}

/// Loads the fonts, installs the accessibility factory and resets the shared theme to light,
/// standard contrast, motion on, default theme.
inline void resetTheme() {
    DesignFonts::load();
    installDesignAccessibility();
    DesignTheme& t = DesignTheme::instance();
    t.system().setDark(false);
    t.system().setIncreasedContrast(false);
    t.system().setReduceMotion(false);
    t.system().setAccent(QColor());
    t.setAppearance(0);
    t.setStoredTheme(Theme{});
}

} // namespace tavrin::design::testing
