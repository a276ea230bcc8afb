/*
 * Checks the decisions of the measurement page's view model, and the free functions that word its
 * notes and place its curves, without an engine or a device. Each case sets the fields of a fake
 * control by hand and emits changed() where the model has to be told. The model's commands come
 * back as counters or as stored state in the same fake. The model keeps using the control it was
 * built on, so the control is declared first and outlives it.
 */
#include "pages/measurement/MeasurementViewModel.h"

#include "pages/measurement/MeasurementTexts.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::pages::measurement {
namespace {

// The measurement page's decisions over a control whose session and settings each case
// sets by hand.
class FakeMeasurementControl final : public MeasurementControl {
public:
    // The engine runs by default, so only the case about a stopped engine has to touch this.
    bool running = true;
    bool measuring = false;
    double progressValue = 0;
    float peak = 0;
    std::vector<MeasurementTake> takeList;
    std::optional<QString> failure;
    std::optional<QString> microphone;
    MicrophoneAccess access = MicrophoneAccess::authorized;
    std::optional<std::vector<double>> averaged;
    // A preset without an entry stands for a newest take that has no map of that kind.
    std::map<RoomMeasurement::DecayPreset, RoomMeasurement::DecayMap> maps;
    // Starts with the state's own defaults, which some cases lean on: committing a start of 20 Hz
    // counts as no change.
    MeasurementState state;
    std::optional<QString> calibration;
    std::optional<RoomFit::Result> fit;
    CorrectionState correctionState;
    // Counts of calls that reached the control. settingsStores counts setSettings() only, not the
    // setters for the target and the correction limit.
    int measures = 0, cancels = 0, settingsStores = 0;

