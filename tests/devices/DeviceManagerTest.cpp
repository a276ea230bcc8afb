#include "devices/DeviceManager.h"

#include "platform/dispatch/Dispatch.h"
#include "support/ScopedAudioServer.h"

#include <functional>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace dispatch = tavrin::platform::dispatch;

namespace {

DeviceDescription device(const std::string& uid, const std::string& name, std::uint32_t transport,
                         std::uint32_t out, std::uint32_t in = 0) {
    DeviceDescription d;
    d.uid = uid;
    d.name = name;
    d.manufacturer = "Maker";
    d.transport = transport;
    d.outputChannels = out;
    d.inputChannels = in;
    return d;
}

std::vector<std::string> names(const std::vector<AudioOutputDevice>& list) {
    std::vector<std::string> out;
    for (const auto& d : list)
        out.push_back(d.name);
    return out;
}

std::vector<std::string> names(const std::vector<AudioInputDevice>& list) {
    std::vector<std::string> out;
    for (const auto& d : list)
        out.push_back(d.name);
    return out;
}

class DeviceManagerTest : public ::testing::Test {
protected:
    DeviceManagerTest() { dispatch::mainQueue().setScheduler(&mainThread); }
    ~DeviceManagerTest() override { dispatch::mainQueue().setScheduler(nullptr); }

    /// Delivers every notice, then runs the refreshes they posted to the main thread.
    void settle() {
        server->drainListeners();
        mainThread.runPending();
    }

    test::ScopedAudioServer server;
    dispatch::VirtualTimeScheduler mainThread;
};

} // namespace

TEST_F(DeviceManagerTest, ListsFollowTheMachine) {
    server->addDevice(device("spk", "Speakers", kTransportBuiltIn, 2));
    server->addDevice(device("usb", "Amp", kTransportUSB, 2, 2));
    server->setProperty(kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain},
                        PropertyValue::u32(server->deviceID("spk")));
    DeviceManager manager;
    manager.start();
    ASSERT_EQ(names(manager.outputDevices()), (std::vector<std::string>{"Speakers", "Amp"}));

    const struct {
        const char* change;
        std::function<void()> act;
        std::vector<std::string> outputs, inputs;
        std::string defaultUID;
    } cases[] = {
        {"plug in",
         [&] { server->addDevice(device("bt", "Buds", kTransportBluetooth, 2, 1)); },
         {"Buds", "Speakers", "Amp"},
         {"Amp", "Buds"},
         "spk"},
        {"default moves",
         [&] {
             server->setProperty(kSystemObject,
                                 {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain},
                                 PropertyValue::u32(server->deviceID("usb")));
         },
         {"Buds", "Speakers", "Amp"},
         {"Amp", "Buds"},
         "usb"},
        {"rename",
         [&] {
             server->forcePropertyValue(server->deviceID("bt"),
                                        {kPropertyName, kScopeGlobal, kElementMain},
                                        PropertyValue::string("Aaron's Buds"));
         },
         {"Aaron's Buds", "Speakers", "Amp"},
         {"Aaron's Buds", "Amp"},
         "usb"},
        {"unplug the default",
         [&] { server->removeDevice("usb"); },
         {"Aaron's Buds", "Speakers"},
         {"Aaron's Buds"},
         ""},
        {"replug",
         [&] { server->replugDevice("usb"); },
         {"Aaron's Buds", "Speakers", "Amp"},
         {"Aaron's Buds", "Amp"},
         ""},
        {"plug-in installed",
         [&] { server->installPlugin(); },
         {"Aaron's Buds", "Speakers", "Amp"},
         {"Aaron's Buds", "Amp"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        c.act();
        settle();
        EXPECT_EQ(names(manager.outputDevices()), c.outputs);
        EXPECT_EQ(names(manager.inputDevices()), c.inputs);
        if (!c.defaultUID.empty()) {
            EXPECT_EQ(manager.systemDefaultUID(), c.defaultUID);
        }
        // Nothing may keep an id that is gone: every listed id is the device's id now.
        for (const auto& d : manager.outputDevices()) {
            EXPECT_EQ(d.audioDeviceID, server->deviceID(d.uid)) << d.uid;
            EXPECT_TRUE(manager.rateListeners().count(d.audioDeviceID)) << d.uid;
        }
        for (const auto& d : manager.inputDevices())
            EXPECT_EQ(d.audioDeviceID, server->deviceID(d.uid)) << d.uid;
        EXPECT_EQ(manager.rateListeners().size(), manager.outputDevices().size());
    }
}

TEST_F(DeviceManagerTest, HiddenDevicesStayOutOfTheListsButTheDefaultIsKnown) {
    server->addDevice(device("spk", "Speakers", kTransportBuiltIn, 2, 2));
    server->addDevice(device("virt", "Virt", kTransportVirtual, 2, 2));
    server->addDevice(device("bh", "BlackHole 2ch", kTransportUSB, 2, 2));
    server->installPlugin();
    const auto plugin = server->deviceID(kPluginDeviceUID);
    server->setProperty(kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain},
                        PropertyValue::u32(plugin));
    DeviceManager manager;
    manager.start();
    for (const auto& d : manager.outputDevices())
        EXPECT_TRUE(d.uid == "spk") << d.uid << " is hidden or virtual";
    for (const auto& d : manager.inputDevices())
        EXPECT_TRUE(d.uid == "spk") << d.uid << " is hidden or virtual";
    EXPECT_EQ(manager.systemDefaultUID(), kPluginDeviceUID);
    EXPECT_EQ(manager.outputDevice(kPluginDeviceUID), nullptr);
    EXPECT_EQ(manager.outputDevice("virt"), nullptr);
    ASSERT_NE(manager.outputDevice("spk"), nullptr);
    EXPECT_EQ(manager.outputDevice("spk")->name, "Speakers");
}

