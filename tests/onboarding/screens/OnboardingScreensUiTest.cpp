// Every onboarding screen loads without a QML warning and shows its own content for the
// model's step; TAVRIN_ONBOARDING_SHOTS=<folder> also writes a picture of each.
#include "design/DesignModule.h"
#include "onboarding/OnboardingModel.h"
#include "onboarding/OnboardingViewModel.h"
#include "onboarding/OnboardingWindow.h"
#include "support/ui/FindItem.h"
#include "support/ui/PageHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

// Defined by the code Qt's build generates for the QML module. It is declared at global scope
// because inside the namespaces below the same name would mean another function, and linking would
// fail.
void qml_register_types_Tavrin_Onboarding();

namespace tavrin::test {
namespace {

using Step = OnboardingStep::Kind;
using Why = FailureKind::Kind;

// A host for a model that is only moved from step to step: it reports a first run, and its refresh
// and milestone callbacks do nothing.
OnboardingHost quietHost() {
    OnboardingHost h;
    h.refreshInstallerStatus = [] {
    };
    h.hasCompletedOnboarding = [] {
        return false;
    };
    h.recordMilestone = [](const QString&) {
    };
    return h;
}

// The static initialiser runs once per process, so each test can call this without registering the
// types twice. It has to come before the onboarding QML is loaded.
void registerOnboarding() {
    static const bool registered = [] {
        qml_register_types_Tavrin_Onboarding();
        return true;
    }();
    (void)registered;
}

TEST(OnboardingScreensUiTest, EveryStepShowsItsScreen) {
    registerOnboarding();
    QQmlEngine engine;
    design::registerDesignModule(engine);
    QStringList warnings;
    // Connected before the component is created, so warnings from loading the window are collected
    // as well as those from the later steps.
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
        for (const auto& w : list)
            warnings << w.toString();
    });
    // The view model refers to the model, and the window created below is bound to the view model.
    // Declared in this order they are destroyed in reverse, window first, so no binding outlives
    // what it reads.
    OnboardingModel model(quietHost());
    OnboardingViewModel viewModel(model);
    QQmlComponent component(&engine,
                            QUrl(QStringLiteral("qrc:/Tavrin/Onboarding/OnboardingWindow.qml")));
    // The view model is passed as an initial property so that it is already set when the bindings
    // are first evaluated; setting it after creation would let them run once without it.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    window->show();
    // A busy display server lays the window out when it gets to it.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    // Waits in real time, up to 30 seconds, until the content item has taken the window's width.
    // The assertion below tells a finished layout from an expired deadline.
    while (window->contentItem()->width() != window->width() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(window->contentItem()->width(), window->width());

    // A recovery step carries its failure, so it is built by a function instead of from a plain
    // kind. It stays last because the title check at the end of the test reads the window as this
    // row leaves it.
    const std::vector<std::pair<OnboardingStep, QString>> cases = {
        {Step::welcome, "welcomeScreen"},
        {Step::install, "installScreen"},
        {Step::approvalHelp, "approvalScreen"},
        {Step::micPriming, "micPrimingScreen"},
        {Step::systemAudioPriming, "systemAudioPrimingScreen"},
        {Step::verifying, "verifyingScreen"},
        {Step::success, "successScreen"},
        {Step::menuBarHint, "menuBarHintScreen"},
        {OnboardingStep::recovery({Why::noAudioCaptured, {}}), "recoveryScreen"},
    };
    const QString shots = qEnvironmentVariable("TAVRIN_ONBOARDING_SHOTS");
    for (const auto& [step, screen] : cases) {
        SCOPED_TRACE(step.text());
        model.setStep(step);
        auto* loader = window->findChild<QQuickItem*>(QStringLiteral("screen"));
        ASSERT_TRUE(loader);
        // The loader's item is the screen now loaded. No events are processed between setStep()
        // and this read, so the change of screen has to happen within the call.
        auto* item = loader->property("item").value<QQuickItem*>();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->objectName(), screen);
        EXPECT_EQ(window->title(), viewModel.title());
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            window->grabWindow().save(QDir(shots).filePath(screen + QStringLiteral(".png")));
        }
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_EQ(window->title(), QStringLiteral("No Sound Detected"));
}

