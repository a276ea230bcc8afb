/*
 * Drives the real page in a window with input a user could give, then compares what its items show
 * with what the view model and the application state hold. Items are found by object name through
 * the harness, so renaming one in the page breaks the lookup here. The catalogue loads after the
 * page, which is why the setup waits for it before a test body runs. The teardown then turns any
 * warning the harness collected into a failure.
 */
#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "pages/presets/HeadphonePresetsViewModel.h"
#include "support/ui/PageHarness.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

using pages::presets::HeadphonePresetsViewModel;

// The headphone page over the real catalogue, driven by keys and clicks.
class HeadphonePresetsPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.makeDemoState();
        ASSERT_TRUE(harness.load("HeadphonePresets", QSize(1000, 1700)))
            << harness.errors().join("\n").toStdString();
        // The tests index into the results, so they must not begin while the phase is still
        // Loading. A failed assertion here makes gtest skip the test body, though TearDown still
        // runs.
        ASSERT_TRUE(harness.waitFor(
            [&] { return model()->phase() == HeadphonePresetsViewModel::Phase::Ready; }));
        harness.settle();
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    HeadphonePresetsViewModel* model() {
        return qobject_cast<HeadphonePresetsViewModel*>(harness.viewModel());
    }
    // Sends one press and one release per character to the window, which passes them to the item
    // with focus; that is why the field takes focus first. The letter travels as the event's text,
    // so the key code can stay unknown.
    void type(QQuickItem* field, const QString& text) {
        field->forceActiveFocus();
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(&harness.window(), &press);
            QCoreApplication::sendEvent(&harness.window(), &release);
        }
        harness.settle();
    }

    PageHarness harness;
};

TEST_F(HeadphonePresetsPageUiTest, aModelFoundByTypingIsAppliedWithOneClick) {
    auto* search = harness.item<QQuickItem>(QStringLiteral("searchField"));
    ASSERT_NE(search, nullptr);
    // Copied before typing, because typing changes the list. The fourth entry is not in front at
    // the start, so finding it there later shows that the search brought it up. at(3) throws if
    // fewer than four entries are listed.
    const std::string wanted = model()->resultEntries().at(3).model;
    type(search, QString::fromStdString(wanted));
    ASSERT_GE(model()->resultCount(), 1);
    EXPECT_EQ(model()->resultEntries().front().model, wanted);
    // Beside "Models" the catalogue's size, whatever the search; the matches apart.
    auto* modelCount = harness.item<QQuickItem>(QStringLiteral("modelCount"));
    auto* matchCount = harness.item<QQuickItem>(QStringLiteral("matchCount"));
    ASSERT_TRUE(modelCount && matchCount);
    EXPECT_EQ(modelCount->property("text").toString(),
              QString::number(model()->catalog()->entries().size()));
    EXPECT_TRUE(matchCount->isVisible());
    EXPECT_EQ(matchCount->property("text").toString(), model()->matchCountText());
    // Naming a directory in TAVRIN_PAGE_SHOTS saves a picture of the searched page; the checks do
    // not depend on it.
    if (qEnvironmentVariableIsSet("TAVRIN_PAGE_SHOTS"))
        harness.grab().save(qEnvironmentVariable("TAVRIN_PAGE_SHOTS") +
                            QStringLiteral("/headphones-search.png"));

    auto* row = harness.item<QQuickItem>(QStringLiteral("entryRow0"));
    ASSERT_NE(row, nullptr);
    harness.click(row);
    const std::string id = model()->resultEntries().front().id;
    EXPECT_EQ(harness.state().presets().appliedHeadphoneID(), QString::fromStdString(id));
    auto* mark = PageHarness::itemUnder<QQuickItem>(row, QStringLiteral("appliedMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisible());

    // The query must match nothing even if the earlier text is still in the field.
    type(search, QStringLiteral("qqqxz"));
    auto* none = harness.item<QQuickItem>(QStringLiteral("noMatches"));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isVisible());
    auto* clear = harness.item<QQuickItem>(QStringLiteral("clearSearchButton"));
    ASSERT_NE(clear, nullptr);
    harness.click(clear);
    EXPECT_TRUE(model()->query().isEmpty());
    EXPECT_FALSE(none->isVisible());
    EXPECT_FALSE(matchCount->isVisible()) << "no search, no count of matches";
}

TEST_F(HeadphonePresetsPageUiTest, theLicenceOpensFromTheFooterAndReturnClosesIt) {
    auto* button = harness.item<QQuickItem>(QStringLiteral("licenseButton"));
    ASSERT_NE(button, nullptr);
    harness.click(button);
    QObject* sheet = harness.page()->findChild<QObject*>(QStringLiteral("licenseSheet"));
    ASSERT_NE(sheet, nullptr);
    // Opening and closing are both polled, since the sheet need not change state within the click
    // or key press itself.
    ASSERT_TRUE(harness.waitFor([&] { return sheet->property("opened").toBool(); }));
    EXPECT_TRUE(sheet->property("text").toString().contains(QStringLiteral("MIT")));
    // The sheet is held as a plain QObject, so the search for its text starts from the item in its
    // contentItem property.
    auto* text = PageHarness::itemUnder<QQuickItem>(
        sheet->property("contentItem").value<QQuickItem*>(), QStringLiteral("licenseText"));
    ASSERT_NE(text, nullptr);
    harness.key(text, Qt::Key_Return);
    EXPECT_TRUE(harness.waitFor([&] { return !sheet->property("visible").toBool(); }));
}

TEST_F(HeadphonePresetsPageUiTest, theTiltBarMovesBassAloneAndResetReturnsBoth) {
    auto* bar = PageHarness::itemUnder<QQuickItem>(
        harness.item<QQuickItem>(QStringLiteral("bassTiltBar")), QStringLiteral("levelBarTrack"));
    ASSERT_NE(bar, nullptr);
    // Starting from a flat tilt, the two presses together make 1.0 dB of bass.
    harness.key(bar, Qt::Key_Right);
    harness.key(bar, Qt::Key_Right);
    const EQState& eq = harness.state().equalizer().eq();
    EXPECT_DOUBLE_EQ(eq.tiltBassDB, 1.0);
    EXPECT_DOUBLE_EQ(eq.tiltTrebleDB, 0.0);
    auto* reset = harness.item<QQuickItem>(QStringLiteral("resetTiltButton"));
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->isVisible());
    // The button shows only while there is a tilt to undo, so it must vanish with its own click.
    harness.click(reset);
    EXPECT_DOUBLE_EQ(harness.state().equalizer().eq().tiltBassDB, 0.0);
    EXPECT_FALSE(reset->isVisible());
}

} // namespace
} // namespace tavrin::test
