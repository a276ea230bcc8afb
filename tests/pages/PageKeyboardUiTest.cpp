// Every page worked with the keyboard alone: Tab from the top reaches every control
// that can be used, each one it reaches is on screen, and each answers its keys.
#include "support/ui/PageHarness.h"

#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

// Page names print as text in the test list and its failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << text.toStdString();
}

namespace tavrin::test {
namespace {

// What a person operates: buttons, value controls, text entry. Scroll bars and the
// containers around controls are not stops of their own.
bool isControl(const QQuickItem* item) {
    if (item->inherits("QQuickScrollBar") || item->inherits("QQuickPopupItem") ||
        item->inherits("QQuickToolTip") || item->inherits("QQuickMenuItem") ||
        item->inherits("QQuickMenuBarItem"))
        return false;
    return item->inherits("QQuickAbstractButton") ||
           item->inherits("tavrin::design::EQValueItem") || item->inherits("QQuickSlider") ||
           item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

bool takesText(const QQuickItem* item) {
    return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

bool isValueControl(const QQuickItem* item) {
    return item->inherits("tavrin::design::EQValueItem") || item->inherits("QQuickSlider");
}

// Drawn: visible, not faded out, of some size and inside the page.
bool shown(const QQuickItem* item, const QQuickItem* page) {
    if (!item->isVisible() || item->width() < 1 || item->height() < 1)
        return false;
    bool underPage = false;
    for (const QQuickItem* p = item; p; p = p->parentItem()) {
        if (p->opacity() < 0.05)
            return false;
        underPage = underPage || p == page;
    }
    return underPage;
}

// The item's centre lies in the window and in every clipping view around it.
bool onScreen(const QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QQuickWindow* window = item->window();
    if (!window || !QRectF(QPointF(0, 0), QSizeF(window->size())).contains(centre))
        return false;
    for (const QQuickItem* p = item->parentItem(); p; p = p->parentItem())
        if (p->clip() && !p->mapRectToScene(QRectF(0, 0, p->width(), p->height())).contains(centre))
            return false;
    return true;
}

QString describe(const QQuickItem* item) {
    QString name = item->objectName();
    if (name.isEmpty())
        name = item->property("text").toString();
    if (name.isEmpty())
        name = item->property("accessibleName").toString();
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(item->metaObject()->className()), name);
}

void collectControls(QQuickItem* root, const QQuickItem* page, std::vector<QQuickItem*>& out) {
    if (!root->isVisible())
        return;
    if (isControl(root) && root->isEnabled() && shown(root, page))
        out.push_back(root);
    for (QQuickItem* child : root->childItems())
        collectControls(child, page, out);
}

// Sends one key press and release to whatever has the focus; true when an item took it.
bool answers(QQuickWindow& window, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    return press.isAccepted();
}

class PageKeyboard : public ::testing::TestWithParam<QString> {};

TEST_P(PageKeyboard, tabReachesEveryControlOnScreenAndEachAnswersItsKeys) {
    PageHarness harness;
    harness.makeDemoState();
    ASSERT_TRUE(harness.load(GetParam())) << harness.errors().join("\n").toStdString();
    harness.settle();
    QQuickWindow& window = harness.window();
    QQuickItem* page = harness.page();
    ASSERT_NE(page, nullptr);

    // Tab from the top until the focus comes round again.
    window.contentItem()->forceActiveFocus(Qt::OtherFocusReason);
    std::vector<QPointer<QQuickItem>> reached;
    QStringList offScreen;
    for (int i = 0; i < 400; ++i) {
        QTest::keyClick(&window, Qt::Key_Tab);
        harness.settle();
        QQuickItem* focus = window.activeFocusItem();
        // Back at a stop still alive: the walk went round (a dead one is null).
        if (!focus || std::find(reached.begin(), reached.end(), focus) != reached.end())
            break;
        reached.emplace_back(focus);
        if (!shown(focus, page))
            continue; // focus left the page (the window's own items)
        if (!onScreen(focus))
            offScreen << describe(focus);
    }
    EXPECT_FALSE(reached.empty()) << "Tab reaches nothing";
    EXPECT_TRUE(offScreen.isEmpty()) << "focused off screen:\n"
                                     << offScreen.join('\n').toStdString();

    // Every control a pointer can use, Tab reaches (the item itself or one inside it
    // that stands for it, as a text field's input does).
    std::vector<QQuickItem*> controls;
    collectControls(page, page, controls);
    QStringList missed;
    for (QQuickItem* control : controls) {
        bool found = false;
        // A list drops the rows it scrolled away: only the stops still alive count.
        for (const QPointer<QQuickItem>& focus : reached)
            for (const QQuickItem* p = focus.data(); p && !found; p = p->parentItem())
                found = p == control;
        if (!found)
            missed << describe(control);
    }
    EXPECT_TRUE(missed.isEmpty()) << "Tab never reaches:\n" << missed.join('\n').toStdString();

    // Each reached control answers: arrows move a value control, Space and Return
    // press a button or flip a check box or switch; text fields take their keys
    // as text. Escape closes whatever a key
    // opened before the next one.
    QStringList deaf;
    for (const QPointer<QQuickItem>& item : reached) {
        if (!item || !shown(item, page) || !item->isEnabled() || !isControl(item) ||
            takesText(item))
            continue;
        item->forceActiveFocus(Qt::TabFocusReason);
        harness.settleLaidOut();
        // Laid out after each key, as a person's next key comes after a frame; a list may
        // drop the row meanwhile.
        if (!item || !shown(item, page))
            continue;
        if (isValueControl(item)) {
            if (!answers(window, Qt::Key_Up) && !answers(window, Qt::Key_Right))
                deaf << describe(item) + QStringLiteral(": arrows");
        } else {
            if (!answers(window, Qt::Key_Space))
                deaf << describe(item) + QStringLiteral(": Space");
            harness.settleLaidOut();
            QTest::keyClick(&window, Qt::Key_Escape);
            harness.settleLaidOut();
            // Space may have changed what the button does or whether it can (a Flat
            // button greys out once the curve is flat).
            if (!item || !shown(item, page) || !item->isEnabled())
                continue;
            item->forceActiveFocus(Qt::TabFocusReason);
            // A check box or switch on a page flips with Return too; only a dialog with
            // a default button keeps Return for that button.
            if (!answers(window, Qt::Key_Return))
                deaf << describe(item) + QStringLiteral(": Return");
        }
        harness.settleLaidOut();
        QTest::keyClick(&window, Qt::Key_Escape);
        harness.settleLaidOut();
    }
    EXPECT_TRUE(deaf.isEmpty()) << "ignores its keys:\n" << deaf.join('\n').toStdString();
}

std::vector<QString> pageNames() {
    std::vector<QString> names;
    PageHarness probe;
    for (const pages::PageEntry& entry : probe.registry().entries())
        names.push_back(entry.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Pages, PageKeyboard, ::testing::ValuesIn(pageNames()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             QString name = info.param;
                             name.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
                             return name.toStdString();
                         });

} // namespace
} // namespace tavrin::test
