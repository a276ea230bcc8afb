/*
 * Checks the mixer page's view model at two depths. The first tests run it over a fake control
 * that holds plain fields, records calls and emits changes, which isolates the model's own texts,
 * row updates and notifications. The later ones run it over the real state on a simulated machine,
 * where gestures must arrive at the capture's lanes and rows come and go with virtual time. In
 * both, a gesture on the model is written to the control, the control reports a change, and the
 * model compares old with new and notifies just what differs.
 */
#include "pages/mixer/AppMixerViewModel.h"

#include "app/AppTesting.h"
#include "capture/AppAudioCapture.h"
#include "engine/realtime/FrameRing.h"
#include "pages/mixer/MixerPages.h"
#include "support/StartLeg.h"
#include "support/TestValues.h"

#include <QPersistentModelIndex>

namespace tavrin::pages::mixer {
namespace {

// --- Over a stand-in for the domains: the model's own decisions -----------------------------

class FakeMixerControl final : public AppMixerControl {
public:
    // The getters hand out the public fields further down. A test may set those directly, but the
    // model hears of it only when the test emits the signal as well.
    const AppMixerState& appMixer() const override { return mixer; }
    const std::vector<MixerApp>& apps() const override { return list; }
    AppMixerCaptureMode captureMode() const override { return mode; }
    bool isEngineRunning() const override { return running; }
    std::vector<MixerOutput> outputs() const override { return outputList; }
    // The identifier returned need not belong to a listed output, which is how a test plays a send
    // whose output has gone.
    std::optional<QString> sendOutputUID(const QString& key) const override {
        const auto it = sent.find(key);
        return it != sent.end() ? std::optional(it->second) : std::nullopt;
    }
    std::optional<QString> sendNotice() const override { return notice; }
    bool isSoloed(const QString& key) const override { return soloed.count(key) != 0; }

    // The whole section is replaced, so a caller that did not start from the current one would
    // lose levels here. The counter shows whether a switch wrote at all.
    void setAppMixer(const AppMixerState& section) override {
        ++sectionWrites;
        mixer = section;
        Q_EMIT changed();
    }
    // The first touch of a key creates its entry with default values. The signal goes out even
    // when the value is the same, so keeping quiet about a non-change is up to the model.
    void setVolume(const QString& key, double volume) override {
        mixer.levels[key].volume = volume;
        Q_EMIT changed();
    }
    void setMuted(const QString& key, bool muted) override {
        mixer.levels[key].isMuted = muted;
        Q_EMIT changed();
    }
    // Solo is held beside the section and not in it, so writing the section does not alter it.
    void setSoloed(const QString& key, bool on) override {
        if (on)
            soloed.insert(key);
        else
            soloed.erase(key);
        Q_EMIT changed();
    }
    // A band outside the curve throws from at(), and so does a negative one, which becomes a huge
    // index in the cast.
    void setEQGain(const QString& key, int band, double gainDB) override {
        mixer.levels[key].eq.gainsDB.at(static_cast<std::size_t>(band)) = gainDB;
        Q_EMIT changed();
    }
    void setEQ(const QString& key, const std::vector<double>& gainsDB, double preampDB) override {
        mixer.levels[key].eq.gainsDB = gainsDB;
        mixer.levels[key].eq.preampDB = preampDB;
        Q_EMIT changed();
    }
    void resetLevels() override {
        mixer.levels.clear();
        Q_EMIT changed();
    }
    // Only records the call. It neither fills the sent map nor emits, so tests of a sent
    // application set that map themselves.
    void sendToOutput(const QString& key, const QString& appName,
                      const QString& outputUID) override {
        sends.push_back(key + "|" + appName + "|" + outputUID);
    }
    void stopSending(const QString& key) override { stops.push_back(key); }
    void addLiveViewer() override { ++viewers; }
    // Stops at zero, so a test that wants to catch one removal too many has to start with a viewer
    // already counted.
    void removeLiveViewer() override { viewers = std::max(0, viewers - 1); }
    bool canAskForCapture() const override { return canAsk; }
    void askForCapture() override { ++asked; }

    // Replaces the list in one go and says only that it changed; which rows were added, removed or
    // moved is for the model to work out.
    void publish(std::vector<MixerApp> apps) {
        list = std::move(apps);
        Q_EMIT appsChanged();
    }

