/*
 * Follows a test tone from the bytes of its WAV file to the samples a device plays. The file tests
 * call writeToneWAV directly and decode the header by hand. The playback tests put a simulated
 * two-device server in place and tick its devices themselves, so the number of frames heard is
 * under their control. A successful start() leaves client() and lastURL() set, and stop() clears
 * both and removes the file.
 */
#include "selfcheck/SelfTestTonePlayer.h"

#include "platform/audio/MachineDescription.h"
#include "support/ScopedAudioServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

namespace audio = platform::audio;

// WAV numbers are stored low byte first, so the loop runs from the highest byte down: 80 BB 00 00
// gives 0xBB80 = 48000. Without the cast, a byte of 0x80 or more could be sign-extended and
// overwrite the upper bits.
std::uint32_t u32(const QByteArray& b, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
std::uint16_t u16(const QByteArray& b, int at) {
    return std::uint16_t(static_cast<unsigned char>(b[at]) |
                         (static_cast<unsigned char>(b[at + 1]) << 8));
}

TEST(SelfTestTonePlayer, ToneFileLayout) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.wav");
    SelfTestTonePlayer::writeToneWAV(path, 0.3, 440.0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray b = file.readAll();
    // 0.3 s at 48000 Hz is 14400 frames. Two 16-bit channels make 4 bytes a frame, so 57600 bytes
    // follow the 44-byte header.
    ASSERT_EQ(b.size(), 44 + 57600);
    EXPECT_EQ(b.left(4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + 57600 - 8.
    EXPECT_EQ(u32(b, 4), 57636u);
    EXPECT_EQ(b.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    EXPECT_EQ(u16(b, 20), 1u);
    EXPECT_EQ(u16(b, 22), 2u);
    EXPECT_EQ(u32(b, 24), 48000u);
    // Bytes per second: 48000 frames of 4 bytes.
    EXPECT_EQ(u32(b, 28), 192000u);
    EXPECT_EQ(u16(b, 32), 4u);
    EXPECT_EQ(u16(b, 34), 16u);
    EXPECT_EQ(b.mid(36, 4), "data");
    EXPECT_EQ(u32(b, 40), 57600u);
    EXPECT_EQ(u32(b, 44), 0u) << "frame 0 is silence";
    // Frame 1 is 0.5 · sin(2π · 440 / 48000), about 0.0288, which is 943 on the 16-bit scale. Both
    // channels carry it.
    EXPECT_EQ(std::int16_t(u16(b, 48)), 943);
    EXPECT_EQ(std::int16_t(u16(b, 50)), 943);
}

TEST(SelfTestTonePlayer, UnusableArgumentsAreRefused) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.wav");
    EXPECT_THROW(SelfTestTonePlayer::writeToneWAV(path, -1, 440), std::runtime_error);
    EXPECT_THROW(SelfTestTonePlayer::writeToneWAV(path, NAN, 440), std::runtime_error);
    // 30000 s would need 5.76 billion data bytes, more than the header's 32-bit size fields can
    // hold.
    EXPECT_THROW(SelfTestTonePlayer::writeToneWAV(path, 30000, 440), std::runtime_error);
    EXPECT_THROW(SelfTestTonePlayer::writeToneWAV(path, 1, INFINITY), std::runtime_error);
    SelfTestTonePlayer player;
    // start() reports the refusal as false instead of throwing, and leaves no file name behind.
    EXPECT_FALSE(player.start(NAN, 440));
    EXPECT_FALSE(player.lastURL());
}

// Plainly opening the path for writing would follow the link and overwrite its target. The link
// itself has to give way to a regular file, so both ends are checked.
TEST(SelfTestTonePlayer, NeverWritesThroughALink) {
    QTemporaryDir dir;
    const QString target = dir.filePath("precious.txt");
    QFile precious(target);
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("keep");
    precious.close();
    const QString link = dir.filePath("tone.wav");
    ASSERT_TRUE(QFile::link(target, link));
    SelfTestTonePlayer::writeToneWAV(link, 0.01, 440);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    QFile check(target);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "keep");
}

// "spk" is the default output, so a tone heard on "phones" proves that the requested device was
// used.
std::shared_ptr<audio::SimulatedAudioServer> twoDeviceMachine() {
    audio::MachineDescription m;
    for (const char* uid : {"spk", "phones"}) {
        audio::DeviceDescription d;
        d.uid = uid;
        d.outputChannels = 2;
        d.bufferFrames = 480;
        m.devices.push_back(d);
    }
    m.defaultOutputUID = "spk";
    return std::make_shared<audio::SimulatedAudioServer>(m);
}

TEST(SelfTestTonePlayer, PlaysTheFileOnceOnTheNamedDevice) {
    test::ScopedAudioServer server(twoDeviceMachine());
    SelfTestTonePlayer player;
    ASSERT_TRUE(player.start(0.05, 440.0, "phones"));
    ASSERT_TRUE(player.client());
    ASSERT_TRUE(player.lastURL());
    EXPECT_TRUE(player.lastURL()->endsWith("/tavrin-catap-spike-440.wav"));
    const auto phones = server->deviceID("phones");
    const auto spk = server->deviceID("spk");
    // The tone is 0.05 s, or 2400 frames: five buffers of 480. The sixth leaves room to hear
    // whether it repeats.
    server->tick(phones, 6);
    server->tick(spk, 6);
    const auto heard = server->takeMonitoredFrames(phones);
    ASSERT_GE(heard.size(), 2400u * 2);
    float peak = 0.0f;
    for (std::size_t i = 0; i < 2400 * 2; ++i)
        peak = std::max(peak, std::fabs(heard[i]));
    EXPECT_NEAR(peak, 0.5f, 0.01f) << "half of full scale, as written";
    EXPECT_EQ(heard[0], 0.0f);
    for (std::size_t i = 2400 * 2; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], 0.0f) << "played once, not looped";
    EXPECT_EQ(server->monitoredPeak(spk), 0.0f) << "nothing on the other device";
}

TEST(SelfTestTonePlayer, StartStopsTheEarlierToneAndStopIsIdempotent) {
    test::ScopedAudioServer server(twoDeviceMachine());
    SelfTestTonePlayer player;
    player.stop();
    ASSERT_TRUE(player.start(0.1, 440.0));
    // Both values are copied out, because the next start() replaces what the player holds.
    const auto firstClient = *player.client();
    const QString firstFile = *player.lastURL();
    ASSERT_TRUE(player.start(0.1, 440.0));
    EXPECT_EQ(*player.lastURL(), firstFile) << "the same frequency reuses the name";
    EXPECT_FALSE(server->machineControl().testClientIsPlaying(firstClient))
        << "the first player is gone";
    EXPECT_TRUE(server->machineControl().testClientIsPlaying(*player.client()));
    // One client left means the earlier one was removed, not just silenced.
    EXPECT_EQ(server->clientIDs().size(), 1u);
    player.stop();
    EXPECT_FALSE(QFile::exists(firstFile));
    EXPECT_TRUE(server->clientIDs().empty());
    player.stop();
    EXPECT_FALSE(player.client());
    EXPECT_FALSE(player.lastURL());
}

} // namespace
} // namespace tavrin::selfcheck
