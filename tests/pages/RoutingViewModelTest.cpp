/*
 * Drives the routing page's view model through its public commands and checks both ends: the rows,
 * texts and flags it shows, and the configuration or calls that arrive behind it. A command passes
 * from the model to the fake control, which commits a new state and emits changed(); the test then
 * reads the model again. Values written straight into the fake's fields send no signal, so a test
 * that reads rows afterwards first calls changeAll() or issues a command. The last two tests
 * replace the fake with the real application state, and the final one runs simulated audio through
 * to the monitor.
 */
#include "pages/routing/RoutingViewModel.h"

#include "app/AppTesting.h"
#include "app/PageFamilies.h"
#include "appstate/RoutingController.h"
#include "platform/dispatch/Dispatch.h"
#include "routing/RoutingDriverSlots.h"
#include "routing/RoutingEngine.h"
#include "support/TestValues.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrin::pages::routing {
namespace {

/// Routing as the page sees it, held in memory: commands edit and normalise the
/// configuration like the state does; the neighbours are plain fields.
class FakeRoutingControl final : public RoutingControl {
public:
    RoutingState state;
    // What the engine would report. Nothing in the fake derives it from the configuration, so a
    // test can pair any engine state with any set of devices.
    RoutingStatus engineStatus;
    bool driverInstalled = true;
    bool throughMonitor = false;
    bool engineRunning = true;
    std::optional<QString> activeOutput;
    std::vector<AudioOutputDevice> outputs;
    std::vector<CapturedApp> captured;
    std::vector<RunningApp> running;
    // Channel counts by input UID. A UID without an entry means the count is unknown, which is a
    // different answer from a stored 0.
    std::map<QString, int> inputs;
    // Requests that leave the page, in order of arrival. The banner test compares the whole list,
    // so a repeated or unexpected request fails it as well as a missing one.
    QStringList calls;

    void changeAll() { Q_EMIT changed(); }
    // The editing commands all end here: they change a copy, the normalised copy replaces the
    // whole state, and one changed() follows. A reference into the previous state's devices does
    // not survive this.
    void commit(RoutingState edited) {
        state = edited.normalized();
        Q_EMIT changed();
    }

    const RoutingState& routing() const override { return state; }
    RoutingStatus status() const override { return engineStatus; }
    bool isDriverInstalled() const override { return driverInstalled; }
    bool recordsThroughMonitor() const override { return throughMonitor; }
    bool isEngineRunning() const override { return engineRunning; }
    std::optional<QString> activeOutputUID() const override { return activeOutput; }
    std::vector<AudioOutputDevice> outputDevices() const override { return outputs; }
    std::vector<CapturedApp> capturedApps() const override { return captured; }
    std::vector<RunningApp> runningApplications() const override { return running; }
    std::optional<int> inputChannelCount(const QString& uid) const override {
        const auto it = inputs.find(uid);
        return it == inputs.end() ? std::nullopt : std::optional<int>(it->second);
    }
    void setRoutingEnabled(bool enabled) override {
        RoutingState edited = state;
        edited.isEnabled = enabled;
        commit(edited);
    }
    // A fifth device is refused with no state change and no signal. The default name counts the
    // devices present, so the third one created in a row is "Virtual Device 3".
    std::optional<QUuid> addVirtualDevice() override {
        if (state.devices.size() >= 4)
            return std::nullopt;
        RoutingState edited = state;
        VirtualDevice device;
        device.name = QStringLiteral("Virtual Device %1").arg(state.devices.size() + 1);
        edited.devices.push_back(device);
        commit(edited);
        return device.id;
    }
    void removeVirtualDevice(const QUuid& id) override {
        RoutingState edited = state;
        std::erase_if(edited.devices, [&](const VirtualDevice& d) { return d.id == id; });
        commit(edited);
    }
    // A name that is blank after trimming is dropped without a commit, so the old name stays and
    // no changed() is emitted.
    void renameVirtualDevice(const QUuid& id, const QString& name) override {
        if (!name.trimmed().isEmpty())
            updateVirtualDevice(id, [&](VirtualDevice& d) { d.name = name.trimmed(); });
    }
    // Channels move in pairs between 2 and 64. At either end the clamp leaves the count as it is,
    // though the commit and its signal still happen.
    void addChannelPair(const QUuid& id) override {
        updateVirtualDevice(
            id, [](VirtualDevice& d) { d.channelCount = std::min(64, d.channelCount + 2); });
    }
    void removeChannelPair(const QUuid& id) override {
        updateVirtualDevice(
            id, [](VirtualDevice& d) { d.channelCount = std::max(2, d.channelCount - 2); });
    }
    void addSource(const RoutingSourceKind& kind, const QUuid& id) override {
        updateVirtualDevice(id, [&](VirtualDevice& d) { d.addSourceIfMissing(kind); });
    }
    void addMonitor(const QString& uid, const QUuid& id) override {
        updateVirtualDevice(id, [&](VirtualDevice& d) { d.addMonitorIfMissing(uid); });
    }
    // Edits the first device with this id inside a copy of the state, so listeners see the change
    // only once it is complete. An unknown id edits nothing but still commits and signals.
    void updateVirtualDevice(const QUuid& id,
                             const std::function<void(VirtualDevice&)>& edit) override {
        RoutingState edited = state;
        for (auto& d : edited.devices)
            if (d.id == id) {
                edit(d);
                break;
            }
        commit(edited);
    }
    void requestMicrophoneAccess() override { calls << "microphone"; }
    void presentDriverInstall(RoutingInstallReason reason) override {
        calls << (reason == RoutingInstallReason::update ? "update" : "install");
    }
    // Decides whether the banners may offer a button for a permission pane; the banner test turns
    // it off to see the buttons disappear.
    bool hasPrivacySettings(PrivacyPane) const override { return privacyPages; }
    bool privacyPages = true;
    // Records which pane was asked for and reports that none was opened, so no real settings
    // window appears during a test.
    bool openPrivacySettings(PrivacyPane pane) override {
        calls << (pane == PrivacyPane::microphone ? "microphonePane" : "capturePane");
        return false;
    }
};

AudioOutputDevice output(const char* uid, const char* name,
                         TransportType transport = TransportType::usb) {
    AudioOutputDevice device;
    device.uid = uid;
    device.name = name;
    device.transport = transport;
    return device;
}

class RoutingViewModelTest : public ::testing::Test {
protected:
    // This body runs after the model member has been built, so the model starts from an empty
    // control and these lists arrive without a signal. The aggregate and the desktop shell are
    // there as entries that the source menu must treat specially.
    RoutingViewModelTest() {
        control.outputs = {output("spk", "Speakers", TransportType::builtIn),
                           output("usb", "USB Headset"),
                           output("agg", "CADefaultDeviceAggregate-1")};
        control.running = {{"Music", "org.music", "file:///icons/music.svg"},
                           {"GNOME Shell", "/usr/bin/gnome-shell", {}}};
        control.activeOutput = QStringLiteral("spk");
    }
    // Goes through the model instead of the control, so the new device also becomes the one shown
    // and later commands such as chooseSource() act on it. The new device is expected at the back
    // of the list, which holds only while fewer than four exist.
    QUuid addDevice(const QString& name = {}) {
        model.createVirtualDevice();
        const QUuid id = control.state.devices.back().id;
        if (!name.isEmpty())
            control.renameVirtualDevice(id, name);
        return id;
    }
    // Refers directly into the fake's state. Call it again after each command, because a commit
    // replaces the vector it points into. Writing through it sends no signal.
    VirtualDevice& device(int index = 0) { return control.state.devices[index]; }
    // Row keys in display order, so comparing the list checks both which rows exist and how they
    // are sorted.
    QStringList keys(RoutingRows* rows) {
        QStringList result;
        for (const auto& row : rows->rows())
            result << row.value("key").toString();
        return result;
    }
    QStringList bannerTitles() {
        QStringList result;
        for (const auto& row : model.banners()->rows())
            result << row.value("title").toString();
        return result;
    }