    AppMixerState mixer;
    std::vector<MixerApp> list;
    // With these defaults, capturing and a running engine, the model has no notice to show; tests
    // change only what they are about.
    AppMixerCaptureMode mode = AppMixerCaptureMode::capturing;
    bool running = true;
    std::vector<MixerOutput> outputList;
    std::map<QString, QString> sent;
    std::optional<QString> notice;
    std::set<QString> soloed;
    int sectionWrites = 0;
    std::vector<QString> sends;
    std::vector<QString> stops;
    int viewers = 0;
    bool canAsk = false;
    int asked = 0;
};

// Filled by position, so the values must follow the order of MixerApp's members. The key is used
// again as the optional third value, which the system entry leaves empty.
MixerApp app(const char* key, const char* name, bool active = true) {
    return MixerApp{key, name, std::string(key), std::string(), false, active};
}

MixerApp systemOther() {
    return MixerApp{AppAudioCapture::kSystemOtherKey,
                    "System / Other",
                    std::nullopt,
                    AppAudioCapture::kSystemSymbol,
                    true,
                    true};
}

// Reads a role as text. Roles holding a flag, a number or a list are read through data directly.
QString role(const AppMixerAppsModel& model, int row, AppMixerAppsModel::Role r) {
    return model.data(model.index(row), r).toString();
}

TEST(AppMixerViewModelTest, theNoticeFollowsTheSwitchTheCaptureAndTheEngine) {
    using Mode = AppMixerCaptureMode;
    struct Case {
        const char* name;
        bool enabled;
        Mode mode;
        bool running;
        std::optional<QString> title;
        bool hasDetail;
        bool warning;
        bool permission;
        const char* symbol;
    };
    // With mixing off there is no notice whatever the capture says, yet the symbol still follows
    // the capture mode and stays a lock. An inactive capture is worth a notice only while the
    // engine is not running, and that one is no warning.
    const std::vector<Case> cases = {
        {"off, waiting for permission", false, Mode::needsPermission, true, std::nullopt, false,
         false, false, "lock.shield"},
        {"capturing", true, Mode::capturing, true, std::nullopt, false, false, false,
         "info.circle"},
        {"inactive, engine running", true, Mode::inactive, true, std::nullopt, false, false, false,
         "info.circle"},
        {"inactive, engine failed", true, Mode::inactive, false,
         "Turn Tavrin on to mix per-app audio", true, false, false, "info.circle"},
        {"unsupported system", true, Mode::unsupportedOS, true,
         "Per-app volume isn't available with this audio server", true, true, false, "info.circle"},
        {"needs permission", true, Mode::needsPermission, true,
         "Tavrin needs permission to capture app audio", true, true, true, "lock.shield"},
        {"capture failed", true, Mode::fallbackError, true,
         "Per-app capture is unavailable right now", true, true, false, "info.circle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new control and model for each case, with the fields set before the model is made, so
        // no change signal is needed and nothing carries over.
        FakeMixerControl control;
        control.mixer.isEnabled = c.enabled;
        control.mode = c.mode;
        control.running = c.running;
        AppMixerViewModel model(control);
        EXPECT_EQ(model.availabilityTitle(), c.title);
        EXPECT_EQ(model.availabilityDetail().has_value(), c.hasDetail);
        EXPECT_EQ(model.hasAvailabilityNotice(), c.title.has_value());
        EXPECT_EQ(model.isAvailabilityWarning(), c.warning);
        EXPECT_EQ(model.needsCapturePermission(), c.permission);
        EXPECT_EQ(model.noticeSymbol(), c.symbol);
    }
}

TEST(AppMixerViewModelTest, volumeGainAndBandTexts) {
    FakeMixerControl control;
    control.mixer.levels["muted"].isMuted = true;
    control.mixer.levels["muted"].volume = 0.4;
    control.mixer.levels["quiet"].volume = 0.004;
    control.mixer.levels["half"].volume = 0.555;
    AppMixerViewModel model(control);
    // A key without an entry reads as full volume, and muted wins over the stored 0.4. Percentages
    // are rounded to whole numbers: 0.004 is 0.4 percent and shows as 0%, 0.555 is 55.5 percent
    // and shows as 56%.
    EXPECT_EQ(model.volumeLabel("never stored"), "100%");
    EXPECT_EQ(model.volumeLabel("muted"), "Muted");
    EXPECT_EQ(model.volumeLabel("quiet"), "0%");
    EXPECT_EQ(model.volumeLabel("half"), "56%");

    // The label carries the unit and a true minus sign, the readout a plain hyphen. They also
    // round ties differently: -3.25 is exact in binary, and the label gives 3.2 where the readout
    // gives 3.3. A gain that rounds to zero loses its sign, so -0.04 does not show as a negative
    // zero.
    const struct {
        double gain;
        const char* label;
        const char* readout;
    } gains[] = {
        {0.0, "0 dB", "0.0"},      {0.04, "0 dB", "0.0"},          {-0.04, "0 dB", "0.0"},
        {6.0, "+6.0 dB", "+6.0"},  {-3.0, "\u22123.0 dB", "-3.0"}, {-3.25, "\u22123.2 dB", "-3.3"},
        {0.06, "+0.1 dB", "+0.1"}, {24.0, "+24.0 dB", "+24.0"},
    };
    for (const auto& g : gains) {
        SCOPED_TRACE(g.gain);
        EXPECT_EQ(AppMixerViewModel::gainLabel(g.gain), QString::fromUtf8(g.label));
        EXPECT_EQ(AppMixerViewModel::gainReadout(g.gain), g.readout);
    }

    const auto& bands = AppMixerViewModel::eqBands();
    ASSERT_EQ(bands.size(), 10u);
    QStringList labels;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // A band's id must equal its position because setEQGain uses it as the index into the
        // stored gains.
        EXPECT_EQ(bands[i].id, static_cast<int>(i));
        if (i > 0) {
            EXPECT_GT(bands[i].frequency, bands[i - 1].frequency);
        }
        labels << bands[i].shortLabel;
    }
    EXPECT_EQ(labels.join(' '), "31 62 125 250 500 1k 2k 4k 8k 16k");
    // Below 1000 the spoken form is a whole number of hertz. From there on it is in kilohertz with
    // three significant digits, so 1000 becomes 1.00 and 16000 becomes 16.0, while the short label
    // drops needless zeros.
    EXPECT_EQ(bands[0].accessibilityName, "31 hertz");
    EXPECT_EQ(bands[5].accessibilityName, "1.00 kilohertz");
    EXPECT_EQ(bands[9].accessibilityName, "16.0 kilohertz");
    EXPECT_EQ(AppMixerViewModel::shortLabel(1500), "1.5k");
    EXPECT_EQ(AppMixerViewModel::spokenFrequency(2000), "2.00 kHz");
    EXPECT_EQ(AppMixerViewModel::spokenFrequency(16000), "16.0 kHz");
}

TEST(AppMixerViewModelTest, sendTargetsStatusAndTheRowsStateLine) {
    FakeMixerControl control;
    AppMixerViewModel model(control);
    EXPECT_TRUE(model.sendTargets().empty()) << "no outputs, nothing to send to";

    // No signal follows this assignment, so the next check holds only if the model asks the
    // control for its outputs at each call.
    control.outputList = {{"spk", "Speakers", TransportType::builtIn},
                          {"usb", "Headset", TransportType::usb},
                          {"odd", "Box", TransportType::other}};
    const std::vector<AppMixerViewModel::SendTarget> targets = {
        {"spk", "Speakers", "laptopcomputer"},
        {"usb", "Headset", "cable.connector"},
        {"odd", "Box", "hifispeaker"}};
    EXPECT_EQ(model.sendTargets(), targets);
    // The remaining transport kinds; built-in, USB and other are covered by the targets above.
    const std::pair<TransportType, const char*> symbols[] = {
        {TransportType::bluetooth, "wave.3.right.circle"},
        {TransportType::airplay, "airplayaudio"},
        {TransportType::hdmi, "tv"},
        {TransportType::displayPort, "display"},
        {TransportType::thunderbolt, "bolt.horizontal"},
        {TransportType::aggregate, "rectangle.3.group"},
        {TransportType::multiOutput, "square.stack.3d.up"},
        {TransportType::virtual_, "waveform.circle"}};
    for (const auto& [kind, symbol] : symbols)
        EXPECT_EQ(AppMixerViewModel::systemImage(kind), symbol);

    // One send goes to a listed output and one to an output that is not in the list. The second
    // still has to read as sent, under a general name.
    control.sent["sent"] = "usb";
    control.sent["lost"] = "unplugged";
    control.mixer.levels["sent"].isMuted = true;
    control.mixer.levels["muted"].isMuted = true;
    control.mixer.levels[AppAudioCapture::kSystemOtherKey].volume = 0.5;
    EXPECT_EQ(model.sendStatusText("sent"), "Headset");
    EXPECT_EQ(model.sendStatusText("lost"), "another output");
    EXPECT_EQ(model.sendStatusText("home"), std::nullopt);

    // The cases fix which state wins. The first entry is both sent and muted and reads as sent,
    // since the send explains the mute; the system entry keeps its own text although its volume is
    // 0.5; an application that is not playing reads as idle.
    const struct {
        MixerApp entry;
        const char* state;
    } lines[] = {
        {app("sent", "Sent"), "Playing on Headset, not in the main mix"},
        {app("lost", "Lost"), "Playing on another output, not in the main mix"},
        {app("muted", "Muted"), "Muted"},
        {systemOther(), "System and other audio"},
        {app("playing", "Playing"), "Playing"},
        {app("idle", "Idle", false), "Idle"},
    };
    for (const auto& line : lines)
        EXPECT_EQ(model.stateText(line.entry), line.state) << line.entry.key;
}

TEST(AppMixerViewModelTest, theSwitchesWriteOnlyTheirOwnFieldAndOnlyOnAChange) {
    FakeMixerControl control;
    control.mixer.rememberLevels = false;
    control.mixer.levels["a"].volume = 0.3;
    AppMixerViewModel model(control);
    // The counters are attached after the model is made, so they count only what the switches
    // below cause.
    const auto mixing = test::countEmissions(model, &AppMixerViewModel::isMixingEnabledChanged);
    const auto remember = test::countEmissions(model, &AppMixerViewModel::rememberLevelsChanged);
    const auto notice = test::countEmissions(model, &AppMixerViewModel::availabilityTitleChanged);
    const auto clearable = test::countEmissions(model, &AppMixerViewModel::canClearLevelsChanged);
    // Both values are already false, so these calls must not reach the control.
    model.setMixingEnabled(false);
    model.setRememberLevels(false);
    EXPECT_EQ(control.sectionWrites, 0);
    // The fake takes the section as given, so the level of 0.3 is still there afterwards only if
    // the model copied the current section before changing its one field.
    model.setMixingEnabled(true);
    EXPECT_TRUE(control.mixer.isEnabled);
    EXPECT_FALSE(control.mixer.rememberLevels);
    EXPECT_EQ(control.mixer.levels.at("a").volume, 0.3);
    model.setRememberLevels(true);
    EXPECT_TRUE(control.mixer.rememberLevels);
    EXPECT_EQ(control.sectionWrites, 2);
    EXPECT_EQ(*mixing, 1) << "each switch notifies its own property, once";
    EXPECT_EQ(*remember, 1);
    EXPECT_EQ(*notice, 0) << "what did not change stays quiet";
    // The level stored at the start is there throughout, so whether levels can be cleared never
    // changes.
    EXPECT_EQ(*clearable, 0);
    EXPECT_TRUE(model.isMixingEnabled());
}

// The refused notice offers setup's step only where asking can grant the permission.
TEST(AppMixerViewModelTest, theAllowButtonShowsOnlyWhereAskingCanGrantThePermission) {
    for (const bool canAsk : {false, true}) {
        FakeMixerControl control;
        control.mixer.isEnabled = true;
        control.mode = AppMixerCaptureMode::needsPermission;
        control.canAsk = canAsk;
        AppMixerViewModel model(control);
        ASSERT_TRUE(model.needsCapturePermission());
        EXPECT_EQ(model.showsAllowCaptureButton(), canAsk);
        // Called directly, without regard to the button being hidden: the model itself must refuse
        // when asking would not help.
        model.allowCapture();
        EXPECT_EQ(control.asked, canAsk ? 1 : 0) << "a button that cannot help is hidden and idle";
    }
    // Once answered, the system is not asked again: the button goes.
    FakeMixerControl control;
    control.mixer.isEnabled = true;
    control.mode = AppMixerCaptureMode::needsPermission;
    control.canAsk = true;
    AppMixerViewModel model(control);
    int shows = 0;
    QObject::connect(&model, &AppMixerViewModel::showsAllowCaptureButtonChanged,
                     [&shows] { ++shows; });
    // Changing the field is silent. The signal on the next line makes the model look again, and
    // the property must then notify once.
    control.canAsk = false;
    Q_EMIT control.changed();
    EXPECT_FALSE(model.showsAllowCaptureButton());
    EXPECT_EQ(shows, 1);
}

TEST(AppMixerViewModelTest, theListIsUpdatedRowByRowAndARowKeepsItsPlace) {
    FakeMixerControl control;
    control.list = {app("a", "Alpha"), app("b", "Beta"), systemOther()};
    AppMixerViewModel model(control);
    AppMixerAppsModel& rows = *model.apps();
    ASSERT_EQ(rows.rowCount(), 3);
    // A reset or a layout change would be the easy way to update the list, but it tells a view
    // nothing about which row became which. Both counts must still be zero at the end.
    const auto resets = test::countEmissions(rows, &QAbstractItemModel::modelReset);
    const auto layouts = test::countEmissions(rows, &QAbstractItemModel::layoutChanged);
    const auto inserted = test::countEmissions(rows, &QAbstractItemModel::rowsInserted);
    const auto removed = test::countEmissions(rows, &QAbstractItemModel::rowsRemoved);
    const auto moved = test::countEmissions(rows, &QAbstractItemModel::rowsMoved);
    // Records the first row of each reported range. A report covering the whole list would thus
    // appear as row 0, not as the row that changed.
    std::vector<int> changedRows;
    QObject::connect(&rows, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first) { changedRows.push_back(first.row()); });
    // The row a pointer is on: it must stay the same row through every change.
    const QPersistentModelIndex beta(rows.index(1));

