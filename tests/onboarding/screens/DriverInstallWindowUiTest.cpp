// The driver installation window through Qt Quick: each phase's page with its texts and
// buttons, the default button under Return, one window at a time, and an attempt that
// outlives its closed window. TAVRIN_ONBOARDING_SHOTS=<folder> also writes a picture of
// each page.
#include "design/DesignModule.h"
#include "onboarding/DriverInstallWindow.h"
#include "support/ui/FindItem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

using platform::dispatch::mainQueue;
using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;
using InstallKind = DriverInstaller::Status::Kind;
using Phase = DriverInstallModel::Phase;
using Reason = DriverInstallReason;
using RKind = DriverInstallReason::Kind;

// Backs the DriverInstallHost with plain fields a test can set. The callbacks read the fields when
// called, so a change made between two attempts takes effect without building a new host. They
// capture this, so the fake must outlive each host made from it.
struct FakeInstaller {
    DriverInstaller::Status status;
    // Outcome copied into status when an attempt ends, not when it starts; set it before the clock
    // reaches that moment.
    DriverInstaller::Status afterInstall{InstallKind::installed, {}};
    bool daemonEnabled = false;
    bool registrationDenied = false;
    // Counts attempts started, including one whose result has not arrived yet.
    int installs = 0;

    DriverInstallHost host() {
        DriverInstallHost h;
        h.status = [this] {
            return status;
        };
        // Answers one virtual second later instead of at once, so the model stays in its working
        // phase until a test moves the clock.
        h.install = [this](std::function<void()> done) {
            ++installs;
            mainQueue().postAfter(Seconds(1), [this, done] {
                // The status is written before done() runs, so a caller that reads the status from
                // inside done already sees the outcome of this attempt.
                status = afterInstall;
                done();
            });
        };
        h.refreshStatus = [] {
        };
        h.installedDriverIsOutdated = [] {
            return false;
        };
        h.lastFailureWasHelperUnreachable = [] {
            return false;
        };
        h.lastRegistrationWasDenied = [this] {
            return registrationDenied;
        };
        h.daemonEnabled = [this] {
            return daemonEnabled;
        };
        h.productDevicePresent = [] {
            return true;
        };
        return h;
    }
};

// Handling one event can post another, so the queue gets five passes of at most 20 ms each. This
// leaves the virtual clock where it is; settle() moves it.
void pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QQuickItem* named(QQuickWindow* window, const char* name) {
    return findItem(window->contentItem(), QString::fromLatin1(name));
}

// A missing item gives a text no page has, so the comparison fails with a readable value instead
// of a null dereference.
QString textOf(QQuickWindow* window, const char* name) {
    QQuickItem* item = named(window, name);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// Gives false for a hidden item and for one that does not exist, so a negative check also holds
// where the page never creates the item. isVisible() takes hidden parents into account.
bool shown(QQuickWindow* window, const char* name) {
    QQuickItem* item = named(window, name);
    return item && item->isVisible();
}

class DriverInstallWindowUiTest : public ::testing::Test {
protected:
    // The virtual clock goes in before the presenter exists, so work it posts on the main queue is
    // timed by that clock. The warnings are connected first too, which catches those printed while
    // the window's QML loads.
    void SetUp() override {
        mainQueue().setScheduler(&clock);
        design::registerDesignModule(engine);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const auto& w : list)
                warnings << w.toString();
        });
        presenter = std::make_unique<DriverInstallWindow>([this] { return fake.host(); }, engine);
    }
    // The presenter goes first, and the events it leaves run while the engine and the clock still
    // exist. The queue then lets go of the clock, which is a member and dies with the fixture.
    // Warnings are checked last so that those from closing count too.
    void TearDown() override {
        presenter.reset();
        pump();
        mainQueue().setScheduler(nullptr);
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
    // The default 30 virtual seconds are well past the fake's one-second install; shorter values
    // stop the clock between two stages. The pump afterwards lets the window catch up with the
    // model.
    void settle(double seconds = 30) {
        clock.advance(Seconds(seconds));
        pump();
    }
    // Keys reach the sheet only while its window holds the keyboard, which a busy display
    // grants some time after the window shows.
    void pressReturn() {
        // A failed ASSERT returns from this helper only; the test that called it goes on.
        QQuickWindow* window = presenter->window();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Return);
        pump();
    }
    // Emits the button's signal directly, which needs no position or keyboard focus. The signal
    // would fire on a hidden or disabled button as well, so both are checked here first.
    void press(const char* name) {
        QQuickItem* button = named(presenter->window(), name);
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        QMetaObject::invokeMethod(button, "clicked");
        pump();
    }
    void shoot(const QString& file) {
        const QString shots = qEnvironmentVariable("TAVRIN_ONBOARDING_SHOTS");
        if (shots.isEmpty() || !presenter->window())
            return;
        QDir().mkpath(shots);
        presenter->window()->grabWindow().save(QDir(shots).filePath(file + ".png"));
    }

    // Members are destroyed in reverse order: the presenter before the fake its host callbacks
    // point into, and before the engine it was given.
    VirtualTimeScheduler clock;
    QQmlEngine engine;
    QStringList warnings;
    FakeInstaller fake;
    std::unique_ptr<DriverInstallWindow> presenter;
};

