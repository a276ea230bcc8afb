// The rule engine in virtual time: precedence, debounce, device pins, the application
// in front, and what a switch records and logs.
#include "features/rules/RuleEngine.h"

#include "features/rules/RuleEngineHost.h"
#include "platform/log/Log.h"
#include "platform/workspace/Workspace.h"
#include "state/presets/PresetStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace tavrin {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;
using platform::workspace::RunningApplication;
using platform::workspace::SimulatedWorkspace;

/// The application state as the engine sees it: records what it was asked to apply.
class RecordingHost final : public QObject, public RuleEngineHost {
public:
    explicit RecordingHost(const QString& folder)
        : store(folder) {}

    // Returns a copy of the field as it is now, so a test can change `rules` between two
    // evaluations without restarting the engine.
    SuperPresetRulesState superPresets() const override { return rules; }
    const PresetStore& presetStore() const override { return store; }
    std::optional<QUuid> activePresetID() const override { return active; }
    // Makes the preset the active one, as a real switch would. The engine does not apply the
    // active preset again, so tests reset `active` wherever a further switch has to be possible.
    void applyPreset(const Preset& preset) override {
        applied.push_back(preset.name);
        active = preset.id;
    }
    std::optional<QString> activeOutputUID() const override { return outputUID; }
    // A device that is not listed has no name. The explicit optional in one branch gives the
    // conditional a type that std::nullopt can convert to.
    std::optional<QString> outputDeviceName(const QString& uid) const override {
        const auto it = deviceNames.find(uid);
        return it == deviceNames.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    DeviceChangePublisher& deviceEvents() override { return publisher; }

    PresetStore store;
    SuperPresetRulesState rules;
    std::optional<QUuid> active;
    std::optional<QString> outputUID;
    std::map<QString, QString> deviceNames;
    DeviceChangePublisher publisher;
    // Names in the order they were applied; a preset applied twice is listed twice.
    std::vector<QString> applied;
};

// The display name is the identifier plus " name", the same form that publish() sends.
SuperPresetRule deviceRule(const QString& uid, const QUuid& preset, bool pin = false) {
    SuperPresetRule rule;
    rule.condition = RuleCondition::outputDevice(uid, uid + " name");
    rule.targetPresetID = preset;
    rule.isDevicePin = pin;
    return rule;
}

SuperPresetRule appRule(const QString& bundleID, const QUuid& preset) {
    SuperPresetRule rule;
    rule.condition = RuleCondition::activeApp(bundleID, bundleID + " name");
    rule.targetPresetID = preset;
    return rule;
}

// Puts the main queue on virtual time, so waits of fractions of a second pass without real
// waiting. The order of the members matters: the engine is declared last and so is destroyed
// first, while the publisher and the workspace it subscribed to still exist.
class RuleEngineTest : public ::testing::Test {
protected:
    RuleEngineTest() {
        // Installed before the engine starts, so that its launch evaluation is already timed by
        // `time`.
        platform::dispatch::mainQueue().setScheduler(&time);
        host = std::make_unique<RecordingHost>(dir.path() + "/presets");
        host->store.setPresets(
            {makePreset("Headphones"), makePreset("Speakers"), makePreset("Music")});
    }
    // The body runs before the members are destroyed, so the main queue lets go of `time` while it
    // still exists.
    ~RuleEngineTest() override { platform::dispatch::mainQueue().setScheduler(nullptr); }

    static Preset makePreset(const QString& name) {
        Preset preset;
        preset.name = name;
        return preset;
    }
    // Looks the identifier up by name in the store; an unknown name gives a null QUuid.
    QUuid presetID(const QString& name) const {
        for (const auto& preset : host->store.presets())
            if (preset.name == name)
                return preset.id;
        return {};
    }
    void setRules(std::vector<SuperPresetRule> rules) { host->rules.rules = std::move(rules); }
    void startEngine() {
        engine.start(*host, host.get(), &workspace);
        // Goes past the debounce of about 0.3 s, so the launch evaluation is over before the test
        // acts.
        time.advance(Seconds(1));
    }
    void publish(const QString& uid) {
        host->publisher.publish({uid.toStdString(), (uid + " name").toStdString()});
    }