    // Beta falls silent and goes after a new application; Alpha leaves.
    control.publish({app("c", "Gamma"), app("b", "Beta", false), systemOther()});
    ASSERT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(role(rows, 0, AppMixerAppsModel::KeyRole), "c");
    EXPECT_EQ(role(rows, 1, AppMixerAppsModel::KeyRole), "b");
    EXPECT_EQ(role(rows, 1, AppMixerAppsModel::StateTextRole), "Idle");
    // From a, b, system to c, b, system takes one removal and one insertion; Beta is back at row 1
    // with no row of its own removed.
    EXPECT_EQ(*removed, 1);
    EXPECT_EQ(*inserted, 1);
    EXPECT_TRUE(beta.isValid());
    EXPECT_EQ(beta.data(AppMixerAppsModel::KeyRole).toString(), "b");

    control.publish({systemOther(), app("b", "Beta"), app("c", "Gamma")});
    EXPECT_EQ(role(rows, 0, AppMixerAppsModel::KeyRole), AppAudioCapture::kSystemOtherKey);
    EXPECT_EQ(role(rows, 2, AppMixerAppsModel::KeyRole), "c");
    // Turning c, b, system around can be done by different sequences of moves, so the test asks
    // for at least one and leaves the number open.
    EXPECT_GE(*moved, 1);
    EXPECT_EQ(beta.data(AppMixerAppsModel::KeyRole).toString(), "b");
    EXPECT_EQ(beta.row(), 1);

