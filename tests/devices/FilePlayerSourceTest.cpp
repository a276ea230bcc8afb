#include "devices/FilePlayerSource.h"

#include "engine/realtime/FrameRing.h"
#include "platform/media/AudioFileReader.h"
#include "support/AudioFileFixtures.h"
#include "support/WaitFor.h"

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

struct RingOwner {
    FrameRing* ring = ringBufferCreate(32768, 2);
    ~RingOwner() { ringBufferDestroy(ring); }
};

/// Reads the ring like a render callback until `frames` frames came (generous deadline).
std::vector<float> collect(FrameRing* ring, std::size_t frames) {
    std::vector<float> out;
    std::vector<float> block(2 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.size() < 2 * frames && std::chrono::steady_clock::now() < deadline) {
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(
            1024, std::min<std::size_t>(frames - out.size() / 2, ringBufferAvailableFrames(ring))));
        if (want == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ringBufferRead(ring, block.data(), want);
        out.insert(out.end(), block.begin(), block.begin() + 2 * want);
    }
    return out;
}

using tavrin::test::waitFor;

/// The file as the reader decodes it, interleaved stereo (mono doubled).
std::vector<float> decoded(const fs::path& path) {
    platform::media::AudioFileReader reader(path);
    std::vector<std::vector<float>> planar;
    std::vector<float> out;
    while (reader.read(planar, 4096) > 0)
        for (std::size_t i = 0; i < planar[0].size(); ++i) {
            out.push_back(planar[0][i]);
            out.push_back(planar.size() > 1 ? planar[1][i] : planar[0][i]);
        }
    return out;
}

std::size_t firstSound(const std::vector<float>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i] != 0.0f)
            return i / 2;
    return frames.size() / 2;
}

fs::path losslessFile(const std::string& kind, int channels, std::int64_t frames,
                      int rate = kRate) {
    const auto folder = test::freshFolder("player-" + kind);
    const auto signal = test::testSignal(channels, frames, rate);
    if (kind == "flac") {
        const auto path = folder / "x.flac";
        std::string whyNot;
        if (!test::encodeWithFFmpeg(path, "flac", signal, rate, &whyNot))
            return {};
        return path;
    }
    const auto path = folder / ("x." + kind);
    test::writeWav(path, signal, rate,
                   kind == "wav" ? test::WavEncoding::pcm16 : test::WavEncoding::float32);
    return path;
}

} // namespace

TEST(FilePlayerSourceTest, PlaysLosslessFilesBitExactlyAndFinishes) {
    const struct {
        const char* kind;
        int channels;
    } cases[] = {{"wav", 2}, {"flac", 2}, {"wav", 1}, {"wav", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.channels) + " channels");
        const auto path = losslessFile(c.kind, c.channels, 20000);
        ASSERT_FALSE(path.empty()) << "no FLAC encoder";
        const auto expected = decoded(path);
        // The FLAC encoder pads to whole blocks.
        const auto frames = std::int64_t(expected.size() / 2);
        ASSERT_GE(frames, 20000);
        RingOwner ring;
        FilePlayerSource player(path, false);
        player.playPause();
        ASSERT_TRUE(player.start(ring.ring, kRate, 2)) << player.lastError();
        EXPECT_EQ(player.transport().totalFrames, frames);
        const auto got = collect(ring.ring, 30000);
        ASSERT_EQ(got.size(), 2u * 30000);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()))
            << "played exactly as decoded";
        EXPECT_TRUE(std::all_of(got.begin() + std::ptrdiff_t(expected.size()), got.end(),
                                [](float v) { return v == 0; }))
            << "silence after the end";
        ASSERT_TRUE(waitFor([&] { return player.transport().didFinish; }));
        const auto t = player.transport();
        EXPECT_FALSE(t.isPlaying);
        EXPECT_EQ(t.playedFrames, frames);
        player.stop();
    }
}

