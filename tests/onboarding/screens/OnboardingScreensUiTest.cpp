// Every onboarding screen loads without a QML warning and shows its own content for the
// model's step; TAVRIN_ONBOARDING_SHOTS=<folder> also writes a picture of each.
#include "design/DesignModule.h"
#include "onboarding/OnboardingModel.h"
#include "onboarding/OnboardingViewModel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

void qml_register_types_Tavrin_Onboarding();

namespace tavrin::test {
namespace {

using Step = OnboardingStep::Kind;
using Why = FailureKind::Kind;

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

TEST(OnboardingScreensUiTest, EveryStepShowsItsScreen) {
    static const bool registered = [] {
        qml_register_types_Tavrin_Onboarding();
        return true;
    }();
    (void)registered;
    QQmlEngine engine;
    design::registerDesignModule(engine);
    QStringList warnings;
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
        for (const auto& w : list)
            warnings << w.toString();
    });
    OnboardingModel model(quietHost());
    OnboardingViewModel viewModel(model);
    QQmlComponent component(&engine,
                            QUrl(QStringLiteral("qrc:/Tavrin/Onboarding/OnboardingWindow.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    window->show();
    // A busy display server lays the window out when it gets to it.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (window->contentItem()->width() != window->width() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(window->contentItem()->width(), window->width());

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

} // namespace
} // namespace tavrin::test