/// The onboarding window's view over a model of fakes, laid out and ready for keys.
class OnboardingScreenUiTest : public ::testing::Test {
protected:
    // Only the host is filled in here. The model and the window are built by show(), so a test can
    // first set the fields that the callbacks read.
    void SetUp() override {
        registerOnboarding();
        design::registerDesignModule(engine);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const auto& w : list)
                warnings << w.toString();
        });
        host.hasCompletedOnboarding = [] {
            return false;
        };
        host.recordMilestone = [](const QString&) {
        };
        host.refreshInstallerStatus = [] {
        };
        host.installerStatus = [] {
            return DriverInstaller::Status{};
        };
        // Counts the request and drops its callback, so an install started here never reports an
        // end.
        host.install = [this](std::function<void()>) {
            ++installs;
        };
        host.requestMicAccess = [this](std::function<void(bool)>) {
            ++micRequests; // never answered: the model stays busy
        };
        host.daemonEnabled = [] {
            return false;
        };
        host.sendsCrashReports = [this] {
            return crashReports;
        };
        // Writes to the field that the matching getter reads, so a box ticked on the screen can be
        // followed to the host and back.
        host.setSendsCrashReports = [this](bool on) {
            crashReports = on;
        };
        host.sharesDiagnostics = [this] {
            return diagnostics;
        };
        host.setSharesDiagnostics = [this](bool on) {
            diagnostics = on;
        };
        host.lastRegistrationWasDenied = [] {
            return false;
        };
    }
    // Each object goes before the one it reads: the window, then the view model, then the model.
    // The warnings are checked afterwards, so a binding that complains during destruction fails
    // the test.
    void TearDown() override {
        window.reset();
        viewModel.reset();
        model.reset();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }

    // Builds a new model, view model and window for each call, then moves to the step. The old
    // window and view model are dropped first because assigning the new model destroys the old one
    // they refer to. The counters are not reset, so installs, micRequests, finishes and shownMain
    // add up over several calls in one test.
    void show(OnboardingStep step) {
        window.reset();
        viewModel.reset();
        model = std::make_unique<OnboardingModel>(host);
        model->autoAdvancesOnGrant = true;
        // These hooks read the fixture's fields when called and are set before the view model and
        // the QML exist, so the first evaluation already uses the test's values.
        model->usesDriverlessCapture = [this] {
            return driverless;
        };
        model->hasTray = [this] {
            return hasTray;
        };
        model->systemAsksForSystemAudio = [this] {
            return systemAsks;
        };
        model->onFinish = [this] {
            ++finishes;
        };
        model->onShowMain = [this](std::optional<QString> section) {
            // A request without a section is recorded as "-", which keeps it apart from one that
            // names a section and from no request at all.
            shownMain.push_back(section.value_or("-"));
        };
        viewModel = std::make_unique<OnboardingViewModel>(*model);
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/Tavrin/Onboarding/OnboardingWindow.qml")));
        // The cast gives null both when the component could not be created and when its root is
        // not a window; the assertion below catches either.
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("viewModel"), QVariant::fromValue(viewModel.get())}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        // Mouse and key events are sent to this window later, so it has to be on the screen first.
        // The step is set afterwards, which makes the change of screen happen in a live window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        model->setStep(step);
        QCoreApplication::processEvents();
    }
    // Gives null when the current screen has no item of that name; some tests check for exactly
    // that.
    QQuickItem* item(const char* name) const {
        return findItem(window->contentItem(), QString::fromLatin1(name));
    }
    // Sends a real mouse click to the middle of the item, so it passes through Qt's hit testing
    // and toggles a check box as a user would. An item 200 wide and 40 high is clicked at (100,
    // 20) of its own coordinates, mapped to the scene.
    void click(QQuickItem* target) {
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }
    void pressReturn() {
        QQuickItem* shell = item("onboardingShell");
        ASSERT_TRUE(shell);
        // Key events go to the item with active focus, so the shell takes it first, whatever the
        // screen focused before.
        shell->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_Return);
        QCoreApplication::processEvents();
    }

    QQmlEngine engine;
    QStringList warnings;
    OnboardingHost host;
    std::unique_ptr<OnboardingModel> model;
    std::unique_ptr<OnboardingViewModel> viewModel;
    std::unique_ptr<QQuickWindow> window;
    int installs = 0;
    int micRequests = 0;
    int finishes = 0;
    // One entry per request, in order. Comparing the whole vector also shows that no second
    // request was made.
    std::vector<QString> shownMain;
    bool crashReports = false;
    bool diagnostics = false;
    bool driverless = false;
    bool hasTray = true;
    bool systemAsks = false;
};