    // A level change updates its own row only.
    changedRows.clear();
    // After the reversal Gamma is at row 2. The control's signal does not say which key changed,
    // so the model has to find the one row by comparing.
    model.setVolume("c", 0.25);
    EXPECT_EQ(changedRows, std::vector<int>{2});
    EXPECT_EQ(rows.data(rows.index(2), AppMixerAppsModel::VolumeRole).toDouble(), 0.25);
    EXPECT_EQ(role(rows, 2, AppMixerAppsModel::VolumeReadoutRole), "25%");
    // The control would emit for an equal value too, so the model must not pass that on as a
    // changed row.
    model.setVolume("c", 0.25);
    EXPECT_EQ(changedRows.size(), 1u) << "nothing changed, nothing reported";

    EXPECT_EQ(*resets, 0);
    EXPECT_EQ(*layouts, 0);
}

TEST(AppMixerViewModelTest, aRowShowsItsLevelAndItsStripAndTheGesturesCarryItsKey) {
    FakeMixerControl control;
    control.list = {app("a", "Alpha"), systemOther()};
    control.outputList = {{"usb", "Headset", TransportType::usb}};
    AppMixerViewModel model(control);
    const AppMixerAppsModel& rows = *model.apps();
    const auto gains = [&] {
        return rows.data(rows.index(0), AppMixerAppsModel::GainTextsRole).toStringList();
    };
    EXPECT_EQ(role(rows, 0, AppMixerAppsModel::VolumeReadoutRole), "100%");
    EXPECT_TRUE(rows.data(rows.index(0), AppMixerAppsModel::IsFlatRole).toBool());
    // Nothing is stored for this key, and the strip still has ten texts, one for each band of the
    // default curve.
    EXPECT_EQ(gains(), QStringList(10, "0.0"));

    // The same tie as in the text test, now through the roles: -3.3 in the readout and 3.2 in the
    // label.
    model.setEQGain("a", 3, -3.25);
    EXPECT_EQ(gains()[3], "-3.3");
    EXPECT_EQ(rows.data(rows.index(0), AppMixerAppsModel::GainLabelsRole).toStringList()[3],
              QString::fromUtf8("\u22123.2 dB"));
    EXPECT_FALSE(rows.data(rows.index(0), AppMixerAppsModel::IsFlatRole).toBool());
    // Flattening resets the curve but keeps the entry, along with its volume and mute.
    model.flattenEQ("a");
    EXPECT_EQ(control.mixer.levels.at("a").eq, AdvancedEQParams{});
    EXPECT_TRUE(rows.data(rows.index(0), AppMixerAppsModel::IsFlatRole).toBool());

    model.toggleMute("a");
    EXPECT_TRUE(control.mixer.levels.at("a").isMuted);
    // The row's readout shows a dash for a muted application where volumeLabel says "Muted".
    EXPECT_EQ(role(rows, 0, AppMixerAppsModel::VolumeReadoutRole), QString::fromUtf8("\u2014"));
    model.toggleMute("a");
    EXPECT_FALSE(control.mixer.levels.at("a").isMuted);
    model.toggleSolo("a");
    EXPECT_TRUE(rows.data(rows.index(0), AppMixerAppsModel::IsSoloedRole).toBool());

    // The caller gives only the key and the output; the model adds the name from its list. The
    // system entry cannot be sent, so the second call leaves no record.
    model.sendTo("a", "usb");
    model.sendTo(AppAudioCapture::kSystemOtherKey, "usb");
    EXPECT_EQ(control.sends, std::vector<QString>{"a|Alpha|usb"});
    // Passed on although the control holds no send for this key, so the control has to accept a
    // stop with nothing to stop.
    model.chooseMainMix("a");
    EXPECT_EQ(control.stops, std::vector<QString>{"a"}) << "also when it is not sent";

    // The strip stays open for a key while the page lives, listed or not.
    model.toggleEQ("a");
    EXPECT_TRUE(rows.data(rows.index(0), AppMixerAppsModel::IsExpandedRole).toBool());
    control.publish({systemOther()});
    EXPECT_TRUE(model.isListEmpty());
    control.publish({app("a", "Alpha"), systemOther()});
    EXPECT_TRUE(rows.data(rows.index(0), AppMixerAppsModel::IsExpandedRole).toBool());
    // A second model over the same control starts with the strip closed, so the open strips belong
    // to the model and are not stored with the levels.
    AppMixerViewModel fresh(control);
    EXPECT_FALSE(
        fresh.apps()->data(fresh.apps()->index(0), AppMixerAppsModel::IsExpandedRole).toBool());
}

TEST(AppMixerViewModelTest, theCountAndTheEmptyListCountTheSystemEntryAsItDeserves) {
    FakeMixerControl control;
    control.list = {systemOther()};
    AppMixerViewModel model(control);
    EXPECT_TRUE(model.isListEmpty()) << "the system-and-other entry alone is never listed";
    EXPECT_EQ(model.activeCountText(), "1 active");
    // Alpha and the system entry are active and Beta is not, which makes 2. The system entry thus
    // counts as active but does not by itself make the list non-empty.
    control.publish({app("a", "Alpha"), app("b", "Beta", false), systemOther()});
    EXPECT_FALSE(model.isListEmpty());
    EXPECT_EQ(model.activeCountText(), "2 active");
}

TEST(AppMixerViewModelTest, aPageGivesBackEveryViewerItRegistered) {
    FakeMixerControl control;
    // Starting from 1 makes a removal too many visible; from 0 the fake's lower limit would hide
    // it.
    control.viewers = 1; // the menu bar's
    {
        AppMixerViewModel model(control);
        model.pageShown();
        model.pageHidden();
        // Hiding twice must give back one viewer, so the model has to remember whether it is
        // registered.
        model.pageHidden();
        EXPECT_EQ(control.viewers, 1) << "never below what others registered";
        model.pageShown();
        // The scope ends with the page still shown, so the model's destruction has to give this
        // viewer back.
        EXPECT_EQ(control.viewers, 2);
    }
    EXPECT_EQ(control.viewers, 1) << "a model that goes gives its viewer back";
}

// --- Over the state on the simulated machine ------------------------------------------------

class AppMixerStateTest : public test::ShellTest {
protected:
    // Granted in the constructor, before a test calls open and the state is made.
    AppMixerStateTest() {
        namespace permissions = platform::permissions;
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
    }
    // The order is needed: the model goes while the state it reads still exists, and the leg stops
    // before the ring it was started on is destroyed. Tests that never call engage have neither
    // leg nor ring.
    ~AppMixerStateTest() override {
        model.reset();
        if (leg)
            leg->stop();
        if (ring)
            ringBufferDestroy(ring);
    }

