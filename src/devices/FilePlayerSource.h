#pragma once

#include "engine/realtime/EngineInputSource.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tavrin {

/// A capture leg that plays an audio file (any format FFmpeg reads, opened as outside
/// input) into the engine's ring at the chain's rate as stereo: mono plays on both
/// channels, more than two channels give their first two. A feeder thread keeps the
/// ring between a threshold and one block above it, and feeds silence while paused or
/// after the end so the engine never starves. Pausing and resuming ramp over 5 ms.
///
/// Decoding cannot run in the render (it reads files and allocates), so the feeder stays,
/// and keeps kAheadSeconds in the ring: a feeder a busy machine holds up for 200 ms (or a
/// little more) costs the output nothing. A pause is heard that much later.
///
/// A file that fails while it plays (a read, a seek, a loop's rewind throws) stops the
/// player with the reason in `Transport::failure`; the feeder goes on with silence.
///
/// Threading: start and stop on the engine's control path; transport commands and
/// transport() from any thread, under a lock held for a few field accesses; the feeder
/// is the ring's only writer. Each run's feeder owns its reader and converter and reaches
/// the ring only through a lease, under the same lock: stop() revokes the lease, so
/// nothing writes into the ring after stop() returns, then waits for the feeder a bounded
/// time. A feeder stuck in a read (a hung network file system) is left to end on its own
/// when the read returns: it holds what it needs and touches nothing once revoked.
class FilePlayerSource final : public ImmediateInputSource {
public:
    struct Transport {
        bool isPlaying = false;
        bool loops = false;
        bool restartRequested = false;
        bool stopRequested = false;
        std::int64_t playedFrames = 0; ///< at the chain's rate
        std::int64_t totalFrames = 0;  ///< at the chain's rate
        double sampleRate = 0;
        bool didFinish = false;
        std::optional<double> pendingSeekFraction;
        /// Why playback stopped on its own (one sentence); empty while nothing failed.
        std::string failure;

        bool operator==(const Transport&) const = default;
    };

    static constexpr std::uint32_t kBlockFrames = 4096;
    /// Audio the feeder keeps ahead of the render, where the ring has room for it.
    static constexpr double kAheadSeconds = 0.35;
    /// How long stop() waits for the feeder before leaving it to end by itself.
    static constexpr std::chrono::milliseconds kStopWait{1000};

    FilePlayerSource(std::filesystem::path path, bool loops);
    ~FilePlayerSource() override;

    /// False (with lastError()) when the file is missing, unreadable or unconvertible.
    bool start(FrameRing* ring, double sampleRate, std::int64_t channels) override;
    void stop() override;
    bool runsAhead() const override { return true; }

    void playPause();
    void restart();
    /// `fraction` of the file, clamped to 0 … 1.
    void seek(double fraction);
    void setLoops(bool loops);
    Transport transport() const;
    /// Why the last start failed, one sentence; empty after a good start.
    std::string lastError() const;
    const std::filesystem::path& path() const { return path_; }

    /// The feeder's fill threshold for a ring and rate.
    static std::uint32_t fillThreshold(double sampleRate, std::uint32_t ringCapacity);

    /// Tests: the feeder writes nothing while held, as a busy machine keeps it off the cores.
    void holdFeederForTest(bool held);
    /// Tests: the feeder's next read blocks, deaf to stop(), as one on a hung network file
    /// system does, until released.
    void hangFeederReadsForTest(bool hung);
    /// Tests: the next repositioning fails as in a container that cannot seek.
    void failNextSeekForTest();
    /// Tests: the feeder has seen the hold (or the hang) and writes nothing until released.
    bool feederParkedForTest() const;
    /// Tests: feeders whose threads have not ended yet, this player's and any left behind.
    int liveFeedersForTest() const;

private:
    struct Shared;
    struct Lease;
    struct Feeder;

    std::filesystem::path path_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Lease> lease_; ///< the running feeder's, until stop()
    std::thread thread_;
};

} // namespace tavrin