TEST(FilePlayerSourceTest, LoopsSeamlesslyAndPlayAfterTheEndRestarts) {
    const auto path = losslessFile("wav", 2, 5000);
    const auto expected = decoded(path);
    RingOwner ring;
    FilePlayerSource player(path, true);
    player.playPause();
    ASSERT_TRUE(player.start(ring.ring, kRate, 2));
    const auto got = collect(ring.ring, 3 * 5000 + 100);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i % expected.size()]) << "sample " << i;
    EXPECT_FALSE(player.transport().didFinish);

    player.setLoops(false);
    // The feeder paces on a full ring: keep listening so it can reach the end.
    std::vector<float> sink(2 * 1024);
    ASSERT_TRUE(waitFor([&] {
        if (const auto n = std::min<std::uint32_t>(1024, ringBufferAvailableFrames(ring.ring)))
            ringBufferRead(ring.ring, sink.data(), n);
        return player.transport().didFinish;
    }));
    player.playPause();
    const auto t = player.transport();
    EXPECT_TRUE(t.isPlaying);
    EXPECT_FALSE(t.didFinish);
    EXPECT_TRUE(t.restartRequested) << "play after the end starts again";
    player.stop();
}

TEST(FilePlayerSourceTest, SeeksToTheSampleWhilePaused) {
    const auto path = losslessFile("flac", 2, 30000);
    ASSERT_FALSE(path.empty());
    const auto expected = decoded(path);
    RingOwner ring;
    FilePlayerSource player(path, false);
    ASSERT_TRUE(player.start(ring.ring, kRate, 2));
    const std::int64_t total = player.transport().totalFrames;
    ASSERT_EQ(total, std::int64_t(expected.size() / 2));
    player.seek(0.5);
    EXPECT_EQ(player.transport().playedFrames, std::llround(total * 0.5))
        << "shown before the feeder acts";
    player.seek(7.0);
    EXPECT_EQ(player.transport().pendingSeekFraction, 1.0);
    player.seek(-1.0);
    EXPECT_EQ(player.transport().pendingSeekFraction, 0.0);
    player.seek(0.25);
    // The feeder paces on a full ring: keep listening so it comes round to the seek.
    std::vector<float> sink(2 * 1024);
    ASSERT_TRUE(waitFor([&] {
        if (const auto n = std::min<std::uint32_t>(1024, ringBufferAvailableFrames(ring.ring)))
            ringBufferRead(ring.ring, sink.data(), n);
        return !player.transport().pendingSeekFraction;
    }));
    const auto silent = collect(ring.ring, 9000);
    EXPECT_EQ(firstSound(silent), 9000u) << "paused: silence only";
    const std::int64_t target = std::llround(total * 0.25);
    EXPECT_EQ(player.transport().playedFrames, target);
    player.playPause();
    const auto got = collect(ring.ring, 30000);
    const std::size_t start = firstSound(got);
    ASSERT_LT(start, 30000u);
    for (std::size_t i = 0; i < 2 * 1000; ++i)
        ASSERT_EQ(got[2 * start + i], expected[2 * std::size_t(target) + i]) << "sample " << i;
    player.stop();
}

TEST(FilePlayerSourceTest, PauseRampsOutAndHoldsThePosition) {
    const auto path = losslessFile("wav", 2, 96000);
    RingOwner ring;
    FilePlayerSource player(path, false);
    player.playPause();
    ASSERT_TRUE(player.start(ring.ring, kRate, 2));
    auto got = collect(ring.ring, 8000);
    player.playPause();
    const auto held = [&] {
        const auto before = player.transport().playedFrames;
        const auto next = collect(ring.ring, 9000);
        got.insert(got.end(), next.begin(), next.end());
        return player.transport().playedFrames == before;
    };
    ASSERT_TRUE(waitFor(held));
    auto more = collect(ring.ring, 20000);
    got.insert(got.end(), more.begin(), more.end());
    // The test signal moves at most ~0.015 per frame; a hard cut would jump by ~0.5.
    float largest = 0;
    for (std::size_t i = 2; i < got.size(); ++i)
        largest = std::max(largest, std::abs(got[i] - got[i - 2]));
    EXPECT_LT(largest, 0.03f);
    player.stop();
}

TEST(FilePlayerSourceTest, ConvertsTheRateAndCountsChainFrames) {
    const auto path = losslessFile("wav", 2, 44100, 44100);
    RingOwner ring;
    FilePlayerSource player(path, false);
    player.playPause();
    ASSERT_TRUE(player.start(ring.ring, kRate, 2));
    EXPECT_EQ(player.transport().totalFrames, 48000);
    collect(ring.ring, 60000);
    ASSERT_TRUE(waitFor([&] { return player.transport().didFinish; }));
    EXPECT_NEAR(double(player.transport().playedFrames), 48000.0, 4096.0);
    player.stop();
}