    QTemporaryDir dir;
    VirtualTimeScheduler time;
    std::unique_ptr<RecordingHost> host;
    SimulatedWorkspace workspace;
    RuleEngine engine;
};

// Calls evaluate() directly, which decides at once and without the debounce. The list is read from
// the top, and a rule that is disabled, does not match or points at a missing preset gives way to
// the next one.
TEST_F(RuleEngineTest, FirstEnabledMatchingRuleWinsAndSkipsWhatCannotApply) {
    struct Case {
        const char* what;
        std::vector<SuperPresetRule> rules;
        std::optional<QString> expected;
    };
    const QUuid headphones = presetID("Headphones"), speakers = presetID("Speakers");
    // No preset in the store has this identifier, so a rule that targets it looks like one whose
    // preset is gone.
    const QUuid deleted = QUuid::createUuid();
    auto disabled = deviceRule("usb", headphones);
    disabled.isEnabled = false;
    const std::vector<Case> cases = {
        {"top of the list wins",
         {deviceRule("usb", headphones), deviceRule("usb", speakers)},
         "Headphones"},
        {"order decides", {deviceRule("usb", speakers), deviceRule("usb", headphones)}, "Speakers"},
        {"disabled rule is passed over", {disabled, deviceRule("usb", speakers)}, "Speakers"},
        {"deleted preset is passed over",
         {deviceRule("usb", deleted), deviceRule("usb", speakers)},
         "Speakers"},
        {"pin has no precedence of its own",
         {deviceRule("usb", speakers), deviceRule("usb", headphones, true)},
         "Speakers"},
        {"pin above a plain rule wins",
         {deviceRule("usb", headphones, true), deviceRule("usb", speakers)},
         "Headphones"},
        {"other device does not match", {deviceRule("hdmi", headphones)}, std::nullopt},
        {"identifiers are case-sensitive", {deviceRule("USB", headphones)}, std::nullopt},
        {"empty identifier never matches", {deviceRule("", headphones)}, std::nullopt},
        {"app rule needs an app in front", {appRule("org.music", headphones)}, std::nullopt},
        {"unsupported never matches",
         {[&] {
             // The rule keeps a valid target and stays enabled, so its condition alone can stop
             // it.
             auto r = deviceRule("usb", headphones);
             r.condition = RuleCondition::unsupported("calendar");
             return r;
         }()},
         std::nullopt},
    };
    // The rule list is still empty here, so the launch evaluation switches nothing.
    startEngine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The preset applied by the previous case would otherwise count as active, and a case
        // expecting the same one would see no switch.
        host->active.reset();
        host->applied.clear();
        setRules(c.rules);
        RuleContext context;
        context.outputDeviceUID = "usb";
        // The return value says whether a preset was applied, so it has to agree with what the
        // host recorded.
        const bool changed = engine.evaluate(context, ActivationReason::rulesChanged);
        EXPECT_EQ(changed, c.expected.has_value());
        if (c.expected)
            EXPECT_EQ(host->applied, std::vector<QString>{*c.expected});
        else
            EXPECT_TRUE(host->applied.empty());
    }
}

TEST_F(RuleEngineTest, NothingAppliesWhileRulesAreOffOrTheHostIsGone) {
    setRules({deviceRule("usb", presetID("Music"))});
    RuleContext context;
    context.outputDeviceUID = "usb";
    // Rule and context match, so the main switch alone keeps the preset from being applied.
    host->rules.isEnabled = false;
    startEngine();
    EXPECT_FALSE(engine.evaluate(context, ActivationReason::launch));
    EXPECT_TRUE(host->applied.empty());

    host->rules.isEnabled = true;
    // With rules on again, an evaluation is queued and the host destroyed before it is due. Both
    // the direct call and the queued one then have to cope without a host.
    engine.scheduleEvaluation(ActivationReason::launch);
    host.reset();
    EXPECT_FALSE(engine.evaluate(context, ActivationReason::launch));
    time.advance(Seconds(1)); // the launch evaluation finds no owner
}

TEST_F(RuleEngineTest, ActivePresetIsNotReappliedNorRecorded) {
    setRules({deviceRule("usb", presetID("Music"))});
    // The rule does match, but its target is already active, so evaluate() returns false and
    // leaves no record and no log line.
    host->active = presetID("Music");
    startEngine();
    // Opened after the start, so it holds only what evaluate() logs.
    platform::log::CapturingSink log;
    RuleContext context;
    context.outputDeviceUID = "usb";
    EXPECT_FALSE(engine.evaluate(context, ActivationReason::outputDevice));
    EXPECT_TRUE(host->applied.empty());
    EXPECT_FALSE(engine.lastActivation());
    EXPECT_TRUE(log.messages("super-presets").empty());
}

