/*
 * Tests the sound correction page's model, first its static text helpers and then the model at
 * work over an effects controller. The fixture builds the model through the page registry, and the
 * tests drive it with the page's gestures, such as importing, selecting and renaming. Imports
 * finish later than the call that asks for them, so a test calls importFiles(), then
 * finishImports(), and then looks at the result. Checks compare the model's rows and texts with
 * the controller's state and, in places, the engine's convolution stage.
 */
#include "pages/correction/SoundCorrectionViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EffectsController.h"
#include "engine/effects/ConvolutionEffect.h"
#include "support/AudioFileFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

namespace tavrin::pages::correction {
namespace {

// The length is frames divided by rate: 12000 / 48000 is 0.25 s, shown as 250 ms. The unit is
// chosen before rounding, so 47999 frames at 48 kHz, just short of a second, read 1000 ms and not
// 1.0 s. Three channels read as plain stereo. A rate of zero must give 0 ms instead of a division
// by zero.
TEST(SoundCorrectionTexts, TheImpulseCaptionNamesRateChannelsAndLength) {
    const struct {
        double rate;
        int channels;
        long long frames;
        const char* expected;
    } cases[] = {
        {48000, 4, 12000, "48.0 kHz · True stereo · 250 ms"},
        {44100, 2, 88200, "44.1 kHz · Stereo · 2.0 s"},
        {48000, 3, 48000, "48.0 kHz · Stereo · 1.0 s"},
        {48000, 1, 47999, "48.0 kHz · Mono · 1000 ms"},
        {800, 1, 400, "800 Hz · Mono · 500 ms"},
        {0, 0, 100, "0 Hz · Mono · 0 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(SoundCorrectionViewModel::impulseCaption({c.rate, c.channels, c.frames}),
                  QString::fromUtf8(c.expected));
    }
}

// 3.25 is exact in binary, so it tells rounding away from zero (3.3) from rounding to even (3.2).
// The sign follows the rounded value: -0.04 becomes zero and shows neither minus nor plus.
TEST(SoundCorrectionTexts, TheGainReadsOneDecimalHalvesAwayFromZeroWithoutASignedZero) {
    const struct {
        double gain;
        const char* expected;
    } cases[] = {
        {3.25, "+3.3 dB"}, {-0.04, "0.0 dB"},  {-6.0, "-6.0 dB"}, {0.04, "0.0 dB"},
        {0.05, "+0.1 dB"}, {-0.05, "-0.1 dB"}, {0.0, "0.0 dB"},   {24.0, "+24.0 dB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gain);
        EXPECT_EQ(SoundCorrectionViewModel::formatGain(c.gain), QString::fromUtf8(c.expected));
    }
}

// The page's model over the registry's own adapter: each gesture must reach the effects
// controller's impulse library and the convolution stage, and the rows follow.
class SoundCorrectionViewModelTest : public test::ShellTest {
protected:
    // Builds the model on the first call and returns the same one afterwards. Call it before
    // effects(), because make() runs here when there is no state yet. The checks are EXPECT since
    // gtest's ASSERT macros need a function that returns void.
    SoundCorrectionViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("SoundCorrection");
            EXPECT_NE(entry, nullptr);
            object_ = entry->makeViewModel(state ? *state : make());
            model_ = qobject_cast<SoundCorrectionViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    EffectsController& effects() { return state->effects(); }
    /// A short stereo impulse response at 48 kHz.
    QUrl impulse(const QString& name) {
        const QString path = outside.filePath(name);
        // The channels get different peaks at different frames, so neither is silent or a copy of
        // the other. 256 frames at 48 kHz last 5.33 ms, hence the 5 ms in the caption checked
        // below.
        std::vector<std::vector<float>> channels(2, std::vector<float>(256, 0.0f));
        channels[0][2] = 0.5f;
        channels[1][4] = 0.25f;
        test::writeWav(QFile::encodeName(path).toStdString(), channels, 48000,
                       test::WavEncoding::float32);
        return QUrl::fromLocalFile(path);
    }
    /// Lets the imports asked so far finish and hand their results back.
    void finishImports() {
        // The order matters: the file work has to be done before the clock runs the pending tasks
        // that hand its results to the model.
        effects().drainImpulseImports();
        clock.runPending();
    }
    const ImpulseRowData& row(int i) const {
        return model_->rows().rows().at(static_cast<std::size_t>(i));
    }

    PageRegistry registry_;
    // Owns the page model; model_ is the same object cast to its type and owns nothing.
    std::unique_ptr<QObject> object_;
    SoundCorrectionViewModel* model_ = nullptr;
    QTemporaryDir outside;
};

TEST_F(SoundCorrectionViewModelTest, AnEmptyLibraryOffersNoSwitch) {
    SoundCorrectionViewModel& m = model();
    EXPECT_TRUE(m.isEmpty());
    EXPECT_FALSE(m.hasActiveProfile());
    EXPECT_EQ(m.switchHelp(), QStringLiteral("Choose an impulse response first"));
    // With no profile stored the request is dropped, so correction can't be on without an impulse
    // response.
    m.setEnabled(true);
    EXPECT_FALSE(effects().convolution().isEnabled) << "nothing to switch on";
    EXPECT_EQ(m.gainDB(), 0.0);
    EXPECT_FALSE(m.showsCompare());
}

TEST_F(SoundCorrectionViewModelTest, AnImportedFileBecomesTheActiveCorrectionInTheStage) {
    SoundCorrectionViewModel& m = model();
    ASSERT_TRUE(m.importFiles({impulse(QStringLiteral("Room.wav"))}));
    EXPECT_TRUE(m.isImporting());
    EXPECT_TRUE(m.isEmpty()) << "stored only when the file work is done";
    finishImports();

    EXPECT_FALSE(m.isImporting());
    EXPECT_TRUE(m.importError().isEmpty());
    ASSERT_EQ(m.rows().rowCount(), 1);
    EXPECT_TRUE(row(0).isActive);
    EXPECT_EQ(row(0).caption, QStringLiteral("48.0 kHz · Stereo · 5 ms"));
    EXPECT_EQ(row(0).status, QStringLiteral("Convolving · zero added latency"));
    EXPECT_EQ(m.switchHelp(), QStringLiteral("Turn sound correction on or off"));
    EXPECT_TRUE(state->engine().convolution()->impulse().has_value());
    EXPECT_TRUE(state->engine().convolution()->isEnabled());

    // Switching off keeps the profile selected, so the row stays active and its status says
    // Selected instead of Convolving.
    m.setEnabled(false);
    EXPECT_FALSE(state->engine().convolution()->isEnabled());
    EXPECT_EQ(row(0).status, QStringLiteral("Selected · off (zero added latency)"));
    // Clicking the active row of a switched-off library turns it back on.
    m.select(0);
    EXPECT_TRUE(effects().convolution().isEnabled);

    m.setGainDB(30.0);
    EXPECT_EQ(effects().convolution().profiles[0].gainDB, 24.0);
    EXPECT_EQ(m.gainText(), QStringLiteral("+24.0 dB"));
    m.setGainDB(0.0);
    // The accessible value keeps a plus sign at zero, unlike formatGain(), which gives 0.0 dB.
    EXPECT_EQ(m.gainAccessibleValue(), QStringLiteral("+0.0 decibels"));
    m.setNormalize(true);
    EXPECT_TRUE(effects().convolution().profiles[0].normalize);
}

TEST_F(SoundCorrectionViewModelTest, FailedImportsShowTheirSentenceAndChangeNothing) {
    SoundCorrectionViewModel& m = model();
    const QString filterList = outside.filePath(QStringLiteral("ParametricEQ.TXT"));
    {
        // The inner scope closes the file, which flushes the text to disk before the import reads
        // it.
        QFile f(filterList);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Preamp: -6 dB\n");
    }
    const QString noAudio = outside.filePath(QStringLiteral("blank.wav"));
    {
        QFile f(noAudio);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a wave file");
    }
    const struct {
        QString path;
        QString sentenceStart;
    } cases[] = {
        {filterList, QStringLiteral("That's a filter list, not an impulse response.")},
        {noAudio, QStringLiteral("The impulse response could not be read: ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The call returns true even for these files; the failure is told through importError(),
        // read once the import has finished.
        ASSERT_TRUE(m.importFiles({QUrl::fromLocalFile(c.path)}));
        finishImports();
        EXPECT_TRUE(m.importError().startsWith(c.sentenceStart)) << m.importError().toStdString();
        EXPECT_TRUE(m.isEmpty());
        m.dismissImportError();
        EXPECT_TRUE(m.importError().isEmpty());
    }
    // A remote address is never fetched, and nothing at all is refused quietly.
    EXPECT_FALSE(m.acceptsDrop({QUrl(QStringLiteral("https://example.com/room.wav"))}));
    EXPECT_FALSE(m.importFiles({QUrl(QStringLiteral("https://example.com/room.wav"))}));
    EXPECT_FALSE(m.importFiles({}));
    EXPECT_FALSE(m.isImporting());
    // Covers the whole test: neither the failed files nor the refused addresses left a copy in the
    // library's folder.
    EXPECT_TRUE(QDir(effects().impulsesDirectory()).entryList(QDir::Files).isEmpty());
}

TEST_F(SoundCorrectionViewModelTest, ADropOfSeveralFilesImportsOnlyTheFirst) {
    SoundCorrectionViewModel& m = model();
    ASSERT_TRUE(
        m.importFiles({impulse(QStringLiteral("first.wav")), impulse(QStringLiteral("second.wav")),
                       impulse(QStringLiteral("third.wav"))}));
    finishImports();
    ASSERT_EQ(effects().convolution().profiles.size(), 1u);
    EXPECT_EQ(effects().convolution().profiles[0].displayName, QStringLiteral("first.wav"));
}

TEST_F(SoundCorrectionViewModelTest, CompareSwapsBetweenTheLastTwoSelectedProfiles) {
    SoundCorrectionViewModel& m = model();
    m.importFiles({impulse(QStringLiteral("a.wav"))});
    m.importFiles({impulse(QStringLiteral("b.wav"))});
    finishImports();
    ASSERT_EQ(m.rows().rowCount(), 2);
    EXPECT_FALSE(m.showsCompare()) << "imports do not remember a profile";

    // select() remembers the profile that was active before it. compare() then goes to row 1 and
    // remembers row 0 in turn, so a second call returns to the start.
    m.select(0);
    EXPECT_TRUE(row(0).isActive);
    EXPECT_TRUE(m.showsCompare());
    m.compare();
    EXPECT_TRUE(row(1).isActive);
    EXPECT_TRUE(m.showsCompare()) << "leads back to the first";
    m.compare();
    EXPECT_TRUE(row(0).isActive);
}

TEST_F(SoundCorrectionViewModelTest, RenamingTrimsAndRemovingTheOnlyProfileEmptiesTheLibrary) {
    SoundCorrectionViewModel& m = model();
    m.importFiles({impulse(QStringLiteral("room.wav"))});
    finishImports();
    // rename() and remove() take the id as text without braces, while nameOf() and removeTitle()
    // take a row index.
    const QString id = effects().convolution().profiles[0].id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(m.nameOf(0), QStringLiteral("room.wav"));
    EXPECT_FALSE(m.canRename(QStringLiteral("  \n ")));
    // A name that is blank after trimming is ignored and the old one stays.
    m.rename(id, QStringLiteral("   "));
    EXPECT_EQ(effects().convolution().profiles[0].displayName, QStringLiteral("room.wav"));
    m.rename(id, QStringLiteral("  Studio  "));
    EXPECT_EQ(effects().convolution().profiles[0].displayName, QStringLiteral("Studio"));
    EXPECT_EQ(m.removeTitle(0), QStringLiteral("Remove “Studio”?"));

    // Removing the last profile must also switch correction off and clear the stage's impulse, or
    // the engine would go on convolving with a response the library no longer has.
    m.remove(id);
    EXPECT_TRUE(m.isEmpty());
    EXPECT_FALSE(m.hasActiveProfile());
    EXPECT_FALSE(effects().convolution().isEnabled);
    EXPECT_FALSE(state->engine().convolution()->impulse().has_value());
    EXPECT_EQ(m.rows().rowCount(), 0);
}

TEST_F(SoundCorrectionViewModelTest, ThePointerLeadsToTheHeadphonesPage) {
    model().showHeadphones();
    EXPECT_EQ(state->requestedSection(), AppSection::headphones);
}

} // namespace
} // namespace tavrin::pages::correction
