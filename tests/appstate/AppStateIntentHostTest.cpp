/*
 * Sends intents through an IntentRunner and checks that their effects land in the AppState whose
 * intentHost() the runner is handed. The fixture's perform() runs one intent, moves the fixture's
 * clock on and hands back the outcome. The test then reads the equalizer, the compare flag, the
 * active preset and the device volume straight from the state.
 */
#include "appstate/AppStateIntentHost.h"

#include "AppStateOutputFixture.h"
#include "desktop/Intent.h"
#include "desktop/IntentRunner.h"
#include "devices/DeviceManager.h"

namespace tavrin::test {
namespace {

class AppStateIntentHostTest : public AppStateOutputTest {
protected:
    IntentOutcome perform(IntentRunner& runner, const Intent& intent) {
        std::optional<IntentOutcome> outcome;
        // The callback writes to a local by reference, so the outcome has to arrive during the
        // clock step and settle() below. If none came, the expectation fails and a default outcome
        // is returned.
        runner.perform(intent, [&](const IntentOutcome& o) { outcome = o; });
        clock.advance(Seconds(1.0));
        settle();
        EXPECT_TRUE(outcome.has_value());
        return outcome.value_or(IntentOutcome{});
    }
};

TEST_F(AppStateIntentHostTest, TheActionsForScriptsReachTheStateThroughItsHost) {
    Preset night;
    night.name = "Night";
    presets.setPresets({night});
    AppState& app = makeSettled();
    app.setHasCompletedOnboarding(true);
    IntentRunner runner([&app]() -> IntentHost* { return &app.intentHost(); });

    Intent eqOff;
    eqOff.kind = IntentKind::setEqualizerEnabled;
    eqOff.state = SwitchAction::off;
    EXPECT_FALSE(perform(runner, eqOff).failure);
    EXPECT_TRUE(app.equalizer().eq().isBypassed);

    Intent compare;
    compare.kind = IntentKind::setCompare;
    compare.state = SwitchAction::on;
    EXPECT_FALSE(perform(runner, compare).failure);
    EXPECT_TRUE(app.isComparing());

    Intent preset;
    preset.kind = IntentKind::applyPreset;
    // The ID travels as text, without the braces QUuid::toString() adds by default.
    preset.entityID = night.id.toString(QUuid::WithoutBraces);
    EXPECT_FALSE(perform(runner, preset).failure);
    EXPECT_EQ(app.presets().activePresetID(), std::optional<QUuid>(night.id));

    const auto uid = app.output().activeOutputUID();
    ASSERT_TRUE(uid.has_value());
    Intent volume;
    volume.kind = IntentKind::setVolume;
    volume.percent = 40;
    EXPECT_FALSE(perform(runner, volume).failure);
    // A percentage goes in and a fraction is stored per device: 40 becomes 0.4.
    EXPECT_NEAR(app.output().perDeviceSettings().at(*uid).volume, 0.4, 1e-9);

    // The device list the queries offer is the device manager's.
    const auto devices = app.intentHost().outputDevices();
    ASSERT_EQ(devices.size(), app.deviceManager().outputDevices().size());
    EXPECT_EQ(devices.front().id,
              QString::fromStdString(app.deviceManager().outputDevices().front().uid));
}

} // namespace
} // namespace tavrin::test
