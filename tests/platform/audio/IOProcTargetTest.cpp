#include "platform/audio/pipewire/IOProcTarget.h"

#include <gtest/gtest.h>

namespace tavrin::platform::audio::pipewire {
namespace {

using Kind = StreamTarget::Kind;

struct Case {
    const char* what;
    IOProcNode node;
    std::optional<Kind> kind;
    bool grouped = false;
};

TEST(IOProcTargetTest, EachKindOfNodeGetsItsStream) {
    const Case cases[] = {
        {"real sink",
         {"speakers", "Audio/Sink", 2, 48000, 512, false, false, 81},
         Kind::playback,
         true},
        {"source", {"mic", "Audio/Source", 1, 48000, 0, false}, Kind::capture, false},
        {"virtual source",
         {"vmic", "Audio/Source/Virtual", 2, 44100, 0, false},
         Kind::capture,
         false},
        {"duplex", {"card", "Audio/Duplex", 8, 96000, 0, false}, Kind::playback, true},
        {"Tavrin's sink",
         {"TavrinDevice_UID", "Audio/Sink", 2, 48000, 0, true, false, 82},
         Kind::captureMonitor,
         true},
        {"a mix device, on its own clock",
         {"TavrinMixDevice2_UID", "Audio/Sink", 4, 48000, 0, true, true, 83},
         Kind::captureMonitor,
         false},
        {"video", {"cam", "Video/Source", 2, 48000, 0, false}, std::nullopt},
        {"no channels", {"odd", "Audio/Sink", 0, 48000, 0, false}, std::nullopt},
        {"64 channels", {"odd", "Audio/Sink", 64, 48000, 0, false}, std::nullopt},
        {"no rate", {"odd", "Audio/Sink", 2, 0, 0, false}, std::nullopt},
        {"768 kHz", {"odd", "Audio/Sink", 2, 768000, 0, false}, std::nullopt},
        {"no name", {"", "Audio/Sink", 2, 48000, 0, false}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = ioProcTarget(c.node);
        ASSERT_EQ(target.has_value(), c.kind.has_value());
        if (!target)
            continue;
        EXPECT_EQ(target->kind, *c.kind);
        EXPECT_EQ(target->nodeName, c.node.nodeName);
        // Pinned to the node the mirror saw, not to a name another client may wear; a
        // mix device, made again under its name while its streams stay, goes by name.
        EXPECT_EQ(target->serial, c.node.mixDevice ? 0u : c.node.serial);
        EXPECT_EQ(target->channels, c.node.channels);
        EXPECT_EQ(target->rate, c.node.rate);
        EXPECT_EQ(target->quantum, c.node.quantum);
        EXPECT_EQ(target->group, c.grouped ? kTavrinNodeGroup : "");
        // Every proc of the group runs in Tavrin's cycle, ordered with the others.
        EXPECT_EQ(target->inTavrinCycle, c.grouped);
        EXPECT_FALSE(target->followsDefault) << "an IO proc must stay on its device";
        EXPECT_EQ(target->playsIntoSink, c.node.tavrinSink);
    }
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
