/*
 * Drives a menu bar label through the app state it watches and checks what the label reports and
 * the pixels it draws. Each test builds the state with the fixture, constructs the label over it,
 * then changes the state and reads the label back. Time moves only in steps the tests ask for, so
 * the pulse can be sampled on either side of each switch between dim and bright.
 */
#include "app/MenuBarLabel.h"
#include "appstate/AppStateLaunchFixture.h"
#include "features/recording/RecordingEngine.h"
#include "support/WaitFor.h"

#include <QColor>
#include <QTemporaryDir>

namespace tavrin::app {
namespace {

using test::LaunchTest;

class MenuBarLabelTest : public LaunchTest {
protected:
    /// Whether the mark is dimmed at each offset (seconds) from now, stepping forward.
    std::vector<bool> dimmedAt(MenuBarLabel& label, const std::vector<double>& offsets) {
        std::vector<bool> seen;
        double at = 0;
        for (double offset : offsets) {
            // Offsets count from the call while each step is relative, so 0.09 then 0.17 advances
            // 0.09 and then 0.08. The list must ascend, or a step would be negative.
            advance(offset - at);
            at = offset;
            seen.push_back(label.isPulseDimmed());
        }
        return seen;
    }
    // The most opaque pixel shows the opacity the whole icon was drawn with, wherever the shape
    // lies. An empty image gives 0.
    static int maxAlpha(const QImage& image) {
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, qAlpha(image.pixel(x, y)));
        return most;
    }
};

TEST_F(MenuBarLabelTest, EachRaisedTokenPulsesThreeCyclesOfPointEighteenSeconds) {
    AppState& app = make();
    MenuBarLabel label(app);
    // A token of zero at first show gives no pulse.
    EXPECT_EQ(dimmedAt(label, {0.0, 0.1, 0.3}), (std::vector<bool>{false, false, false}));

    app.setMenuBarIconPulseToken(app.menuBarIconPulseToken() + 1);
    EXPECT_TRUE(label.isPulseDimmed());
    EXPECT_DOUBLE_EQ(label.opacity(), 0.25);
    // Dim for 0.18 s, bright for 0.18 s, three times; then it stays bright.
    EXPECT_EQ(
        dimmedAt(label, {0.09, 0.17, 0.19, 0.35, 0.37, 0.53, 0.55, 0.71, 0.73, 0.89, 0.91, 1.5}),
        (std::vector<bool>{true, true, false, false, true, true, false, false, true, true, false,
                           false}));
}

TEST_F(MenuBarLabelTest, ARaisedTokenDuringAPulseStartsAWholeOneAndAFallenTokenEndsItBright) {
    AppState& app = make();
    MenuBarLabel label(app);
    app.setMenuBarIconPulseToken(1);
    advance(0.2); // bright half of the first cycle
    ASSERT_FALSE(label.isPulseDimmed());

    // Sampled 0.80 s after this restart, the first pulse is 1.0 s old and past its last dim phase
    // (0.72 to 0.90 s), so only a restarted pulse can be dim there.
    app.setMenuBarIconPulseToken(2);
    // The new pulse starts dimmed and runs its own three cycles: still pulsing where the
    // first one would have ended.
    EXPECT_EQ(dimmedAt(label, {0.0, 0.80, 1.0, 1.2}),
              (std::vector<bool>{true, true, false, false}));

    app.setMenuBarIconPulseToken(3);
    ASSERT_TRUE(label.isPulseDimmed());
    app.setMenuBarIconPulseToken(0);
    EXPECT_FALSE(label.isPulseDimmed());
    // A pulse still running would be dim at 0.1 and at 0.4, so these samples prove it was
    // cancelled.
    EXPECT_EQ(dimmedAt(label, {0.1, 0.4, 1.0}), (std::vector<bool>{false, false, false}));
    app.setMenuBarIconPulseToken(-4);
    EXPECT_EQ(dimmedAt(label, {0.0, 0.1}), (std::vector<bool>{false, false}));
}

TEST_F(MenuBarLabelTest, TheIconShowsWhetherProcessingRunsAndARecordingDot) {
    AppState& app = make();
    MenuBarLabel label(app);
    int changes = 0;
    QObject::connect(&label, &MenuBarLabel::changed, [&] { ++changes; });
    // The middle of where the dot goes: 5/18 of the side, against the top-right corner.
    const auto dotSpot = [](const QImage& image) {
        // For a side of 64 the dot is 17 pixels wide in whole numbers, and the sampled pixel is
        // (56, 8).
        const int dot = image.width() * 5 / 18;
        return QColor::fromRgba(image.pixel(image.width() - dot / 2, dot / 2));
    };
    const auto isRed = [](const QColor& c) {
        return c.alpha() > 200 && c.red() > 200 && c.green() < 100;
    };

    app.setEnabled(false);
    EXPECT_DOUBLE_EQ(label.opacity(), 0.45);
    EXPECT_EQ(label.accessibilityText(), QString("Tavrin is off"));
    const QImage off = label.image(64);
    EXPECT_NEAR(maxAlpha(off), 0.45 * 255, 3);
    EXPECT_FALSE(isRed(dotSpot(off)));

    // Reset so that only notifications caused by the next step count. At least one is required,
    // since a single change may notify more than once.
    changes = 0;
    app.setEnabled(true);
    EXPECT_GE(changes, 1);
    EXPECT_DOUBLE_EQ(label.opacity(), 1.0);
    EXPECT_EQ(label.accessibilityText(), QString("Tavrin is on"));
    EXPECT_EQ(maxAlpha(label.image(64)), 255);

    startEngine(app);
    QTemporaryDir folder;
    app.recording().setRecordingDestination(folder.path());
    changes = 0;
    ASSERT_TRUE(app.recording().startRecording().ok());
    EXPECT_GE(changes, 1);
    EXPECT_TRUE(label.showsRecordingDot());
    EXPECT_EQ(label.accessibilityText(), QString("Tavrin is recording"));
    EXPECT_TRUE(isRed(dotSpot(label.image(64))));

    app.recording().stopRecording(false);
    // The stop is waited for: each poll moves the clock and ticks the audio server until the
    // engine reports that recording has ended.
    ASSERT_TRUE(tavrin::test::waitFor([&] {
        advance(0.1);
        server->tick(speakers, 1);
        return !app.recording().engine().isRecording();
    }));
    EXPECT_FALSE(label.showsRecordingDot());
    EXPECT_FALSE(isRed(dotSpot(label.image(64))));
    EXPECT_EQ(label.accessibilityText(), QString("Tavrin is on"));
}

} // namespace
} // namespace tavrin::app