// The welcome screen says what the chosen way leaves behind and how long setup takes; the
// check shows that it is working while the tone plays.
TEST_F(OnboardingScreenUiTest, WelcomeTextsFollowTheCaptureWayAndTheCheckShowsProgress) {
    struct Case {
        bool driverless;
        // Both texts are parts of a sentence and are searched for with contains(), so the rest of
        // the wording can change.
        const char* reversible;
        const char* note;
    };
    for (const Case& c : {Case{true, "Nothing is left behind", "a few seconds and one approval"},
                          Case{false, "remove the driver", "about a minute"}}) {
        SCOPED_TRACE(c.note);
        // Set before show(), which builds the model and the screen that read it.
        driverless = c.driverless;
        show(Step::welcome);
        QQuickItem* point = item("reversiblePoint");
        QQuickItem* note = item("setupTimeNote");
        ASSERT_TRUE(point && note);
        EXPECT_TRUE(point->property("body").toString().contains(QString::fromUtf8(c.reversible)));
        EXPECT_TRUE(note->isVisible());
        EXPECT_TRUE(note->property("text").toString().contains(QString::fromUtf8(c.note)));
        if (c.driverless) {
            // The search is for part of a word, so even "driverless" in this text would fail it.
            EXPECT_FALSE(point->property("body").toString().contains("driver"))
                << "nothing to install means no driver to remove";
        }
    }
    // The loop's last row leaves driverless false, so the check screen is shown for the driver
    // way.
    show(Step::verifying);
    QQuickItem* progress = item("verifyingProgress");
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->property("running").toBool());
    ASSERT_TRUE(item("verifyingNote"));
    EXPECT_EQ(item("verifyingNote")->property("text").toString(),
              QStringLiteral("This takes just a few seconds."));
}

// The system-audio step promises the system's prompt only where the system asks; on
// PipeWire, which asks nothing, it says what the step does and the button is the grant.
TEST_F(OnboardingScreenUiTest, TheSystemAudioStepSaysWhatHappensWhereNoPromptComes) {
    struct Case {
        bool asks;
        const char* title;
        const char* button;
        // Looked for in a different place per row: in the welcome screen's driverless point where
        // the system asks, and in the body of the system-audio step where it does not.
        const char* says;
    };
    driverless = true;
    for (const Case& c :
         {Case{true, "System Audio Access", "Allow System Audio Access", "permission"},
          Case{false, "Audio Capture", "Allow and Start Processing",
               "capture what your applications play"}}) {
        SCOPED_TRACE(c.title);
        systemAsks = c.asks;
        show(Step::systemAudioPriming);
        EXPECT_EQ(window->title(), QString::fromUtf8(c.title));
        QQuickItem* allow = item("allowSystemAudio");
        ASSERT_TRUE(allow);
        EXPECT_EQ(allow->property("text").toString(), QString::fromUtf8(c.button));
        const QString body = item("systemAudioBody")->property("body").toString();
        // This call destroys the window that allow belongs to, so the pointer must not be used
        // from here on. The body was copied into a string beforehand for that reason.
        show(Step::welcome);
        const QString point = item("driverlessPoint")->property("body").toString();
        if (c.asks) {
            EXPECT_TRUE(point.contains(QString::fromUtf8(c.says))) << point.toStdString();
        } else {
            EXPECT_TRUE(body.contains(QString::fromUtf8(c.says))) << body.toStdString();
            // Where no prompt comes, both texts must avoid the two words and must mention capture.
            // The searches are case-sensitive, so a capitalised "Access" would not be found.
            for (const QString& text : {body, point}) {
                EXPECT_FALSE(text.contains(QStringLiteral("permission")) ||
                             text.contains(QStringLiteral("access")))
                    << "no system dialog to speak of: " << text.toStdString();
                EXPECT_TRUE(text.contains(QStringLiteral("capture"))) << text.toStdString();
            }
        }
    }
}