TEST_F(DriverInstallWindowUiTest, ThePagesFollowAnInstallFromReadyToDone) {
    int installed = 0;
    ASSERT_TRUE(presenter->present(Reason::of(RKind::repair), [&] { ++installed; }));
    QQuickWindow* window = presenter->window();
    ASSERT_TRUE(window);
    pump();
    EXPECT_EQ(window->title(), QStringLiteral("Repair the Audio Driver"));
    EXPECT_EQ(textOf(window, "pageTitle"), QStringLiteral("Repair the Audio Driver"));
    EXPECT_EQ(textOf(window, "defaultButton"), QStringLiteral("Repair Driver"));
    EXPECT_TRUE(shown(window, "readySteps"));
    EXPECT_TRUE(shown(window, "afterwardsNote"));
    EXPECT_TRUE(shown(window, "cancelButton"));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_EQ(fake.installs, 0) << "opening installs nothing";
    shoot("driver-install-ready");

    // The fake's answer is one virtual second away and press() does not move the clock, so the
    // working page stays up for all the checks before settle().
    press("defaultButton");
    EXPECT_EQ(textOf(window, "pageTitle"), QStringLiteral("Installing"));
    EXPECT_EQ(textOf(window, "pageSubtitle"),
              QStringLiteral("Installing the Tavrin audio driver…"));
    EXPECT_TRUE(shown(window, "progress"));
    EXPECT_TRUE(shown(window, "pleaseWait"));
    EXPECT_FALSE(shown(window, "defaultButton")) << "an attempt cannot be cancelled";
    EXPECT_FALSE(shown(window, "cancelButton"));
    shoot("driver-install-working");

    settle();
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(textOf(window, "pageTitle"), QStringLiteral("Driver Installed"));
    EXPECT_EQ(textOf(window, "pageSubtitle"),
              QStringLiteral("Tavrin can publish its audio devices now."));
    EXPECT_EQ(textOf(window, "defaultButton"), QStringLiteral("Done"));
    EXPECT_FALSE(shown(window, "cancelButton"));
    shoot("driver-install-installed");

    // Return on the installed page closes the window.
    pressReturn();
    EXPECT_FALSE(presenter->isOpen());
}

TEST_F(DriverInstallWindowUiTest, AFailureShowsItsSentenceAndTryAgainRetries) {
    fake.afterInstall = DriverInstaller::Status::failed("The helper refused the bundle.");
    ASSERT_TRUE(presenter->present(Reason::settings(true)));
    QQuickWindow* window = presenter->window();
    pump();
    EXPECT_EQ(textOf(window, "defaultButton"), QStringLiteral("Reinstall Driver"));
    EXPECT_FALSE(shown(window, "afterwardsNote")) << "a reinstall has no footnote";
    // Return on the ready page starts the attempt.
    pressReturn();
    // Checked before the clock moves: Return alone has started the attempt, and its failure is
    // still to come.
    EXPECT_EQ(presenter->model()->phase(), Phase::working);
    settle();
    EXPECT_EQ(textOf(window, "pageTitle"), QStringLiteral("The Driver Didn't Install"));
    EXPECT_EQ(textOf(window, "pageSubtitle"), QStringLiteral("The helper refused the bundle."));
    EXPECT_TRUE(shown(window, "unaffectedNote"));
    EXPECT_EQ(textOf(window, "defaultButton"), QStringLiteral("Try Again"));
    shoot("driver-install-failed");

    // The new outcome must be in place before the second attempt ends. The count of 2 below is one
    // attempt from Return and one from this press.
    fake.afterInstall = {InstallKind::installed, {}};
    press("defaultButton");
    settle();
    EXPECT_EQ(fake.installs, 2);
    EXPECT_EQ(presenter->model()->phase(), Phase::installed);
}

