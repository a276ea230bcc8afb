/*
 * Tests the icon, title and detail that HotkeyHUDContent::forAction makes from the current
 * AppState for a hot key action. The expected contents describe the state as it stands, without
 * the action being performed, so one app can be asked about many actions in a row. Each test first
 * builds the state it needs through the ShellTest fixture, then compares whole contents or titles.
 */
#include "app/HotkeyHUDContent.h"

#include "AppTesting.h"
#include "state/presets/Preset.h"

namespace tavrin::app {
namespace {

class HotkeyHUDContentTest : public test::ShellTest {};

using A = HotkeyAction;
using C = HotkeyHUDContent;

TEST_F(HotkeyHUDContentTest, describesTheStateAfterEachAction) {
    Preset night;
    night.name = "Night";
    presets.setPresets({night});
    PersistedState saved;
    // 0.125 is 12.5 %, which the title rounds up to 13 %.
    saved.perDeviceSettings[test::kSpeakers].volume = 0.125;
    setHardwareVolume(test::kSpeakers, 0.125f);
    AppState& app = makeFrom(saved);
    ASSERT_EQ(app.output().activeOutputUID(), QString(test::kSpeakers));

    // Up and down report the same volume and differ only in the icon.
    EXPECT_EQ(C::forAction(A::volumeUp, app), (C{"speaker.wave.3.fill", "Volume 13%", {}}));
    EXPECT_EQ(C::forAction(A::volumeDown, app), (C{"speaker.wave.1.fill", "Volume 13%", {}}));
    EXPECT_EQ(C::forAction(A::toggleMute, app), (C{"speaker.wave.2.fill", "Unmuted", {}}));
    EXPECT_EQ(C::forAction(A::toggleEngine, app), (C{"power", "Tavrin Off", {}}));
    EXPECT_EQ(C::forAction(A::toggleEQ, app), (C{"slider.horizontal.3", "Equalizer On", {}}));
    // A stored preset is not enough: with none active the text is No Presets.
    EXPECT_EQ(C::forAction(A::nextPreset, app), (C{"music.note.list", "No Presets", {}}));
    EXPECT_EQ(C::forAction(A::nextDevice, app),
              (C{"hifispeaker.2", "Built-in Speakers", "Output Device"}));
    EXPECT_EQ(C::forAction(A::compare, app), (C{"waveform", "Tavrin Processing", {}}));

    // Switched on first: starting takes the device's hardware volume over.
    app.setEnabled(true);
    // Volumes may go above 1.0, and 2.0 reads as 200 %.
    app.output().setVolume(2.0, test::kSpeakers);
    app.output().setMutedDeviceUIDs({test::kSpeakers});
    app.presets().setActivePresetID(night.id);
    app.equalizer().setEQBypassed(true);
    app.setComparing(true);
    EXPECT_EQ(C::forAction(A::volumeUp, app).title, "Volume 200%");
    EXPECT_EQ(C::forAction(A::toggleMute, app), (C{"speaker.slash.fill", "Muted", {}}));
    EXPECT_EQ(C::forAction(A::toggleEngine, app).title, "Tavrin On");
    EXPECT_EQ(C::forAction(A::toggleEQ, app).title, "Equalizer Off");
    EXPECT_EQ(C::forAction(A::previousPreset, app), (C{"music.note.list", "Night", "Preset"}));
    const C compare = C::forAction(A::compare, app);
    EXPECT_EQ(compare, (C{"arrow.left.arrow.right", "Original Sound",
                          "Level-matched. Press again to return."}));
    // The announcement joins title and detail with a comma; without a detail, as below, it is the
    // title alone.
    EXPECT_EQ(compare.announcement(), "Original Sound, Level-matched. Press again to return.");
    EXPECT_EQ(C::forAction(A::toggleEQ, app).announcement(), "Equalizer Off");
}

TEST_F(HotkeyHUDContentTest, withoutAnActiveOutputTheDeviceActionsSaySo) {
    // A machine without any output device: no system default, no active output.
    test::ScopedAudioServer empty;
    AppState& app = make();
    ASSERT_FALSE(app.output().activeOutputUID());
    EXPECT_EQ(C::forAction(A::volumeUp, app), (C{"speaker.slash", "No Output Device", {}}));
    EXPECT_EQ(C::forAction(A::volumeDown, app), (C{"speaker.slash", "No Output Device", {}}));
    // Mute is the exception here: it still reads Unmuted with no device to mute.
    EXPECT_EQ(C::forAction(A::toggleMute, app), (C{"speaker.wave.2.fill", "Unmuted", {}}));
    EXPECT_EQ(C::forAction(A::nextDevice, app), (C{"hifispeaker.2", "No Output Device", {}}));
    state.reset(); // before the empty machine goes
}

// While Tavrin is off a device without a stored volume shows the system's volume for it.
TEST_F(HotkeyHUDContentTest, aDeviceWithoutStoredVolumeShowsTheSystemVolume) {
    // Nothing is stored for the speakers here, so the title must come from this value: 0.4 gives
    // 40 %.
    setHardwareVolume(test::kSpeakers, 0.4f);
    AppState& app = make();
    EXPECT_EQ(C::forAction(A::volumeUp, app).title, "Volume 40%");
}

} // namespace
} // namespace tavrin::app
