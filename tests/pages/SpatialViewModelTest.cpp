/*
 * Tests the spatial page's model, starting with static helpers for the speaker delay and the decay
 * preview, which need no model. The rest runs a model built through the page registry against an
 * effects controller. The tests set a control and follow its value into the controller's state, at
 * times on to an engine stage, and back out as text. Several values are set beyond their limits to
 * show the clamping. Steps within a test build on earlier ones, so their order counts.
 */
#include "pages/spatial/SpatialViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/EffectsController.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/SpatialEffect.h"
#include "pages/spatial/SpatialDecayView.h"

namespace tavrin::pages::spatial {
namespace {

// The angle comes from half the span over the distance, and the result is kept between 20 and 400
// µs. The last row shows floors on the inputs: 0.01 by 0.01 taken as it is would make a wider
// half-angle (26.6°) than the first row (21.8°, 192 µs), yet it gives 63 µs.
TEST(SpatialTexts, TheSpeakerDelayStaysWithinItsLimitsAndUsesItsFloors) {
    const struct {
        double span, distance;
        int microseconds;
    } cases[] = {
        {2.0, 2.5, 192},
        {4.0, 0.3, 400},
        {0.2, 6.0, 20},
        {0.01, 0.01, 63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.span);
        EXPECT_EQ(SpatialViewModel::speakerInterauralDelayMicroseconds(c.span, c.distance),
                  c.microseconds);
    }
}

// The expected positions fit a square root of time over the 6.0 s passed in: sqrt(0.046 / 6) is
// 0.0876 and sqrt(0.006 / 6) is 0.0316. This gives the early reflections more room than a linear
// axis would.
TEST(SpatialDecayPreview, TheTimeAxisAndTheReflectionsFollowTheirRules) {
    // The cathedral's 46 ms gap sits about 9 % into the plot, the small room's about 3 %.
    EXPECT_NEAR((SpatialDecayView::timeX(0.046, 100, 6.0) - 6) / 100, 0.0876, 0.001);
    EXPECT_NEAR((SpatialDecayView::timeX(0.006, 100, 6.0) - 6) / 100, 0.0316, 0.001);
    for (int i = 1; i <= 46; ++i) {
        EXPECT_GE(SpatialDecayView::reflectionFactor(i), 0.55);
        EXPECT_LE(SpatialDecayView::reflectionFactor(i), 1.0);
    }
    EXPECT_EQ(SpatialDecayView::gridLabel(0.5), QStringLiteral("0.5s"));
    EXPECT_EQ(SpatialDecayView::gridLabel(1), QStringLiteral("1s"));
    // Everything but the intensity stays at its default, including a pre-delay of 12 ms: the
    // envelope is zero at 11 ms and starts at the full intensity at 12 ms.
    SpatialDecayView::Input input;
    input.intensity = 1.0;
    EXPECT_EQ(SpatialDecayView::envelope(0.011, input), 0.0) << "silent before the pre-delay";
    EXPECT_DOUBLE_EQ(SpatialDecayView::envelope(0.012, input), 1.0);
}

// The page's model over the registry's own adapter: each control must reach the effects
// controller and its stage, and the read-outs follow.
class SpatialViewModelTest : public test::ShellTest {
protected:
    // Created on first use. make() supplies the state if the test has none, so model() has to come
    // before effects().
    SpatialViewModel& model() {
        if (!model_) {
            app::registerPageFamilies(registry_);
            const PageEntry* entry = registry_.named("Spatial");
            EXPECT_NE(entry, nullptr);
            object_ = entry->makeViewModel(state ? *state : make());
            model_ = qobject_cast<SpatialViewModel*>(object_.get());
            EXPECT_NE(model_, nullptr);
        }
        return *model_;
    }
    EffectsController& effects() { return state->effects(); }

