/*
 * Checks the functions that write names, channel counts and the active flag to the plug-in's mix
 * devices, using a simulated audio server. The fixture installs the plug-in before each test and
 * finds a slot's device by its UID. The server's write counts show whether a call wrote at all,
 * while properties and the captured log show its result. Injected faults and plain writes without
 * a client exercise the refusals.
 */
#include "routing/RoutingDriverSlots.h"

#include "devices/AudioProperties.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "support/ScopedAudioServer.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace slots = tavrin::RoutingDriverSlots;

namespace {

constexpr PropertyAddress global(std::uint32_t selector) {
    return {selector, kScopeGlobal, kElementMain};
}

class RoutingDriverSlotsTest : public ::testing::Test {
protected:
    void SetUp() override { server->installPlugin(); }

    // The slot indexes the UID table directly, so only 0 to 3 may be passed. The device is looked
    // up on each call.
    AudioObjectID slotDevice(int slot) { return server->deviceID(kPluginMixDeviceUIDs[slot]); }
    std::uint64_t writes(int slot, std::uint32_t selector) {
        return server->propertyWriteCount(slotDevice(slot), selector, kScopeGlobal);
    }

    test::ScopedAudioServer server;
    platform::log::CapturingSink log;
};

} // namespace

TEST(RoutingDriverSlotsCodes, SelectorTextIsTheCodeOrItsNumber) {
    EXPECT_EQ(slots::selectorText(kPropertyMixSlotName), "tnam");
    // The code's top byte is 0xFF, which is no printable character, so the text falls back to the
    // decimal value: 0xFF000000 is 4278190080, plus 1.
    EXPECT_EQ(slots::selectorText(0xFF000001u), "4278190081");
}

TEST_F(RoutingDriverSlotsTest, NamesAreWrittenOnlyWhenTheDeviceShowsAnotherName) {
    // The empty name stands for the default name the device already carries.
    EXPECT_TRUE(slots::setSlotName("", 2));
    // Having nothing to write counts as success: the call returned true without a write.
    EXPECT_EQ(writes(2, kPropertyMixSlotName), 0u);

    EXPECT_TRUE(slots::setSlotName("Stream mix", 1));
    EXPECT_EQ(deviceName(slotDevice(1)), "Stream mix");
    EXPECT_TRUE(slots::setSlotName("Stream mix", 1));
    // Two calls with the same name give one write; the second finds the name already shown.
    EXPECT_EQ(writes(1, kPropertyMixSlotName), 1u);

    // Back to the default: the empty string itself is written.
    EXPECT_TRUE(slots::setSlotName("", 1));
    // The property holds the empty string while the device shows its default name. Slot indices
    // start at 0 and the names at 1, so slot 1 is "Tavrin Mix 2".
    EXPECT_EQ(slots::stringProperty(slotDevice(1), kPropertyMixSlotName), "");
    EXPECT_EQ(deviceName(slotDevice(1)), "Tavrin Mix 2");
    EXPECT_TRUE(log.messages("routing-slots").empty());
}

TEST_F(RoutingDriverSlotsTest, ChannelCountReachesBothStreamLayoutsWithNotice) {
    // Queue and block are kept in variables because the removal at the end has to pass the same
    // pair that was registered.
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("slay-listener");
    std::atomic<int> notices{0};
    auto block = std::make_shared<const PropertyListenerFunction>(
        [&](std::uint32_t, const PropertyAddress*) { ++notices; });
    ASSERT_EQ(server->addPropertyListener(slotDevice(1), global(kPropertyStreamConfiguration),
                                          queue, block),
              kStatusOK);

    EXPECT_TRUE(slots::setSlotChannelCount(2, 1)); // already 2
    EXPECT_EQ(writes(1, kPropertyMixSlotChannels), 0u);
    EXPECT_TRUE(slots::setSlotChannelCount(6, 1));
    // Notices are delivered on the listener's queue, so they must be drained before the counter is
    // read.
    server->drainListeners();
    EXPECT_EQ(channelCount(slotDevice(1), kScopeOutput), 6u);
    EXPECT_EQ(channelCount(slotDevice(1), kScopeInput), 6u);
    EXPECT_EQ(slots::stringProperty(slotDevice(1), kPropertyMixSlotChannels), "6");
    // One write changes the input and output layouts, yet the listener is told once; the earlier
    // call with the unchanged count sent nothing.
    EXPECT_EQ(notices.load(), 1);
    EXPECT_TRUE(slots::setSlotChannelCount(6, 1));
    EXPECT_EQ(writes(1, kPropertyMixSlotChannels), 1u);
    server->removePropertyListener(slotDevice(1), global(kPropertyStreamConfiguration), queue,
                                   block);
}

