// What the routing suite's sections measure with: the per-channel meter, the ring
// drain, the outside tone's file, the fixed resolvers and the mode text.
#include "selfcheck/RoutingSelfTestFixtures.h"

#include "selfcheck/detail/EngineSelfTestSupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

namespace audio = platform::audio;

// One interleaved input buffer of `channels` channels whose channel c holds `level[c]`.
struct Input {
    // The list points at the buffer and the buffer at these samples, all inside the same object.
    // An Input must therefore outlive every use of its list and must not be copied, or the copy
    // would point into the original.
    std::vector<float> samples;
    audio::AudioBuffer buffer;
    audio::AudioBufferList list;

    // Each channel holds a constant, so its RMS is simply the absolute level. Channels without a
    // given level are silent. The samples are sized before their address is taken, and the byte
    // size covers all channels: 4 channels of 64 frames make 1024 bytes.
    Input(std::uint32_t channels, std::uint32_t frames, const std::vector<float>& level) {
        samples.resize(std::size_t(channels) * frames);
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
                samples[std::size_t(f) * channels + c] = c < level.size() ? level[c] : 0.0f;
        buffer.numberChannels = channels;
        buffer.dataByteSize = std::uint32_t(samples.size() * sizeof(float));
        buffer.data = samples.data();
        list.numberBuffers = 1;
        list.buffers = &buffer;
    }
};

