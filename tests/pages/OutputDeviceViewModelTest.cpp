/*
 * Drives the output device page's model and checks that its gestures reach the output, rules,
 * effects and engine state, and that rows, cards and notes follow. model() builds the page's model
 * through the page registry on first use, creating the state if the test has not done so. Tests
 * that change devices or start the engine call settle() before reading results, because those
 * changes arrive through listeners and elapsed time. The volume, balance, loudness and pin tests
 * start by selecting a device, since those commands act on the active output.
 */
#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/OutputController.h"
#include "appstate/RulesController.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/VolumeEffect.h"
#include "pages/output/DevicePickerViewModel.h"

namespace tavrin::pages::output {
namespace {

// The output device page's model over the registry's own adapter, on the built-in
// simulated machine (speakers, a USB headset, display audio without hardware volume):
// each gesture must reach the state, and the rows and cards must follow it.
class OutputDeviceViewModelTest : public test::ShellTest {
protected:
    // Later calls return the same model. A test that needs state prepared beforehand, such as
    // saved presets, calls make() itself first, and the existing state is then kept. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value.
    DevicePickerViewModel& model() {
        if (!model_) {
            if (!state)
                make();
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("OutputDevice");
            EXPECT_NE(entry, nullptr);
            object_ = entry->makeViewModel(*state);
            model_ = qobject_cast<DevicePickerViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    // The machine's listeners are drained before time advances, so work that a device change sets
    // off can still run within the 0.5 that follows.
    void settle() {
        machine->drainListeners();
        advance(0.5);
    }
    // Returns a list and not a single UID, so that two active rows, or none, fail the comparison.
    std::vector<QString> activeRows() {
        std::vector<QString> uids;
        for (const auto& row : model().devices()->rows())
            if (row.isActive)
                uids.push_back(row.uid);
        return uids;
    }
    // Null when the device has no stored settings, so check the result before reading through it.
    const PerDeviceSettings* entry(const char* uid) {
        return state->output().deviceEntry(QString::fromLatin1(uid));
    }

    PageRegistry registry_;
    // Owns the page's model; model_ is the same object under its concrete type and must not be
    // deleted. Being declared after the registry, it is destroyed before it.
    std::unique_ptr<QObject> object_;
    DevicePickerViewModel* model_ = nullptr;
};

constexpr const char* kDisplay = "HDMIDisplayAudio-0001";

TEST_F(OutputDeviceViewModelTest, rowsShowEveryOutputAndSelectingOneMovesTheOutput) {
    DevicePickerViewModel& m = model();
    settle();
    const auto& rows = m.devices()->rows();
    ASSERT_EQ(rows.size(), 3u);
    const auto display =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.uid == kDisplay; });
    ASSERT_NE(display, rows.end());
    EXPECT_TRUE(display->detail.endsWith(QStringLiteral(" · Fixed volume")))
        << display->detail.toStdString();
    // The hint is read before anything is selected, while the display is not yet the active
    // output.
    EXPECT_EQ(display->accessibleHint, QStringLiteral("Press to route audio here"));