TEST_F(RoutingDriverSlotsTest, SlotsOutsideTheTableTouchNothing) {
    // The nearest values outside the table on either side. The loop below shows that neither was
    // clamped to a neighbouring slot.
    for (const int slot : {-1, 4}) {
        EXPECT_FALSE(slots::setSlotName("x", slot));
        EXPECT_FALSE(slots::setSlotChannelCount(4, slot));
    }
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(writes(slot, kPropertyMixSlotName), 0u);
        EXPECT_EQ(writes(slot, kPropertyMixSlotChannels), 0u);
    }
    server->uninstallPlugin();
    // Slot 0 is valid, but its device is gone: the call returns false and logs nothing.
    EXPECT_FALSE(slots::setSlotName("x", 0));
    EXPECT_TRUE(log.messages("routing-slots").empty());
}

TEST_F(RoutingDriverSlotsTest, RefusedWriteIsRetriedOnceAsAClientAndLeavesNoProcBehind) {
    const auto device = slotDevice(3);
    // Nobody runs an IO proc on the device: the plug-in refuses a plain write.
    ASSERT_EQ(
        server->setProperty(device, global(kPropertyMixSlotActive), PropertyValue::string("1")),
        kStatusIllegalOperation);

    // The same property that a plain write could not set goes through here, and the refusal
    // overcome on the way is not logged.
    EXPECT_TRUE(slots::writeSlotProperty(device, kPropertyMixSlotActive, "1"));
    EXPECT_EQ(slots::stringProperty(device, kPropertyMixSlotActive), "1");
    EXPECT_TRUE(log.messages("routing-slots").empty());
    // The retry's client proc is gone again: a plain write is refused as before.
    EXPECT_EQ(
        server->setProperty(device, global(kPropertyMixSlotActive), PropertyValue::string("0")),
        kStatusIllegalOperation);
}

TEST_F(RoutingDriverSlotsTest, AFinalRefusalIsLoggedAndReportedAsFalse) {
    // The first status is the one the plug-in gives a writer without a client, so that case also
    // fails on the retry. Both must end in false and a single log line.
    const struct {
        OSStatus status;
    } cases[] = {{kStatusIllegalOperation}, {kStatusUnsupportedFormat}};
    for (const auto& c : cases) {
        // Log and faults are reset so that the line count and the status belong to this case
        // alone.
        log.clear();
        server->clearFaults();
        server->failPropertyWrites(slotDevice(2), kPropertyMixSlotName, kScopeGlobal, c.status);
        EXPECT_FALSE(slots::writeSlotProperty(slotDevice(2), kPropertyMixSlotName, "x"));
        const auto lines = log.messages("routing-slots");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Slot property 'tnam' write refused on device " +
                                std::to_string(slotDevice(2)) + ": " + std::to_string(c.status));
    }
}

TEST_F(RoutingDriverSlotsTest, WithdrawnSlotsLeaveOtherProcessesDeviceLists) {
    const auto visible = [&](int slot) {
        // Fetched on every call, since activating or withdrawing a slot changes the list.
        const auto list = server->clientVisibleDeviceIDs();
        return std::find(list.begin(), list.end(), slotDevice(slot)) != list.end();
    };
    // Slot 0 is visible from the start, without its active flag being written; slot 1 is hidden
    // until its flag becomes "1".
    EXPECT_TRUE(visible(0));
    EXPECT_FALSE(visible(1));
    EXPECT_TRUE(slots::writeSlotProperty(slotDevice(1), kPropertyMixSlotActive, "1"));
    EXPECT_TRUE(visible(1));
    EXPECT_TRUE(slots::writeSlotProperty(slotDevice(1), kPropertyMixSlotActive, "0"));
    EXPECT_FALSE(visible(1));
    // This process still finds it.
    EXPECT_TRUE(slots::translateUID("TavrinMixDevice2_UID").has_value());
}
