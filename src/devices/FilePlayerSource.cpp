#include "devices/FilePlayerSource.h"

#include "engine/realtime/FrameRing.h"
#include "platform/log/Log.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/SampleRateConverter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <vector>

namespace tavrin {

namespace media = platform::media;

namespace {

const platform::log::Logger& fileLog() {
    static const auto logger = platform::log::makeLogger("sources-file");
    return logger;
}

constexpr auto kIdleStep = std::chrono::milliseconds(5);
constexpr double kRampSeconds = 0.005;

} // namespace

/// What the player and its feeders share; each feeder holds it, so a feeder left behind by
/// stop() may outlive the player.
struct FilePlayerSource::Shared {
    mutable std::mutex lock;
    std::condition_variable feederEnded;
    Transport state;
    std::string lastError;
    int liveFeeders = 0;
    std::atomic<bool> heldForTest{false};
    std::atomic<bool> hungForTest{false};
    std::atomic<bool> parkedForTest{false};
    std::atomic<bool> failSeekForTest{false};
};

/// One run's hold on the ring, guarded by Shared::lock: revoked by stop(), after which the
/// feeder neither writes into the ring nor changes the transport.
struct FilePlayerSource::Lease {
    FrameRing* ring;
    bool revoked = false;
    bool ended = false;
};

/// Everything the feeder thread owns; lives on that thread only.
struct FilePlayerSource::Feeder {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Lease> lease;
    std::unique_ptr<media::AudioFileReader> reader;
    std::unique_ptr<media::SampleRateConverter> converter; ///< none when the rates agree
    double rate;
    std::uint32_t rampFrames;
    std::string displayName; ///< the file's name, for the sentences a failure shows

    std::vector<std::vector<float>> planar;
    std::vector<float> stereo, converted;
    const std::vector<float> silence = std::vector<float>(2 * kBlockFrames, 0.0f);
    // Gain of the last frame written; below 1 only after a pause faded the sound out,
    // so the file itself plays untouched.
    float gain = 1;
    // Audio (not silence) was the last thing written.
    bool sounding = false;

    /// Frames waiting in the ring; none once the lease is gone (the ring may be freed).
    std::optional<std::uint32_t> ringFill() {
        std::lock_guard guard(shared->lock);
        if (lease->revoked)
            return std::nullopt;
        return ringBufferAvailableFrames(lease->ring);
    }

    /// Runs `change` on the transport unless the lease is gone.
    template <typename Change>
    void update(Change&& change) {
        std::lock_guard guard(shared->lock);
        if (!lease->revoked)
            change(shared->state);
    }