// After "Not Now" the hint points at the tray icon, or, on a desktop that shows no tray,
// says how to come back instead.
TEST_F(OnboardingScreenUiTest, TheHintAfterNotNowSaysHowToComeBackWithOrWithoutATray) {
    struct Case {
        bool tray;
        const char* title;
        const char* body;
    };
    for (const Case& c : {Case{true, "Tavrin Lives in the Tray", "Look for the Tavrin icon"},
                          Case{false, "Finish Setup Any Time", "shows no tray"}}) {
        SCOPED_TRACE(c.title);
        hasTray = c.tray;
        show(Step::menuBarHint);
        EXPECT_EQ(window->title(), QString::fromUtf8(c.title));
        QQuickItem* screen = item("menuBarHintScreen");
        ASSERT_TRUE(screen);
        const QString body = viewModel->menuBarHintBody();
        EXPECT_TRUE(body.contains(QString::fromUtf8(c.body))) << body.toStdString();
        QQuickItem* showMe = item("showMeWhere");
        ASSERT_TRUE(showMe);
        // The button exists in both cases and only its visibility follows the tray, so it can be
        // asserted non-null before this.
        EXPECT_EQ(showMe->isVisible(), c.tray) << "nothing to point at without a tray";
        // The steps are joined into one string so that it does not matter which of them holds a
        // phrase. Each comparison with tray then works both ways: with a tray "icon" must appear
        // and "start Tavrin again" must not, and without one the reverse.
        const QString steps = viewModel->menuBarHintSteps().join(QLatin1Char(' '));
        EXPECT_EQ(steps.contains(QStringLiteral("start Tavrin again")), !c.tray);
        EXPECT_EQ(steps.contains(QStringLiteral("icon")), c.tray);
    }
}

// Return presses the screen's default button, and nothing while that button cannot be
// pressed: "Close" on the menu-bar hint, "Find My Headphones" on success, Allow on a
// priming screen until the request runs, the retry of a recovery unless a grant is awaited.
TEST_F(OnboardingScreenUiTest, ReturnPressesTheDefaultButtonOnlyWhileItCanBePressed) {
    show(Step::menuBarHint);
    pressReturn();
    // Finishing without a change of step is what tells Close from Continue Setup.
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(model->step(), OnboardingStep(Step::menuBarHint)) << "not Continue Setup";

    show(Step::success);
    pressReturn();
    // The single entry names the section, where the Done button would have recorded "-".
    EXPECT_EQ(shownMain, std::vector<QString>{"headphones"}) << "not Done";

    show(Step::micPriming);
    pressReturn();
    // The fake never answers the request, so the model stays busy and the button stays disabled.
    // The second Return must leave the count at 1.
    EXPECT_EQ(micRequests, 1);
    EXPECT_FALSE(item("allowMicrophone")->isEnabled());
    pressReturn();
    EXPECT_EQ(micRequests, 1) << "busy: Return does nothing";

    // The host reports daemonEnabled as false, so this failure keeps waiting for the grant and its
    // retry is disabled. Close can be pressed at this point, but Return must not fall back to it.
    show(OnboardingStep::recovery({FailureKind::Kind::helperUnreachable, {}}));
    EXPECT_FALSE(item("retry")->isEnabled());
    EXPECT_TRUE(item("recoveryClose")->isEnabled());
    EXPECT_EQ(item("grantStatusText")->property("text").toString(),
              QStringLiteral("Waiting for your approval…"));
    pressReturn();
    EXPECT_EQ(installs, 0) << "a grant is awaited: Return does nothing";

    // This failure awaits no grant, so Return reaches the retry. The count was still 0 after the
    // previous screen, so 1 means exactly one install.
    show(OnboardingStep::recovery({FailureKind::Kind::installFailed, {}}));
    EXPECT_FALSE(item("grantStatus")->isVisible());
    pressReturn();
    EXPECT_EQ(installs, 1);
}

// The recovery footer: "Close", then the retry; a secondary button only where the kind
// has one. "Close" during the first run goes to the menu-bar hint.
TEST_F(OnboardingScreenUiTest, RecoveryFooterAndCloseDuringTheFirstRun) {
    show(OnboardingStep::recovery({FailureKind::Kind::driverNotLoaded, {}}));
    EXPECT_FALSE(item("recoverySecondary")->isVisible());
    EXPECT_EQ(item("retry")->property("text").toString(), QStringLiteral("Try Again"));
    // These two checks are about existence, not visibility: item() gives null for a step the list
    // does not have. This kind has a second step but no third, while the next kind does have a
    // third.
    EXPECT_TRUE(item("recoveryStep2"));
    EXPECT_FALSE(item("recoveryStep3"));
    show(OnboardingStep::recovery({FailureKind::Kind::noAudioCaptured, {}}));
    EXPECT_TRUE(item("recoverySecondary")->isVisible());
    EXPECT_EQ(item("retry")->property("text").toString(), QStringLiteral("Retry Audio Check"));
    EXPECT_TRUE(item("recoveryStep3"));
    QMetaObject::invokeMethod(item("recoveryClose"), "clicked");
    // The host says onboarding was never completed, which makes this a first run: Close moves on
    // to the hint, and finishes stays 0 because the flow has not ended.
    EXPECT_EQ(model->step(), OnboardingStep(Step::menuBarHint));
    EXPECT_EQ(finishes, 0);
}