    bool isEngineRunning() const override { return running; }
    // The expected filter response further down is computed at this same rate.
    double sampleRate() const override { return 48000; }
    bool isMeasuring() const override { return measuring; }
    double progress() const override { return progressValue; }
    float liveInputPeak() const override { return peak; }
    const std::vector<MeasurementTake>& takes() const override { return takeList; }
    std::optional<QString> lastFailure() const override { return failure; }
    std::optional<QString> microphoneName() const override { return microphone; }
    MicrophoneAccess microphoneAccess() const override { return access; }
    std::optional<std::vector<double>> averagedMagnitudeDB() const override { return averaged; }
    std::optional<RoomMeasurement::DecayMap>
    latestDecayMap(RoomMeasurement::DecayPreset preset) const override {
        const auto it = maps.find(preset);
        return it == maps.end() ? std::nullopt : std::optional(it->second);
    }
    const MeasurementState& settings() const override { return state; }
    // Stores the value as it comes, without clamping. A clamped value found in the state was
    // therefore clamped before it got here.
    void setSettings(const MeasurementState& value) override {
        ++settingsStores;
        state = value;
        Q_EMIT changed();
    }
    void setRoomTarget(RoomTarget target) override {
        state.target = target;
        Q_EMIT changed();
    }
    void setMaxCorrectionHz(double hz) override {
        // The limits are the two ends of the correction bar, 100 Hz at position 0 and 20000 Hz at
        // position 1.
        state.maxCorrectionHz = std::clamp(hz, 100.0, 20000.0);
        Q_EMIT changed();
    }
    void setMicCalibrationFile(const QString& path) override { calibration = path; }
    void clearMicCalibration() override { calibration.reset(); }
    std::optional<QString> calibrationLabel() override { return calibration; }
    std::optional<RoomFit::Result> roomFit() const override { return fit; }
    QString fitSummary(const RoomFit::Result&) const override { return QStringLiteral("fit"); }
    const CorrectionState& correction() const override { return correctionState; }
    // Sets both things the model looks at to call a fit applied: the layer is on and its
    // parameters equal the fit's.
    void applyCorrection(const ExpertEQParams& params) override {
        correctionState.isEnabled = true;
        correctionState.params = params;
        Q_EMIT changed();
    }
    // Leaves measuring on; a case that wants the take to end has to clear it itself.
    void measure() override {
        ++measures;
        measuring = true;
        Q_EMIT changed();
    }
    // Only counts. The take keeps running after a cancel, as with a session that ends it a little
    // later.
    void cancel() override { ++cancels; }
    void refreshMicrophoneName() override {}
    void removeTake(const QUuid&) override {}
    void clearTakes() override {}
};

// Fills in the label alone, enough for cases that need takes to exist but not their data.
MeasurementTake take(const char* label) {
    MeasurementTake t;
    t.label = QString::fromUtf8(label);
    return t;
}

TEST(MeasurementViewModelTest, TheMeasureCardFollowsTheEngineTheTakesAndTheRunningTake) {
    FakeMeasurementControl control;
    control.running = false;
    MeasurementViewModel model(control);
    EXPECT_EQ(model.buttonTitle(), QStringLiteral("Measure"));
    EXPECT_FALSE(model.buttonEnabled());
    EXPECT_EQ(model.buttonHelp(), QStringLiteral("Turn Tavrin on first"));
    // With the engine off the press must stop in the model, so the control sees no call.
    model.measureOrStop();
    EXPECT_EQ(control.measures, 0);

    control.running = true;
    control.failure = QStringLiteral("The recording clipped.");
    control.takeList = {take("Position 1"), take("Position 2"), take("Position 3")};
    // The fields above were changed behind the model's back; the signal is what makes it refresh,
    // including its list of takes.
    Q_EMIT control.changed();
    EXPECT_EQ(model.cardTitle(), QStringLiteral("3 position(s) measured"));
    EXPECT_EQ(model.buttonTitle(), QStringLiteral("Measure Again"));
    EXPECT_EQ(model.buttonHelp(), QStringLiteral("Play a sweep and record the result"));
    EXPECT_EQ(model.failure(), QStringLiteral("The recording clipped."));
    EXPECT_EQ(model.takes()->rowCount(), 3);

    // The first press starts a take, and the fake then reports measuring, so the title turns to
    // Stop. The second press has to go to cancel() and leave the count of measures at 1.
    model.measureOrStop();
    EXPECT_EQ(control.measures, 1);
    EXPECT_EQ(model.buttonTitle(), QStringLiteral("Stop"));
    EXPECT_TRUE(model.buttonEnabled());
    EXPECT_TRUE(model.buttonHelp().isEmpty());
    model.measureOrStop();
    EXPECT_EQ(control.cancels, 1) << "Stop cancels; the take ends when the session notices";
    EXPECT_EQ(control.measures, 1);
}

// The first model starts nothing, so neither pageLeft() nor its destruction may cancel. The second
// starts a take and is destroyed with the take still running. The final count of 1 covers both,
// since a stray cancel from the first would make it 2.
TEST(MeasurementViewModelTest, LeavingThePageCancelsOnlyATakeItStarted) {
    FakeMeasurementControl control;
    {
        MeasurementViewModel model(control);
        model.pageLeft();
        EXPECT_EQ(control.cancels, 0);
    }
    {
        MeasurementViewModel model(control);
        model.measureOrStop();
    }
    EXPECT_EQ(control.cancels, 1) << "the page going away ends its take";
}

TEST(MeasurementViewModelTest, TheLevelLineAndPermissionLine) {
    // The level is 20 times the base-10 logarithm of the peak, shown in whole decibels: 0.5 gives
    // -6.02, shown as -6, and 0.0011 gives -59.17, shown as -59. A peak of exactly 0.001 still
    // counts as silence, because the comparison is strict.
    const std::pair<float, const char*> levels[] = {
        {0.001f, "The microphone is not hearing anything yet."},
        {0.0011f, "Microphone level: -59 dBFS"},
        {0.5f, "Microphone level: -6 dBFS"},
        {1.0f, "Microphone level: 0 dBFS"}};
    for (const auto& [peak, text] : levels) {
        EXPECT_EQ(levelLine(peak), QString::fromUtf8(text)) << peak;
        EXPECT_EQ(hearsMicrophone(peak), peak > 0.001f);
    }
    FakeMeasurementControl control;
    MeasurementViewModel model(control);
    EXPECT_TRUE(model.permissionLine().isEmpty());
    // No changed() follows, here or below, so the permission texts have to be read from the
    // control at each call.
    control.access = MicrophoneAccess::denied;
    EXPECT_EQ(model.permissionSymbol(), QStringLiteral("mic.slash"));
    EXPECT_TRUE(
        model.permissionLine().startsWith(QStringLiteral("Microphone access is turned off")));
    control.access = MicrophoneAccess::notDetermined;
    EXPECT_EQ(model.permissionLine(), QStringLiteral("Tavrin will ask for microphone access the "
                                                     "first time you press Measure."));
}

TEST(MeasurementViewModelTest, ApplyingTheFitShowsItAppliedUntilTheFitChanges) {
    FakeMeasurementControl control;
    control.takeList = {take("Position 1")};
    // One value for each of the 240 points of the room grid, all 3 dB, so that any difference in
    // the corrected curve comes from the band.
    control.averaged = std::vector<double>(240, 3.0);
    RoomFit::Result fit;
    ParametricBand band;
    band.frequency = 120;
    band.gainDB = -6;
    band.q = 4;
    fit.params.bands = {band};
    fit.params.preampDB = -1;
    control.fit = fit;
    MeasurementViewModel model(control);
    ASSERT_TRUE(model.hasFit());
    EXPECT_FALSE(model.isApplied());
    const QList<double> corrected = model.corrected();
    ASSERT_EQ(corrected.size(), 240);
    const auto response = RoomFit::peakingResponse(120, 4, -6, 48000);
    // The corrected curve is the measured one plus the band's response, point by point. The fit's
    // preamp of -1 dB is not part of it; adding it would miss the tolerance by a whole decibel.
    EXPECT_NEAR(corrected[60], 3.0 + response[60], 1e-9);

    model.applyCorrection();
    EXPECT_TRUE(model.isApplied());
    EXPECT_EQ(control.correctionState.params, fit.params);

    // A refit (another target, another take) differs in any band field: not applied.
    control.fit->params.bands[0].gainDB = -5.5;
    Q_EMIT control.changed();
    EXPECT_FALSE(model.isApplied());
    // Puts the matching fit back, so that the switched-off layer is the only reason left for not
    // being applied.
    control.fit = fit;
    control.correctionState.isEnabled = false;
    Q_EMIT control.changed();
    EXPECT_FALSE(model.isApplied()) << "a switched-off layer does not play the fit";

    // A curve off the room grid gives no corrected curve; a fit without bands gives the
    // measured one.
    EXPECT_TRUE(correctedCurve(std::vector<double>(239, 0.0), fit, 48000).empty());
    EXPECT_EQ(correctedCurve(std::vector<double>(240, 2.0), RoomFit::Result{}, 48000),
              std::vector<double>(240, 2.0));
}

TEST(MeasurementViewModelTest, TheChartPlacesDecibelsAndTheLimitBarIsLogarithmic) {
    // The arguments are point index, decibels, width and height. 0 dB sits at half height, and 12
    // dB moves up 50 of 200 units, so the chart spans 24 dB each way. Values beyond that, such as
    // 30 and -30, stop at the top and bottom edges. Index 239, the last of 240 points, lands on
    // the right edge.
    EXPECT_EQ(chartPoint(0, 0, 239, 200), QPointF(0, 100));
    EXPECT_EQ(chartPoint(239, 12, 239, 200), QPointF(239, 50));
    EXPECT_EQ(chartPoint(10, 30, 239, 200).y(), 0);
    EXPECT_EQ(chartPoint(10, -30, 239, 200).y(), 200);

    // The position is ln(400/100) / ln(20000/100) = 1.3863 / 5.2983 = 0.2616. Equal steps along
    // the bar are equal ratios in frequency: 0.02 multiplies by 200 to the power 0.02, about
    // 1.112, which turns 400 Hz into 444.71 Hz, and the same step down gives 359.78 Hz.
    EXPECT_NEAR(correctionBarPosition(400), 0.261648, 1e-6);
    EXPECT_NEAR(correctionHzAt(correctionBarPosition(400) + 0.02), 444.71, 0.01);
    EXPECT_NEAR(correctionHzAt(correctionBarPosition(400) - 0.02), 359.78, 0.01);
    EXPECT_DOUBLE_EQ(correctionHzAt(0), 100);
    EXPECT_NEAR(correctionHzAt(1), 20000, 1e-6);

    FakeMeasurementControl control;
    MeasurementViewModel model(control);
    // The text drops the fraction instead of rounding it: 444.71 shows as 444, not 445.
    control.state.maxCorrectionHz = 444.71;
    EXPECT_EQ(model.maxCorrectionText(), QStringLiteral("444 Hz"));
    EXPECT_EQ(model.maxCorrectionSpoken(), QStringLiteral("444 hertz"));
}

TEST(MeasurementViewModelTest, SettingsAreClampedAsTheStateClampsThem) {
    // One row per commit: what to enter, which field to read back and what it must hold. The
    // function types let rows that touch different settings share a table.
    struct Case {
        const char* field;
        std::function<void(MeasurementViewModel&)> commit;
        std::function<double(const MeasurementState&)> read;
        double expected;
    };
    // Out-of-range numbers land on the nearest limit: a start of 0.2 Hz becomes 1, an impulse
    // response of 60 s becomes 10. Two rows have no nearest limit to go to. An end equal to the
    // start would leave no range, and the end reads 20000 afterwards; a smoothing that is not a
    // number leaves 6.
    const Case cases[] = {
        {"start below 1 Hz", [](auto& m) { m.commitStartHz(0.2); },
         [](const auto& s) { return s.startHz; }, 1.0},
        {"start above 20 kHz", [](auto& m) { m.commitStartHz(30000); },
         [](const auto& s) { return s.startHz; }, 20000.0},
        {"end at the start", [](auto& m) { m.commitEndHz(20); },
         [](const auto& s) { return s.endHz; }, 20000.0},
        {"IR too long", [](auto& m) { m.commitIRSeconds(60); },
         [](const auto& s) { return s.irSeconds; }, 10.0},
        {"IR too short", [](auto& m) { m.commitIRSeconds(0.001); },
         [](const auto& s) { return s.irSeconds; }, 0.05},
        {"smoothing too fine", [](auto& m) { m.commitSmoothing(500); },
         [](const auto& s) { return s.smoothingFraction; }, 96.0},
        {"smoothing not a number", [](auto& m) { m.commitSmoothing(std::nan("")); },
         [](const auto& s) { return s.smoothingFraction; }, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // A new control for each row, so that one row's stored value cannot change the limits or
        // the result of the next.
        FakeMeasurementControl control;
        MeasurementViewModel model(control);
        c.commit(model);
        EXPECT_EQ(c.read(control.state), c.expected);
    }
    FakeMeasurementControl control;
    MeasurementViewModel model(control);
    model.commitStartHz(20);
    EXPECT_EQ(control.settingsStores, 0) << "an unchanged value stores nothing";
}

// Two slices in time with three frequency bins each, in decibels. The fractions are chosen to show
// how the texts shorten numbers: 39.5 ms must read 39, 123.9 Hz must read 123 and 300.7 Hz must
// read 300, where rounding would give 40, 124 and 301.
RoomMeasurement::DecayMap decayMap(std::optional<RoomMeasurement::DecayHeadroom> headroom) {
    RoomMeasurement::DecayMap map;
    map.slices = {{0.0, -10.0, -50.0}, {-5.0, -20.0, -40.0}};
    map.sliceOffsets = {0.0, 0.0395};
    map.reliableAboveHz = 123.9;
    map.minHz = 20;
    map.maxHz = 300.7;
    map.headroom = headroom;
    return map;
}

TEST(MeasurementViewModelTest, TheDecayNotesTellHowFarTheTakeCanBeTrusted) {
    using H = RoomMeasurement::DecayHeadroom;
    struct Case {
        std::optional<H> headroom;
        const char* begins;
        const char* symbol;
        bool warns;
    };
    // The first two rows sit on either side of the warning limit. Headroom is rounded, unlike the
    // times and frequencies: -29.5 reads as 30 dB and gives plain information, -29.4 reads as 29
    // dB and warns. In the third row the flag decides: the note says the room is still decaying
    // and does not warn, though the headroom is only 10 dB.
    const Case cases[] = {
        {H{-29.5, false}, "Believable for about 30 dB", "info.circle", false},
        {H{-29.4, false}, "This take can only be believed for about 29 dB",
         "exclamationmark.triangle", true},
        {H{-10, true}, "Still decaying at 39 ms", "checkmark.seal", false},
    };
    for (const Case& c : cases) {
        const auto note = headroomNote(decayMap(c.headroom));
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->text.startsWith(QString::fromUtf8(c.begins))) << note->text.toStdString();
        EXPECT_EQ(note->symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(note->warns, c.warns);
    }
    // Without a headroom value there is no note at all, rather than an empty one.
    EXPECT_FALSE(headroomNote(decayMap(std::nullopt)));
    EXPECT_TRUE(reliableNote(decayMap(std::nullopt))
                    .startsWith(QStringLiteral("Reliable above about 123 Hz.")));
    EXPECT_TRUE(
        modesNote(decayMap(std::nullopt)).startsWith(QStringLiteral("20 to 300 Hz over 39 ms")));

    // The map is flattened slice by slice, 2 times 3 values, and scaled for drawing. The numbers
    // fit a range of 40 dB: -10 dB gives 1 - 10/40 = 0.75, and -50 dB lies below the range and
    // gives 0.
    const QList<float> values = decayMapValues(decayMap(std::nullopt));
    ASSERT_EQ(values.size(), 6);
    EXPECT_FLOAT_EQ(values[1], 0.75f);
    EXPECT_FLOAT_EQ(values[2], 0.0f);
    auto ragged = decayMap(std::nullopt);
    // With a bin missing from the second slice, a flat list could no longer be cut into equal
    // rows, so the result is empty. The bin count still gives the 3 bins of the first slice.
    ragged.slices[1].pop_back();
    EXPECT_TRUE(decayMapValues(ragged).isEmpty());
    EXPECT_EQ(decayBinCount(ragged), 3);
}

TEST(MeasurementViewModelTest, TheDecayCardShowsTheNewestTakesMapForTheChosenPreset) {
    FakeMeasurementControl control;
    control.takeList = {take("Position 1")};
    // Only the detail map exists at first. The card shows it without any preset being chosen, so
    // detail is the one the model starts with.
    control.maps[RoomMeasurement::DecayPreset::detail] = decayMap(std::nullopt);
    MeasurementViewModel model(control);
    EXPECT_TRUE(model.hasDecay());
    EXPECT_TRUE(model.modesNote().isEmpty());
    // Index 1 selects the modes preset. Its map is missing, and the card must not fall back to the
    // detail map it still has.
    model.setDecayPreset(1);
    EXPECT_FALSE(model.hasDecay()) << "the newest take has no bass map";
    control.maps[RoomMeasurement::DecayPreset::modes] = decayMap(std::nullopt);
    Q_EMIT control.changed();
    EXPECT_TRUE(model.hasDecay());
    EXPECT_FALSE(model.modesNote().isEmpty());
    EXPECT_EQ(model.decayAccessibleValue(),
              QStringLiteral("How the room's response dies away over 39 milliseconds"));
    // The style changes the wording of the explanation only after a switch like this one; index 1
    // is the view whose text speaks of depth.
    model.setDecayStyle(1);
    EXPECT_TRUE(model.decayExplanation().contains(QStringLiteral("recedes away from you")));
}

} // namespace
} // namespace tavrin::pages::measurement