// Requests below one are raised to one, so there is always a channel to report.
TEST(NChannelInputMeter, MetersAtLeastOneChannel) {
    const struct {
        int asked;
        int metered;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {4, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(NChannelInputMeter(7, c.asked).channels(), c.metered) << c.asked;
}

TEST(NChannelInputMeter, MetersEachChannelOverAWindow) {
    NChannelInputMeter meter(7, 4);
    EXPECT_EQ(meter.rmsPerChannel(), std::vector<double>(4, 0.0)) << "nothing heard yet";

    Input loud(4, 64, {0.5f, 0.0f, 0.25f, -0.125f});
    meter.add(&loud.list);
    const auto window = meter.reading();
    // Six channels go into a four-channel meter, so it has to step by the buffer's width and not
    // its own; otherwise the two loud extra channels would spill into the first four. The first
    // channel is silent here but was 0.5 before the window, so a leftover would show.
    Input other(6, 32, {0.0f, 0.75f, 0.0f, 0.0f, 1.0f, 1.0f});
    meter.add(&other.list);
    // Only what came after the window's start counts, and channels past the fourth not.
    const auto rms = meter.rmsPerChannel(window);
    ASSERT_EQ(rms.size(), 4u);
    EXPECT_DOUBLE_EQ(rms[0], 0.0);
    EXPECT_DOUBLE_EQ(rms[1], 0.75);
    EXPECT_DOUBLE_EQ(rms[2], 0.0);
    // The running count covers both buffers, 64 + 32, since taking a window does not reset the
    // meter.
    EXPECT_EQ(meter.reading().frames, 96);
}

// Frames counted without samples for every channel would lower the RMS of later audio, so a stereo
// buffer in a four-channel meter is dropped whole. A list without buffers and a null list are
// treated the same way.
TEST(NChannelInputMeter, ANarrowerBufferAddsNothingNotEvenFrames) {
    NChannelInputMeter meter(7, 4);
    Input stereo(2, 64, {1.0f, 1.0f});
    meter.add(&stereo.list);
    audio::AudioBufferList empty;
    meter.add(&empty);
    meter.add(nullptr);
    EXPECT_EQ(meter.reading().frames, 0);
    EXPECT_EQ(meter.rmsPerChannel(), std::vector<double>(4, 0.0));
}

TEST(DrainRingRMS, EmptiesTheRingAndMeasuresOnlyWhatItHeld) {
    selfcheck::detail::RingPtr ring(ringBufferCreate(64, 2));
    ASSERT_TRUE(ring);
    // An empty ring has no frames to divide by; its level is defined as zero.
    const RingLevel none = drainRingRMS(ring.get());
    EXPECT_EQ(none.frames, 0u);
    EXPECT_EQ(none.rms, 0.0);

    // Four interleaved samples are two stereo frames, and the write counts frames. Every sample
    // has magnitude 0.5, so the RMS over both channels is 0.5.
    const float frames[] = {0.5f, -0.5f, 0.5f, -0.5f};
    ringBufferWrite(ring.get(), frames, 2);
    const RingLevel first = drainRingRMS(ring.get());
    EXPECT_EQ(first.frames, 2u);
    EXPECT_DOUBLE_EQ(first.rms, 0.5);
    EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 0u);

    // One silent frame after the drain: any loud sample left over from the first read would lift
    // this level above zero.
    const float quiet[] = {0.0f, 0.0f};
    ringBufferWrite(ring.get(), quiet, 1);
    EXPECT_DOUBLE_EQ(drainRingRMS(ring.get()).rms, 0.0);
}

// A check that audio arrived must hear each side: one silent channel is no pass.
TEST(MeasureRing, TellsEachChannelsLevelApart) {
    struct Case {
        const char* what;
        float left, right;
        bool bothAbove;
    };
    // With a silent right side, the RMS over both channels together would be sqrt(0.25 / 2), about
    // 0.35, and would clear the 0.1 limit. Only separate levels reveal the dead side, and each
    // side is silenced in turn.
    const Case cases[] = {
        {"both sides", 0.5f, 0.25f, true},
        {"a silent right", 0.5f, 0.0f, false},
        {"a silent left", 0.0f, 0.5f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        selfcheck::detail::RingPtr ring(ringBufferCreate(64, 2));
        ASSERT_TRUE(ring);
        // The second frame negates the first, so each channel's RMS equals its level although its
        // mean is zero.
        const float frames[] = {c.left, c.right, -c.left, -c.right};
        ringBufferWrite(ring.get(), frames, 2);
        const RingLevel level = measureRing(ring.get(), 2, 1);
        EXPECT_EQ(level.frames, 2u);
        EXPECT_DOUBLE_EQ(level.left, c.left);
        EXPECT_DOUBLE_EQ(level.right, c.right);
        EXPECT_EQ(level.bothAbove(0.1), c.bothAbove);
    }
}

// Reads little-endian. Each byte is widened to unsigned before the shift, because a top byte of
// 0x80 or more shifted by 24 would not fit a signed int. The index is not checked, so callers
// confirm the size first.
std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

TEST(RoutingTestTone, WritesACanonicalMonoPCMFile) {
    const auto bytes = RoutingTestTone::toneFileBytes(3);
    const std::uint32_t frames = 3 * 44100;
    // Three seconds are 132300 frames of two bytes, 264644 bytes with the header. This stops the
    // test before the indexed reads below could run past the end.
    ASSERT_EQ(bytes.size(), 44u + frames * 2);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first eight bytes: 44 - 8 = 36, plus the data.
    EXPECT_EQ(u32(bytes, 4), 36 + frames * 2);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(bytes, 16), 16u);
    EXPECT_EQ(u16(bytes, 20), 1); // PCM
    EXPECT_EQ(u16(bytes, 22), 1); // mono
    EXPECT_EQ(u32(bytes, 24), 44100u);
    // Bytes per second: 44100 frames of one 16-bit channel, which also gives the two-byte frame
    // checked next.
    EXPECT_EQ(u32(bytes, 28), 88200u);
    EXPECT_EQ(u16(bytes, 32), 2);
    EXPECT_EQ(u16(bytes, 34), 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32(bytes, 40), frames * 2);
    // Frame 25 lies next to the first crest, where the value is about 11999.9: truncation gives
    // 11999 and rounding would give 12000. Frame 44099 is negative, so it shows that truncation
    // goes towards zero.
    for (const std::uint32_t i : {0u, 25u, 100u, 44099u}) {
        const auto expected =
            std::int16_t(std::trunc(std::sin(i * 2 * M_PI * 440 / 44100) * 12000));
        EXPECT_EQ(std::int16_t(u16(bytes, 44 + 2 * i)), expected) << i;
    }
    // A request shorter than two seconds writes one second.
    EXPECT_EQ(RoutingTestTone::toneFileBytes(1.9).size(), 44u + 44100 * 2);
}

// An unknown name gets an empty list and not the object number passed along with it, so the
// fixture can also stand for a player that is not running.
TEST(RoutingFixtures, ResolversAnswerOnlyTheirFixtures) {
    EXPECT_EQ(testProcessObjects("com.example.player", 41), std::vector<std::uint32_t>{41});
    EXPECT_TRUE(testProcessObjects("com.example.not-running", 41).empty());
    EXPECT_TRUE(isTestMonitorDevice("spk"));
    EXPECT_FALSE(isTestMonitorDevice("hp"));
}

TEST(RoutingFixtures, ModeTextNamesTheCaseAndItsPayload) {
    using Mode = RoutingEngine::Mode;
    // Payloads are labelled and a message is quoted, while modes without a payload are the bare
    // word.
    const struct {
        Mode mode;
        const char* text;
    } cases[] = {
        {Mode::active(1), "active(lanes: 1)"},
        {Mode::degraded(2), "degraded(lanes: 2)"},
        {Mode::needsMicrophonePermission(false), "needsMicrophonePermission(denied: false)"},
        {Mode::failed("no slot"), "failed(message: \"no slot\")"},
        {Mode::inactive(), "inactive"},
        {Mode::needsDriverUpdate(), "needsDriverUpdate"}};
    for (const auto& c : cases)
        EXPECT_EQ(modeText(c.mode), c.text);
}

TEST(RoutingFixtures, AFlatMonitorCurveIsANullAndTailRMSReadsTheEnd) {
    // Compared sample by sample without tolerance: a flat curve has to leave the signal bit for
    // bit as it was.
    EXPECT_EQ(renderThroughMonitorEQ(ExpertEQParams::flat(), 512, 48000),
              monitorEQReference(512, 48000));
    // The last two samples give sqrt((9 + 16) / 2), about 3.54; averaging all ten would give 1.58.
    // An empty input gives zero even when a longer tail is asked for.
    std::vector<float> samples(10, 0.0f);
    samples[8] = 3.0f;
    samples[9] = 4.0f;
    EXPECT_FLOAT_EQ(tailRMS(samples, 2), std::sqrt(12.5f));
    EXPECT_FLOAT_EQ(tailRMS({}, 4), 0.0f);
}

} // namespace
} // namespace tavrin::selfcheck