    void write(const float* frames, std::size_t count) {
        while (count > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, kBlockFrames));
            {
                // A ring write never blocks, so stop() waits here one memcpy at most.
                std::lock_guard guard(shared->lock);
                if (lease->revoked)
                    return;
                ringBufferWrite(lease->ring, frames, n);
            }
            frames += 2 * n;
            count -= n;
        }
    }

    void writeSilence() { write(silence.data(), kBlockFrames); }

    void rewind(std::int64_t frame) {
        if (shared->failSeekForTest.exchange(false))
            throw media::AudioFileError("“" + displayName +
                                        "” could not be repositioned: Operation not permitted.");
        reader->seek(frame);
        if (converter)
            converter->reset();
    }

    /// Decodes up to `frames` (one block) at the chain's rate into `converted`. Returns the frames
    /// made; 0 with `ended` at the end of the file.
    std::size_t decode(bool& ended, std::uint32_t frames = kBlockFrames) {
        while (shared->hungForTest.load(std::memory_order_acquire)) {
            shared->parkedForTest.store(true, std::memory_order_release);
            std::this_thread::sleep_for(kIdleStep);
        }
        const double ratio = converter ? reader->format().sampleRate / rate : 1.0;
        const auto wanted = static_cast<std::int64_t>(std::max(1.0, std::floor(frames * ratio)));
        const std::int64_t got = reader->read(planar, wanted);
        const int channels = reader->format().channels;
        stereo.resize(static_cast<std::size_t>(2 * got));
        for (std::int64_t i = 0; i < got; ++i) {
            const auto at = static_cast<std::size_t>(i);
            stereo[2 * at] = planar[0][at];
            stereo[2 * at + 1] = channels > 1 ? planar[1][at] : planar[0][at];
        }
        ended = got == 0;
        if (!converter) {
            converted.swap(stereo);
        } else if (got > 0) {
            converter->process(stereo.data(), got, converted);
        } else {
            converter->flush(converted);
            ended = converted.empty();
        }
        return converted.size() / 2;
    }

    /// Ramps the start of `converted` from the current gain toward `target`.
    void ramp(std::size_t frames, float target) {
        if (gain == target)
            return;
        const float step = (target - gain) / static_cast<float>(rampFrames);
        for (std::size_t i = 0; i < frames; ++i) {
            if (gain != target) {
                gain = std::abs(target - gain) <= std::abs(step) ? target : gain + step;
            }
            converted[2 * i] *= gain;
            converted[2 * i + 1] *= gain;
        }
        if (target == 0)
            for (std::size_t i = 0; i < frames; ++i)
                if (i >= rampFrames)
                    converted[2 * i] = converted[2 * i + 1] = 0;
    }

    /// One round: applies the transport's requests, then writes one block (or a fade, or
    /// silence). Throws what the reader and the converter throw.
    void step(bool& atEnd) {
        bool playing, restart;
        std::optional<double> seek;
        std::int64_t total;
        {
            std::lock_guard guard(shared->lock);
            playing = shared->state.isPlaying;
            restart = shared->state.restartRequested;
            seek = shared->state.pendingSeekFraction;
            total = shared->state.totalFrames;
        }
        if (restart) {
            rewind(0);
            atEnd = false;
            update([](Transport& state) {
                state.restartRequested = false;
                state.playedFrames = 0;
            });
        }
        if (seek) {
            const std::int64_t length = std::max<std::int64_t>(reader->format().lengthFrames, 0);
            rewind(std::clamp<std::int64_t>(std::llround(double(length) * *seek), 0, length));
            atEnd = false;
            update([&](Transport& state) {
                // A seek asked for while this one was applied stays pending for the next
                // round; clearing it would lose the user's last move.
                if (state.pendingSeekFraction == seek) {
                    state.pendingSeekFraction.reset();
                    state.playedFrames = std::llround(*seek * double(total));
                }
            });
        }
        if (!playing || atEnd) {
            // Pausing mid-sound plays one short fade instead of a hard cut.
            if (!playing && !atEnd && sounding) {
                sounding = false;
                bool ended = false;
                const std::size_t made =
                    std::min<std::size_t>(decode(ended, rampFrames), rampFrames);
                ramp(made, 0);
                write(converted.data(), made);
                gain = 0;
                update([&](Transport& state) {
                    state.playedFrames += static_cast<std::int64_t>(made);
                });
                return;
            }
            sounding = false;
            writeSilence();
            return;
        }
        bool ended = false;
        const std::size_t made = decode(ended);
        if (made > 0) {
            ramp(made, 1);
            sounding = true;
            write(converted.data(), made);
            update(
                [&](Transport& state) { state.playedFrames += static_cast<std::int64_t>(made); });
        }
        if (!ended)
            return;
        bool loops;
        {
            std::lock_guard guard(shared->lock);
            loops = shared->state.loops;
        }
        if (loops) {
            rewind(0);
            update([](Transport& state) { state.playedFrames = 0; });
        } else {
            atEnd = true;
            update([](Transport& state) {
                state.isPlaying = false;
                state.didFinish = true;
            });
        }
    }

    /// A file that fails mid-play stops the player and says why; the feeder stays on with
    /// silence, so the engine never starves and a later play starts the file over.
    void fail(const std::string& sentence, bool& atEnd) {
        fileLog().error("Sources: {}", sentence);
        atEnd = true;
        sounding = false;
        update([&](Transport& state) {
            state.isPlaying = false;
            state.didFinish = true;
            state.restartRequested = false;
            state.pendingSeekFraction.reset();
            state.failure = sentence;
        });
    }

    void run(std::uint32_t threshold) {
        bool atEnd = false;
        for (;;) {
            const auto fill = ringFill();
            if (!fill)
                return;
            if (shared->heldForTest.load(std::memory_order_acquire)) {
                shared->parkedForTest.store(true, std::memory_order_release);
                std::this_thread::sleep_for(kIdleStep);
                continue;
            }
            shared->parkedForTest.store(false, std::memory_order_release);
            if (*fill >= threshold) {
                std::this_thread::sleep_for(kIdleStep);
                continue;
            }
            // Whatever the file throws ends its playback, never the program.
            try {
                step(atEnd);
            } catch (const UserFacingError& error) {
                fail(error.what(), atEnd);
            } catch (const std::exception& error) {
                fileLog().error("Sources: the file player stopped: {}", error.what());
                fail("“" + displayName + "” could not be played.", atEnd);
            }
        }
    }
};