// The success screen shows the measured line only when there are figures: the driverless
// check measures none.
TEST_F(OnboardingScreenUiTest, SuccessWithoutFiguresShowsOnlyTheButton) {
    // The step is set directly and no check has run, so there are no figures to show.
    show(Step::success);
    EXPECT_FALSE(item("confirmation")->isVisible());
    EXPECT_TRUE(item("findHeadphones")->isVisible());
    QMetaObject::invokeMethod(item("done"), "clicked");
    EXPECT_EQ(finishes, 1);
    // Done opens the main window without naming a section, hence "-".
    EXPECT_EQ(shownMain, std::vector<QString>{"-"});
}

// The first run offers the diagnostics choice: nothing is chosen for the user, and each
// box turns on only what it names.
TEST_F(OnboardingScreenUiTest, SuccessOffersTheDiagnosticsChoiceWithNothingChosen) {
    show(Step::success);
    QQuickItem* crash = item("crashReportsChoice");
    QQuickItem* metrics = item("diagnosticsSharingChoice");
    ASSERT_TRUE(crash && metrics);
    ASSERT_TRUE(crash->isVisible() && metrics->isVisible());
    // Both host fields start as false, and the boxes have to show that before anything is clicked.
    EXPECT_FALSE(crash->property("checked").toBool());
    EXPECT_FALSE(metrics->property("checked").toBool());

    // The three clicks take the pair (crash reports, diagnostics) from (off, off) to (on, off),
    // then (on, on), then (off, on). Each click changes one value, so a box wired to the other
    // setting would show up.
    click(crash);
    EXPECT_TRUE(crashReports);
    EXPECT_FALSE(diagnostics);
    EXPECT_TRUE(crash->property("checked").toBool());
    click(metrics);
    click(crash);
    EXPECT_FALSE(crashReports);
    EXPECT_TRUE(diagnostics);
    EXPECT_FALSE(crash->property("checked").toBool());
}

// The window's models go with the window: closing it while a screen is bound to them
// prints no warning from a binding that lost its model.
TEST(OnboardingWindowUiTest, ClosingTheWindowLeavesNoBindingWithoutItsModel) {
    registerOnboarding();
    PageHarness harness;
    // One object is opened and closed for all the cases, so each round also shows that the
    // previous one left it ready to open again.
    OnboardingWindow onboarding(harness.state(), harness.engine(), {});
    // Through the model's finish, and through the window's own close button on the hint.
    const std::vector<std::pair<OnboardingStep, bool>> cases = {
        {OnboardingStep(Step::menuBarHint), false},
        {OnboardingStep::recovery({FailureKind::Kind::helperUnreachable, {}}), false},
        {OnboardingStep(Step::success), false},
        {OnboardingStep(Step::menuBarHint), true},
    };
    for (const auto& [step, byCloseButton] : cases) {
        SCOPED_TRACE(step.text() + (byCloseButton ? " close button" : ""));
        onboarding.open();
        ASSERT_TRUE(onboarding.isOpen());
        onboarding.model()->setStep(step);
        QCoreApplication::processEvents();
        // A QPointer turns null when the window is destroyed, which is what the wait below looks
        // for; a plain pointer would keep its old value.
        QPointer<QQuickWindow> window = onboarding.window();
        if (byCloseButton)
            window->close();
        else
            onboarding.model()->finish();
        ASSERT_TRUE(harness.waitFor([&] {
            // Objects given to deleteLater() are normally deleted when control returns to the
            // event loop, which a test body does not do. Sending the DeferredDelete events by hand
            // lets the window go within the wait.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        }));
        EXPECT_FALSE(onboarding.isOpen());
        EXPECT_EQ(onboarding.model(), nullptr);
        // Checked in each round so that a failure carries the trace of the step and the way of
        // closing. The phrase is the one QML prints when a binding reads from a null object; the
        // check after the loop covers any other warning.
        const QStringList lost = harness.warnings().filter("Cannot read property");
        EXPECT_TRUE(lost.isEmpty()) << lost.join('\n').toStdString();
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join('\n').toStdString();
}

} // namespace
} // namespace tavrin::test
