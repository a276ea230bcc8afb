/*
 * Exercises the driverRegion calls against shared memory regions produced either by a
 * DriverRegionWriter directly or by the plugin inside a SimulatedAudioServer. The usual path is
 * open, read, compare samples and counters, close. A reader takes its position on its first read
 * from a ready region, so with lead 0 that read returns 0 frames, and audio has to be written
 * afterwards before any is delivered. Ramp samples carry their absolute frame position, so the
 * first sample of a read shows where the reader stood.
 */
#include "engine/realtime/DriverRegionReader.h"

#include "platform/audio/DriverRegionWriter.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "support/RegionTokens.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tavrin;
using platform::audio::DriverRegionWriter;
using Fault = DriverRegionWriter::Fault;

namespace {

// The process id keeps test processes running side by side apart, and the counter, shared by all
// tags, keeps calls within one process apart.
std::string uniqueName(const char* tag) {
    static int counter = 0;
    return "/tavrin-test-" + std::to_string(getpid()) + "-" + tag + std::to_string(++counter);
}

// A failed create is recorded with its errno but does not end the test here, because the fatal
// gtest assertions need a function returning void.
std::unique_ptr<DriverRegionWriter> makeWriter(const std::string& name, Fault fault = Fault::none,
                                               double rate = 48000) {
    int error = 0;
    auto w = DriverRegionWriter::create(name, rate, 7, fault, error);
    EXPECT_TRUE(w) << "errno " << error;
    return w;
}

/// Writes `frames` frames whose left sample is their absolute position.
void writeRamp(DriverRegionWriter& w, std::uint32_t frames) {
    // Samples are interleaved stereo: frame i occupies indices 2i and 2i + 1.
    std::vector<float> block(std::size_t(frames) * 2);
    // Taken before the write, so successive ramps continue each other: after 1000 frames the next
    // ramp starts at 1000.
    const auto start = w.writePosition();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A float holds whole numbers exactly up to 2^24, far above the positions reached here, so
        // the tests can compare with plain equality.
        block[2 * i] = float(start + i);
        block[2 * i + 1] = -1.0f;
    }
    w.write(block.data(), frames, 2);
}

} // namespace

