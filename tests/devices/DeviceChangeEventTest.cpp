#include "devices/DeviceChangeEvent.h"

#include "platform/log/Log.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tavrin;

TEST(DeviceChangePublisherTest, EverySubscriberHearsEachEventOnceAndTheLogCountsThem) {
    platform::log::CapturingSink sink;
    DeviceChangePublisher publisher;
    std::vector<DeviceChangeEvent> first, second;
    auto a = publisher.subscribe([&](const DeviceChangeEvent& e) { first.push_back(e); });
    EXPECT_EQ(publisher.handlers().size(), 1u);
    const DeviceChangeEvent speakers{"UID-1", "Test Speakers"};
    publisher.publish(speakers);
    EXPECT_EQ(first, std::vector<DeviceChangeEvent>{speakers});
    EXPECT_TRUE(sink.contains("device-events",
                              "output device changed → Test Speakers [UID-1] (1 subscriber(s))"));

    auto b = publisher.subscribe([&](const DeviceChangeEvent& e) { second.push_back(e); });
    const DeviceChangeEvent headset{"UID-2", "Headset"};
    publisher.publish(headset);
    EXPECT_EQ(first, (std::vector<DeviceChangeEvent>{speakers, headset}));
    EXPECT_EQ(second, std::vector<DeviceChangeEvent>{headset});

    a->cancel();
    a->cancel();
    publisher.publish(speakers);
    EXPECT_EQ(first.size(), 2u) << "a cancelled subscription hears nothing more";
    EXPECT_EQ(second.size(), 2u);
    b->cancel();
    EXPECT_TRUE(publisher.handlers().empty());
    publisher.publish(headset);
    EXPECT_TRUE(sink.contains("device-events",
                              "output device changed → Headset [UID-2] (0 subscriber(s))"));
}

TEST(DeviceChangePublisherTest, DroppedTokenStaysSubscribedAndCancelAfterPublisherIsHarmless) {
    auto publisher = std::make_unique<DeviceChangePublisher>();
    int heard = 0;
    publisher->subscribe([&](const DeviceChangeEvent&) { ++heard; });
    publisher->publish({"A", "A"});
    EXPECT_EQ(heard, 1) << "releasing a token does not cancel its subscription";

    auto token = publisher->subscribe([&](const DeviceChangeEvent&) { ++heard; });
    publisher.reset();
    token->cancel();
    EXPECT_EQ(heard, 1);
}

TEST(DeviceChangePublisherTest, ChangesDuringDeliveryApplyToLaterEvents) {
    DeviceChangePublisher publisher;
    int late = 0, victim = 0;
    std::shared_ptr<DeviceChangePublisher::Token> victimToken;
    bool subscribed = false;
    auto adder = publisher.subscribe([&](const DeviceChangeEvent&) {
        if (!subscribed) {
            subscribed = true;
            publisher.subscribe([&](const DeviceChangeEvent&) { ++late; });
        }
        if (victimToken)
            victimToken->cancel();
    });
    victimToken = publisher.subscribe([&](const DeviceChangeEvent&) { ++victim; });
    publisher.publish({"A", "A"});
    EXPECT_EQ(late, 0) << "a subscription made during delivery hears only later events";
    EXPECT_LE(victim, 1);
    publisher.publish({"B", "B"});
    EXPECT_EQ(late, 1);
    EXPECT_LE(victim, 1) << "cancelled during the first delivery";
}

TEST(DeviceChangeEventTest, EqualOnlyWhenBothFieldsAre) {
    EXPECT_EQ((DeviceChangeEvent{"U", "N"}), (DeviceChangeEvent{"U", "N"}));
    EXPECT_NE((DeviceChangeEvent{"U", "N"}), (DeviceChangeEvent{"U", "M"}));
    EXPECT_NE((DeviceChangeEvent{"U", "N"}), (DeviceChangeEvent{"V", "N"}));
}
