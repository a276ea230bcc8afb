#include "selfcheck/SelfTestAppState.h"

#include "appstate/EqualizerController.h"
#include "support/ScopedAudioServer.h"
#include "support/TestHome.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

// The suite's state reads and writes only the files it names: a preset already in the
// suite's folder is listed at once, an edit reaches the suite's state file, and the
// user's own state file and presets folder stay as they were.
TEST(SelfTestAppState, ReadsAndWritesOnlyTheSuitesFiles) {
    QTemporaryDir home;
    test::pointHomeAt(home.path());
    test::ScopedAudioServer server;
    const QString userState = Persistence::defaultFilePath();
    const QString suiteState = home.filePath("suite/state.json");
    const QString suitePresets = home.filePath("suite/presets");
    {
        PresetStore seed(suitePresets);
        Preset preset;
        preset.name = QStringLiteral("Suite Preset");
        seed.save(preset);
    }
    {
        auto isolated = makeSelfTestAppState(suiteState, suitePresets);
        EXPECT_EQ(isolated->persistence().filePath(), suiteState);
        EXPECT_EQ(isolated->state().presetStore().directory(), suitePresets);
        ASSERT_EQ(isolated->presets().presets().size(), 1u);
        EXPECT_EQ(isolated->presets().presets().front().name, "Suite Preset");
        isolated->state().equalizer().setBasicGain(4.5, 0);
        isolated->state().flushOnTerminate();
    }
    QFile written(suiteState);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("4.5"));
    EXPECT_FALSE(QFile::exists(userState));
}

} // namespace
} // namespace tavrin::selfcheck