TEST_F(DeviceManagerTest, FieldsAndFallbacks) {
    auto multi = device("multi", "Multi", kTransportAggregate, 2, 2);
    multi.composition = Dictionary{{"stacked", std::int64_t(1)}};
    const auto multiID = server->addDevice(multi);
    auto plain = device("plain", "Plain", kTransportUSB, 2);
    plain.sampleRate = 44100;
    plain.sampleRateRanges = {{44100, 44100}, {48000, 48000}, {44100, 44100}};
    plain.outputVolumeElements = {};
    const auto plainID = server->addDevice(plain);
    const auto oddID = server->addDevice(device("odd", "Odd", kTransportUSB, 2));
    server->failPropertyReads(oddID, kPropertyTransportType, kScopeGlobal);
    server->failPropertyReads(oddID, kPropertyNominalSampleRate, kScopeGlobal);
    const auto nouidID = server->addDevice(device("nouid", "No UID", kTransportUSB, 2));
    server->failPropertyReads(nouidID, kPropertyDeviceUID, kScopeGlobal);

    DeviceManager manager;
    manager.refresh();
    const auto* m = manager.outputDevice("multi");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->transport, TransportType::multiOutput);
    ASSERT_EQ(manager.inputDevices().size(), 1u);
    EXPECT_EQ(manager.inputDevices()[0].transport, TransportType::aggregate)
        << "inputs never read the composition";
    EXPECT_EQ(manager.inputDevices()[0].channels, 2u);
    EXPECT_EQ(manager.inputDevices()[0].audioDeviceID, multiID);

    const auto* p = manager.outputDevice("plain");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p,
              (AudioOutputDevice{
                  "plain", plainID, "Plain", TransportType::usb, false, 44100, {44100, 48000}}));
    const auto* o = manager.outputDevice("odd");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->transport, TransportType::other);
    EXPECT_EQ(o->sampleRate, 0.0);
    EXPECT_EQ(manager.outputDevices().size(), 3u) << "a device without a UID is left out";
}

TEST_F(DeviceManagerTest, SortOrders) {
    std::vector<AudioOutputDevice> outs{{"a", 1, "Amp", TransportType::usb, false, 0, {}},
                                        {"s", 2, "Speakers", TransportType::builtIn, false, 0, {}},
                                        {"b", 3, "Buds", TransportType::bluetooth, false, 0, {}},
                                        {"z", 4, "zeta", TransportType::usb, false, 0, {}},
                                        {"y", 5, "Alpha", TransportType::usb, false, 0, {}}};
    DeviceManager::sortOutputs(outs);
    EXPECT_EQ(names(outs), (std::vector<std::string>{"Buds", "Speakers", "Alpha", "Amp", "zeta"}));

    std::vector<AudioInputDevice> ins{{"a", 1, "Amp", TransportType::usb, 0},
                                      {"s", 2, "Speakers", TransportType::builtIn, 0},
                                      {"b", 3, "Buds", TransportType::bluetooth, 0},
                                      {"1", 4, "studio", TransportType::usb, 0},
                                      {"2", 5, "Studio", TransportType::usb, 0}};
    DeviceManager::sortInputs(ins);
    EXPECT_EQ(names(ins), (std::vector<std::string>{"Amp", "Buds", "Speakers", "studio", "Studio"}))
        << "names equal but for case keep the server's order";
}