    // The control must be declared before the model, which takes a reference to it while being
    // constructed and is destroyed first.
    FakeRoutingControl control;
    RoutingViewModel model{control};
};

TEST(RoutingLabelsTest, gainVolumeChannelAndEqualizerTexts) {
    // Gains that would round to zero lose their sign and decimals, so neither "+0.0" nor "-0.0"
    // appears. Other negative gains use the true minus sign, U+2212, not a hyphen.
    EXPECT_EQ(RoutingViewModel::gainText(0.04), "0 dB");
    EXPECT_EQ(RoutingViewModel::gainText(-0.04), "0 dB");
    EXPECT_EQ(RoutingViewModel::gainText(-2), QString::fromUtf8("\u22122.0 dB"));
    // 3.25 lies exactly between two tenths and is expected to go down to 3.2, while the volume
    // 12.5% below goes up to 13%. The two texts therefore need different rounding.
    EXPECT_EQ(RoutingViewModel::gainText(3.25), "+3.2 dB");
    EXPECT_EQ(RoutingViewModel::volumeText(0.125), "13%");
    EXPECT_EQ(RoutingViewModel::volumeText(1.0), "100%");
    // Channel indexes start at 0 and labels at 1, so index 4 reads "5".
    EXPECT_EQ(RoutingViewModel::channelNumberLabel(0), "1 (L)");
    EXPECT_EQ(RoutingViewModel::channelNumberLabel(4), "5");
    EXPECT_EQ(RoutingViewModel::outputChannelName(0), "Channel 1 (L)");
    EXPECT_EQ(RoutingViewModel::outputChannelName(2), "Channel 3");
    EXPECT_EQ(RoutingViewModel::channelGroupName({}), "Channel 1");
    EXPECT_EQ(RoutingViewModel::channelGroupName({2, 3}), "Channels 3 & 4");
    EXPECT_EQ(RoutingViewModel::channelGroupName({4}), "Channel 5");

    const auto band = [](FilterType type, double gain, bool on) {
        ParametricBand b;
        b.type = type;
        b.gainDB = gain;
        b.isEnabled = on;
        return b;
    };
    struct Case {
        const char* what;
        std::optional<ExpertEQParams> eq;
        const char* summary;
        bool effective;
    };
    // Being effective and having a summary are separate questions. A 3 dB preamp alone changes the
    // sound but has no band to count, so it reads "Flat" and is still effective. A low-pass
    // filters even at 0 dB gain, whereas a lone peak at 0 dB does nothing.
    const std::vector<Case> cases = {
        {"none", std::nullopt, "Flat", false},
        {"preamp, bands off", ExpertEQParams{{band(FilterType::peaking, 3, false)}, 3}, "Flat",
         true},
        {"0 dB peak", ExpertEQParams{{band(FilterType::peaking, 0, true)}, 0}, "Flat", false},
        {"low-pass", ExpertEQParams{{band(FilterType::lowpass, 0, true)}, 0}, "1 band", true},
        {"two peaks, -1 dB preamp",
         ExpertEQParams{{band(FilterType::peaking, 0, true), band(FilterType::peaking, 0, true)},
                        -1},
         "2 bands", true},
    };
    for (const Case& c : cases) {
        MonitorTap monitor;
        monitor.eq = c.eq;
        EXPECT_EQ(RoutingViewModel::eqSummary(monitor), c.summary) << c.what;
        EXPECT_EQ(RoutingViewModel::isEQEffective(c.eq), c.effective) << c.what;
    }
}

TEST_F(RoutingViewModelTest, routingsGiveColumnsCardsAndLinks) {
    EXPECT_FALSE(model.hasDevice());
    addDevice("Stream");
    // Raises the device from 2 to 4 channels before any source is added, so the pass-thru source
    // can be seen to span all four while the application gets two.
    control.addChannelPair(device().id);
    model.chooseSource("passThru");
    model.chooseSource("app:org.music");
    control.addMonitor("usb", device().id);
    // The ids are copied out now because setSourceEnabled() further down replaces the state they
    // come from.
    const QUuid passThru = device().sources[0].id;
    const QUuid music = device().sources[1].id;
    const QUuid monitor = device().monitors[0].id;

    EXPECT_EQ(model.sourcesSubtitle(), "Pass-Thru, Music");
    EXPECT_EQ(model.outputsSubtitle(), "4 Channels");
    EXPECT_EQ(model.monitorsSubtitle(), "1 Devices");
    EXPECT_EQ(keys(model.outputs()), QStringList({"pair:0", "pair:2"}));
    EXPECT_EQ(model.outputs()->at(1).value("title"), "Channels 3 & 4");
    ASSERT_EQ(model.sources()->count(), 2);
    EXPECT_EQ(model.sources()->at(0).value("channels").toList().size(), 4)
        << "pass-thru is device-wide";
    EXPECT_EQ(model.sources()->at(1).value("channels").toList().size(), 2);
    EXPECT_EQ(model.monitors()->at(0).value("name"), "USB Headset");

    const auto link = [](const PortID& from, const PortID& to) {
        return QVariant(QVariantMap{{"from", from.key()}, {"to", to.key()}});
    };
    // Order matters in this comparison: the wires of each source in turn, then those of the
    // monitor. That makes 4 for pass-thru, 2 for the application and 2 for the monitor, 8 in all.
    QVariantList expected;
    for (int c = 0; c < 4; ++c)
        expected << link(PortID::sourceOut(passThru, c), PortID::outputIn(c));
    expected << link(PortID::sourceOut(music, 0), PortID::outputIn(0))
             << link(PortID::sourceOut(music, 1), PortID::outputIn(1))
             << link(PortID::outputOut(0), PortID::monitorIn(monitor, 0))
             << link(PortID::outputOut(1), PortID::monitorIn(monitor, 1));
    EXPECT_EQ(model.links(), expected);

    // A disabled source keeps its wires and its output dots stay filled.
    model.setSourceEnabled(passThru.toString(QUuid::WithoutBraces), false);
    EXPECT_EQ(model.links(), expected);
    // The second pair holds channels 3 and 4, so its first entry is channel index 2. Pass-thru
    // feeds it even while disabled, but the monitor takes only indexes 0 and 1, which leaves the
    // outgoing dot empty.
    const auto pair2 = model.outputs()->at(1).value("channels").toList();
    EXPECT_TRUE(pair2[0].toMap().value("inFilled").toBool());
    EXPECT_FALSE(pair2[0].toMap().value("outFilled").toBool()) << "no monitor plays channel 3";
}

// With no lane mixed yet the banner says nothing is captured, unless a card beside it
// shows its source live (the master mix has no lane of its own; an app's lane follows
// its live dot a moment later).
TEST_F(RoutingViewModelTest, theLiveBannerNeverCallsALiveSourceUncaptured) {
    const QString none =
        "No sources are captured yet; audio that apps play directly into a virtual device still "
        "passes through. Add app or input sources to route them here.";
    struct Case {
        const char* what;
        RoutingSourceKind kind;
        bool enabled, engineRunning, appPlaying;
        int lanes;
        QString detail;
    };
    // Where the engine reports no lane, a live source counts as one. In the last case the
    // application is playing and already has its lane, and the text must still say 1 and not 2.
    const std::vector<Case> cases = {
        {"master mix, engine on", RoutingSourceKind::masterMix(), true, true, false, 0,
         "1 source lane is being mixed."},
        {"master mix, engine off", RoutingSourceKind::masterMix(), true, false, false, 0, none},
        {"master mix switched off", RoutingSourceKind::masterMix(), false, true, false, 0, none},
        {"app playing, lane to come", RoutingSourceKind::app("org.music"), true, true, true, 0,
         "1 source lane is being mixed."},
        {"app silent", RoutingSourceKind::app("org.music"), true, true, false, 0, none},
        {"app playing in its lane", RoutingSourceKind::app("org.music"), true, true, true, 1,
         "1 source lane is being mixed."},
    };
    model.setRoutingEnabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the devices behind the model's back so that each case starts with one fresh
        // device; the commit inside addDevice() then lets the model see the new list.
        control.state.devices.clear();
        const QUuid id = addDevice();
        control.addSource(c.kind, id);
        // The switch is set directly on the state, without a signal. The single changeAll() below
        // publishes it together with the engine and capture values.
        device().sources.back().isEnabled = c.enabled;
        control.engineRunning = c.engineRunning;
        control.captured = {{"Music", "org.music", false, c.appPlaying}};
        // The fields are, in order: mode, published devices, monitored outputs, whether a newer
        // driver would help, names not yet published, and problems.
        control.engineStatus = {RoutingEngine::Mode::active(c.lanes), 1, 0, false, {}, {}};
        control.changeAll();
        ASSERT_GT(model.banners()->rowCount(), 0);
        EXPECT_EQ(model.banners()->at(0).value("detail").toString(), c.detail);
    }
}

