#pragma once

#include <QString>
#include <QStringList>

namespace tavrin::selfcheck {

/// The first-run flow's self-check ("--tavrin-onboarding-selftest"): every failure has
/// its own recovery headline and the right retry, the audio-flow verifier never reports
/// success for an engine that does not route and leaves the default output alone, and
/// without the driver the step machine lands in recovery with processing off and
/// onboarding not complete; the completion flag survives a relaunch.
///
/// Threading: main thread; waits run a nested event loop.
class OnboardingSelfTest {
public:
    static constexpr const char* kSwitch = "--tavrin-onboarding-selftest";
    static constexpr const char* kReportFileName = "tavrin-onboarding-selftest.txt";

    static int run(const QStringList& arguments);
};

} // namespace tavrin::selfcheck
