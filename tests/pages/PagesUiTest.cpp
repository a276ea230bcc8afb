/*
 * Loads pages through the harness and checks that they draw at the right size without warnings.
 * Further tests check the harness itself with a faulty page, a clean one and an unknown name,
 * since the page checks mean little if it misses failures.
 */
#include "support/ui/PageHarness.h"

#include <QDir>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// Every registered page loads at the main window's minimum and at a large size, over
// a plain state and a lived-in one, without a warning, and draws something.
TEST(PagesUiTest, everyRegisteredPageLoadsCleanly) {
    std::vector<QString> names;
    {
        // The probe only supplies the names and is destroyed before the first page loads.
        PageHarness probe;
        for (const pages::PageEntry& entry : probe.registry().entries())
            names.push_back(entry.name);
    }
    ASSERT_FALSE(names.empty());
    for (const QString& name : names) {
        for (bool demo : {false, true}) {
            for (QSize size : {QSize(880, 560), QSize(1400, 900)}) {
                SCOPED_TRACE(name.toStdString() + (demo ? " demo " : " plain ") +
                             std::to_string(size.width()));
                // A fresh harness for each combination keeps state and warnings from carrying
                // over.
                PageHarness harness;
                if (demo)
                    harness.makeDemoState();
                ASSERT_TRUE(harness.load(name, size)) << harness.errors().join("\n").toStdString();
                const QImage shot = harness.grab();
                // The image is in device pixels: at a ratio of 2, 880 × 560 becomes 1760 × 1120.
                EXPECT_EQ(shot.size(), size * harness.window().devicePixelRatio());
                // Checked after the grab, so warnings raised while drawing count too.
                EXPECT_TRUE(harness.clean()) << harness.warnings().join("\n").toStdString();
            }
        }
    }
}

TEST(PagesUiTest, harnessFailsAPageWithAQmlWarningAndPassesACleanOne) {
    PageHarness faulty;
    faulty.loadComponent(
        QUrl::fromLocalFile(QStringLiteral(TAVRIN_PAGES_TEST_DATA "/WarningPage.qml")), nullptr);
    EXPECT_FALSE(faulty.clean());
    EXPECT_TRUE(faulty.warnings().join("\n").contains("noSuchThing"))
        << faulty.warnings().join("\n").toStdString();

    PageHarness clean;
    ASSERT_TRUE(clean.loadComponent(
        QUrl::fromLocalFile(QStringLiteral(TAVRIN_PAGES_TEST_DATA "/CleanPage.qml")), nullptr));
    EXPECT_TRUE(clean.clean()) << clean.warnings().join("\n").toStdString();
    EXPECT_NE(clean.item("box"), nullptr);
    EXPECT_EQ(clean.item<QQuickWindow>("box"), nullptr) << "typed access checks the type";
}

TEST(PagesUiTest, anUnknownPageIsAnError) {
    PageHarness harness;
    EXPECT_FALSE(harness.load("NoSuchPage"));
    EXPECT_FALSE(harness.errors().isEmpty());
}

} // namespace
} // namespace tavrin::test