TEST_F(DriverInstallWindowUiTest, ApprovalPageWaitsThenContinuesByItself) {
    fake.afterInstall = {InstallKind::needsApproval, {}};
    ASSERT_TRUE(presenter->present(Reason::of(RKind::routing)));
    QQuickWindow* window = presenter->window();
    press("defaultButton");
    // Two seconds let the one-second install end with needsApproval. daemonEnabled is still false,
    // so the model has no reason to go on and the page holds.
    settle(2);
    EXPECT_EQ(presenter->model()->phase(), Phase::approvalNeeded);
    EXPECT_TRUE(shown(window, "approvalSteps"));
    EXPECT_EQ(textOf(window, "grantStatus"), QStringLiteral("Waiting for your approval…"));
    EXPECT_EQ(textOf(window, "defaultButton"), QStringLiteral("Try Again"));
    EXPECT_FALSE(named(window, "defaultButton")->isEnabled()) << "disabled while waiting";
    shoot("driver-install-approval");

    fake.daemonEnabled = true;
    fake.afterInstall = {InstallKind::installed, {}};
    // Nothing is pressed here: just over one second is enough for the model to see the enabled
    // daemon and leave the approval page. The new install may still be running, so the phase is
    // only checked for having changed; the next settle() finishes it, as the second install.
    settle(1.001);
    EXPECT_NE(presenter->model()->phase(), Phase::approvalNeeded);
    settle();
    EXPECT_EQ(presenter->model()->phase(), Phase::installed);
    EXPECT_EQ(fake.installs, 2);
}

TEST_F(DriverInstallWindowUiTest, ASecondOpenerOnlyRaisesTheOpenWindow) {
    int repairCalls = 0;
    int updateCalls = 0;
    ASSERT_TRUE(presenter->present(Reason::of(RKind::repair), [&] { ++repairCalls; }));
    QQuickWindow* first = presenter->window();
    // The second call also returns true, yet the window, its title and its callback stay those of
    // the first reason. After the install repairCalls is 1 and updateCalls is 0.
    ASSERT_TRUE(presenter->present(Reason::of(RKind::update), [&] { ++updateCalls; }));
    pump();
    EXPECT_EQ(presenter->window(), first);
    EXPECT_EQ(first->title(), QStringLiteral("Repair the Audio Driver"));
    press("defaultButton");
    settle();
    EXPECT_EQ(repairCalls, 1);
    EXPECT_EQ(updateCalls, 0);

    press("defaultButton"); // Done
    EXPECT_FALSE(presenter->isOpen());
    // A window opened afterwards starts afresh at its own reason.
    ASSERT_TRUE(presenter->present(Reason::of(RKind::update)));
    pump();
    EXPECT_EQ(presenter->model()->phase(), Phase::ready);
    EXPECT_EQ(presenter->window()->title(), QStringLiteral("Update the Audio Driver"));
}

TEST_F(DriverInstallWindowUiTest, ClosingWhileWorkingStillReportsTheInstall) {
    int installed = 0;
    ASSERT_TRUE(presenter->present(Reason::of(RKind::routing), [&] { ++installed; }));
    press("defaultButton");
    // The install is still pending on the virtual clock when the window closes. settle() then
    // delivers the answer, and the count of 1 shows that the callback does not depend on the
    // window.
    presenter->window()->close();
    pump();
    EXPECT_FALSE(presenter->isOpen());
    settle();
    EXPECT_EQ(installed, 1);
}

TEST_F(DriverInstallWindowUiTest, CancelClosesWithoutInstalling) {
    ASSERT_TRUE(presenter->present(Reason::of(RKind::audiophileMode)));
    press("cancelButton");
    EXPECT_FALSE(presenter->isOpen());
    // Gives any work left on the queue 30 virtual seconds to start an install before the count is
    // read.
    settle();
    EXPECT_EQ(fake.installs, 0);
}

} // namespace
} // namespace tavrin::test