    // Being marked as playing is what gets the application listed; the signal itself is silence.
    platform::audio::AudioObjectID addApp(std::int32_t pid, const char* bundle, const char* name) {
        platform::audio::ClientDescription c;
        c.pid = pid;
        c.bundleID = bundle;
        c.name = name;
        c.playing = true;
        c.signal = platform::audio::ClientDescription::Signal::silence;
        return machine->addClient(c);
    }
    /// Delivers the machine's notices and lets `seconds` of virtual time pass.
    void step(double seconds) {
        machine->drainListeners();
        clock.runPending();
        advance(seconds);
        machine->drainListeners();
        clock.runPending();
    }
    // Makes the state, then the model over it. Applications added earlier are already on the
    // machine when the state starts.
    AppMixerViewModel& open() {
        make();
        model = makeAppMixerViewModel(*state);
        return *model;
    }
    /// The per-app capture as the engine's capture leg, so its lanes run.
    void engage() {
        // Call this after mixing has been turned on. The leg comes first and is started on the
        // ring, and the closing step delivers what the start caused, so that the lane plan can be
        // read.
        leg = state->mixer().appMixerCapture().setEngaged(true, CapturePosture::driverSharedMemory);
        ASSERT_TRUE(leg);
        ring = ringBufferCreate(8192, 2);
        ASSERT_TRUE(test::startLeg(*leg, ring));
        step(0);
    }
    // The position in the current lane plan, or -1 when the key has no lane. It indexes the
    // source's mixer and equalizers and holds only while the plan stays the same.
    int lane(const char* key) const {
        const auto plan = state->mixer().appMixerCapture().lanePlan();
        for (std::size_t i = 0; i < plan.size(); ++i)
            if (plan[i].key == key)
                return static_cast<int>(i);
        return -1;
    }
    const AppAudioTapSource& source() const { return state->mixer().appMixerCapture().source(); }
    QStringList keys() const {
        QStringList list;
        for (const auto& row : model->apps()->rows())
            list << row.key;
        return list;
    }

