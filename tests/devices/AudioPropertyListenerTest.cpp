/*
 * Follows a property listener's registration through its life: added on construction, removed by
 * invalidation or destruction, and absent when the server refuses it. Devices are added and
 * removed to trigger notices, and the server's listener count shows whether a registration is left
 * behind.
 */
#include "devices/AudioPropertyListener.h"

#include "platform/dispatch/Dispatch.h"
#include "support/ScopedAudioServer.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;

TEST(AudioPropertyListenerTest, RegistersInvalidatesAndDropsFailedRegistrations) {
    test::ScopedAudioServer server;
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.listeners");
    // Written by the callback on the queue and read by the test, hence atomic.
    std::atomic<int> notices{0};
    const PropertyAddress devices{kPropertyDevices, kScopeGlobal, kElementMain};
    {
        AudioPropertyListener listener(
            kSystemObject, devices, queue,
            [&](std::uint32_t n, const PropertyAddress*) { notices += int(n); });
        ASSERT_TRUE(listener.registered());
        DeviceDescription d;
        d.uid = "A";
        d.outputChannels = 2;
        server->addDevice(d);
        // Notices arrive through the queue, so pending ones must finish before the counter is
        // read.
        server->drainListeners();
        EXPECT_EQ(notices, 1);
        listener.invalidate();
        EXPECT_FALSE(listener.registered());
        EXPECT_EQ(server->listenerCount(), 0u);
        // The device list changes again, and the count staying at 1 shows that invalidation ended
        // delivery.
        server->removeDevice("A");
        server->drainListeners();
        EXPECT_EQ(notices, 1);
    }
    {
        AudioPropertyListener listener(kSystemObject, devices, queue,
                                       [](std::uint32_t, const PropertyAddress*) {});
        EXPECT_EQ(server->listenerCount(), 1u);
    }
    EXPECT_EQ(server->listenerCount(), 0u) << "destruction removes the registration";

    server->failListenerRegistration(kStatusUnspecified);
    AudioPropertyListener failed(kSystemObject, devices, queue,
                                 [](std::uint32_t, const PropertyAddress*) {});
    EXPECT_FALSE(failed.registered());
    // Invalidating a listener that did not register must do no harm.
    failed.invalidate();
    EXPECT_EQ(server->listenerCount(), 0u);
}
