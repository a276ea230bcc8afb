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
        // A mix device's capture is a node the server links outside the cycle: the session
        // manager neither links it nor keeps its volume.
        EXPECT_EQ(target->linkedByServer, c.node.mixDevice);
        EXPECT_EQ(target->filterNode(), c.grouped || c.node.mixDevice);
        EXPECT_FALSE(target->followsDefault) << "an IO proc must stay on its device";
        EXPECT_EQ(target->playsIntoSink, c.node.tavrinSink);
    }
}

// A sink of Tavrin's held under another name, because another client's node had its UID
// first, is still that sink; a name that only looks like one is not.
TEST(IOProcTargetTest, ANameHeldInPlaceOfAUIDStandsForThatSink) {
    const struct {
        const char* name;
        const char* uid;
        bool tavrinSink;
        bool mixDevice;
    } cases[] = {
        {"TavrinDevice_UID", "TavrinDevice_UID", true, false},
        {"TavrinDevice_UID.2", "TavrinDevice_UID", true, false},
        {"TavrinDevice_UID.17", "TavrinDevice_UID", true, false},
        {"TavrinMixDevice3_UID.2", "TavrinMixDevice3_UID", true, true},
        {"TavrinDevice_UID.1", "TavrinDevice_UID.1", false, false},
        {"TavrinDevice_UID.02", "TavrinDevice_UID.02", false, false},
        {"TavrinDevice_UID.", "TavrinDevice_UID.", false, false},
        {"TavrinDevice_UID.2x", "TavrinDevice_UID.2x", false, false},
        {"TavrinDevice_UID.2.3", "TavrinDevice_UID.2.3", false, false},
        {"Other.2", "Other.2", false, false},
        {"alsa_output.pci-0000_00_1f.3", "alsa_output.pci-0000_00_1f.3", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tavrinSinkUID(c.name), c.uid);
        EXPECT_EQ(isTavrinSink(c.name), c.tavrinSink);
        EXPECT_EQ(isMixDevice(c.name), c.mixDevice);
    }
    EXPECT_EQ(tavrinSinkAlternateName("TavrinDevice_UID", 1), "TavrinDevice_UID");
    EXPECT_EQ(tavrinSinkAlternateName("TavrinDevice_UID", 3), "TavrinDevice_UID.3");
    EXPECT_EQ(tavrinSinkUID(tavrinSinkAlternateName("TavrinMixDevice_UID", 99)),
              "TavrinMixDevice_UID");
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