// Each row damages the region in one way and expects one status with its text. NaN has its own row
// because it compares false against both ends of a range, so it can slip past a check that a huge
// rate fails.
TEST(DriverRegionReaderTest, OpenStatusesAndTheirTexts) {
    const struct {
        Fault fault;
        double rate;
        int status;
        const char* text;
    } cases[] = {
        {Fault::none, 48000, 0, "ok"},
        {Fault::wrongSize, 48000, -1, "could not open or map the region"},
        {Fault::badMagic, 48000, 2, "bad magic"},
        {Fault::badABI, 48000, 3, "ABI version mismatch"},
        {Fault::badGeometry, 48000, 4, "geometry mismatch"},
        {Fault::generationZero, 48000, 5, "producer never anchored"},
        {Fault::none, 1e9, 6, "sample rate out of range"},
        {Fault::none, std::nan(""), 6, "sample rate out of range"},
    };
    for (const auto& c : cases) {
        const auto name = uniqueName("status");
        auto writer = makeWriter(name, c.fault, c.rate);
        // 99 is none of the expected values, so an open that left the status unwritten would fail
        // the next check.
        int status = 99;
        DriverRegionReader* reader = driverRegionOpen(name.c_str(), 0, &status);
        EXPECT_EQ(status, c.status) << c.text;
        EXPECT_STREQ(driverRegionStatusText(status), c.text);
        EXPECT_EQ(reader != nullptr, c.status == 0) << c.text;
        // The reader is null in every row but the first; close accepts that.
        driverRegionClose(reader);
    }
    // No row above produces status 1, so only its text is checked; 42 stands for a number with no
    // text of its own.
    EXPECT_STREQ(driverRegionStatusText(1), "region too small");
    EXPECT_STREQ(driverRegionStatusText(42), "unknown");
    int status = 0;
    // Library calls do not clear errno on success, so it is zeroed first to tie EINVAL to this
    // open.
    errno = 0;
    EXPECT_EQ(driverRegionOpen("", 0, &status), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(driverRegionOpen("/tavrin.0000000000000000-missing", 0, &status), nullptr);
    EXPECT_FALSE(driverRegionExists(nullptr));
    EXPECT_FALSE(driverRegionExists(""));
}

TEST(DriverRegionReaderTest, ARegionOthersMayWriteIsRefused) {
    const auto name = uniqueName("perm");
    auto writer = makeWriter(name);
    const int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // 0622 gives the owner read and write, and group and others write. The mode belongs to the
    // region, not to this descriptor, so it still holds after the close.
    fchmod(fd, 0622);
    close(fd);
    int status = 0;
    errno = 0;
    EXPECT_EQ(driverRegionOpen(name.c_str(), 0, &status), nullptr);
    // Status -1 is also what a region of the wrong size gives; errno is what tells a refusal over
    // permissions apart.
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(driverRegionExists(name.c_str()));
}

TEST(DriverRegionReaderTest, FollowsTheWriterFromItsAnchor) {
    const auto name = uniqueName("follow");
    auto writer = makeWriter(name);
    writer->setProducerRunning(true);
    // These frames, 0 to 999, precede the anchor and are not delivered.
    writeRamp(*writer, 1000);
    DriverRegionReader* reader = driverRegionOpen(name.c_str(), 0, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(driverRegionProducerRunning(reader));
    EXPECT_EQ(driverRegionSampleRate(reader), 48000.0);
    EXPECT_EQ(driverRegionChannelCount(reader), 2u);
    EXPECT_EQ(driverRegionGeneration(reader), 7u);

    // -5 occurs nowhere in a ramp, so a slot still holding it was not written by the read.
    std::vector<float> dst(4096 * 2, -5.0f);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 0u) << "lead 0 anchors at the writer";
    writeRamp(*writer, 512);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 512u);
    EXPECT_EQ(dst[0], 1000.0f);
    // Frame 511 of the block is absolute frame 1000 + 511.
    EXPECT_EQ(dst[2 * 511], 1511.0f);
    EXPECT_EQ(dst[2 * 512], -5.0f) << "only the frames returned are written";
    EXPECT_EQ(driverRegionFramesDelivered(reader), 512u);

    writeRamp(*writer, 1000);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 1000u);
    // The first anchoring is not counted as a resync.
    EXPECT_EQ(driverRegionResyncCount(reader), 0u);

    // A jump far past the valid lag re-anchors once and delivers only new frames.
    writer->jump(40000);
    // The writer now stands at 2512 + 40000 = 42512. The read that notices the jump only moves the
    // reader there and returns nothing.
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 0u);
    EXPECT_EQ(driverRegionResyncCount(reader), 1u);
    writeRamp(*writer, 256);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 256u);
    EXPECT_EQ(dst[0], float(2512 + 40000));
    EXPECT_EQ(driverRegionResyncCount(reader), 1u);
    // The skipped 40000 frames are not made up with silence, so this count stays at zero.
    EXPECT_EQ(driverRegionZeroFilledFrames(reader), 0u);

    // A new generation re-anchors even where the positions look continuous.
    writer->header()->generation = 8;
    writeRamp(*writer, 64);
    // The 64 frames written under the new generation are given up: the reader anchors behind them,
    // at 42832.
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 0u);
    EXPECT_EQ(driverRegionResyncCount(reader), 2u);

    // A restart behind the reader re-anchors as well.
    writer->restart(8);
    // The writer counts from 0 again and reaches 10, far behind the reader at 42832. The next read
    // anchors at 10, which is why the ten frames after it begin with sample 10.
    writeRamp(*writer, 10);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 0u);
    EXPECT_EQ(driverRegionResyncCount(reader), 3u);
    writeRamp(*writer, 10);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 10u);
    EXPECT_EQ(dst[0], 10.0f);
    driverRegionClose(reader);
}

TEST(DriverRegionReaderTest, AReadAfterTheRegionShrankEndsOnSilence) {
    // The writer may shrink the region between the feeder's size check and its read.
    const auto name = uniqueName("shrink");
    auto writer = makeWriter(name);
    writeRamp(*writer, 100);
    DriverRegionReader* reader = driverRegionOpen(name.c_str(), 0, nullptr);
    ASSERT_NE(reader, nullptr);
    std::vector<float> dst(8192 * 2, -5.0f);
    // This read sets the anchor at 100, so that the next 8000 frames are all pending when the
    // region shrinks.
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 8192), 0u);
    writeRamp(*writer, 8000);
    // Checked before the shrink, so that the false result further down can only come from the
    // shrink.
    ASSERT_TRUE(driverRegionIntact(reader));
    writer->shrinkToHeader();
    // The full count is still returned although the samples are gone. The buffer held -5
    // beforehand, so the zeros were written by the read.
    ASSERT_EQ(driverRegionRead(reader, dst.data(), 8192), 8000u) << "the read survives";
    for (std::size_t i = 0; i < 8000 * 2; ++i)
        ASSERT_EQ(dst[i], 0.0f) << "sample " << i << " of a region that is gone is silence";
    EXPECT_FALSE(driverRegionIntact(reader));
    writeRamp(*writer, 100);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 8192), 0u) << "and stays silent";
    driverRegionClose(reader);
}

