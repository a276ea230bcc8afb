#include "design/DesignTheme.h"
#include "design/ThemeResolution.h"
#include "support/ui/PageHarness.h"

#include <QDir>
#include <QGuiApplication>
#include <QList>
#include <QQuickWindow>
#include <QUrl>
#include <algorithm>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

QQuickItem* pathBarUnder(QQuickItem* root) {
    if (root->inherits("QQuickFolderBreadcrumbBar") && root->isVisible())
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = pathBarUnder(child))
            return found;
    return nullptr;
}

/// The marks the path bar draws between folder names.
QList<QQuickItem*> separatorsUnder(QQuickItem* item) {
    QList<QQuickItem*> found;
    if (item->property("source").toUrl().toString().contains(QLatin1String("crumb-separator")) &&
        item->isVisible() && item->width() > 0)
        found.append(item);
    for (QQuickItem* child : item->childItems())
        found.append(separatorsUnder(child));
    return found;
}

double luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return design::relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
}

// Qt's own file dialog (used where the desktop's would not look as Tavrin does) draws
// its path bar in the theme's colours: dark in dark mode, where Qt paints it a fixed
// white under the palette's white folder names, and light in light mode, following a
// change while it is open.
TEST(StockFileDialogUiTest, thePathBarFollowsTheAppearance) {
    PageHarness harness;
    design::DesignTheme& theme = design::DesignTheme::instance();
    theme.driveApplicationPalette();
    const int before = theme.appearance();
    theme.system().setDark(false);
    theme.setAppearance(2); // dark on a light desktop: Qt's own dialog
    ASSERT_FALSE(theme.platformDialogsMatch());
    ASSERT_TRUE(harness.loadComponent(
        QUrl::fromLocalFile(QStringLiteral(TAVRIN_PAGES_TEST_DATA "/FileDialogHost.qml")), nullptr,
        QSize(880, 560)))
        << harness.errors().join("\n").toStdString();
    QObject* dialog = harness.page()->property("dialog").value<QObject*>();
    ASSERT_NE(dialog, nullptr);
    // The harness places the page after making it (a page's Loader places it first).
    dialog->setProperty("parentWindow", QVariant::fromValue<QWindow*>(&harness.window()));
    QMetaObject::invokeMethod(dialog, "open");
    QQuickItem* bar = nullptr;
    // In the page's window's overlay (Qt 6.4) or a popup window over it (Qt 6.8).
    ASSERT_TRUE(harness.waitFor([&] {
        bar = nullptr;
        for (QWindow* shown : QGuiApplication::topLevelWindows()) {
            auto* quick = qobject_cast<QQuickWindow*>(shown);
            if (!quick || !shown->isVisible())
                continue;
            QQuickItem* root = quick->contentItem();
            while (root->parentItem())
                root = root->parentItem();
            if ((bar = pathBarUnder(root)))
                break;
        }
        return bar && bar->width() > 0 && !harness.layoutPending();
    })) << harness.warnings().join("\n").toStdString();
    QQuickItem* popup = bar;
    while (popup && !popup->inherits("QQuickPopupItem"))
        popup = popup->parentItem();
    ASSERT_NE(popup, nullptr);
    // What a person sees: the dialog's own background near its corner, the path bar's
    // background at its far right (no folder name reaches there), and the folder names
    // against it.
    struct Seen {
        double dialog, bar, namesContrast, rowContrast, separatorContrast;
    };
    const auto look = [&](const char* name) {
        harness.settle();
        QQuickWindow* shown = bar->window();
        const QImage shot = shown == &harness.window() ? harness.grab() : shown->grabWindow();
        if (qEnvironmentVariableIsSet("TAVRIN_DIALOG_SHOTS"))
            shot.save(qEnvironmentVariable("TAVRIN_DIALOG_SHOTS") +
                      QStringLiteral("/dialog-%1.png").arg(QLatin1String(name)));
        const qreal dpr = shown->devicePixelRatio();
        const auto at = [&](QQuickItem* item, QPointF p) {
            return shot.pixelColor((item->mapToScene(p) * dpr).toPoint());
        };
        const QColor background = at(bar, QPointF(bar->width() - 6, bar->height() / 2));
        double names = 1.0;
        for (double x = 1; x < bar->width() - 1; x += 1)
            for (double y = 2; y < bar->height() - 2; y += 1)
                names = std::max(names, design::contrastRatio(luminance(at(bar, QPointF(x, y))),
                                                              luminance(background)));
        // A file's row (not the selected one): its name against the row's background.
        double row = 1.0;
        if (QQuickItem* file =
                PageHarness::itemUnder(popup, QStringLiteral("fileDialogDelegate1"))) {
            const QColor under = at(file, QPointF(file->width() - 4, file->height() / 2));
            for (double x = 1; x < file->width() / 2; x += 1)
                for (double y = 2; y < file->height() - 2; y += 1)
                    row = std::max(row, design::contrastRatio(luminance(at(file, QPointF(x, y))),
                                                              luminance(under)));
        }
        // The marks between folder names: each one's strongest pixel against the bar.
        double separator = 0.0;
        for (QQuickItem* mark : separatorsUnder(bar)) {
            double strongest = 1.0;
            for (double x = 0; x < mark->width(); x += 0.5)
                for (double y = 0; y < mark->height(); y += 0.5)
                    strongest = std::max(strongest,
                                         design::contrastRatio(luminance(at(mark, QPointF(x, y))),
                                                               luminance(background)));
            separator = separator == 0.0 ? strongest : std::min(separator, strongest);
        }
        return Seen{luminance(at(popup, QPointF(4, 4))), luminance(background), names, row,
                    separator};
    };
    const auto expectLook = [&](const Seen& seen, bool dark) {
        if (dark) {
            EXPECT_LT(seen.dialog, 0.1);
            EXPECT_LT(seen.bar, 0.1);
        } else {
            EXPECT_GT(seen.dialog, 0.6);
            EXPECT_GT(seen.bar, 0.6);
        }
        EXPECT_GE(seen.namesContrast, 4.5) << "the folder names read on the bar";
        EXPECT_GE(seen.rowContrast, 4.5) << "a file's name reads on its row";
        EXPECT_GE(seen.separatorContrast, 3.0) << "the marks between folders show on the bar";
    };
    {
        SCOPED_TRACE("dark");
        expectLook(look("dark"), true);
    }
    {
        SCOPED_TRACE("light, switched while open");
        theme.setAppearance(1);
        expectLook(look("light-while-open"), false);
    }
    {
        SCOPED_TRACE("dark, opened again");
        QMetaObject::invokeMethod(dialog, "close");
        harness.settle();
        theme.setAppearance(2);
        harness.settle();
        QMetaObject::invokeMethod(dialog, "open");
        expectLook(look("dark-reopened"), true);
    }
    QMetaObject::invokeMethod(dialog, "close");
    theme.setAppearance(before);
}

} // namespace
} // namespace tavrin::test