    PageRegistry registry_;
    std::unique_ptr<QObject> object_;
    SpatialViewModel* model_ = nullptr;
};

TEST_F(SpatialViewModelTest, EachEnvironmentReadsItsReverbNumbers) {
    SpatialViewModel& m = model();
    const struct {
        const char *time, *preDelay, *width;
    } rows[] = {{"0.9 s", "6 ms", "85%"},
                {"1.3 s", "12 ms", "100%"},
                {"2.1 s", "20 ms", "100%"},
                {"3.4 s", "32 ms", "100%"},
                {"5.0 s", "46 ms", "100%"}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        m.selectEnvironment(i);
        EXPECT_EQ(m.environmentIndex(), i);
        EXPECT_EQ(m.reverbTimeText(), QString::fromUtf8(rows[i].time));
        EXPECT_EQ(m.preDelayText(), QString::fromUtf8(rows[i].preDelay));
        EXPECT_EQ(m.reverbWidthText(), QString::fromUtf8(rows[i].width));
    }
    // Choosing a room leaves the switch as it is; the stage has the room.
    EXPECT_FALSE(effects().spatial().isEnabled);
    EXPECT_EQ(state->engine().spatial()->environment, SpatialEnvironment::cathedral);
    EXPECT_EQ(m.spaceSummary(), QStringLiteral("Spatial audio is off. No space is added."));

    m.selectEnvironment(1);
    m.setSpatialEnabled(true);
    m.setIntensity(1.7);
    EXPECT_EQ(effects().spatial().intensity, 1.0);
    m.setIntensity(0.4);
    EXPECT_EQ(m.spaceSummary(),
              QStringLiteral("Medium Room, intensity 40%, reverb time 1.3 s, pre-delay 12 ms."));
    EXPECT_TRUE(m.isPreviewActive());
    // Zero intensity stops the preview but must not turn the effect off, so the stage is still
    // enabled below.
    m.setIntensity(0.0);
    EXPECT_FALSE(m.isPreviewActive());
    EXPECT_TRUE(state->engine().spatial()->isEnabled);
}

TEST_F(SpatialViewModelTest, CrossfeedControlsClampReachTheStageAndFollowTheProfiles) {
    SpatialViewModel& m = model();
    EXPECT_EQ(m.crossfeedProfileIndex(), 0) << "the defaults are the Natural profile";
    // The cutoff has a floor of 300 Hz, so 150 is stored as 300. That fits no profile, hence the
    // index -1.
    m.setCrossfeedCutoffHz(150);
    EXPECT_EQ(effects().crossfeed().cutoffHz, 300.0);
    EXPECT_EQ(state->engine().crossfeedStage()->crossfeed().cutoffHz, 300.0);
    EXPECT_FALSE(effects().crossfeed().isEnabled) << "a control leaves the switch";
    EXPECT_EQ(m.crossfeedProfileIndex(), -1);
    EXPECT_EQ(m.crossfeedInterauralDelayText(), QStringLiteral("623 µs"));
    m.setCrossfeedFeedDB(20);
    EXPECT_EQ(effects().crossfeed().feedDB, 15.0);

    // Profiles are matched with a small tolerance: 700.3 Hz and 4.52 dB still count as profile 0,
    // while 5.0 dB at 700 Hz fits none. Profiles 0 and 1 both match near 700 Hz, so the feed tells
    // them apart. The last row stays set for the text checks after the loop.
    const struct {
        double cutoff, feed;
        int profile;
    } matches[] = {{700, 5.0, -1}, {700.3, 4.52, 0}, {650, 9.5, 2}, {700, 6.0, 1}};
    for (const auto& c : matches) {
        SCOPED_TRACE(c.cutoff);
        m.setCrossfeedCutoffHz(c.cutoff);
        m.setCrossfeedFeedDB(c.feed);
        EXPECT_EQ(m.crossfeedProfileIndex(), c.profile);
    }
    EXPECT_EQ(m.crossfeedCutoffText(), QStringLiteral("700 Hz"));
    EXPECT_EQ(m.crossfeedFeedText(), QStringLiteral("6.0 dB"));

    // A profile turns crossfeed on and crosstalk cancellation off; the two exclude each
    // other from the switches too.
    m.setSpeakerXTCEnabled(true);
    m.selectCrossfeedProfile(2);
    EXPECT_TRUE(m.isCrossfeedEnabled());
    EXPECT_FALSE(m.isSpeakerXTCEnabled());
    EXPECT_EQ(state->engine().crossfeedStage()->crossfeed().cutoffHz, 650.0);
    m.setSpeakerXTCEnabled(true);
    EXPECT_FALSE(m.isCrossfeedEnabled());
}

TEST_F(SpatialViewModelTest, SpeakerGeometryKeepsTheOtherMeasureAndExplainsItself) {
    SpatialViewModel& m = model();
    m.setSpeakerSpanMeters(5.0);
    EXPECT_EQ(effects().speakerXTC().spanMeters, 4.0);
    EXPECT_EQ(effects().speakerXTC().distanceMeters, 1.2);
    // Each setter writes its own measure and keeps the other, so the span is still 4.0. The
    // half-angle is then atan(2.0 / 0.3), about 81.5° and shown as 81°, and the delay reaches its
    // 400 µs limit.
    m.setListeningDistanceMeters(0.1);
    EXPECT_EQ(effects().speakerXTC().distanceMeters, 0.3);
    EXPECT_EQ(effects().speakerXTC().spanMeters, 4.0);
    EXPECT_EQ(m.speakerHalfAngleText(), QStringLiteral("81°"));
    EXPECT_EQ(m.interauralDelayText(), QStringLiteral("400 µs"));
    EXPECT_EQ(m.speakerSpanText(), QStringLiteral("4.00 m"));
    EXPECT_EQ(m.listeningDistanceText(), QStringLiteral("0.30 m"));
    m.setXtcStrength(1.5);
    EXPECT_EQ(m.xtcStrengthText(), QStringLiteral("100%"));
}

TEST_F(SpatialViewModelTest, StereoToolsReadOutsAndReset) {
    SpatialViewModel& m = model();
    EXPECT_FALSE(m.showsStereoReset());
    EXPECT_EQ(m.channelDelayText(), QStringLiteral("Off"));

    // A positive delay holds back the right channel, a negative one the left, and -12 is limited
    // to -10. The distance fits 34 cm per millisecond, so 2.5 ms gives 85 cm. It uses the
    // unrounded delay: 2.94 ms gives 99.96 cm, shown as 100 cm, where the displayed 2.9 would give
    // 99. The unit is chosen before rounding, so this doesn't become 1.0 m.
    const struct {
        double delay;
        const char *field, *caption;
    } delays[] = {
        {2.5, "R +2.5 ms",
         "The right channel arrives 2.5 ms late — compensating for a speaker about 85 cm closer "
         "on that side."},
        {-4.0, "L +4.0 ms",
         "The left channel arrives 4.0 ms late — compensating for a speaker about 1.4 m closer "
         "on that side."},
        {2.94, "R +2.9 ms",
         "The right channel arrives 2.9 ms late — compensating for a speaker about 100 cm closer "
         "on that side."},
        {-12.0, "L +10.0 ms",
         "The left channel arrives 10.0 ms late — compensating for a speaker about 3.4 m closer "
         "on that side."},
    };
    for (const auto& c : delays) {
        SCOPED_TRACE(c.delay);
        m.setChannelDelayMs(c.delay);
        EXPECT_EQ(m.channelDelayText(), QString::fromUtf8(c.field));
        EXPECT_EQ(m.alignmentCaption(), QString::fromUtf8(c.caption));
    }
    EXPECT_TRUE(m.showsStereoReset());

    m.setInvertRight(true);
    m.setInvertLeft(true);
    EXPECT_TRUE(effects().stereoTools().invertLeft && effects().stereoTools().invertRight);
    m.setSwapChannels(true);
    m.setStereoWidth(2.5);
    EXPECT_EQ(effects().stereoTools().width, 2.0);
    EXPECT_EQ(m.stereoWidthText(), QStringLiteral("200%"));

    m.resetStereoTools();
    EXPECT_EQ(effects().stereoTools(), StereoToolsState{});
    EXPECT_FALSE(m.showsStereoReset());
    // Counting starts after the first reset, whose own change would otherwise be included. The
    // state is neutral by now, so writing the same values again must emit no signal.
    const auto spy = test::countEmissions(effects(), &EffectsController::stereoToolsChanged);
    m.resetStereoTools();
    m.setSwapChannels(false);
    EXPECT_EQ(*spy, 0) << "nothing to write";

    // A neutral record of another schema version offers no Reset.
    StereoToolsState older;
    older.schemaVersion = 0;
    effects().setStereoTools(older);
    EXPECT_FALSE(m.showsStereoReset());
}

} // namespace
} // namespace tavrin::pages::spatial