TEST(DriverRegionReaderTest, LeadAndReadiness) {
    const auto name = uniqueName("lead");
    auto writer = makeWriter(name, Fault::notReady);
    writeRamp(*writer, 3000);
    // A lead of 1000 asks the reader to anchor that many frames behind the writer.
    DriverRegionReader* reader = driverRegionOpen(name.c_str(), 1000, nullptr);
    ASSERT_NE(reader, nullptr);
    std::vector<float> dst(4096 * 2);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 0u);
    EXPECT_EQ(reader->anchored, 0u) << "nothing happens before the writer is ready";
    // Readiness is all that changes here; the 3000 frames were already written.
    platform::audio::driverRegionStore(&writer->header()->readyWord, 1);
    // Anchoring at 3000 - 1000 = 2000 leaves 1000 frames to deliver at once, unlike lead 0, where
    // the anchoring read returns nothing.
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 1000u) << "anchored 1000 frames behind";
    EXPECT_EQ(dst[0], 2000.0f);
    EXPECT_EQ(driverRegionRead(nullptr, dst.data(), 4096), 0u);
    EXPECT_EQ(driverRegionRead(reader, nullptr, 4096), 0u);
    EXPECT_EQ(driverRegionFramesDelivered(nullptr), 0u);
    EXPECT_FALSE(driverRegionProducerRunning(nullptr));
    driverRegionClose(reader);
    driverRegionClose(nullptr);
}

TEST(DriverRegionReaderTest, ThePluginsExportThroughTheHandshake) {
    using namespace tavrin::platform::audio;
    SimulatedAudioServer server;
    server.installPlugin();
    const auto dev = server.deviceID(kPluginDeviceUID);
    const PropertyAddress tshm{kPropertySharedMemoryLink, kScopeGlobal, kElementMain};

    server.setRegionFault(Fault::badABI);
    // Setting the property succeeds even with the fault in place; the bad version shows only when
    // the region is opened, as status 3.
    ASSERT_EQ(server.setProperty(dev, tshm, PropertyValue::string(test::processRegionToken(1))),
              kStatusOK);
    int status = 0;
    EXPECT_EQ(driverRegionOpen(server.sharedMemoryRegionName().c_str(), 0, &status), nullptr);
    EXPECT_EQ(status, 3);
    server.setProperty(dev, tshm, PropertyValue::string(""));
    server.clearFaults();

    const auto token = test::processRegionToken(2);
    ASSERT_EQ(server.setProperty(dev, tshm, PropertyValue::string(token)), kStatusOK);
    // The region name is the prefix plus the token, so whoever chose the token can work the name
    // out.
    const std::string name = kDriverRegionNamePrefix + token;
    DriverRegionReader* reader = driverRegionOpen(name.c_str(), 0, &status);
    ASSERT_NE(reader, nullptr) << driverRegionStatusText(status);
    // Unlinking removes only the name. The reader's mapping lasts until it is closed, so the reads
    // below still work.
    server.setProperty(dev, tshm, PropertyValue::string("unlink"));
    EXPECT_FALSE(driverRegionExists(name.c_str()));

    ClientDescription tone;
    tone.deviceUID = kPluginDeviceUID;
    server.addClient(tone);
    std::vector<float> dst(4096 * 2);
    // Sets the anchor before any tick; otherwise the first two ticks would lie behind it and be
    // lost.
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 0u);
    server.tick(dev, 2);
    // Two ticks of 512 frames each.
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 1024u);
    EXPECT_TRUE(driverRegionProducerRunning(reader));

    ASSERT_TRUE(server.jumpRegionWriter(40000));
    server.tick(dev);
    // The jump and the tick after it are both passed over by one re-anchoring, so this tick's 512
    // frames are not delivered.
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 0u);
    EXPECT_EQ(driverRegionResyncCount(reader), 1u);
    server.tick(dev);
    EXPECT_EQ(driverRegionRead(reader, dst.data(), 4096), 512u);
    EXPECT_EQ(driverRegionResyncCount(reader), 1u) << "one jump, one resync";

    ASSERT_TRUE(server.restartRegionProducer());
    server.tick(dev);
    // The frame count is ignored here; the read is needed because the reader notices a restart
    // only while reading.
    driverRegionRead(reader, dst.data(), 4096);
    EXPECT_EQ(driverRegionResyncCount(reader), 2u);
    driverRegionClose(reader);
}