FilePlayerSource::FilePlayerSource(std::filesystem::path path, bool loops)
    : path_(std::move(path))
    , shared_(std::make_shared<Shared>()) {
    shared_->state.loops = loops;
}

FilePlayerSource::~FilePlayerSource() {
    stop();
}

std::uint32_t FilePlayerSource::fillThreshold(double sampleRate, std::uint32_t ringCapacity) {
    const auto n = static_cast<std::int64_t>(kAheadSeconds * sampleRate);
    const std::int64_t t = n > kBlockFrames ? n : kBlockFrames;
    // Room above the threshold for the block a refill writes, and one more.
    const std::int64_t room = std::max<std::int64_t>(
        std::int64_t(ringCapacity) - 2 * std::int64_t(kBlockFrames), ringCapacity / 2);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(t, room));
}

void FilePlayerSource::holdFeederForTest(bool held) {
    shared_->heldForTest.store(held, std::memory_order_release);
}

void FilePlayerSource::hangFeederReadsForTest(bool hung) {
    shared_->hungForTest.store(hung, std::memory_order_release);
}

void FilePlayerSource::failNextSeekForTest() {
    shared_->failSeekForTest.store(true);
}

bool FilePlayerSource::feederParkedForTest() const {
    return shared_->parkedForTest.load(std::memory_order_acquire);
}

int FilePlayerSource::liveFeedersForTest() const {
    std::lock_guard guard(shared_->lock);
    return shared_->liveFeeders;
}