TEST_F(DeviceManagerTest, NotifiesOnlyRealChangesAndStartsOnce) {
    auto speakers = device("spk", "Speakers", kTransportBuiltIn, 2);
    speakers.sampleRateRanges = {{44100, 44100}, {48000, 48000}};
    server->addDevice(speakers);
    DeviceManager manager;
    int outputs = 0, inputs = 0, defaults = 0, started = 0;
    QObject::connect(&manager, &DeviceManager::outputDevicesChanged, [&] { ++outputs; });
    QObject::connect(&manager, &DeviceManager::inputDevicesChanged, [&] { ++inputs; });
    QObject::connect(&manager, &DeviceManager::systemDefaultUIDChanged, [&] { ++defaults; });
    QObject::connect(&manager, &DeviceManager::startedChanged, [&] { ++started; });
    manager.start();
    const auto listeners = server->listenerCount();
    EXPECT_EQ(manager.listeners().size(), 2u);
    EXPECT_EQ(outputs, 1);
    manager.start();
    manager.refresh();
    EXPECT_EQ(server->listenerCount(), listeners) << "a second start adds nothing";
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(started, 1);

    const auto id = server->deviceID("spk");
    server->setProperty(id, {kPropertyNominalSampleRate, kScopeGlobal, kElementMain},
                        PropertyValue::f64(44100));
    settle();
    EXPECT_EQ(outputs, 2);
    EXPECT_EQ(manager.outputDevice("spk")->sampleRate, 44100.0);
}

TEST_F(DeviceManagerTest, ListenerFailuresAndLateNoticesAreHarmless) {
    server->addDevice(device("spk", "Speakers", kTransportBuiltIn, 2));
    server->failListenerRegistration(kStatusUnspecified);
    {
        DeviceManager manager;
        manager.start();
        EXPECT_TRUE(manager.listeners().empty());
        EXPECT_TRUE(manager.rateListeners().empty());
        EXPECT_EQ(manager.outputDevices().size(), 1u);
    }
    server->failListenerRegistration(kStatusOK);
    auto manager = std::make_unique<DeviceManager>();
    manager->start();
    server->addDevice(device("usb", "Amp", kTransportUSB, 2));
    server->drainListeners();
    manager.reset();
    EXPECT_NO_FATAL_FAILURE(mainThread.runPending()) << "a refresh posted before the end";
    EXPECT_EQ(server->listenerCount(), 0u);
}

TEST(TransportTypeTest, CodesNamesAndSymbols) {
    const struct {
        std::uint32_t code;
        bool stacked;
        TransportType type;
        const char* display;
        const char* symbol;
    } cases[] = {
        {kTransportBuiltIn, false, TransportType::builtIn, "Built-in", "laptopcomputer"},
        {kTransportBluetooth, false, TransportType::bluetooth, "Bluetooth", "wave.3.right.circle"},
        {kTransportBluetoothLE, false, TransportType::bluetooth, "Bluetooth",
         "wave.3.right.circle"},
        {kTransportAirPlay, false, TransportType::airplay, "AirPlay", "airplayaudio"},
        {kTransportUSB, false, TransportType::usb, "USB", "cable.connector"},
        {kTransportHDMI, false, TransportType::hdmi, "HDMI", "tv"},
        {kTransportDisplayPort, false, TransportType::displayPort, "DisplayPort", "display"},
        {kTransportThunderbolt, false, TransportType::thunderbolt, "Thunderbolt",
         "bolt.horizontal"},
        {kTransportAggregate, false, TransportType::aggregate, "Aggregate", "rectangle.3.group"},
        {kTransportAggregate, true, TransportType::multiOutput, "Multi-Output",
         "square.stack.3d.up"},
        {kTransportVirtual, false, TransportType::virtual_, "Virtual", "waveform.circle"},
        {kTransportUnknown, false, TransportType::other, "Audio Device", "hifispeaker"},
        {fourCharCode("pci "), true, TransportType::other, "Audio Device", "hifispeaker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(transportType(c.code, c.stacked), c.type);
        EXPECT_EQ(displayName(c.type).toStdString(), c.display);
        EXPECT_EQ(symbolName(c.type), c.symbol);
        EXPECT_EQ(transportTypeFromRawValue(rawValue(c.type)), c.type);
    }
    EXPECT_EQ(transportTypeFromRawValue("usb"), TransportType::usb);
    EXPECT_EQ(transportTypeFromRawValue("USB"), std::nullopt);
    EXPECT_EQ(rawValue(TransportType::virtual_), "virtual");
}