TEST(FilePlayerSourceTest, HostileFilesAreRefusedWithASentence) {
    const auto folder = test::freshFolder("hostile");
    const auto good = losslessFile("wav", 2, 1000);
    const auto truncated = folder / "truncated.wav";
    {
        std::ifstream in(good, std::ios::binary);
        std::string bytes(30, '\0');
        in.read(bytes.data(), 30);
        std::ofstream(truncated, std::ios::binary) << bytes;
    }
    const auto noise = folder / "noise.bin";
    {
        std::mt19937 random(7);
        std::string bytes(64 * 1024, '\0');
        for (auto& b : bytes)
            b = char(random() & 0x7f);
        std::ofstream(noise, std::ios::binary) << bytes;
    }
    const auto fifo = folder / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto sparse = folder / "sparse.wav";
    {
        const int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 2LL << 30), 0);
        ::close(fd);
    }
    const auto link = folder / "link.wav";
    fs::create_symlink(good, link);
    const fs::path cases[] = {truncated,
                              noise,
                              fifo,
                              folder,
                              sparse,
                              link,
                              folder / "missing.wav",
                              "http://example.invalid/a.mp3"};
    for (const auto& path : cases) {
        SCOPED_TRACE(path.string());
        RingOwner ring;
        FilePlayerSource player(path, false);
        EXPECT_FALSE(player.start(ring.ring, kRate, 2));
        EXPECT_FALSE(player.lastError().empty());
        EXPECT_EQ(player.lastError().back(), '.') << player.lastError();
        player.stop();
    }
}

TEST(FilePlayerSourceTest, StopJoinsTheFeederSoTheRingCanGoAtOnce) {
    const auto path = losslessFile("wav", 2, 48000);
    FilePlayerSource never(path, false);
    never.stop();
    FilePlayerSource player(path, true);
    player.playPause();
    for (int i = 0; i < 20; ++i) {
        auto* ring = ringBufferCreate(32768, 2);
        ASSERT_TRUE(player.start(ring, kRate, 2));
        collect(ring, 100 * std::size_t(i));
        player.stop();
        // A feeder still running would write into freed memory here.
        ringBufferDestroy(ring);
    }
    // A 200 ms stall of the feeder costs nothing where the ring has the room.
    EXPECT_EQ(FilePlayerSource::fillThreshold(48000, 32768), 16800u);
    EXPECT_EQ(FilePlayerSource::fillThreshold(44100, 32768), 15434u);
    EXPECT_EQ(FilePlayerSource::fillThreshold(8000, 32768), 4096u);
    EXPECT_EQ(FilePlayerSource::fillThreshold(96000, 32768), 32768u - 2 * 4096u);
    EXPECT_EQ(FilePlayerSource::fillThreshold(48000, 8192), 4096u);
}

TEST(FilePlayerSourceTest, AFileThatCannotBeRepositionedStopsThePlayerAndSaysWhy) {
    const auto longFile = losslessFile("wav", 2, 96000);
    const auto shortFile = losslessFile("wav", 2, 6000);
    const struct {
        const char* name;
        bool loops;
        std::function<void(FilePlayerSource&)> trigger;
    } cases[] = {
        {"seek", false,
         [](FilePlayerSource& p) {
             p.seek(0.5);
         }},
        {"restart", false,
         [](FilePlayerSource& p) {
             p.restart();
         }},
        {"loop", true,
         [](FilePlayerSource&) {
         }}, // the file ends and loops
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RingOwner ring;
        const auto& path = c.loops ? shortFile : longFile;
        FilePlayerSource player(path, c.loops);
        player.playPause();
        ASSERT_TRUE(player.start(ring.ring, kRate, 2));
        player.failNextSeekForTest();
        c.trigger(player);
        std::vector<float> sink(2 * 1024);
        ASSERT_TRUE(waitFor([&] {
            if (const auto n = std::min<std::uint32_t>(1024, ringBufferAvailableFrames(ring.ring)))
                ringBufferRead(ring.ring, sink.data(), n);
            return !player.transport().failure.empty();
        }));
        EXPECT_FALSE(player.transport().isPlaying);
        EXPECT_EQ(player.transport().failure,
                  "“x.wav” could not be repositioned: Operation not permitted.");
        // What the feeder wrote ahead before the failure plays out first.
        collect(ring.ring, ringBufferAvailableFrames(ring.ring));
        const auto after = collect(ring.ring, 20000);
        EXPECT_EQ(after.size(), 2u * 20000) << "the feeder goes on with silence";
        EXPECT_EQ(firstSound(after), 20000u);

        player.playPause();
        EXPECT_TRUE(player.transport().failure.empty()) << "trying again clears the reason";
        const auto again = collect(ring.ring, 30000);
        EXPECT_LT(firstSound(again), 30000u) << "plays from the start again";
        player.stop();
    }
}