    std::unique_ptr<AppMixerViewModel> model;
    std::shared_ptr<EngineInputSource> leg;
    // Owned by the fixture and released in its destructor, also when a fatal assertion ends the
    // test early.
    FrameRing* ring = nullptr;
};

TEST_F(AppMixerStateTest, rowsComeAfterTheDebounceAndGoAfterTheLinger) {
    AppMixerViewModel& m = open();
    m.setMixingEnabled(true);
    step(0);
    // The machine's own player is listed from the start, then the system entry.
    const QStringList before = keys();
    // Fatal, since the next line reads the last entry.
    ASSERT_FALSE(before.isEmpty());
    EXPECT_EQ(before.back(), AppAudioCapture::kSystemOtherKey);
    const int rowsBefore = m.apps()->rowCount();
    const QString active = m.activeCountText();

    const auto player = addApp(test::simulatedPID(701), "org.example.player", "Player");
    // Stops 0.05 s short of the debounce; the following step of 0.1 s ends 0.05 s past it, so the
    // row must appear between the two.
    step(AppAudioCapture::kDebounceSeconds - 0.05);
    EXPECT_EQ(keys(), before) << "not before the debounce";
    step(0.1);
    ASSERT_TRUE(keys().contains("org.example.player")) << keys().join(",").toStdString();
    EXPECT_EQ(m.apps()->rowCount(), rowsBefore + 1);
    EXPECT_NE(m.activeCountText(), active);
    const QPersistentModelIndex row(m.apps()->index(keys().indexOf("org.example.player")));
    const auto resets = test::countEmissions(*m.apps(), &QAbstractItemModel::modelReset);

    // Falling silent and leaving the list are separate steps. After 1 s the row is idle and no
    // longer counted as active, yet still listed; once the full removal time has passed on top, it
    // is gone.
    machine->setClientPlaying(player, false);
    step(1.0);
    ASSERT_TRUE(row.isValid()) << "a silent application lingers";
    EXPECT_EQ(row.data(AppMixerAppsModel::KeyRole).toString(), "org.example.player");
    EXPECT_EQ(row.data(AppMixerAppsModel::StateTextRole).toString(), "Idle");
    EXPECT_EQ(m.activeCountText(), active);
    step(AppAudioCapture::kRemovalSeconds);
    EXPECT_EQ(keys(), before);
    // The row was really removed, which invalidates the index; the reset count then shows that the
    // list was not rebuilt to do it.
    EXPECT_FALSE(row.isValid());
    EXPECT_EQ(*resets, 0);
}

TEST_F(AppMixerStateTest, gesturesReachTheApplicationsLane) {
    addApp(test::simulatedPID(701), "org.example.a", "A");
    addApp(test::simulatedPID(702), "org.example.b", "B");
    AppMixerViewModel& m = open();
    m.setMixingEnabled(true);
    engage();
    // The indexes are taken once and used to the end, which works because no application starts or
    // stops after this.
    const int a = lane("org.example.a");
    const int b = lane("org.example.b");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Copies the lane's gains into a vector of double so that they can be compared with the stored
    // curve.
    const auto laneGains = [&](int index) {
        const auto& gains = source().laneEQ(index).gainsDB();
        return std::vector<double>(gains.begin(), gains.end());
    };

    m.setVolume("org.example.a", 0.5);
    // 0.5 has an exact float value, so plain equality will do.
    EXPECT_EQ(source().mixer().target(a), 0.5f);
    m.toggleMute("org.example.a");
    EXPECT_EQ(source().mixer().target(a), 0.0f);
    m.toggleMute("org.example.a");
    // The stored volume survives the mute, so the target returns to 0.5 and not to 1.0.
    EXPECT_EQ(source().mixer().target(a), 0.5f);

    m.toggleSolo("org.example.b");
    // Solo works through the targets: the other lane goes to 0 while its stored volume stays, and
    // comes back at 0.5 when solo ends.
    EXPECT_EQ(source().mixer().target(a), 0.0f) << "only the soloed application is heard";
    EXPECT_EQ(source().mixer().target(b), 1.0f);
    EXPECT_TRUE(state->mixer().isAppSoloed("org.example.b"));
    m.toggleSolo("org.example.b");
    EXPECT_EQ(source().mixer().target(a), 0.5f);

    m.setEQGain("org.example.b", 4, 9.0);
    std::vector<double> expected(10, 0.0);
    expected[4] = 9.0;
    // The gain must show in two places, the lane that is heard and the level that is stored.
    EXPECT_EQ(laneGains(b), expected);
    EXPECT_EQ(state->mixer().appMixer().levels.at("org.example.b").eq.gainsDB, expected);
    m.flattenEQ("org.example.b");
    EXPECT_EQ(laneGains(b), std::vector<double>(10, 0.0));
}

TEST_F(AppMixerStateTest, mainMixKeepsTheUsersOwnMute) {
    addApp(test::simulatedPID(701), "org.example.a", "A");
    AppMixerViewModel& m = open();
    m.setMixingEnabled(true);
    step(1.0);
    m.toggleMute("org.example.a");
    // The application was never sent, so choosing the main mix has no send to end and must leave
    // the mute alone.
    m.chooseMainMix("org.example.a");
    EXPECT_TRUE(state->mixer().appMixer().levels.at("org.example.a").isMuted);
    EXPECT_EQ(m.volumeLabel("org.example.a"), "Muted");
}

TEST_F(AppMixerStateTest, theLiveListIsKeptWhileAPageIsShown) {
    AppMixerViewModel& m = open();
    const AppAudioCapture& capture = state->mixer().appMixerCapture();
    const int before = capture.liveViewers();
    // Three rounds, because a viewer that was not given back would add up from one round to the
    // next.
    for (int i = 0; i < 3; ++i) {
        m.pageShown();
        EXPECT_EQ(capture.liveViewers(), before + 1);
        m.pageHidden();
    }
    EXPECT_EQ(capture.liveViewers(), before);
    // Clearing with nothing stored is tried first. The level is then set for an application that
    // was never added to the machine: levels are kept by key and need no listed row.
    m.clearLevels();
    m.setVolume("org.example.a", 0.3);
    EXPECT_TRUE(m.canClearLevels());
    m.clearLevels();
    EXPECT_TRUE(state->mixer().appMixer().levels.empty());
    EXPECT_FALSE(m.canClearLevels());
}

} // namespace
} // namespace tavrin::pages::mixer
