/*
 * Exercises the free functions that read and write audio device properties, against a simulated
 * server. A test describes a device, adds it to the server to get an ID, calls the function under
 * test, and compares the answer or the server's count of property writes. Those counts carry much
 * of the meaning: several setters report success without writing when the device already has the
 * wanted state. Failures are staged on the server by forcing values, failing reads or withdrawing
 * settability.
 */
#include "devices/AudioProperties.h"

#include "platform/log/Log.h"
#include "support/ScopedAudioServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::platform::audio;

namespace {

PropertyAddress global(std::uint32_t selector) {
    return {selector, kScopeGlobal, kElementMain};
}

// The name copies the UID, so list entries can be checked against it. Two fixed rates are offered,
// which is why a later request for 96000 is refused.
DeviceDescription device(std::string uid, std::uint32_t out, std::uint32_t in = 0,
                         std::uint32_t transport = kTransportBuiltIn) {
    DeviceDescription d;
    d.uid = uid;
    d.name = uid;
    d.manufacturer = "Maker";
    d.transport = transport;
    d.outputChannels = out;
    d.inputChannels = in;
    d.sampleRateRanges = {{44100, 44100}, {48000, 48000}};
    return d;
}

class AudioPropertiesTest : public ::testing::Test {
protected:
    test::ScopedAudioServer server;
};

} // namespace

TEST_F(AudioPropertiesTest, DeviceListsNamesAndVirtualFilters) {
    auto unnamed = device("unnamed", 2);
    // Without a name the list entry falls back to "Device " plus the numeric ID.
    unnamed.name.reset();
    const auto unnamedID = server->addDevice(unnamed);
    const auto duplex = server->addDevice(device("duplex", 2, 2));
    const auto virt = server->addDevice(device("virt", 2, 2, kTransportVirtual));
    // The transport is USB, so the marker in the name alone has to make this one virtual.
    auto marked = device("marked", 2, 2, kTransportUSB);
    marked.name = "My BlackHole 16ch";
    const auto markedID = server->addDevice(marked);
    // Having no outputs keeps it off the output list. Its input is spread over separate buffers
    // and must still add up to 4 channels.
    auto planar = device("planar", 0, 4);
    planar.interleaved = false;
    const auto planarID = server->addDevice(planar);

    const auto outputs = outputDeviceList();
    // Four of the five devices have outputs, and they are listed in the order they were added.
    // Virtual devices stay in this list but are left out of the input list below.
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs[0], (DeviceListEntry{unnamedID, "Device " + std::to_string(unnamedID)}));
    EXPECT_EQ(outputs[2].id, virt);
    EXPECT_EQ(outputs[3].id, markedID);
    const auto inputs = inputDeviceList();
    EXPECT_EQ(inputs, (std::vector<DeviceListEntry>{{duplex, "duplex"}, {planarID, "planar"}}));
    EXPECT_EQ(channelCount(planarID, kScopeInput), 4u);
    EXPECT_EQ(channelCount(planarID, kScopeOutput), 0u);
    EXPECT_EQ(deviceID("duplex"), duplex);
    // UIDs are matched with case, unlike the markers looked for in names.
    EXPECT_EQ(deviceID("DUPLEX"), std::nullopt);
    EXPECT_TRUE(isVirtualDevice(virt));
    EXPECT_TRUE(isVirtualDevice(markedID));
    EXPECT_FALSE(isVirtualDevice(duplex));

    // Installed this late because it adds five output entries (4 + 5 = 9), which would upset the
    // counts and indexes above.
    server->installPlugin();
    const auto plugin = *deviceID(kPluginDeviceUID);
    for (const auto& entry : inputDeviceList())
        EXPECT_NE(entry.id, plugin) << "the plug-in's device is virtual";
    EXPECT_EQ(outputDeviceList().size(), 9u);
    // Of the nine, unnamed and duplex remain once the virtual ones are dropped. The argument names
    // further UIDs to leave out.
    EXPECT_EQ(physicalOutputDevices({}).size(), 2u);
    const auto rest = physicalOutputDevices({"unnamed"});
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].id, duplex);
}

