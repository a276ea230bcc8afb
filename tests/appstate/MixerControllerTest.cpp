// The mixer controller on its own: an engine over a simulated machine and a stand-in
// for the state, no application.
#include "appstate/MixerController.h"

#include "StubControllerHost.h"
#include "audioengine/AudioEngine.h"
#include "support/ScopedAudioServer.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Members are built in this order and destroyed in reverse: the simulated machine stands before
// the engine, and the engine and host, which the mixer is built on, outlive it.
class MixerControllerTest : public ::testing::Test {
protected:
    test::ScopedAudioServer server;
    AudioEngine engine;
    test::StubControllerHost host;
    MixerController mixer{engine, host};
};

TEST_F(MixerControllerTest, LevelCommandsClampAndSaveOnlyRealChanges) {
    const QString player = QStringLiteral("org.example.player");
    mixer.setAppVolume(player, 3.0);
    EXPECT_DOUBLE_EQ(mixer.appMixer().levels.at(player).volume, AppLevel::maxVolume);
    EXPECT_EQ(host.saves, 1);
    // Asking for 3.0 again clamps to the level already stored, so the comparison has to use the
    // clamped value; comparing the raw 3.0 would ask for a save on each call.
    mixer.setAppVolume(player, 3.0);
    mixer.setAppVolume(QString(), 0.5);
    mixer.setAppEQGain(6.0, 10, player);
    EXPECT_EQ(host.saves, 1) << "the same value, no application or a bad band changes nothing";

    // The mute is the second save. The volume command is the third, and lifting the mute is part
    // of it rather than a save of its own.
    mixer.setAppMuted(player, true);
    mixer.setAppVolume(player, 0.25);
    EXPECT_FALSE(mixer.appMixer().levels.at(player).isMuted) << "a volume above 0 lifts a mute";
    EXPECT_EQ(host.saves, 3);
}

TEST_F(MixerControllerTest, LevelsAreSavedOnlyWhenTheyAreToBeRemembered) {
    mixer.setAppVolume(QStringLiteral("org.example.player"), 0.5);
    AppMixerState section = mixer.appMixer();
    section.rememberLevels = false;
    mixer.setAppMixer(section);

    PersistedState written;
    mixer.save(written);
    EXPECT_TRUE(written.appMixer.levels.empty());
    EXPECT_FALSE(mixer.appMixer().levels.empty()) << "the live levels stay";

    // This copy was taken after the volume was set, so it still carries that level, and handing it
    // back does not empty the live levels.
    section.rememberLevels = true;
    mixer.setAppMixer(section);
    mixer.save(written);
    EXPECT_EQ(written.appMixer.levels, mixer.appMixer().levels);
}

TEST_F(MixerControllerTest, ARecentFileThatIsGoneLeavesTheList) {
    AudioSourcesState sources;
    sources.recentFilePaths = {QStringLiteral("/nowhere/gone.wav"), QStringLiteral("/m/1.wav")};
    mixer.setAudioSources(sources);
    // The path does not exist, so only its entry goes: the other recent file keeps its place and
    // no file becomes the current source.
    mixer.openRecentAudioSourceFile(QStringLiteral("/nowhere/gone.wav"));
    EXPECT_EQ(mixer.audioSources().recentFilePaths,
              std::vector<QString>{QStringLiteral("/m/1.wav")});
    EXPECT_FALSE(mixer.audioSources().filePath);
}

} // namespace
} // namespace tavrin
