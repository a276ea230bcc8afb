/*
 * Drives CATapSpikeContext by hand with small buffers, then checks the frame ring, the output
 * buffer and the counters. Input passes through handleCapture into the ring, and fillOutput takes
 * frames back out of it; host times are plain numbers passed in, so stamps compare exactly. The
 * last test leaves the context aside: it forces format values on a simulated server's tap and
 * checks the line that tapFormatLine makes of them.
 */
#include "selfcheck/CATapSpikeContext.h"

#include "engine/realtime/FrameRing.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/permissions/Permissions.h"
#include "selfcheck/CATapSpike.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "support/ScopedAudioServer.h"

#include <gtest/gtest.h>
#include <vector>

namespace tavrin::selfcheck {
namespace {

namespace audio = platform::audio;

// One interleaved buffer in a list, with its samples. The list points at the buffer member and the
// buffer at the vector's storage, so an instance must stay where it was built: a copy's list would
// still point into the original.
struct OneBuffer {
    std::vector<float> samples;
    audio::AudioBuffer buffer;
    audio::AudioBufferList list;
    OneBuffer(std::uint32_t channels, std::vector<float> data, std::uint32_t byteSize = ~0u)
        : samples(std::move(data)) {
        buffer.numberChannels = channels;
        // The default ~0u stands for the vector's real size; another value lets the buffer claim
        // fewer bytes than it has.
        buffer.dataByteSize =
            byteSize == ~0u ? std::uint32_t(samples.size() * sizeof(float)) : byteSize;
        buffer.data = samples.data();
        list.numberBuffers = 1;
        list.buffers = &buffer;
    }
};

std::vector<float> readAll(FrameRing* ring) {
    // Two samples per frame are assumed, so the ring must be stereo; the read counts frames, hence
    // the halving.
    std::vector<float> out(2 * ringBufferAvailableFrames(ring));
    ringBufferRead(ring, out.data(), std::uint32_t(out.size() / 2));
    return out;
}

TEST(CATapSpikeContext, StagesTheFirstTwoChannelsOrDuplicatesMono) {
    struct Case {
        const char* name;
        std::uint32_t channels;
        std::vector<float> input;
        std::vector<float> staged;
    };
    // The 9s sit in channels three and four and would show in the ring if more than two were
    // taken. Inputs of 2, 4 and 8 samples all hold two frames, so the frame total is 2 each time.
    const Case cases[] = {
        {"mono", 1, {0.1f, 0.2f}, {0.1f, 0.1f, 0.2f, 0.2f}},
        {"stereo", 2, {0.1f, -0.1f, 0.2f, -0.2f}, {0.1f, -0.1f, 0.2f, -0.2f}},
        {"four channels", 4, {0.1f, -0.1f, 9, 9, 0.2f, -0.2f, 9, 9}, {0.1f, -0.1f, 0.2f, -0.2f}},
    };
    for (const Case& c : cases) {
        const detail::RingPtr ring(ringBufferCreate(64, 2));
        CATapSpikeContext context(ring.get(), 16, 0);
        OneBuffer input(c.channels, c.input);
        context.handleCapture(&input.list, 100);
        EXPECT_EQ(readAll(ring.get()), c.staged) << c.name;
        EXPECT_EQ(context.captureFramesTotal.load(), 2) << c.name;
        EXPECT_EQ(context.deliveredChannels.load(), c.channels) << c.name;
    }
}

TEST(CATapSpikeContext, ABufferShorterThanAFrameCountsOnlyTheCallback) {
    CATapSpikeContext context(nullptr, 16, 0);
    // Four bytes are half of an eight-byte stereo frame, so the frame count rounds down to 0, yet
    // the callback is counted and its host time kept.
    OneBuffer input(2, {0.5f, 0.5f}, 4);
    context.handleCapture(&input.list, 7);
    EXPECT_EQ(context.captureCallbackCount.load(), 1);
    EXPECT_EQ(context.captureFramesTotal.load(), 0);
    EXPECT_EQ(context.windowFrames.load(), 0);
    EXPECT_EQ(context.captureFirstHostTime.load(), 7u);
}

TEST(CATapSpikeContext, PrimesTheRingOnceBeforeTheFirstBlock) {
    const detail::RingPtr ring(ringBufferCreate(64, 2));
    // Three primed frames make the six leading zeros; the second callback adds only its own frame.
    CATapSpikeContext context(ring.get(), 16, 3);
    OneBuffer first(2, {0.5f, 0.5f});
    context.handleCapture(&first.list, 1);
    context.handleCapture(&first.list, 2);
    EXPECT_EQ(readAll(ring.get()), (std::vector<float>{0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(context.captureFramesTotal.load(), 2);
    // Four samples of 0.5 give 0.5. With the six primed zeros included it would be sqrt(1/10),
    // about 0.316, so priming must stay out of the level.
    EXPECT_NEAR(context.windowRMS(), 0.5, 1e-12);
}

TEST(CATapSpikeContext, WakeStampsTheFirstNonZeroCallbackOnlyWhenArmed) {
    CATapSpikeContext context(nullptr, 16, 0);
    OneBuffer silence(2, {0, 0});
    OneBuffer sound(2, {0.25f, 0});
    context.handleCapture(&sound.list, 10);
    EXPECT_EQ(context.wakeFirstNonzeroHostTime.load(), 0u); // not armed
    context.armWake();
    context.handleCapture(&silence.list, 20);
    EXPECT_EQ(context.wakeFirstNonzeroHostTime.load(), 0u);
    context.handleCapture(&sound.list, 30);
    // This callback is non-zero too, but it must not move the stamp set at 30.
    context.handleCapture(&sound.list, 40);
    EXPECT_EQ(context.wakeFirstNonzeroHostTime.load(), 30u);
}

TEST(CATapSpikeContext, OutputReplaysTheRingAndAMonoDeviceGetsTheLeft) {
    const detail::RingPtr ring(ringBufferCreate(64, 2));
    const std::vector<float> frames{0.1f, -0.1f, 0.2f, -0.2f};
    ringBufferWrite(ring.get(), frames.data(), 2);
    CATapSpikeContext context(ring.get(), 16, 0);
    OneBuffer mono(1, {9, 9, 9});
    context.fillOutput(&mono.list);
    // Two frames replayed, the third zero-filled by the ring.
    EXPECT_EQ(mono.samples, (std::vector<float>{0.1f, 0.2f, 0}));
    EXPECT_EQ(context.outputCallbackCount.load(), 1);

    // With no ring the buffer must still be overwritten with silence, or the 9s would remain.
    CATapSpikeContext detached(nullptr, 16, 0);
    OneBuffer stereo(2, {9, 9});
    detached.fillOutput(&stereo.list);
    EXPECT_EQ(stereo.samples, (std::vector<float>{0, 0}));
}

// The tap check logs the tap's format where the server tells it, and its note where it
// does not; an answer that makes no sense is no format.
TEST(CATapSpike, TheTapsFormatIsLoggedWhereTheServerTellsIt) {
    namespace permissions = platform::permissions;
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    test::ScopedAudioServer server;
    audio::AudioObjectID tap = 0;
    ASSERT_EQ(server->createProcessTap(
                  audio::ProcessTapDescription::stereoGlobalTapButExcludeProcesses({}), tap),
              audio::kStatusOK);
    const std::string note =
        "  NOTE — tap format property unreadable (not fatal — the aggregate defines delivery)";
    EXPECT_EQ(tapFormatLine(tapStreamFormat(tap)), note) << "the simulated server tells none";

    using D = audio::Dictionary;
    struct Case {
        const char* name;
        audio::PropertyValue value;
        std::string line;
    };
    // The rate may be a double or a whole number, and absent flags read as 0. Flags of 1 << 40 cut
    // to 32 bits would also be 0 and look valid, so they have to be rejected, not narrowed.
    const Case cases[] = {
        {"float stereo",
         audio::PropertyValue::dictionary(D{{"sampleRate", 48000.0},
                                            {"channels", std::int64_t{2}},
                                            {"formatFlags", std::int64_t{0x9}}}),
         "  tap format: 48000 Hz, 2 ch, flags 0x9"},
        {"a rate given whole, no flags",
         audio::PropertyValue::dictionary(
             D{{"sampleRate", std::int64_t{44100}}, {"channels", std::int64_t{1}}}),
         "  tap format: 44100 Hz, 1 ch, flags 0x0"},
        {"no rate", audio::PropertyValue::dictionary(D{{"channels", std::int64_t{2}}}), note},
        {"no channels",
         audio::PropertyValue::dictionary(
             D{{"sampleRate", 48000.0}, {"channels", std::int64_t{0}}}),
         note},
        {"negative channels",
         audio::PropertyValue::dictionary(
             D{{"sampleRate", 48000.0}, {"channels", std::int64_t{-2}}}),
         note},
        {"flags past 32 bits",
         audio::PropertyValue::dictionary(D{{"sampleRate", 48000.0},
                                            {"channels", std::int64_t{2}},
                                            {"formatFlags", std::int64_t{1} << 40}}),
         note},
        {"a rate as text",
         audio::PropertyValue::dictionary(
             D{{"sampleRate", std::string("48000")}, {"channels", std::int64_t{2}}}),
         note},
        {"not a dictionary", audio::PropertyValue::u32(48000), note},
    };
    for (const Case& c : cases) {
        server->forcePropertyValue(tap, audio::globalAddress(audio::kPropertyTapFormat), c.value);
        EXPECT_EQ(tapFormatLine(tapStreamFormat(tap)), c.line) << c.name;
    }
    server->destroyProcessTap(tap);
    permissions::resetSimulated();
}

} // namespace
} // namespace tavrin::selfcheck