TEST(LooksVirtualTest, MarkersInNameOrManufacturerAnyCase) {
    // Either string may carry a marker, in upper or lower case. Missing and empty strings match
    // nothing, so a device that gives neither is not taken for virtual.
    const struct {
        std::optional<std::string> name, manufacturer;
        bool expected;
    } cases[] = {
        {"Studio SoundFlower 2ch", "Acme", true}, {"Speakers", "Rogue Amoeba Software", true},
        {"VB-Cable 3", std::nullopt, true},       {"", "", false},
        {std::nullopt, std::nullopt, false},      {"Tavrin", "Quarrowhill Audio", true},
        {"USB Headset", "Sennheiser", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksVirtual(c.name, c.manufacturer), c.expected)
            << c.name.value_or("-") << " / " << c.manufacturer.value_or("-");
}

TEST_F(AudioPropertiesTest, AvailableRatesExpandContinuousRangesToStandardRates) {
    // A range with equal ends gives that rate, and a wide one gives the standard rates inside it:
    // 8000 to 96000 yields ten. Inverted and zero ranges yield nothing. A range 0.4 Hz wide counts
    // as one rate, reported by its lower end 44099.8, while 44099.6 to 192000 starts at 44100
    // because its own lower end is not a standard rate. Results are sorted and repeats merged.
    const struct {
        std::vector<ValueRange> ranges;
        std::vector<double> expected;
    } cases[] = {
        {{{44100, 44100}, {48000, 48000}}, {44100, 48000}},
        {{{8000, 96000}}, {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000}},
        {{{1000, 500}}, {}},
        {{{0, 0}}, {}},
        {{{48000, 48000}, {44099.8, 44100.2}, {48000, 48000}}, {44099.8, 48000}},
        {{{44099.6, 192000}}, {44100, 48000, 88200, 96000, 176400, 192000}},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own UID, which the failure message then shows.
        auto description = device("rates" + std::to_string(i++), 2);
        description.sampleRateRanges = c.ranges;
        const auto id = server->addDevice(description);
        EXPECT_EQ(availableSampleRates(id), c.expected) << description.uid;
    }
}

TEST_F(AudioPropertiesTest, SetNominalSampleRateWritesOnlyWhenMoreThanHalfAHertzAway) {
    const auto id = server->addDevice(device("A", 2));
    // The device starts at 48000, so this request is 0.3 Hz away and counts as already set.
    EXPECT_TRUE(setNominalSampleRate(id, 48000.3));
    EXPECT_EQ(server->propertyWriteCount(id, kPropertyNominalSampleRate, kScopeGlobal), 0u);
    EXPECT_TRUE(setNominalSampleRate(id, 44100));
    EXPECT_EQ(nominalSampleRate(id), 44100.0);
    EXPECT_FALSE(setNominalSampleRate(id, 96000)) << "not offered";
    // With the current rate unreadable, the setter cannot tell whether a change is needed and
    // gives up without writing.
    server->failPropertyReads(id, kPropertyNominalSampleRate, kScopeGlobal);
    // An earlier call has already written, so the check compares with this baseline instead of 0.
    const auto writes = server->propertyWriteCount(id, kPropertyNominalSampleRate, kScopeGlobal);
    EXPECT_FALSE(setNominalSampleRate(id, 48000));
    EXPECT_EQ(server->propertyWriteCount(id, kPropertyNominalSampleRate, kScopeGlobal), writes);
    EXPECT_EQ(nominalSampleRate(id), std::nullopt);
}

TEST_F(AudioPropertiesTest, BufferSizesAndTheirFallbacks) {
    auto description = device("A", 2);
    description.bufferFrames = 256;
    description.bufferFrameRange = {32, 2048};
    const auto id = server->addDevice(description);
    EXPECT_EQ(bufferFrameSize(id), 256u);
    EXPECT_EQ(bufferFrameSizeRange(id), (FrameSizeRange{32, 2048}));
    // The system object has no buffer size to report: the size falls back to 512 frames, while the
    // range has no fallback and gives nullopt.
    EXPECT_EQ(bufferFrameSize(kSystemObject), 512u);
    EXPECT_EQ(bufferFrameSizeRange(kSystemObject), std::nullopt);
    // A minimum of 64 above a maximum of 32 is rejected as a whole, not swapped.
    server->forcePropertyValue(id, global(kPropertyBufferFrameSizeRange),
                               PropertyValue::rangeList({{64, 32}}));
    EXPECT_EQ(bufferFrameSizeRange(id), std::nullopt);
}

TEST_F(AudioPropertiesTest, HogModeAgainstAnotherOwner) {
    const auto id = server->addDevice(device("A", 2));
    // The hog property holds the owner's process ID, so ownership is judged against this process.
    const auto self = std::int32_t(getpid());
    EXPECT_TRUE(setHogMode(id, false)) << "nothing to release";
    EXPECT_EQ(server->propertyWriteCount(id, kPropertyHogMode, kScopeGlobal), 0u);
    EXPECT_TRUE(setHogMode(id, true));
    EXPECT_TRUE(setHogMode(id, true)) << "already ours";
    // Taking the device twice costs one write, since the second call finds our own ID there.
    EXPECT_EQ(server->propertyWriteCount(id, kPropertyHogMode, kScopeGlobal), 1u);
    EXPECT_TRUE(setHogMode(id, false));
    // With a foreign owner, taking the device fails and releasing it succeeds, both without a
    // write that could disturb the other holder.
    server->setHogOwner(id, self + 1000);
    const auto writes = server->propertyWriteCount(id, kPropertyHogMode, kScopeGlobal);
    EXPECT_FALSE(setHogMode(id, true));
    EXPECT_TRUE(setHogMode(id, false)) << "another process's hold is not ours to release";
    EXPECT_EQ(server->propertyWriteCount(id, kPropertyHogMode, kScopeGlobal), writes);
}

TEST_F(AudioPropertiesTest, VolumeElementsMeansAndTheNoWriteRule) {
    auto main = device("main", 2);
    main.volume = 0.5f;
    const auto mainID = server->addDevice(main);
    auto perChannel = device("perChannel", 2);
    // There is no main element here, just one control for each channel, so a read averages the two
    // and a write goes to both.
    perChannel.outputVolumeElements = {1, 2};
    const auto perChannelID = server->addDevice(perChannel);
    auto none = device("none", 2);
    none.outputVolumeElements.clear();
    none.hasMute = false;
    const auto noneID = server->addDevice(none);

    EXPECT_EQ(outputVolumeElements(mainID), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(outputVolumeElements(perChannelID), (std::vector<std::uint32_t>{1, 2}));
    // Element 1 keeps its 1.0 and element 2 becomes 0.5, so the mean is (1.0 + 0.5) / 2 = 0.75.
    server->forcePropertyValue(perChannelID, {kPropertyVolumeScalar, kScopeOutput, 2},
                               PropertyValue::f32(0.5f));
    EXPECT_FLOAT_EQ(*outputVolume(perChannelID), 0.75f);
    EXPECT_TRUE(hasSettableVolume(perChannelID));
    EXPECT_FALSE(hasSettableVolume(noneID));

    // This is 0.00005 away from the current 0.5, too little to be written, yet the call reports
    // success.
    EXPECT_TRUE(setOutputVolume(mainID, 0.50005f));
    EXPECT_EQ(server->propertyWriteCount(mainID, kPropertyVolumeScalar, kScopeOutput), 0u);
    // Values above the range are clamped to 1.0.
    EXPECT_TRUE(setOutputVolume(mainID, 1.5f));
    EXPECT_EQ(outputVolume(mainID), 1.0f);
    EXPECT_TRUE(setOutputVolume(perChannelID, 0.2f));
    EXPECT_EQ(server->propertyWriteCount(perChannelID, kPropertyVolumeScalar, kScopeOutput), 2u);
    // NaN passes through an ordinary clamp, because comparisons with it are false. Here it has to
    // end as silence, 0.0.
    EXPECT_TRUE(setOutputVolume(mainID, std::nanf("")));
    EXPECT_EQ(outputVolume(mainID), 0.0f);
    EXPECT_FALSE(setOutputVolume(noneID, 0.5f));
    EXPECT_EQ(outputVolume(noneID), std::nullopt);
    // The control still exists, but refusing writes is enough to make the call fail.
    server->setPropertySettable(mainID, {kPropertyVolumeScalar, kScopeOutput, 0}, false);
    EXPECT_FALSE(setOutputVolume(mainID, 0.7f));
}

TEST_F(AudioPropertiesTest, MuteWritesOnlyAChange) {
    const auto id = server->addDevice(device("A", 2));
    auto none = device("none", 2);
    none.hasMute = false;
    const auto noneID = server->addDevice(none);
    EXPECT_EQ(isOutputMuted(id), false);
    EXPECT_TRUE(setOutputMuted(id, false));
    EXPECT_EQ(server->propertyWriteCount(id, kPropertyMute, kScopeOutput), 0u);
    EXPECT_TRUE(setOutputMuted(id, true));
    EXPECT_EQ(isOutputMuted(id), true);
    // Without a mute control the state is unknown, so it reads as nullopt and not false, and
    // setting it fails.
    EXPECT_EQ(isOutputMuted(noneID), std::nullopt);
    EXPECT_FALSE(setOutputMuted(noneID, true));
}

TEST_F(AudioPropertiesTest, StackedAggregatesFromTheirComposition) {
    // The flag may be stored as an integer or a boolean. Text, a missing key and a missing
    // composition count as not stacked.
    const struct {
        std::optional<Dictionary> composition;
        bool expected;
    } cases[] = {
        {Dictionary{{"stacked", std::int64_t(1)}}, true},
        {Dictionary{{"stacked", std::int64_t(0)}}, false},
        {Dictionary{{"stacked", true}}, true},
        {Dictionary{{"stacked", std::string("yes")}}, false},
        {Dictionary{{"name", std::string("group")}}, false},
        {std::nullopt, false},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto description = device("agg" + std::to_string(i++), 2, 0, kTransportAggregate);
        description.composition = c.composition;
        EXPECT_EQ(isStackedAggregate(server->addDevice(description)), c.expected)
            << description.uid;
    }
}

TEST_F(AudioPropertiesTest, SetDefaultDeviceLogsItsFailure) {
    const auto id = server->addDevice(device("A", 2));
    // Created before both calls, so the exact list below also shows that the successful one logs
    // nothing in that category.
    platform::log::CapturingSink sink;
    EXPECT_TRUE(setDefaultDevice(id, kPropertyDefaultOutputDevice, "setDefaultOutputDevice"));
    // No device has ID 999. The text passed in opens the log line, followed by the ID and the
    // status in its four-character form.
    EXPECT_FALSE(
        setDefaultDevice(999, kPropertyDefaultSystemOutputDevice, "setDefaultSystemOutputDevice"));
    EXPECT_EQ(sink.messages("device-router"),
              std::vector<std::string>{"setDefaultSystemOutputDevice(999) failed: '!obj'"});
    EXPECT_EQ(stringProperty(id, kPropertyName), "A");
    EXPECT_EQ(allDeviceIDs(), std::vector<AudioObjectID>{id});
}