TEST_F(RuleEngineTest, SwitchLogsAndRecordsOnlyWhenNotifyIsOn) {
    auto rule = deviceRule("usb", presetID("Music"));
    // The blanks around the name have to be gone in both the log line and the record.
    rule.name = "  Desk  ";
    setRules({rule});
    RuleContext context;
    context.outputDeviceUID = "usb";

    // This setting governs the record alone: with it off the preset is still applied and the
    // switch still logged.
    host->rules.notifyOnSwitch = false;
    startEngine();
    platform::log::CapturingSink log;
    EXPECT_TRUE(engine.evaluate(context, ActivationReason::outputDevice));
    EXPECT_FALSE(engine.lastActivation());
    EXPECT_TRUE(log.contains("super-presets",
                             "Auto-switched to preset \"Music\" via rule \"Desk\" (output device "
                             "changed)"));

    // Music is active from the first call, and without this the second would return false.
    host->active.reset();
    host->rules.notifyOnSwitch = true;
    EXPECT_TRUE(engine.evaluate(context, ActivationReason::outputDevice));
    EXPECT_EQ(engine.lastActivation(),
              (RuleActivation{rule.id, "Desk", "Music", ActivationReason::outputDevice}));
}

TEST_F(RuleEngineTest, DeviceChangesWithinTheDebounceApplyOnlyTheLastOnce) {
    setRules({deviceRule("a", presetID("Speakers")), deviceRule("b", presetID("Headphones"))});
    startEngine();
    ASSERT_TRUE(host->applied.empty());

    publish("a");
    time.advance(Seconds(0.2));
    publish("b");
    // The clock now stands 0.49 s after "a" but only 0.29 s after "b", so a wait that "b" had not
    // restarted would already have ended. The next step reaches 0.31 s after "b".
    time.advance(Seconds(0.29));
    EXPECT_TRUE(host->applied.empty()) << "applied before the quiet time after the last change";
    time.advance(Seconds(0.02));
    EXPECT_EQ(host->applied, std::vector<QString>{"Headphones"});
    EXPECT_EQ(engine.lastActivation()->reason, ActivationReason::outputDevice);
    // A second evaluation left over from "a" would have run by now; the preset must still have
    // been applied just once.
    time.advance(Seconds(5));
    EXPECT_EQ(host->applied.size(), 1u);
}

TEST_F(RuleEngineTest, SameDeviceRepublishedOrRenamedStillMatchesAfterManualChange) {
    setRules({deviceRule("usb", presetID("Music"))});
    startEngine();
    publish("usb");
    time.advance(Seconds(1));
    ASSERT_EQ(host->applied, std::vector<QString>{"Music"});
    host->active = presetID("Speakers"); // the user picked another preset by hand
    // Same identifier, new name. The event has to lead to an evaluation although the device is the
    // same, and the rule then replaces the preset picked by hand.
    host->publisher.publish({"usb", "Renamed headset"});
    time.advance(Seconds(1));
    EXPECT_EQ(host->applied, (std::vector<QString>{"Music", "Music"}));
    EXPECT_EQ(engine.currentContext().outputDeviceName, QString("Renamed headset"));
}

TEST_F(RuleEngineTest, LaunchBuildsTheFirstContextAndEvaluatesOnce) {
    host->outputUID = "usb";
    host->deviceNames["usb"] = "USB Headset";
    workspace.activate(RunningApplication{"org.music", "Music", 42});
    setRules({appRule("org.music", presetID("Music"))});

    engine.start(*host, host.get(), &workspace);
    // The context is complete as soon as start() returns; only the evaluation waits for the
    // debounce.
    EXPECT_EQ(engine.currentContext(), (RuleContext{QString("usb"), QString("USB Headset"),
                                                    QString("org.music"), QString("Music")}));
    EXPECT_TRUE(engine.isMonitoring());
    time.advance(Seconds(0.29));
    EXPECT_TRUE(host->applied.empty());
    time.advance(Seconds(0.02));
    EXPECT_EQ(host->applied, std::vector<QString>{"Music"});
    EXPECT_EQ(engine.lastActivation()->reason, ActivationReason::launch);

    // A second start subscribes and schedules nothing.
    host->active.reset();
    engine.start(*host, host.get(), &workspace);
    EXPECT_EQ(host->publisher.handlers().size(), 1u);
    // No preset is active, so a second launch evaluation would apply Music again and raise the
    // count to 2.
    time.advance(Seconds(1));
    EXPECT_EQ(host->applied.size(), 1u);
}