    // The speakers come last on purpose: the subtitle checked after the loop describes them.
    for (const char* uid : {test::kHeadset, kDisplay, test::kSpeakers}) {
        SCOPED_TRACE(uid);
        m.selectDevice(QString::fromLatin1(uid));
        settle();
        EXPECT_EQ(state->output().activeOutputUID(), QString::fromLatin1(uid));
        EXPECT_EQ(activeRows(), std::vector<QString>{QString::fromLatin1(uid)});
        EXPECT_EQ(m.activeUID(), QString::fromLatin1(uid));
        // volume() is asked for again after each selection, because its model has to belong to the
        // newly active device.
        ASSERT_NE(m.volume(), nullptr);
        EXPECT_EQ(m.volume()->deviceUID(), QString::fromLatin1(uid)) << "the volume follows";
    }
    EXPECT_EQ(m.activeSubtitle(), QStringLiteral("Built-in · Hardware volume"));
}

TEST_F(OutputDeviceViewModelTest, aDeviceThatComesAndGoesChangesOneRowWithoutAReset) {
    DevicePickerViewModel& m = model();
    settle();
    // Counting starts once the three built-in devices are listed, so filling the list does not add
    // to the totals. The counters count signals, not rows.
    int resets = 0, inserted = 0, removed = 0;
    QObject::connect(m.devices(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(m.devices(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(m.devices(), &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    platform::audio::DeviceDescription dac;
    dac.uid = "DAC-0001";
    dac.name = "Desk DAC";
    dac.outputChannels = 2;
    machine->addDevice(dac);
    settle();
    EXPECT_EQ(m.devices()->rowCount(), 4);
    EXPECT_EQ(inserted, 1);
    machine->removeDevice("DAC-0001");
    settle();
    EXPECT_EQ(m.devices()->rowCount(), 3);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(resets, 0);
}

TEST_F(OutputDeviceViewModelTest, volumeAndBalanceGesturesReachTheActiveOutputsStage) {
    DevicePickerViewModel& m = model();
    state->setEnabled(true);
    settle();
    // The volume stage belongs to the engine, so the engine has to run before the switch and again
    // after it.
    ASSERT_TRUE(state->engine().isRunning());
    m.selectDevice(QString::fromLatin1(kDisplay));
    settle();
    ASSERT_TRUE(state->engine().isRunning());
    VolumeBalanceViewModel* v = m.volume();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(
        v->softwareVolumeNote(),
        QStringLiteral("Display Audio has no hardware volume. Tavrin sets its level in software."));
    EXPECT_EQ(v->levelNoteSymbol(), QStringLiteral("keyboard"));
    struct Case {
        const char* gesture;
        std::function<void(VolumeBalanceViewModel&)> act;
        double volume, balance;
        bool muted;
        float stageGain;
    };
    // The cases build on one another. 3.0 is clamped to 2.0, the mute keeps that 2.0 as the
    // volume, and 0.5 then lifts the mute. Setting 0.0 leaves the output unmuted, and the balance
    // cases still see volume 0.
    const std::vector<Case> cases = {
        {"boost", [](auto& x) { x.setVolume(1.5); }, 1.5, 0, false, 1.5f},
        {"past the top", [](auto& x) { x.setVolume(3.0); }, 2.0, 0, false, 2.0f},
        {"mute", [](auto& x) { x.toggleMute(); }, 2.0, 0, true, 0.0f},
        {"any volume unmutes", [](auto& x) { x.setVolume(0.5); }, 0.5, 0, false, 0.5f},
        {"silence keeps the mute as it was", [](auto& x) { x.setVolume(0.0); }, 0.0, 0, false,
         0.0f},
        {"left", [](auto& x) { x.setBalance(-0.25); }, 0.0, -0.25, false, 0.0f},
        {"center", [](auto& x) { x.center(); }, 0.0, 0.0, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gesture);
        c.act(*v);
        settle();
        ASSERT_NE(entry(kDisplay), nullptr);
        // The result is read in three places: volume and mute from the page's model, balance from
        // the stored device entry, and balance once more from the running engine's stage.
        EXPECT_DOUBLE_EQ(v->volume(), c.volume);
        EXPECT_DOUBLE_EQ(entry(kDisplay)->balance, c.balance);
        EXPECT_EQ(v->isMuted(), c.muted);
        const auto stage = state->engine().outputVolume();
        ASSERT_TRUE(stage);
        EXPECT_FLOAT_EQ(stage->balance(), static_cast<float>(c.balance));
    }
    EXPECT_TRUE(v->isCentered());
}

TEST_F(OutputDeviceViewModelTest, aDeviceWithoutAnEntryShowsTheDefaultsAndAnUnknownOneItsTitle) {
    DevicePickerViewModel& m = model();
    settle();
    // Built directly for a UID that no device has, because the page offers volume for the active
    // output. The OutputControl is taken from the children of the page's model, so model() must
    // have run first.
    VolumeBalanceViewModel unknown(
        *qobject_cast<OutputControl*>(object_->findChild<OutputControl*>()),
        QStringLiteral("gone"));
    EXPECT_EQ(unknown.deviceTitle(), QStringLiteral("Output Device"));
    EXPECT_EQ(unknown.volumePercent(), 100);
    EXPECT_EQ(unknown.balanceLabel(), QStringLiteral("Centered"));
    EXPECT_TRUE(unknown.softwareVolumeNote().isEmpty());
    EXPECT_EQ(unknown.levelNote(),
              QStringLiteral("Volume, balance, and boost apply while Tavrin is on."));
    unknown.setVolume(0.4);
    // The write created an entry for a device that was never connected.
    EXPECT_EQ(state->output().deviceEntry(QStringLiteral("gone"))->volume, 0.4)
        << "an unplugged device keeps its stored level";
    // A stored entry alone adds no row; the list still holds the three connected outputs.
    EXPECT_EQ(m.devices()->rowCount(), 3);
}

TEST_F(OutputDeviceViewModelTest, loudnessReferenceAndNightModeFollowTheirCommands) {
    DevicePickerViewModel& m = model();
    settle();
    m.selectDevice(QString::fromLatin1(test::kHeadset));
    settle();
    // From here the commands are checked without settle(): the model must show their effect at
    // once.
    m.setLoudnessEnabled(true);
    EXPECT_FALSE(m.hasReference());
    EXPECT_EQ(m.referenceText(),
              QStringLiteral("Not set, so full volume is treated as your reference."));
    m.volume()->setVolume(0.8);
    m.useCurrentVolumeAsReference();
    EXPECT_TRUE(m.hasReference());
    EXPECT_EQ(m.referenceText(), QStringLiteral("Set at 80% volume."));
    EXPECT_FALSE(m.loudnessStatusIsPrimary()) << "at the reference nothing is added";
    // Going from the reference of 80% down to 20% is what makes loudness add something.
    m.volume()->setVolume(0.2);
    EXPECT_TRUE(m.loudnessStatusIsPrimary());
    EXPECT_TRUE(m.loudnessStatusText().startsWith(QStringLiteral("Now adding ")));
    m.setLoudnessStrength(0);
    EXPECT_FALSE(m.loudnessStatusIsPrimary()) << "no strength, no boost";
    // Strength is limited to 1, so 4 reads as 100%.
    m.setLoudnessStrength(4);
    EXPECT_EQ(m.loudnessStrengthText(), QStringLiteral("100%"));
    m.resetReference();
    EXPECT_FALSE(m.hasReference());

    EXPECT_FALSE(m.nightEnabled());
    // Set while night mode is off. 0.335 is shown rounded as 34%, but the state must keep 0.335
    // and not the rounded 0.34.
    m.setNightStrength(0.335);
    EXPECT_EQ(m.nightStrengthText(), QStringLiteral("34%"));
    EXPECT_EQ(m.nightAccessibleValue(), QStringLiteral("34 percent"));
    m.setNightEnabled(true);
    EXPECT_TRUE(state->effects().dynamics().isEnabled);
    EXPECT_DOUBLE_EQ(state->effects().dynamics().strength, 0.335)
        << "turning on keeps the strength";
}

TEST_F(OutputDeviceViewModelTest, pinningFromThePickerAndTheRowMenu) {
    // Creates the state early so that both presets exist before the page's model is built.
    make();
    state->presets().saveEQAsPreset(QStringLiteral("Warm"));
    state->presets().saveEQAsPreset(QStringLiteral("Bright"));
    DevicePickerViewModel& m = model();
    settle();
    m.selectDevice(QString::fromLatin1(test::kHeadset));
    settle();
    EXPECT_EQ(m.selectedPinIndex(), 0);
    EXPECT_EQ(m.pinSymbol(), QStringLiteral("pin"));
    // Two presets plus the entry at index 0, which stands for no pin.
    ASSERT_EQ(m.pinChoices().size(), 3);
    m.choosePin(2);
    // Labels are compared with each other and not with "Warm" or "Bright", so the test does not
    // depend on the order of the presets.
    EXPECT_EQ(m.pinChoices().at(m.selectedPinIndex()), m.pinChoices().at(2));
    EXPECT_EQ(m.pinSymbol(), QStringLiteral("pin.fill"));
    EXPECT_TRUE(m.showsAutoSwitch());
    const auto row = std::find_if(m.devices()->rows().begin(), m.devices()->rows().end(),
                                  [](const auto& r) { return r.uid == test::kHeadset; });
    ASSERT_NE(row, m.devices()->rows().end());
    EXPECT_EQ(row->pinLabel, m.pinChoices().at(2));
    EXPECT_EQ(row->unpinMenuTitle, QStringLiteral("Remove Pin (\"%1\")").arg(m.pinChoices().at(2)));
    // Choosing index 0 removes the pin, and the auto-switch option disappears with it.
    m.choosePin(0);
    EXPECT_EQ(m.selectedPinIndex(), 0);
    EXPECT_FALSE(m.showsAutoSwitch());

    // The row menu pins the applied preset to its device.
    const auto applied = state->presets().activePreset();
    ASSERT_TRUE(applied.has_value());
    // The headset is still the active output: the row menu acts on the UID it is given, not on the
    // selected device.
    m.pinActivePreset(QString::fromLatin1(test::kSpeakers));
    ASSERT_TRUE(state->rules().pinnedPreset(QString::fromLatin1(test::kSpeakers)).has_value());
    EXPECT_EQ(state->rules().pinnedPreset(QString::fromLatin1(test::kSpeakers))->id, applied->id);
    m.unpin(QString::fromLatin1(test::kSpeakers));
    EXPECT_FALSE(state->rules().pinnedPreset(QString::fromLatin1(test::kSpeakers)).has_value());
}

TEST_F(OutputDeviceViewModelTest, pipelineCardAndVolumeKeysNoticeFollowTheEngine) {
    DevicePickerViewModel& m = model();
    settle();
    // The state starts with the engine off, and the pipeline card then has no lines to show.
    EXPECT_FALSE(m.engineRunning());
    EXPECT_FALSE(m.hasClockLine());
    EXPECT_FALSE(m.hasPipelineLine());
    EXPECT_FALSE(m.hasLatencyLine());
    // The display has no hardware volume, which makes it the device to test the notice on. It is
    // selected first so that the engine's being off is what hides the notice.
    m.selectDevice(QString::fromLatin1(kDisplay));
    settle();
    EXPECT_FALSE(m.showsVolumeKeysNotice()) << "never while the engine is off";
    state->setEnabled(true);
    settle();
    ASSERT_TRUE(m.engineRunning());
    EXPECT_TRUE(m.hasClockLine());
    EXPECT_TRUE(m.hasPipelineLine());
    EXPECT_TRUE(m.hasLatencyLine());
    EXPECT_TRUE(m.latencyText().startsWith(QStringLiteral("≈ ")));
    // The expected value comes from the engine, so the check holds for either outcome: the notice
    // shows exactly when capture uses the system tap.
    EXPECT_EQ(m.showsVolumeKeysNotice(),
              state->engine().capturePosture() == CapturePosture::systemTap);
}

} // namespace
} // namespace tavrin::pages::output