bool FilePlayerSource::start(FrameRing* ring, double sampleRate, std::int64_t channels) {
    // A second start replaces the running feeder; its lease ends before the new one begins.
    stop();
    const auto fail = [&](std::string sentence) {
        std::lock_guard guard(shared_->lock);
        shared_->lastError = std::move(sentence);
        return false;
    };
    if (ring == nullptr || channels != 2 || ringBufferChannelCount(ring) != 2 || !(sampleRate > 0))
        return fail("The audio file can only play into a stereo engine.");
    struct stat info{};
    if (::lstat(path_.c_str(), &info) != 0) {
        fileLog().error("Sources: file missing at {}", platform::log::redacted(path_.string()));
        return fail("The audio file is missing.");
    }
    auto lease = std::make_shared<Lease>(Lease{ring});
    auto feeder = std::make_unique<Feeder>(
        Feeder{shared_,
               lease,
               nullptr,
               nullptr,
               sampleRate,
               static_cast<std::uint32_t>(std::max(1.0, kRampSeconds * sampleRate)),
               path_.filename().string(),
               {},
               {},
               {}});
    try {
        feeder->reader = media::AudioFileReader::openUntrusted(path_);
    } catch (const media::AudioFileError& error) {
        fileLog().error("Sources: unreadable audio file {}",
                        platform::log::redacted(path_.filename().string()));
        return fail(error.what());
    }
    const auto& format = feeder->reader->format();
    try {
        if (std::abs(format.sampleRate - sampleRate) > 1e-9)
            feeder->converter =
                std::make_unique<media::SampleRateConverter>(2, format.sampleRate, sampleRate);
    } catch (const UserFacingError& error) {
        fileLog().error("Sources: no converter for {}",
                        platform::log::redacted(path_.filename().string()));
        return fail(error.what());
    }
    {
        std::lock_guard guard(shared_->lock);
        auto& state = shared_->state;
        state.stopRequested = false;
        state.playedFrames = 0;
        state.totalFrames =
            format.lengthFrames > 0
                ? std::llround(double(format.lengthFrames) * sampleRate / format.sampleRate)
                : 0;
        state.sampleRate = sampleRate;
        state.failure.clear();
        shared_->lastError.clear();
        ++shared_->liveFeeders;
    }
    const std::uint32_t threshold = fillThreshold(sampleRate, ringBufferCapacityFrames(ring));
    lease_ = lease;
    thread_ = std::thread([feeder = std::move(feeder), threshold]() mutable {
        // "tavrin.sources.file-feeder" is longer than a Linux thread name (15 bytes).
        pthread_setname_np(pthread_self(), "file-feeder");
        feeder->run(threshold);
        const auto shared = feeder->shared;
        const auto lease = feeder->lease;
        feeder.reset();
        {
            std::lock_guard guard(shared->lock);
            lease->ended = true;
            --shared->liveFeeders;
        }
        shared->feederEnded.notify_all();
    });
    return true;
}

void FilePlayerSource::stop() {
    if (!thread_.joinable())
        return;
    std::unique_lock guard(shared_->lock);
    // From here on the feeder writes nothing: the ring may be freed as soon as this returns.
    lease_->revoked = true;
    shared_->state.stopRequested = true;
    const auto lease = std::move(lease_);
    if (shared_->feederEnded.wait_for(guard, kStopWait, [&] { return lease->ended; })) {
        guard.unlock();
        thread_.join();
        return;
    }
    guard.unlock();
    // A read that does not come back (a hung network file system) must not hold whoever
    // stops the player; the feeder owns its reader and ends when the read returns.
    fileLog().error("Sources: the file feeder did not stop within {} ms; left to end on its own",
                    kStopWait.count());
    thread_.detach();
}

void FilePlayerSource::playPause() {
    std::lock_guard guard(shared_->lock);
    auto& state = shared_->state;
    state.isPlaying = !state.isPlaying;
    if (state.isPlaying) {
        state.failure.clear();
        if (state.didFinish) {
            state.restartRequested = true;
            state.didFinish = false;
        }
    }
}

void FilePlayerSource::restart() {
    std::lock_guard guard(shared_->lock);
    shared_->state.restartRequested = true;
    shared_->state.didFinish = false;
    shared_->state.failure.clear();
}

void FilePlayerSource::seek(double fraction) {
    const double x = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    std::lock_guard guard(shared_->lock);
    auto& state = shared_->state;
    state.pendingSeekFraction = x;
    state.didFinish = false;
    state.failure.clear();
    state.playedFrames = std::llround(x * double(state.totalFrames));
}

void FilePlayerSource::setLoops(bool loops) {
    std::lock_guard guard(shared_->lock);
    shared_->state.loops = loops;
}

FilePlayerSource::Transport FilePlayerSource::transport() const {
    std::lock_guard guard(shared_->lock);
    return shared_->state;
}

std::string FilePlayerSource::lastError() const {
    std::lock_guard guard(shared_->lock);
    return shared_->lastError;
}

} // namespace tavrin