TEST_F(RoutingViewModelTest, listsChangeByRowNotByReset) {
    addDevice();
    model.chooseSource("passThru");
    int resets = 0, inserts = 0, removes = 0;
    // Connected after the first source is in place, so the counters see just the one insertion and
    // the one removal made below. A model reset would make a view rebuild its cards, which is why
    // none may happen.
    QObject::connect(model.sources(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(model.sources(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(model.sources(), &QAbstractItemModel::rowsRemoved, [&] { ++removes; });
    model.chooseSource("masterMix");
    const QString first = model.sources()->at(0).value("key").toString();
    // A muted source shows a dash in place of its percentage. This update must also go through
    // without a reset, as the counter below covers it.
    model.toggleSourceMute(first);
    EXPECT_EQ(model.sources()->at(0).value("volumeText"), QString::fromUtf8("\u2014"));
    model.removeSource(first);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(removes, 1);
    EXPECT_EQ(model.sources()->at(0).value("name"), "Tavrin Processed Mix");
}

TEST_F(RoutingViewModelTest, sourceCatalogueLeavesOutWhatIsAddedItselfLoopsAndAggregates) {
    const QUuid a = addDevice("A");
    const QUuid b = addDevice("B");
    const QUuid c = addDevice("C");
    // The device created last is the one shown, so A has to be selected explicitly. This id
    // carries braces while the row keys do not; the model accepts both forms.
    model.selectDevice(a.toString());
    QStringList offered = keys(model.sourceChoices());
    EXPECT_EQ(offered.mid(0, 4), QStringList({"select", "passThru", "masterMix", "app:org.music"}))
        << "the desktop's shell is a system sound, not a running application";
    EXPECT_TRUE(offered.contains("systemOther"));
    // A running application shows its own icon; the others keep their symbols.
    EXPECT_EQ(model.sourceChoices()->row("app:org.music").value("image"),
              "file:///icons/music.svg");
    EXPECT_EQ(model.sourceChoices()->row("app:org.music").value("icon"), "app.dashed");
    EXPECT_EQ(model.sourceChoices()->row("passThru").value("image"), "");
    // The shell is in the running list and is also a known system sound, so a count of exactly one
    // shows that it is not offered twice.
    EXPECT_EQ(offered.count("app:/usr/bin/gnome-shell"), 1);
    EXPECT_TRUE(offered.contains("device:usb"));
    EXPECT_FALSE(offered.contains("device:agg"));
    EXPECT_FALSE(offered.contains("vdev:" + a.toString(QUuid::WithoutBraces)));
    EXPECT_TRUE(offered.contains("vdev:" + b.toString(QUuid::WithoutBraces)));

    // B takes from C and C from A: neither B nor C may feed A any more.
    model.selectDevice(c.toString());
    // Makes C listen to A. The menu key uses the lower-case id, but the stored source holds the
    // device's UID, with a prefix and the id in upper case.
    model.chooseSource("vdev:" + a.toString(QUuid::WithoutBraces));
    EXPECT_EQ(device(2).sources.back().kind,
              RoutingSourceKind::inputDevice("tavrin-vdev:" +
                                             a.toString(QUuid::WithoutBraces).toUpper()));
    model.selectDevice(b.toString());
    // With B listening to C, the chain is A to C to B. Feeding B into A would close a loop through
    // three devices, and C into A a loop through two, so the check has to follow the chain beyond
    // direct neighbours.
    model.chooseSource("vdev:" + c.toString(QUuid::WithoutBraces));
    model.selectDevice(a.toString());
    offered = keys(model.sourceChoices());
    EXPECT_FALSE(offered.contains("vdev:" + b.toString(QUuid::WithoutBraces)));
    EXPECT_FALSE(offered.contains("vdev:" + c.toString(QUuid::WithoutBraces)));
    // A copy of the list taken before the attempt. The key is sent although the menu no longer
    // offers it, as happens when a menu was opened before the routing changed.
    const auto before = device(0).sources;
    model.chooseSource("vdev:" + c.toString(QUuid::WithoutBraces));
    EXPECT_EQ(device(0).sources, before) << "a loop cannot be made even by a stale menu";

    model.chooseSource("passThru");
    model.chooseSource("systemOther");
    model.chooseSource("app:/usr/bin/gnome-shell");
    offered = keys(model.sourceChoices());
    for (const char* gone : {"passThru", "systemOther", "app:/usr/bin/gnome-shell"})
        EXPECT_FALSE(offered.contains(gone)) << gone;
    // With the first entry of the section used up, the mark that opens the section has to move to
    // the next row that is still offered.
    EXPECT_EQ(model.sourceChoices()->row("app:/usr/bin/plasmashell").value("firstInSection"), true)
        << "the system sounds now start with the first special source";
}

TEST_F(RoutingViewModelTest, aCardsOptionsStayAsLeftWhileAnotherDeviceIsShown) {
    const QUuid first = addDevice("First");
    model.selectDevice(first.toString());
    model.chooseMonitor("usb");
    const QString monitor = model.monitors()->at(0).value("key").toString();
    EXPECT_FALSE(model.monitors()->at(0).value("expanded").toBool());
    model.setCardExpanded(monitor, true);
    EXPECT_TRUE(model.monitors()->at(0).value("expanded").toBool());

    const QUuid second = addDevice("Second");
    model.selectDevice(second.toString());
    // The first device's card has no row at this point, so its open or closed state must be kept
    // somewhere that outlasts the row and be found again by the monitor's key.
    EXPECT_EQ(model.monitors()->count(), 0);
    model.selectDevice(first.toString());
    EXPECT_TRUE(model.monitors()->at(0).value("expanded").toBool())
        << "coming back shows the options as they were left";
    model.setCardExpanded(monitor, false);
    EXPECT_FALSE(model.monitors()->at(0).value("expanded").toBool());
}

TEST_F(RoutingViewModelTest, monitorPickerAndApplicationFiles) {
    addDevice();
    // The monitor picker lists the aggregate output, unlike the source menu, which leaves it out.
    EXPECT_EQ(keys(model.monitorChoices()), QStringList({"spk", "usb", "agg"}));
    model.chooseMonitor("usb");
    // An empty key adds no monitor; the check below still finds exactly one.
    model.chooseMonitor("");
    EXPECT_EQ(keys(model.monitorChoices()), QStringList({"spk", "agg"}));
    ASSERT_EQ(device().monitors.size(), 1u);
    // A new monitor is wired straight through: device channel 0 to output channel 0, and 1 to 1.
    EXPECT_EQ(device().monitors[0].routing, (ChannelMatrix{{0}, {1}}));
}

// "Select Application…" adds the program picked, under the identifier its processes have
// when they play (its real path, and the name it is started under where that is another),
// from a desktop entry or the program itself; a file that runs nothing adds nothing.
TEST_F(RoutingViewModelTest, AnApplicationPickedFromDiskIsTheProgramThatWillPlay) {
    addDevice();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Identifiers are built from real paths. If the temporary directory is itself reached through
    // a link, the expected strings below match only when the root is resolved first.
    const QString root = QDir(dir.path()).canonicalPath();
    // The assertion inside leaves only this lambda when it fails, not the whole test. The
    // executable bit is added on request, so the text file and the desktop entry stay
    // non-runnable.
    const auto write = [&](const QString& name, const QByteArray& text, bool runnable) {
        QFile file(root + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        if (runnable)
            file.setPermissions(file.permissions() | QFile::ExeOwner);
    };
    // The four bytes that open an ELF program. The literal is split because E is a hexadecimal
    // digit and would otherwise be read as part of the \x escape.
    write("player",
          "\x7f"
          "ELF",
          true);
    // The same program under a second name, which is the case where the identifier needs both the
    // real path and the name it was started under.
    ASSERT_TRUE(QFile::link(root + "/player", root + "/radio"));
    write("radio.desktop",
          "[Desktop Entry]\nType=Application\nName=Radio\nExec=" + root.toUtf8() + "/radio %U\n",
          false);
    write("notes.txt", "hello", false);

    // The file is read off the main thread; its answer lands through the event loop.
    int handled = 0;
    QObject::connect(&model, &RoutingViewModel::applicationFileHandled, [&] { ++handled; });
    const auto add = [&](const QString& name) {
        // Counting from the value before the call makes the wait end on this file's answer and not
        // an earlier one. Ten seconds is the limit, after which the assertion fails instead of
        // hanging.
        const int before = handled;
        model.addApplicationFile(QUrl::fromLocalFile(root + "/" + name));
        ASSERT_TRUE(platform::dispatch::waitUntil([&] { return handled > before; },
                                                  platform::dispatch::Seconds(10)))
            << name.toStdString();
    };
    add("radio.desktop");
    add("notes.txt");
    add("radio");
    // Not a local file, so it is ignored. It is sent to the model directly because add() turns its
    // argument into a path below the root.
    model.addApplicationFile(QUrl("https://example.com/player"));
    ASSERT_EQ(device().sources.size(), 1u) << "the same program twice, or a file that runs none";
    // The real path, a double slash, then the starting name. The desktop entry and the link both
    // lead to this identifier, so the second pick adds nothing.
    EXPECT_EQ(device().sources[0].kind, RoutingSourceKind::app(root + "/player//radio"));
    EXPECT_EQ(model.applicationFileProblem(), "");
    add("player");
    ASSERT_EQ(device().sources.size(), 2u);
    // Picked by its real name the program needs no suffix. That makes a different identifier from
    // the one above, and so a second source.
    EXPECT_EQ(device().sources[1].kind, RoutingSourceKind::app(root + "/player"));
    // A FIFO named like an entry is refused with a reason, and the window never waits on it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/x.desktop").constData(), 0600), 0);
    add("x.desktop");
    EXPECT_EQ(device().sources.size(), 2u);
    EXPECT_TRUE(model.applicationFileProblem().contains("x.desktop"));
    EXPECT_TRUE(model.applicationFileProblem().contains("not a regular file"));
}

TEST_F(RoutingViewModelTest, cardGesturesEditTheShownDevice) {
    addDevice();
    control.addChannelPair(device().id);
    model.chooseSource("device:usb");
    // The count is set after the source was added and then announced, as if the hardware had just
    // reported it. The choices become 4, the smaller of the input's 16 and the device's 4.
    control.inputs["usb"] = 16;
    control.changeAll();
    const QString id = device().sources[0].id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(model.sources()->at(0).value("channelChoices"), 4) << "no wider than the device";
    model.setSourceChannelCount(id, 4);
    // Widening from 2 to 4 wires each new channel to the device channel of the same number.
    EXPECT_EQ(device().sources[0].routing, (ChannelMatrix{{0}, {1}, {2}, {3}}));

    // Tone band 1 is the mids. The requested 30 dB is held at the limit of 24, and the
    // neighbouring bass must stay at 0. The volume of 1.7 below is cut to 1.0 in the same way.
    model.setSourceTone(id, 1, 30);
    EXPECT_EQ(device().sources[0].eqMidsDB, 24);
    EXPECT_EQ(device().sources[0].eqBassDB, 0);
    EXPECT_FALSE(model.sources()->at(0).value("flat").toBool());
    model.flattenSource(id);
    EXPECT_TRUE(model.sources()->at(0).value("flat").toBool());
    model.setSourceVolume(id, 1.7);
    EXPECT_EQ(device().sources[0].volume, 1.0);

    // The connect list of source channel 0: tick channel 4, untick channel 1.
    model.openPort(PortID::sourceOut(device().sources[0].id, 0).key());
    EXPECT_EQ(model.connectTitle(), "Connect 1 (L)");
    EXPECT_EQ(model.connectChoices()->count(), 4);
    // Toggles take zero-based device channels, so 3 is channel 4. Starting from {0}, the route
    // becomes {0, 3}, and after switching off 0 and then 3 it is empty, which also empties the dot
    // on the card.
    model.toggleConnection(3);
    EXPECT_EQ(device().sources[0].routing[0], (std::vector<int>{0, 3}));
    EXPECT_TRUE(model.connectChoices()->at(3).value("ticked").toBool());
    model.toggleConnection(0);
    model.toggleConnection(3);
    EXPECT_TRUE(device().sources[0].routing[0].empty());
    EXPECT_FALSE(
        model.sources()->at(0).value("channels").toList()[0].toMap().value("filled").toBool());

    // Removing the channel pair drops the routes beyond it and the open port stays valid.
    model.removeChannelPair();
    // The device returns to the minimum of 2, so the remove command is no longer offered. The
    // source shrinks from 4 channels with it, because its upper two had been wired to channels
    // that are gone.
    EXPECT_EQ(device().channelCount, 2);
    EXPECT_FALSE(model.canRemoveChannelPair());
    EXPECT_EQ(device().sources[0].channelCount, 2);
    // A well-formed key with an owner that does not exist. Opening it must leave no port being
    // edited, and the toggle that follows must be harmless.
    model.openPort("sourceOut/" + QUuid::createUuid().toString(QUuid::WithoutBraces) + "/0");
    model.toggleConnection(1);
    EXPECT_EQ(model.editingPort(), "") << "a port of nothing on the page opens nothing";
}

TEST_F(RoutingViewModelTest, selectionCreateAndDelete) {
    for (int i = 0; i < 3; ++i)
        addDevice();
    EXPECT_TRUE(model.canCreateDevice());
    EXPECT_EQ(model.createHelp(), "Create a new virtual device");
    model.createVirtualDevice();
    EXPECT_EQ(model.selectedDeviceID(), device(3).id.toString(QUuid::WithoutBraces))
        << "the new one shows";
    EXPECT_FALSE(model.canCreateDevice());
    EXPECT_EQ(model.createHelp(), "Up to 4 virtual devices can be published");
    // The control refuses a fifth device and returns no id. The list stays at four, and the shown
    // device becomes the first one instead of the fourth.
    model.createVirtualDevice();
    EXPECT_EQ(control.state.devices.size(), 4u);
    EXPECT_EQ(model.selectedDeviceID(), device(0).id.toString(QUuid::WithoutBraces));

    model.selectDevice(device(2).id.toString());
    EXPECT_TRUE(model.devices()->at(2).value("isShown").toBool());
    EXPECT_EQ(model.devices()->at(2).value("symbol"), "checkmark");
    EXPECT_EQ(
        model.deleteMessage(),
        QString::fromUtf8(
            "“Virtual Device 3”, its sources and monitors are removed. You can’t undo this."));
    // Deletes the third device while it is shown. Selection goes to the first in the list, not to
    // a neighbour of the one removed.
    model.deleteShownDevice();
    EXPECT_EQ(control.state.devices.size(), 3u);
    EXPECT_EQ(model.selectedDeviceID(), device(0).id.toString(QUuid::WithoutBraces));
    // Removed elsewhere: the page shows the first device left, then the empty state.
    control.removeVirtualDevice(device(0).id);
    // Devices 1, 2 and 4 were left and the first is now gone, so device 2 moves up and is shown.
    // Names are not renumbered after a removal.
    EXPECT_EQ(model.selectedDeviceName(), "Virtual Device 2");
    control.removeVirtualDevice(device(0).id);
    control.removeVirtualDevice(device(0).id);
    EXPECT_FALSE(model.hasDevice());
    EXPECT_EQ(model.sources()->count(), 0);
}

TEST_F(RoutingViewModelTest, paneWidthChoosesCompactBarAndMonitorLayout) {
    struct Case {
        double width;
        bool showMonitors, compact, column, strip;
        int perRow;
    };
    // The bar is compact below 720, monitors move from a column to a strip below 780, and the
    // strip fits two cards at 600 but one at 560. A width of 0 is treated as wide, with the column
    // and a full bar.
    const std::vector<Case> cases = {
        {0, true, false, true, false, 1},   {719, true, true, false, true, 2},
        {720, true, false, false, true, 2}, {779, true, false, false, true, 2},
        {780, true, false, true, false, 2}, {560, true, true, false, true, 1},
        {600, true, true, false, true, 2},  {600, false, true, false, false, 2},
    };
    for (const Case& c : cases) {
        model.setPaneWidth(c.width);
        model.setShowMonitors(c.showMonitors);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(model.compact(), c.compact);
        EXPECT_EQ(model.showsMonitorsColumn(), c.column);
        EXPECT_EQ(model.showsMonitorsStrip(), c.strip);
        // The number per row matters just for the strip, so the value in the other rows of the
        // table is not compared.
        if (c.showMonitors && c.strip) {
            EXPECT_EQ(model.monitorsPerRow(), c.perRow);
        }
    }
    // Relies on the last case above, which leaves the monitors hidden. Appending a case that shows
    // them would change this title.
    EXPECT_EQ(model.monitorsToggleTitle(), "Show Monitors");
}

TEST_F(RoutingViewModelTest, statusBannersInSlotOrderWithTheirActions) {
    addDevice("Podcast");
    model.chooseSource("masterMix");
    // Speakers are both the active output and this device's monitor, and the source is the
    // processed mix. That combination is what raises the warning about hearing audio twice in each
    // case below.
    control.addMonitor("spk", device().id);
    using Mode = RoutingEngine::Mode;
    struct Case {
        const char* what;
        Mode mode;
        int realized, monitors;
        bool newerDriver, driverInstalled, running;
        QStringList titles;
        QString firstDetail;
        QString firstAction;
    };
    const QString doubled = "You may hear this audio twice";
    const QString silent = "Tavrin is off, so the processed mix is silent";
    // An empty first detail means the text is not compared, while an empty first action means that
    // there must be no button. Newer-driver support adds its banner in the live case but not in
    // the degraded one. Outdated and missing drivers share a mode and are told apart by whether a
    // driver is installed.
    const std::vector<Case> cases = {
        {"inactive", Mode::inactive(), 0, 0, false, true, true, {doubled}, {}, {}},
        {"live, no lanes",
         Mode::active(0),
         1,
         2,
         false,
         true,
         true,
         {"Routing is live: select your virtual device as the input in other apps", doubled},
         // The master mix has no lane, and it is live while the engine runs.
         "1 source lane is being mixed, monitored on 2 outputs.",
         {}},
        {"one lane",
         Mode::active(1),
         2,
         0,
         false,
         true,
         true,
         {"Routing is live: 2 virtual devices are published as inputs for other apps", doubled},
         "1 source lane is being mixed.",
         {}},
        {"three lanes, two monitors",
         Mode::active(3),
         1,
         2,
         true,
         true,
         false,
         {"Routing is live: select your virtual device as the input in other apps",
          "Driver update unlocks the rest of this graph", doubled, silent},
         "3 source lanes are being mixed, monitored on 2 outputs.",
         {}},
        {"degraded",
         Mode::degraded(4),
         1,
         1,
         true,
         true,
         true,
         {"Running without app capture", doubled},
         "App sources need Tavrin's system audio access. Hardware inputs and direct "
         "playback into the virtual devices still flow (4 active).",
         "captureSettings"},
        {"microphone undetermined",
         Mode::needsMicrophonePermission(false),
         0,
         0,
         false,
         true,
         true,
         {"Routing is ready and waiting for your permission", doubled},
         {},
         "allowMicrophone"},
        {"microphone denied",
         Mode::needsMicrophonePermission(true),
         0,
         0,
         false,
         true,
         true,
         {"Routing needs microphone access", doubled},
         {},
         "microphoneSettings"},
        {"driver outdated",
         Mode::needsDriverUpdate(),
         0,
         0,
         false,
         true,
         true,
         {"Driver update needed", doubled},
         {},
         "updateDriver"},
        {"driver missing",
         Mode::needsDriverUpdate(),
         0,
         0,
         false,
         false,
         true,
         {"Routing needs the audio driver", doubled},
         {},
         "installDriver"},
        {"failed",
         Mode::failed("Could not start the virtual device output."),
         0,
         0,
         false,
         true,
         false,
         {"Routing could not start", doubled, silent},
         "Could not start the virtual device output.",
         {}},
    };
    model.setRoutingEnabled(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control.engineStatus = {c.mode, c.realized, c.monitors, c.newerDriver, {}, {}};
        control.driverInstalled = c.driverInstalled;
        control.engineRunning = c.running;
        control.changeAll();
        EXPECT_EQ(bannerTitles(), c.titles);
        const QVariantMap first = model.banners()->at(0);
        if (!c.firstDetail.isEmpty()) {
            EXPECT_EQ(first.value("detail").toString(), c.firstDetail);
        }
        // The action is read from the first banner's first button. A banner without buttons gives
        // an empty string, which is what the cases without an action expect.
        const QVariantList buttons = first.value("buttons").toList();
        EXPECT_EQ(buttons.isEmpty() ? QString() : buttons[0].toMap().value("action").toString(),
                  c.firstAction);
        // Runs the action that was found, so that the list of calls after the loop proves each
        // button leads to its own request.
        if (!c.firstAction.isEmpty())
            model.runBannerAction(c.firstAction);
    }
    // One call for each case with an action, in table order. The others add none.
    EXPECT_EQ(control.calls,
              QStringList({"capturePane", "microphone", "microphonePane", "update", "install"}));

    // A desktop without a page for the permission gets no button that would do nothing.
    control.privacyPages = false;
    // Without a settings page the banners for missing capture and denied microphone stay, but
    // their buttons go.
    for (const Mode& mode : {Mode::degraded(4), Mode::needsMicrophonePermission(true)}) {
        control.engineStatus = {mode, 0, 0, false, {}, {}};
        control.changeAll();
        EXPECT_TRUE(model.banners()->at(0).value("buttons").toList().isEmpty());
    }
    control.privacyPages = true;

    // The two names are devices that the installed driver cannot publish yet. The driver banner
    // must list them, while the mode banner goes on describing what already runs.
    control.engineStatus = {Mode::active(2), 1, 1, true, {"Podcast", "Stream"}, {}};
    control.changeAll();
    // Looked up by key and not by position, so this check does not depend on which banners stand
    // above it.
    EXPECT_EQ(model.banners()->row("driver").value("detail"),
              "Not yet published: Podcast, Stream. Update the audio driver to publish additional "
              "devices.");
    EXPECT_EQ(model.banners()->row("mode").value("detail"),
              "2 source lanes are being mixed, monitored on 1 output.");

    // No output known: nothing plays twice. Routing off: no banner at all.
    control.activeOutput.reset();
    control.changeAll();
    EXPECT_FALSE(bannerTitles().contains(doubled));
    model.setRoutingEnabled(false);
    EXPECT_EQ(model.banners()->count(), 0);
}

// Where other programs record a virtual device through its monitor (PipeWire), the live
// banner names the monitor as their input lists show it, never an input device.
TEST_F(RoutingViewModelTest, theLiveBannerSaysWhereOtherAppsRecordTheDevice) {
    addDevice("Podcast");
    model.chooseSource("masterMix");
    model.setRoutingEnabled(true);
    using Mode = RoutingEngine::Mode;
    // The wording depends on two things: whether recording goes through a monitor, and whether one
    // or several devices are published. With one the text says "your virtual device", with two it
    // gives the number.
    const struct {
        bool throughMonitor;
        int realized;
        const char* title;
    } cases[] = {
        {true, 1,
         "Routing is live: in other apps, choose “Monitor of” your virtual device as the input"},
        {true, 2,
         "Routing is live: 2 virtual devices are published; in other apps, choose “Monitor of” "
         "one of them as the input"},
        {false, 1, "Routing is live: select your virtual device as the input in other apps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        control.throughMonitor = c.throughMonitor;
        control.engineStatus = {Mode::active(1), c.realized, 0, false, {}, {}};
        control.changeAll();
        EXPECT_EQ(model.banners()->row("mode").value("title").toString(),
                  QString::fromUtf8(c.title));
    }
}

TEST_F(RoutingViewModelTest, whatRoutingCannotRunShowsOnItsCardAndInTheBanner) {
    addDevice("Podcast");
    model.chooseSource("app:org.music");
    control.addMonitor("usb", device().id);
    model.setRoutingEnabled(true);
    const QUuid source = device().sources[0].id;
    const QUuid monitor = device().monitors[0].id;
    control.engineStatus.mode = RoutingEngine::Mode::active(0);
    // Each problem names the device, then the source or the monitor it concerns. The sentence goes
    // to the matching card, and with neither id filled in it belongs to the device as a whole.
    control.engineStatus.problems = {
        {device().id,
         source,
         {},
         "“Podcast” cannot hear the application “org.music”: it is not running."},
        {device().id,
         {},
         monitor,
         "“Podcast” cannot play on “usb”: the output device is not available."},
        {device().id,
         {},
         {},
         "“Podcast” needs a newer Tavrin driver: the installed one has a single mix device."},
    };
    control.changeAll();
    EXPECT_EQ(model.sources()->at(0).value("problem"), control.engineStatus.problems[0].sentence);
    EXPECT_EQ(model.monitors()->at(0).value("problem"), control.engineStatus.problems[1].sentence);
    EXPECT_EQ(model.deviceProblems(), QStringList({control.engineStatus.problems[2].sentence}));
    // The banner repeats all three sentences, including the two that already show on cards, so
    // that nothing is missed while a card is out of view.
    const QString detail = model.banners()->row("problems").value("detail").toString();
    for (const auto& problem : control.engineStatus.problems)
        EXPECT_TRUE(detail.contains(problem.sentence)) << problem.sentence.toStdString();
    EXPECT_EQ(model.banners()->row("mode").value("title"),
              "Routing is live: select your virtual device as the input in other apps")
        << "the rest keeps running";
}

TEST_F(RoutingViewModelTest, sourceLooksAndLiveness) {
    addDevice("Main");
    const QUuid other = addDevice("Other");
    model.selectDevice(control.state.devices[0].id.toString());
    // Music is playing and the system entry is not. This is why the application source below
    // counts as live and the "System & Other Audio" source does not.
    control.captured = {{"Music", "org.music", false, true}, {"System", "", true, false}};
    struct Case {
        RoutingSourceKind kind;
        QString name, symbol, tint;
        bool active;
    };
    // Names fall back step by step: an application that is not known shows its identifier, an
    // unknown input UID becomes "Audio Device", and a virtual device UID that cannot be parsed
    // becomes "Virtual Device" but keeps the virtual device's symbol.
    const std::vector<Case> cases = {
        {RoutingSourceKind::app("/usr/bin/speech-dispatcher"),
         "Speech Dispatcher (spoken text, Orca)", "text.bubble", "secondary", false},
        {RoutingSourceKind::app("org.music"), "Music", "app.dashed", "secondary", true},
        {RoutingSourceKind::app("org.gone"), "org.gone", "app.dashed", "secondary", false},
        {RoutingSourceKind::inputDevice("usb"), "USB Headset", "waveform.circle", "blue", false},
        {RoutingSourceKind::inputDevice("gone"), "Audio Device", "waveform.circle", "blue", false},
        {RoutingSourceKind::inputDevice(RoutingViewModel::virtualDeviceUID(other)), "Other",
         "rectangle.3.group.bubble", "blue", false},
        {RoutingSourceKind::inputDevice("tavrin-vdev:nonsense"), "Virtual Device",
         "rectangle.3.group.bubble", "blue", false},
        {RoutingSourceKind::systemOther(), "System & Other Audio", "rectangle.3.group", "purple",
         false},
        {RoutingSourceKind::masterMix(), "Tavrin Processed Mix", "slider.horizontal.3", "green",
         true},
        {RoutingSourceKind::passThru(), "Pass-Thru", "arrow.right.circle", "teal", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model.displayName(c.kind), c.name);
        EXPECT_EQ(RoutingViewModel::symbolName(c.kind), c.symbol) << c.name.toStdString();
        EXPECT_EQ(RoutingViewModel::tintName(c.kind), c.tint) << c.name.toStdString();
        EXPECT_EQ(model.isSourceActive(c.kind), c.active) << c.name.toStdString();
    }
    control.engineRunning = false;
    // The processed mix is live exactly as long as the engine runs; the captured applications play
    // no part in it.
    EXPECT_FALSE(model.isSourceActive(RoutingSourceKind::masterMix()));

    // Channels a hardware input offers an 8-channel device.
    for (int i = 0; i < 3; ++i)
        control.addChannelPair(device().id);
    RoutingSource input;
    input.kind = RoutingSourceKind::inputDevice("usb");
    // The count is held between 1 and the device's 8 channels: 0 becomes 1, 6 stays, 16 becomes 8.
    // No signal is sent between the steps, so the function has to ask the control on each call.
    for (auto [channels, expected] :
         std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {6, 6}, {16, 8}}) {
        control.inputs["usb"] = channels;
        EXPECT_EQ(model.availableChannelCount(input, device()), expected) << channels;
    }
    // With the entry gone the count is unknown, not zero, and the answer is stereo instead of the
    // minimum of 1.
    control.inputs.clear();
    EXPECT_EQ(model.availableChannelCount(input, device()), 2) << "unplugged";
}

// The registry's adapter over the real state: the page's commands reach the routing
// controller.
class RoutingStateTest : public test::ShellTest {};

TEST_F(RoutingStateTest, theRegisteredPageCommandsTheRoutingController) {
    PageRegistry registry;
    app::registerPageFamilies(registry);
    const PageEntry* entry = registry.named("Routing");
    // Stops here when the page is not registered, since the lines below go through this pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->section, AppSection::routing);
    auto object = entry->makeViewModel(make());
    // The registry hands back a general object. The cast confirms that it is this page's view
    // model, and the object above must stay alive as long as vm is used.
    auto* vm = qobject_cast<RoutingViewModel*>(object.get());
    ASSERT_NE(vm, nullptr);
    vm->createVirtualDevice();
    vm->chooseSource("passThru");
    vm->chooseMonitor(QString::fromLatin1(test::kHeadset));
    // Refers to the controller's own state, not to anything the view model holds, so what follows
    // proves that the commands got through.
    const RoutingState& routing = state->routing().state();
    ASSERT_EQ(routing.devices.size(), 1u);
    EXPECT_EQ(routing.devices[0].sources.size(), 1u);
    ASSERT_EQ(routing.devices[0].monitors.size(), 1u);
    EXPECT_EQ(vm->monitors()->at(0).value("name").toString().isEmpty(), false);
    // A key that is not listed gives an empty row. The headset has just become a monitor, so the
    // picker must no longer offer it.
    EXPECT_TRUE(vm->monitorChoices()->row(QString::fromLatin1(test::kHeadset)).isEmpty());
    vm->setRoutingEnabled(true);
    EXPECT_TRUE(state->routing().state().isEnabled);
}

TEST_F(RoutingStateTest, anApplicationPickedOnThePageIsHeardOnTheMonitorPicked) {
    namespace permissions = platform::permissions;
    // Both permissions are granted up front. Otherwise the engine could stop at a permission mode
    // and never reach the active one expected below.
    for (const auto kind : {permissions::PermissionKind::systemAudioRecording,
                            permissions::PermissionKind::microphone})
        permissions::setState(kind, permissions::PermissionState::authorized);
    platform::audio::ClientDescription player;
    player.pid = test::simulatedPID(4300);
    player.name = "Player";
    player.bundleID = "org.example.Player";
    player.signal = platform::audio::ClientDescription::Signal::tone;
    // The player is added before the page is built and the engine armed, so it can be offered as a
    // source as soon as a device exists.
    machine->addClient(player);

    PageRegistry registry;
    app::registerPageFamilies(registry);
    auto object = registry.named("Routing")->makeViewModel(make());
    auto& vm = *qobject_cast<RoutingViewModel*>(object.get());
    RoutingEngine& engine = state->routing().routingEngine();
    engine.arm();
    // Alternates between delivering pending device notifications and moving the test's time
    // forward. Several rounds are needed because the work done in one may cause notifications or
    // timers that are handled in the next.
    const auto settle = [&] {
        for (int i = 0; i < 4; ++i) {
            machine->drainListeners();
            advance(2.0);
        }
    };
    settle();

    vm.createVirtualDevice();
    // The choice must come from the simulated machine's own client, so this row shows that the
    // real state reports running programs to the page.
    ASSERT_FALSE(vm.sourceChoices()->row("app:org.example.Player").isEmpty());
    vm.chooseSource("app:org.example.Player");
    vm.chooseMonitor(QString::fromLatin1(test::kHeadset));
    vm.setRoutingEnabled(true);
    settle();
    // One lane for the player. On failure the engine's own list of problems is printed, which
    // tells why routing did not start.
    ASSERT_EQ(engine.mode(), RoutingEngine::Mode::active(1))
        << engine.problems().join(' ').toStdString();
    EXPECT_EQ(vm.banners()->row("mode").value("detail"),
              "1 source lane is being mixed, monitored on 1 output.");
    ASSERT_EQ(engine.units().size(), 1u);
    const auto& unit = *engine.units()[0];

    const auto headset = machine->deviceID(test::kHeadset);
    // The result is dropped on purpose: sound gathered before the loop must not count towards the
    // measurement.
    machine->takeMonitoredFrames(headset);
    // The player plays where the system plays; its device's clock runs beside the others.
    const auto playedOn = machine->deviceID(defaultOutputUID());
    // If the player used the headset as its output, its tone would be there without any routing,
    // and the peak below would prove nothing.
    ASSERT_NE(playedOn, headset) << "the headset hears the player only through routing";
    // Each round steps the devices in the direction the sound travels: the player's output, the
    // capture aggregate, the virtual device of this unit's slot, then the headset. Many rounds
    // give the buffers in between time to fill.
    for (int i = 0; i < 400; ++i) {
        machine->tick(playedOn);
        // An id of 0 means there is no aggregate to step, so that clock is left out for the round.
        if (unit.source().aggregateID() != 0)
            machine->tick(unit.source().aggregateID());
        machine->tick(
            machine->deviceID(std::string(platform::audio::kPluginMixDeviceUIDs[unit.slot()])));
        machine->tick(headset);
    }
    const auto heard = machine->takeMonitoredFrames(headset);
    // The largest absolute sample, so a negative swing counts too. Silence would leave it at 0;
    // the threshold asks for a clearly present tone and leaves the exact level open, since gains
    // along the way may change it.
    float peak = 0;
    for (float sample : heard)
        peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01f) << "the player's tone reaches the headset through the virtual device";
    // Stops the engine before the fixture takes the simulated machine apart. The unit reference
    // above must not be used after this.
    engine.disarm();
}

} // namespace
} // namespace tavrin::pages::routing
