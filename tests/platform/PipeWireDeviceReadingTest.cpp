/*
 * Feeds hand-built graph nodes, cards and routes to the functions that turn them into audio
 * devices, so no PipeWire server has to run. Two builders give a node that is accepted as it
 * stands, and a case then changes just the part it is about. From there the tests check the
 * channel counts or the refusal, the transport, the card a node may claim and the sample rates it
 * offers.
 */
#include "platform/audio/pipewire/PipeWireDeviceReading.h"

#include "platform/audio/AudioServerConstants.h"

#include <gtest/gtest.h>
#include <spa/param/audio/raw.h>

namespace audio = tavrin::platform::audio;
namespace pw = tavrin::platform::audio::pipewire;

namespace {

// The one rate goes in both as the format's rate and as the whole list of offered rates; a test
// that wants a range has to clear that list.
pw::NodeFormat pcm(std::uint32_t channels, std::uint32_t rate,
                   std::uint32_t sampleFormat = SPA_AUDIO_FORMAT_F32P) {
    pw::NodeFormat f;
    f.raw = true;
    f.sampleFormat = sampleFormat;
    f.channels = channels;
    f.rate = rate;
    f.rateList = {rate};
    return f;
}

// Class and name are written after the given properties and replace the same keys in them, so a
// case that needs another node name must set it on the finished node.
pw::GraphNode node(const std::string& mediaClass, std::vector<pw::NodeFormat> formats,
                   pw::PropertyMap props = {}) {
    pw::GraphNode n;
    n.props = std::move(props);
    n.props["media.class"] = mediaClass;
    n.props["node.name"] = "node";
    n.formats = std::move(formats);
    n.ready = true;
    return n;
}

TEST(PipeWireDeviceReadingTest, ChannelsAndRefusalsFollowWhatTheNodeStates) {
    pw::NodeFormat compressed;
    // It still has two channels, so the refusal can only come from the format not being raw.
    compressed.raw = false;
    compressed.channels = 2;
    struct Case {
        const char* what;
        pw::GraphNode node;
        std::uint32_t out;
        std::uint32_t in;
        bool refused;
    };
    auto running = node("Audio/Sink", {pcm(2, 48000)});
    // Six channels against the two offered, so the expected count shows which format was read.
    running.runningFormat = pcm(6, 48000);
    // A filter-chain sink on 1.4 before it runs: neither its offer nor its format has a rate.
    auto rateless = node("Audio/Sink", {pcm(2, 0)});
    rateless.runningFormat = pcm(2, 0);
    // The name becomes the device's UID, stored and logged as it is.
    const auto named = [](std::string name) {
        auto n = node("Audio/Sink", {pcm(2, 48000)});
        n.props["node.name"] = std::move(name);
        return n;
    };
    // A refused node must report 0 channels both ways. The pairs mark the limits: 32 channels pass
    // and 33 do not, 384 kHz passes and 768 kHz does not. A rate of 0 in a format means the graph
    // chooses and is accepted, while a stated "audio.rate" of 0 is refused.
    const Case cases[] = {
        {"stereo sink", node("Audio/Sink", {pcm(2, 48000)}), 2, 0, false},
        {"mono source", node("Audio/Source", {pcm(1, 44100)}), 0, 1, false},
        {"virtual source", node("Audio/Source/Virtual", {pcm(1, 48000)}), 0, 1, false},
        {"duplex", node("Audio/Duplex", {pcm(4, 48000)}), 4, 4, false},
        {"running format wins", running, 6, 0, false},
        {"a format that leaves the rate to the graph", rateless, 2, 0, false},
        {"stated channels win over offered",
         node("Audio/Sink", {pcm(2, 48000)}, {{"audio.channels", "8"}}), 8, 0, false},
        {"32 channels", node("Audio/Sink", {pcm(32, 48000)}), 32, 0, false},
        {"33 channels", node("Audio/Sink", {pcm(33, 48000)}), 0, 0, true},
        {"stated 0 channels", node("Audio/Sink", {pcm(2, 48000)}, {{"audio.channels", "0"}}), 0, 0,
         true},
        {"no channels anywhere", node("Audio/Sink", {}), 0, 0, true},
        {"channels from the properties alone", node("Audio/Sink", {}, {{"audio.channels", "2"}}), 2,
         0, false},
        {"384 kHz", node("Audio/Sink", {pcm(2, 384000)}), 2, 0, false},
        {"768 kHz", node("Audio/Sink", {pcm(2, 768000)}), 0, 0, true},
        {"stated rate 0", node("Audio/Sink", {pcm(2, 48000)}, {{"audio.rate", "0"}}), 0, 0, true},
        {"only compressed", node("Audio/Sink", {compressed}), 0, 0, true},
        {"unnamed sample format", node("Audio/Sink", {pcm(2, 48000, SPA_AUDIO_FORMAT_UNKNOWN)}), 0,
         0, true},
        {"encoded sample format", node("Audio/Sink", {pcm(2, 48000, SPA_AUDIO_FORMAT_ENCODED)}), 0,
         0, true},
        {"not a device class", node("Stream/Output/Audio", {pcm(2, 48000)}), 0, 0, true},
        {"a name with a space", named("my sink"), 2, 0, false},
        {"a name with an escape", named("sink\x1b[2J"), 0, 0, true},
        {"a name with a line end", named("sink\nfake log line"), 0, 0, true},
        {"a name hiding a reversal", named("sink\xe2\x80\xae"), 0, 0, true},
        {"a name that is not UTF-8", named("sink\xff"), 0, 0, true},
        {"a name of a megabyte", named(std::string(1 << 20, 'a')), 0, 0, true},
        {"no name", named(""), 0, 0, true},
    };
    for (const auto& c : cases) {
        const auto reading = pw::readNode(c.node);
        EXPECT_EQ(!reading.refusal.empty(), c.refused) << c.what << ": " << reading.refusal;
        EXPECT_EQ(reading.outputChannels, c.out) << c.what;
        EXPECT_EQ(reading.inputChannels, c.in) << c.what;
    }
}

TEST(PipeWireDeviceReadingTest, TransportComesFromTheCardAndItsRoute) {
    const auto card = [](pw::PropertyMap props) {
        pw::GraphDevice d;
        d.props = std::move(props);
        return d;
    };
    pw::DeviceRoute hdmi;
    hdmi.name = "hdmi-output-0";
    // The description names both connectors, yet the case below expects HDMI: finding
    // "DisplayPort" in this text must not be enough to call the route DisplayPort.
    hdmi.description = "HDMI / DisplayPort";
    pw::DeviceRoute displayPort;
    displayPort.name = "output-dp-1";
    displayPort.description = "DisplayPort 1";
    pw::DeviceRoute speaker;
    speaker.name = "analog-output-speaker";
    speaker.description = "Speakers";
    const auto pci = card({{"device.api", "alsa"}, {"device.bus", "pci"}});
    const auto usb = card({{"device.api", "alsa"}, {"device.bus", "usb"}});
    const auto bluez = card({{"device.api", "bluez5"}});
    const auto thunderbolt = card({{"device.bus", "thunderbolt"}});
    const auto plain = node("Audio/Sink", {pcm(2, 48000)});
    const auto alsaPCM = node("Audio/Sink", {pcm(2, 48000)}, {{"device.api", "alsa"}});
    const auto alsaUSBPCM =
        node("Audio/Sink", {pcm(2, 48000)}, {{"device.api", "alsa"}, {"device.bus", "usb"}});
    // Here the node's profile name is the sole sign of HDMI, as this case passes no route.
    auto hdmiProfile = plain;
    hdmiProfile.props["device.profile.name"] = "hdmi-stereo";
    struct Case {
        const char* what;
        // The node is held by reference and the card and route by pointer, so the locals above
        // must outlive the table. A null card or route means there is none.
        const pw::GraphNode& node;
        const pw::GraphDevice* card;
        const pw::DeviceRoute* route;
        std::uint32_t transport;
    };
    // Without a card the node's own properties decide: ALSA alone is built in, ALSA with a USB bus
    // is USB, and neither is virtual. With a PCI card the route or profile can turn built in into
    // HDMI or DisplayPort, while speakers on a USB card stay USB.
    const Case cases[] = {
        {"no card", plain, nullptr, nullptr, audio::kTransportVirtual},
        {"an ALSA PCM without a card", alsaPCM, nullptr, nullptr, audio::kTransportBuiltIn},
        {"a USB ALSA PCM without a card", alsaUSBPCM, nullptr, nullptr, audio::kTransportUSB},
        {"pci speakers", plain, &pci, &speaker, audio::kTransportBuiltIn},
        {"pci without route", plain, &pci, nullptr, audio::kTransportBuiltIn},
        {"pci hdmi route", plain, &pci, &hdmi, audio::kTransportHDMI},
        {"pci hdmi profile", hdmiProfile, &pci, nullptr, audio::kTransportHDMI},
        {"pci displayport route", plain, &pci, &displayPort, audio::kTransportDisplayPort},
        {"usb", plain, &usb, &speaker, audio::kTransportUSB},
        {"bluetooth", plain, &bluez, nullptr, audio::kTransportBluetooth},
        {"thunderbolt", plain, &thunderbolt, nullptr, audio::kTransportThunderbolt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pw::transportOf(c.node, c.card, c.route), c.transport) << c.what;
}

TEST(PipeWireDeviceReadingTest, ANodeHasTheCardItNamesOnlyWhenTheCardsMakerMadeIt) {
    pw::GraphSnapshot snapshot;
    // Card 40 belongs to client 33. Card 41 has no "client.id", which marks it as the daemon's
    // own.
    snapshot.devices[40].id = 40;
    snapshot.devices[40].props = {{"client.id", "33"}, {"media.class", "Audio/Device"}};
    snapshot.devices[41].id = 41;
    snapshot.devices[41].props = {{"media.class", "Audio/Device"}};
    struct Case {
        const char* what;
        pw::PropertyMap props;
        const pw::GraphDevice* card;
    };
    // A node gets the card only if both carry the same "client.id" or both carry none. Otherwise
    // another client could name card 40 and pass for that hardware.
    const Case cases[] = {
        {"the card's own node", {{"device.id", "40"}, {"client.id", "33"}}, &snapshot.devices[40]},
        {"another client's node naming the card",
         {{"device.id", "40"}, {"client.id", "90"}},
         nullptr},
        {"a node of the daemon's naming a client's card", {{"device.id", "40"}}, nullptr},
        {"the daemon's card and node", {{"device.id", "41"}}, &snapshot.devices[41]},
        {"a client's node naming the daemon's card",
         {{"device.id", "41"}, {"client.id", "90"}},
         nullptr},
        {"a card that is not there", {{"device.id", "42"}, {"client.id", "33"}}, nullptr},
        {"no card", {{"client.id", "33"}}, nullptr},
    };
    for (const auto& c : cases) {
        auto n = node("Audio/Sink", {pcm(2, 48000)}, c.props);
        // The addresses are compared, so the result has to point into the snapshot itself and not
        // at a copy.
        EXPECT_EQ(pw::cardOf(snapshot, n), c.card) << c.what;
    }
}

TEST(PipeWireDeviceReadingTest, RatesOfferedByListRangeOrNothingStated) {
    auto listed = node("Audio/Sink", {pcm(2, 48000)});
    listed.formats[0].rateList = {44100, 48000};
    auto ranged = node("Audio/Sink", {pcm(2, 48000)});
    // The builder put 48000 in the list; with it gone, the range is all this format states. Its
    // upper end counts as offered, as the 96000 check shows.
    ranged.formats[0].rateList.clear();
    ranged.formats[0].rateMinimum = 32000;
    ranged.formats[0].rateMaximum = 96000;
    // With no formats nothing is ruled out, so even 192000 counts as offered.
    const auto open = node("Audio/Sink", {});
    EXPECT_TRUE(pw::rateOffered(listed, 44100));
    EXPECT_FALSE(pw::rateOffered(listed, 96000));
    EXPECT_TRUE(pw::rateOffered(ranged, 96000));
    EXPECT_FALSE(pw::rateOffered(ranged, 192000));
    EXPECT_TRUE(pw::rateOffered(open, 192000));
}

} // namespace
