// The routing suite's sections on the plug-in's devices: the main mix device and the
// slot pool.
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "platform/audio/AudioServer.h"
#include "routing/RoutingDriverSlots.h"
#include "selfcheck/RoutingSelfTest.h"
#include "selfcheck/RoutingSelfTestFixtures.h"

#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace slots = RoutingDriverSlots;

namespace routingdevices {

// An ID of 0 counts as no device, even when the lookup returns a value.
bool addressable(const std::string& uid) {
    const auto id = slots::translateUID(uid);
    return id && *id != 0;
}
} // namespace routingdevices
using namespace routingdevices;

// The result says only whether the mix device was found. Checks that fail later in the section
// mark the report but still return true, so sections 5 and 6 run.
bool RoutingSelfTest::testDevice(SelfCheckReport& report) {
    report.stepHeader("4. DEVICE — the driver publishes the second fixed device \"Tavrin Mix\"");
    const auto mix = deviceID(kMixDeviceUID);
    if (!mix) {
        report.fail(std::string("   [FAIL] \"Tavrin Mix\" (") + kMixDeviceUID +
                    ") is not published — the installed driver predates Phase 2");
        // Leaves before the checks below, which need a device ID.
        return false;
    }
    const std::string name = deviceName(*mix).value_or("?");
    const std::uint32_t in = channelCount(*mix, audio::kScopeInput);
    const std::uint32_t out = channelCount(*mix, audio::kScopeOutput);
    // An unreadable rate becomes 0 and appears in the log line as 0 Hz.
    const double rate = rateOr(*mix, 0);
    report.log(fmt::format("   found: {} (id {}) — in {}ch / out {}ch @ {} Hz", name, *mix, in, out,
                           std::int64_t(rate)));
    // What to expect depends on the audio server. Where the product's own devices have input
    // streams, both directions must be stereo; elsewhere only the output is checked and the input
    // side is logged as skipped.
    if (audio::AudioServer::current().machineControl().ownDevicesHaveInputStreams()) {
        report.check(in == 2 && out == 2,
                     "Tavrin Mix exposes stereo input + output streams (the loopback pair)");
        report.check(in > 0, "Tavrin Mix is selectable as an INPUT (the virtual microphone)");
    } else {
        report.check(out == 2, "Tavrin Mix exposes a stereo output stream");
        report.log("   SKIP — on this audio server Tavrin Mix is an output only: other "
                   "applications record it through the server's monitor of it, not through "
                   "input streams of its own (section 5 hears that side)");
    }
    const auto uid = deviceUID(*mix);
    // Two ways to be left out as a destination: no output channels, or being recognised as
    // virtual. With 2 output channels the first is false, so the check rests on isVirtualDevice.
    const bool leftOut = out < 1 || isVirtualDevice(*mix);
    report.check(leftOut && uid.has_value(),
                 "Tavrin Mix is denylisted as an Tavrin playback destination (no self-routing "
                 "loop)");
    report.check(AudioEngine::findProductDeviceID().has_value(),
                 "the primary Tavrin device is still published beside it");
    return true;
}

// Changes slot 1 in the running driver, waits for the change to be published, checks it and then
// puts the slot back. There is no early return, so the restoring part is reached even after failed
// checks; keep it that way when adding steps.
void RoutingSelfTest::testSlotPool(SelfCheckReport& report) {
    report.stepHeader("7. SLOT POOL — driver virtual-device slots configure on app command");
    for (int n = 0; n < slots::kSlotCount; ++n) {
        const std::string uid(audio::kPluginMixDeviceUIDs[std::size_t(n)]);
        report.check(addressable(uid),
                     fmt::format("slot {} ({}) is published by the driver", n, uid));
    }
    const std::string uid1(audio::kPluginMixDeviceUIDs[1]);
    // The UID is resolved again at each use, so no step relies on a device ID obtained before the
    // slot was reconfigured.
    const auto slotDevice = [&] {
        return slots::translateUID(uid1);
    };

    bool activated = false;
    if (const auto device = slotDevice()) {
        // A slot that already reads "1" counts as activated without a write. If the UID does not
        // resolve, the flag stays false and the check fails.
        activated = slots::stringProperty(*device, audio::kPropertyMixSlotActive) == "1" ||
                    slots::writeSlotProperty(*device, audio::kPropertyMixSlotActive, "1");
    }
    report.check(activated, "slot 1 activates (app-authorized write)");
    report.check(slots::setSlotName("Tavrin SelfTest B", 1), "slot 1 takes a custom name");
    // The slot index is the second argument: 4 channels on slot 1. Acceptance is checked here, the
    // published width further down.
    report.check(slots::setSlotChannelCount(4, 1), "slot 1 accepts a 4-channel width request");

    // The plug-in publishes what it was told on its own time: wait for it, generously.
    const auto published = [&] {
        // All four properties must hold in the same poll, because the name, width and visibility
        // may arrive at different moments.
        const auto device = slotDevice();
        return device && slots::stringProperty(*device, audio::kPropertyMixSlotActive) == "1" &&
               deviceName(*device) == "Tavrin SelfTest B" &&
               channelCount(*device, audio::kScopeOutput) == 4 && isVisibleToOtherApps(uid1);
    };
    // The result is not used: after a timeout the separate checks below show which property did
    // not arrive.
    waitFor(published, 10);
    const auto device = slotDevice();
    report.check(device && slots::stringProperty(*device, audio::kPropertyMixSlotActive) == "1",
                 "slot 1 reports active");
    // Without a device the name falls back to "?" and the width to 0, so both checks fail with a
    // readable message instead of dereferencing nothing.
    const std::string name = device ? deviceName(*device).value_or("?") : "?";
    report.check(name == "Tavrin SelfTest B", "slot 1 publishes the custom name — got " + name);
    const std::uint32_t width = device ? channelCount(*device, audio::kScopeOutput) : 0;
    report.check(width == 4, fmt::format("slot 1 publishes 4 channels — got {}", width));
    report.check(isVisibleToOtherApps(uid1), "an ACTIVE slot is visible in the system device list");

    // Put slot 1 back as it was found: width 2, its own name, withdrawn.
    (void)slots::setSlotChannelCount(2, 1);
    (void)slots::setSlotName("", 1);
    if (const auto d = slotDevice()) {
        const auto active = slots::stringProperty(*d, audio::kPropertyMixSlotActive);
        // Writes "0" when the slot reads "1" or its state cannot be read; a slot that already
        // reads otherwise is left alone.
        if (!active || *active == "1")
            (void)slots::writeSlotProperty(*d, audio::kPropertyMixSlotActive, "0");
    }
    // Withdrawal is also published with a delay, so the visibility check must come after this
    // wait.
    waitFor([&] { return !isVisibleToOtherApps(uid1); }, 10);
    report.check(!isVisibleToOtherApps(uid1),
                 "a deactivated slot disappears from the visible device list");
    // Hiding must not remove the device: the UID has to keep resolving, since activation above
    // finds the slot through it.
    report.check(addressable(uid1), "…but stays addressable by UID (published-but-hidden)");
}

} // namespace tavrin::selfcheck