TEST(FilePlayerSourceTest, StartWhileAFeederRunsReplacesIt) {
    const auto path = losslessFile("wav", 2, 5000);
    const auto expected = decoded(path);
    RingOwner first, second;
    FilePlayerSource player(path, true);
    player.playPause();
    ASSERT_TRUE(player.start(first.ring, kRate, 2));
    collect(first.ring, 1000);
    ASSERT_TRUE(player.start(second.ring, kRate, 2));
    EXPECT_EQ(player.liveFeedersForTest(), 1) << "the first feeder ended";
    const auto left = ringBufferAvailableFrames(first.ring);
    const auto got = collect(second.ring, 12000);
    ASSERT_EQ(got.size(), 2u * 12000);
    EXPECT_EQ(ringBufferAvailableFrames(first.ring), left) << "nothing more in the old ring";
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i % expected.size()]) << "sample " << i;
    player.stop();
    EXPECT_EQ(player.liveFeedersForTest(), 0);
}

TEST(FilePlayerSourceTest, StopDoesNotWaitOnAReadThatHangs) {
    const auto path = losslessFile("wav", 2, 96000);
    auto* ring = ringBufferCreate(32768, 2);
    FilePlayerSource player(path, true);
    player.playPause();
    ASSERT_TRUE(player.start(ring, kRate, 2));
    player.hangFeederReadsForTest(true);
    std::vector<float> sink(2 * 1024);
    ASSERT_TRUE(waitFor([&] {
        if (const auto n = std::min<std::uint32_t>(1024, ringBufferAvailableFrames(ring)))
            ringBufferRead(ring, sink.data(), n);
        return player.feederParkedForTest();
    }));
    const auto played = player.transport().playedFrames;
    auto stopped = std::async(std::launch::async, [&] { player.stop(); });
    const bool returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const auto left = ringBufferAvailableFrames(ring);
    player.hangFeederReadsForTest(false);
    ASSERT_TRUE(returned) << "stop() waited on the hung read";
    stopped.get();
    // The feeder left behind ends when its read returns, without touching ring or transport.
    ASSERT_TRUE(waitFor([&] { return player.liveFeedersForTest() == 0; }));
    EXPECT_EQ(ringBufferAvailableFrames(ring), left);
    EXPECT_EQ(player.transport().playedFrames, played);
    ringBufferDestroy(ring);
}

TEST(FilePlayerSourceTest, PlaysMp3ToItsEnd) {
    const auto path = test::freshFolder("player-mp3") / "x.mp3";
    std::string whyNot;
    if (!test::encodeWithFFmpeg(path, "libmp3lame", test::testSignal(2, 44100, 44100), 44100,
                                &whyNot))
        GTEST_SKIP() << whyNot;
    RingOwner ring;
    FilePlayerSource player(path, false);
    player.playPause();
    ASSERT_TRUE(player.start(ring.ring, kRate, 2)) << player.lastError();
    const auto got = collect(ring.ring, 20000);
    float peak = 0;
    for (const float v : got)
        peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.3f);
    collect(ring.ring, 60000);
    ASSERT_TRUE(waitFor([&] { return player.transport().didFinish; }));
    EXPECT_NEAR(double(player.transport().playedFrames), 48000.0, 4096.0);
}
