#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"
#include "selfcheck/SelfTestAppState.h"
#include "state/RuleContext.h"
#include "state/presets/Preset.h"

#include <QString>
#include <QStringList>
#include <array>
#include <memory>

namespace tavrin::selfcheck {

/// What the rules see when the given output device becomes the active one.
RuleContext deviceContext(const QString& uid, const QString& name);

/// The Super Presets self-check ("--tavrin-superpresets-selftest"): the rule engine's
/// matching and precedence, its two event paths (output device, frontmost
/// application) and its debounce, the rule commands of the application state, the
/// rules section through the state file with forward-compatible decoding, and the
/// device pin. Every step owns an isolated state on fresh temporary files.
///
/// Steps 1, 2, 3, 5, 6, 7 and 8 in this order; a failing check never stops the run.
/// Lines go to standard error as they are logged.
///
/// Threading: main thread; the event steps wait in nested event loops on conditions.
class SuperPresetsSelfTest : public SelfCheckSuite<SuperPresetsSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-superpresets-selftest";
    static constexpr const char* kReportFileName = "tavrin-superpresets-selftest.txt";
    static constexpr int kRuleLength = 42;

    static void runSteps(SelfCheckReport& report);

    static void deviceRuleStep(SelfCheckReport& report);
    static void appRuleStep(SelfCheckReport& report);
    static void conflictStep(SelfCheckReport& report);
    static void noThrashStep(SelfCheckReport& report);
    static void deletedTargetStep(SelfCheckReport& report);
    static void persistStep(SelfCheckReport& report);
    static void devicePinStep(SelfCheckReport& report);

    /// One step's world: its temporary state file and presets folder (removed when it
    /// goes), the isolated state on them and the three fixture presets Flat, Bass and
    /// Treble saved in its store.
    class Fixture {
    public:
        Fixture();
        ~Fixture();
        Fixture(const Fixture&) = delete;
        Fixture& operator=(const Fixture&) = delete;

        AppState& state() { return isolated_->state(); }
        /// A second state on the same files, as a relaunch would build it.
        void relaunch();

        /// Appends an enabled output-device rule (lowest priority so far).
        void addDeviceRule(const QString& uid, const QString& name, const Preset& target,
                           const QString& ruleName = {});
        void addAppRule(const QString& bundleID, const QString& name, const Preset& target,
                        const QString& ruleName = {});
        /// Whether the active preset is `preset` (an absent one never is).
        bool isActive(const Preset& preset);

        Preset flat, bass, treble;

    private:
        QString stateFile_;
        QString presetsFolder_;
        std::unique_ptr<SelfTestAppState> isolated_;
    };
};

} // namespace tavrin::selfcheck