TEST_F(RuleEngineTest, ApplicationInFrontDrivesAppRules) {
    setRules({appRule("org.music", presetID("Music")), appRule("org.video", presetID("Speakers"))});
    startEngine();

    workspace.activate(RunningApplication{"org.music", "Music", 1});
    time.advance(Seconds(1));
    EXPECT_EQ(host->applied, std::vector<QString>{"Music"});

    // This application in front keeps the context and schedules nothing; so does the
    // same application reported again.
    host->active.reset();
    workspace.activate(RunningApplication{"com.quarrowhill.tavrin", "Tavrin", 2});
    workspace.activate(RunningApplication{"org.music", "Music again", 1});
    time.advance(Seconds(1));
    // With no active preset, an evaluation would have applied Music a second time, so the
    // unchanged count shows that none ran.
    EXPECT_EQ(host->applied.size(), 1u);
    EXPECT_EQ(engine.currentContext().activeAppBundleID, QString("org.music"));
    // The second report of the same identifier is dropped whole, so its new name does not reach
    // the context either.
    EXPECT_EQ(engine.currentContext().activeAppName, QString("Music"));

    workspace.activate(RunningApplication{"org.video", "Video", 3});
    time.advance(Seconds(1));
    EXPECT_EQ(host->applied.back(), "Speakers");
    EXPECT_EQ(engine.lastActivation()->reason, ActivationReason::activeApp);

    workspace.activate(std::nullopt); // no application in front clears both fields
    time.advance(Seconds(1));
    EXPECT_FALSE(engine.currentContext().activeAppBundleID);
    EXPECT_FALSE(engine.currentContext().activeAppName);
}

TEST_F(RuleEngineTest, RuleEditRestartsTheWaitAndZeroIntervalRunsNextTurn) {
    setRules({deviceRule("usb", presetID("Music"))});
    host->outputUID = "usb";
    engine.start(*host, host.get(), &workspace);
    time.advance(Seconds(0.2));
    // The launch evaluation was due at about 0.3 s. Scheduling again at 0.2 s moves the end to
    // about 0.5 s, so nothing has happened at 0.4 s and a single switch has at 0.51 s, under the
    // later reason.
    engine.scheduleEvaluation(ActivationReason::rulesChanged);
    time.advance(Seconds(0.2));
    EXPECT_TRUE(host->applied.empty());
    time.advance(Seconds(0.11));
    ASSERT_EQ(host->applied.size(), 1u);
    EXPECT_EQ(engine.lastActivation()->reason, ActivationReason::rulesChanged);

    host->active.reset();
    engine.setDebounceInterval(Seconds(0));
    engine.scheduleEvaluation(ActivationReason::rulesChanged);
    // Even with no interval the evaluation does not run inside the call: the count stays at 1
    // until the queue gets its turn.
    EXPECT_EQ(host->applied.size(), 1u);
    time.runPending();
    EXPECT_EQ(host->applied.size(), 2u);
}

TEST_F(RuleEngineTest, DestroyedEngineLeavesNoSubscriptionOrPendingWork) {
    // The fixture's own engine is not started in this test, so a handler left on the publisher
    // could only belong to this one.
    auto owned = std::make_unique<RuleEngine>();
    owned->start(*host, host.get(), &workspace);
    // Destroyed while its launch evaluation is still waiting. After this neither the publisher,
    // the workspace nor the main queue may call into it.
    owned.reset();
    EXPECT_TRUE(host->publisher.handlers().empty());
    publish("usb");
    workspace.activate(RunningApplication{"org.music", "Music", 1});
    time.advance(Seconds(1));
    EXPECT_TRUE(host->applied.empty());
}

// A label also ends the log line of a switch, in brackets, as in "(output device changed)", so a
// new wording changes that line too.
TEST(ActivationReasonTest, LabelsAreTheUserTexts) {
    const std::vector<std::pair<ActivationReason, QString>> table = {
        {ActivationReason::launch, "at launch"},
        {ActivationReason::outputDevice, "output device changed"},
        {ActivationReason::activeApp, "app changed"},
        {ActivationReason::rulesChanged, "rule updated"},
    };
    for (const auto& [reason, label] : table)
        EXPECT_EQ(activationReasonLabel(reason), label);
}

} // namespace
} // namespace tavrin
