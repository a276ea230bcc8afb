/*
 * Checks the equalizer editor of a monitor and the text field that names a device, at model level
 * and with no user interface. The editor tests begin with open(), which builds the state, a
 * virtual device, a monitor on it and then the model. Edits go in through the model, and stored()
 * reads the outcome from the routing state, so a change that stayed inside the model would fail.
 * The name field tests need no state: they drive focus and draft text and collect the names the
 * field emits.
 */
#include "pages/routing/MonitorEQEditorModel.h"

#include "app/AppTesting.h"
#include "appstate/RoutingController.h"
#include "pages/routing/DeviceNameFieldModel.h"
#include "pages/routing/RoutingPages.h"

#include <QLocale>

namespace tavrin::pages::routing {
namespace {

// The editor over the state's routing on the built-in simulated machine: every edit
// must land in the monitor's stored curve.
class MonitorEQEditorModelTest : public test::ShellTest {
protected:
    // Numbers are shown and read in the user's locale: pin one.
    MonitorEQEditorModelTest() {
        // Grouping and decimals depend on this: in US English "2,500" reads as 2500, "-3.5" keeps
        // its fraction, and 1000 is shown as "1,000".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~MonitorEQEditorModelTest() override { QLocale::setDefault(previousLocale); }
    // Call this before stored(), bandID() or setType(), which rely on the members it fills. The
    // UID need not belong to a connected output: addMonitor() yields an ID for an unplugged one
    // too.
    MonitorEQEditorModel& open(const char* outputUID = test::kSpeakers) {
        make();
        device = *state->routing().addVirtualDevice(QStringLiteral("Stream Mix"));
        monitorID = *state->routing().addMonitor(QString::fromLatin1(outputUID), device);
        model = makeMonitorEQEditorModel(*state, device, monitorID);
        return *model;
    }
    // An empty result has two meanings: the monitor is there but has no curve, or it was not
    // found, which also records a failure. The result is a copy taken at the time of the call, so
    // call again after an edit.
    std::optional<ExpertEQParams> stored() const {
        for (const VirtualDevice& d : state->routing().state().devices)
            for (const MonitorTap& tap : d.monitors)
                if (tap.id == monitorID)
                    return tap.eq;
        ADD_FAILURE() << "the monitor is gone";
        return std::nullopt;
    }
    // Edits address a band by key, not by row. Removing a band shifts the rows after it, so look
    // the key up again instead of assuming that a row still means the same band.
    QString bandID(int row) const {
        return model->bands()->rows().at(static_cast<std::size_t>(row)).key;
    }
    void setType(int row, FilterType type) {
        model->setBandType(bandID(row), static_cast<int>(type));
    }

    // Initialized before the constructor body runs, so it holds the default locale from before US
    // English is pinned.
    QLocale previousLocale;
    QUuid device;
    QUuid monitorID;
    std::unique_ptr<MonitorEQEditorModel> model;
};

TEST_F(MonitorEQEditorModelTest, aMonitorWithoutACurveShowsTheEmptyEditor) {
    MonitorEQEditorModel& m = open();
    EXPECT_FALSE(m.hasBands());
    EXPECT_EQ(m.preampDB(), 0.0);
    EXPECT_EQ(m.preampText(), "0 dB");
    EXPECT_FALSE(m.showsReset());
    EXPECT_TRUE(m.canAddBand());
    EXPECT_EQ(m.title(), "Built-in Speakers");
    EXPECT_EQ(m.filterTypes().size(), 7);
}

TEST_F(MonitorEQEditorModelTest, bandsAreAddedAtTheDefaultFrequenciesUpToTheLimit) {
    MonitorEQEditorModel& m = open();
    m.addBand();
    ASSERT_TRUE(stored());
    // stored() returns a temporary, so the band is copied; a reference into its list would dangle
    // after this statement.
    const ParametricBand first = stored()->bands.at(0);
    EXPECT_EQ(first.type, FilterType::peaking);
    EXPECT_EQ(first.frequency, 1000.0);
    EXPECT_EQ(first.gainDB, 0.0);
    EXPECT_EQ(first.q, 1.0);
    EXPECT_TRUE(first.isEnabled);
    EXPECT_FALSE(m.showsReset()) << "a flat peak changes nothing";
    QStringList frequencies;
    // One band exists already, so the loop adds 23 more and stops at the limit of 24.
    while (m.canAddBand())
        m.addBand();
    for (const auto& row : m.bands()->rows())
        frequencies << row.frequencyText;
    EXPECT_EQ(frequencies.size(), 24);
    // The first eight defaults differ, and the ninth band repeats 12,000.
    EXPECT_EQ(frequencies.mid(0, 9).join(' '),
              QStringLiteral("1,000 120 3,500 60 8,000 400 250 12,000 12,000"));
    // An add past the limit is ignored, even when the caller did not ask canAddBand() first.
    m.addBand();
    EXPECT_EQ(stored()->bands.size(), 24u);
}

TEST_F(MonitorEQEditorModelTest, typedValuesAreClampedAndTextThatIsNoNumberChangesNothing) {
    MonitorEQEditorModel& m = open();
    m.addBand();
    const QString id = bandID(0);
    // The cases share one band and run in order. "loud" expects 2500 because the case before it
    // stored that value, so reordering the rows changes what they prove.
    const struct {
        const char* field;
        void (MonitorEQEditorModel::*commit)(const QString&, const QString&);
        const char* typed;
        double ParametricBand::* value;
        double expected;
    } cases[] = {
        {"frequency low", &MonitorEQEditorModel::commitFrequency, "5", &ParametricBand::frequency,
         20},
        {"frequency high", &MonitorEQEditorModel::commitFrequency, "30000",
         &ParametricBand::frequency, 20000},
        {"frequency grouped", &MonitorEQEditorModel::commitFrequency, "2,500",
         &ParametricBand::frequency, 2500},
        {"frequency no number", &MonitorEQEditorModel::commitFrequency, "loud",
         &ParametricBand::frequency, 2500},
        {"gain high", &MonitorEQEditorModel::commitGain, "30", &ParametricBand::gainDB, 24},
        {"gain fraction", &MonitorEQEditorModel::commitGain, "-3.5", &ParametricBand::gainDB, -3.5},
        {"q zero", &MonitorEQEditorModel::commitQ, "0", &ParametricBand::q, 0.1},
        {"q high", &MonitorEQEditorModel::commitQ, " 99 ", &ParametricBand::q, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        (m.*c.commit)(id, QString::fromLatin1(c.typed));
        EXPECT_EQ(stored()->bands.at(0).*c.value, c.expected);
    }
    // These are what the last gain and Q cases left behind: -3.5 as typed, and " 99 " stripped of
    // its spaces and clamped to 24.
    EXPECT_EQ(m.bands()->rows().at(0).gainText, "-3.5");
    EXPECT_EQ(m.bands()->rows().at(0).qText, "24");
    EXPECT_TRUE(m.showsReset());
}

TEST_F(MonitorEQEditorModelTest, shapesWithoutGainLockTheGainAndShowReset) {
    MonitorEQEditorModel& m = open();
    m.addBand();
    setType(0, FilterType::lowpass);
    EXPECT_EQ(stored()->bands.at(0).type, FilterType::lowpass);
    EXPECT_FALSE(m.bands()->rows().at(0).gainEditable);
    EXPECT_TRUE(m.showsReset()) << "an enabled low-pass band changes the sound at 0 dB";
    m.commitGain(bandID(0), "6");
    EXPECT_EQ(stored()->bands.at(0).gainDB, 0.0) << "its gain cannot be edited";

    m.setBandEnabled(bandID(0), false);
    EXPECT_FALSE(stored()->bands.at(0).isEnabled);
    EXPECT_EQ(m.bands()->rows().at(0).enableHelp, "Enable this band");
    EXPECT_FALSE(m.showsReset()) << "a bypassed band alone changes nothing";
    // The gain unlocks although the band is still bypassed: the lock follows the filter type, not
    // the enabled flag.
    setType(0, FilterType::highShelf);
    EXPECT_TRUE(m.bands()->rows().at(0).gainEditable);
    // 7 lies outside the accepted type numbers, so the call is ignored and the high shelf stays.
    m.setBandType(bandID(0), 7);
    EXPECT_EQ(stored()->bands.at(0).type, FilterType::highShelf);

    m.reset();
    EXPECT_FALSE(stored().has_value()) << "reset removes the curve";
}

TEST_F(MonitorEQEditorModelTest, removingTheLastBandKeepsACurveOnlyForItsPreamp) {
    MonitorEQEditorModel& m = open();
    m.addBand();
    m.removeBand(bandID(0));
    EXPECT_FALSE(stored().has_value());

    m.addBand();
    // A preamp other than 0 dB is worth storing by itself, so this time the curve survives the
    // loss of its last band.
    m.setPreamp(3.0);
    EXPECT_EQ(m.preampText(), "+3.0 dB");
    m.removeBand(bandID(0));
    ASSERT_TRUE(stored().has_value());
    EXPECT_TRUE(stored()->bands.empty());
    EXPECT_EQ(stored()->preampDB, 3.0);
    EXPECT_TRUE(m.showsReset());
    m.setPreamp(0.0);
    EXPECT_FALSE(stored().has_value()) << "no bands and a 0 dB preamp is no curve";
}

TEST_F(MonitorEQEditorModelTest, theBandListIsUpdatedByRow) {
    MonitorEQEditorModel& m = open();
    m.addBand();
    m.addBand();
    // Both listeners are attached after the two adds, so building the list is not counted.
    const auto resets = test::countEmissions(*m.bands(), &QAbstractItemModel::modelReset);
    std::vector<int> changedRows;
    QObject::connect(m.bands(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first) { changedRows.push_back(first.row()); });
    m.commitFrequency(bandID(1), "150");
    EXPECT_EQ(changedRows, std::vector<int>{1});
    m.removeBand(bandID(0));
    EXPECT_EQ(m.bands()->rowCount(), 1);
    // The former second band has moved up to row 0 with its edited frequency.
    EXPECT_EQ(m.bands()->rows().at(0).frequencyText, "150");
    EXPECT_EQ(*resets, 0);
}

TEST_F(MonitorEQEditorModelTest, aMonitorOnAMissingOutputIsCalledMonitor) {
    MonitorEQEditorModel& m = open("Unplugged-0001");
    EXPECT_EQ(m.title(), "Monitor");
}

// --- The device name field ----------------------------------------------------------------

TEST(DeviceNameFieldModelTest, anEditEndsWithTheTrimmedNameOrTheOldName) {
    DeviceNameFieldModel field;
    QStringList committed;
    QObject::connect(&field, &DeviceNameFieldModel::committed,
                     [&](const QString& name) { committed << name; });
    field.setName("Stream Mix");
    EXPECT_EQ(field.draft(), "Stream Mix");

    field.setFocused(true);
    field.setDraft("  Podcast Bus \n");
    field.commit();
    EXPECT_EQ(committed, QStringList{"Podcast Bus"});
    // Losing focus commits again by itself, so a listener must accept the same name twice.
    field.setFocused(false);
    EXPECT_EQ(committed, (QStringList{"Podcast Bus", "Podcast Bus"}))
        << "Return then leaving commits twice";

    committed.clear();
    field.setFocused(true);
    field.setDraft(" \n\t ");
    field.setFocused(false);
    EXPECT_TRUE(committed.isEmpty());
    // The field did not adopt "Podcast Bus" when it emitted it. The name to fall back on changes
    // through setName(), which nobody called after the commit.
    EXPECT_EQ(field.draft(), "Stream Mix") << "a blank name shows the old one again";

    field.setFocused(true);
    field.setFocused(false);
    EXPECT_EQ(committed, QStringList{"Stream Mix"}) << "leaving unchanged still hands the name on";
}

TEST(DeviceNameFieldModelTest, aRenameFromElsewhereWaitsWhileTheUserTypes) {
    DeviceNameFieldModel field;
    field.setName("Stream Mix");
    field.setFocused(true);
    field.setDraft("Pod");
    field.setName("Renamed Elsewhere");
    EXPECT_EQ(field.draft(), "Pod");
    field.setDraft("Stream Mix");
    field.setFocused(false);
    // With the focus gone, a new name replaces the draft again.
    field.setName("Game Chat");
    EXPECT_EQ(field.draft(), "Game Chat");
}

} // namespace
} // namespace tavrin::pages::routing
