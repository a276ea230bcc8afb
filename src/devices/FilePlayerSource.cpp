#include "devices/FilePlayerSource.h"

#include "engine/realtime/FrameRing.h"
#include "platform/log/Log.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/SampleRateConverter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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

/// Everything the feeder thread owns; lives on that thread only.
struct FilePlayerSource::Feeder {
    FilePlayerSource& owner;
    FrameRing* ring;
    std::unique_ptr<media::AudioFileReader> reader;
    std::unique_ptr<media::SampleRateConverter> converter; ///< none when the rates agree
    double rate;
    std::uint32_t rampFrames;

    std::vector<std::vector<float>> planar;
    std::vector<float> stereo, converted;
    const std::vector<float> silence = std::vector<float>(2 * kBlockFrames, 0.0f);
    // Gain of the last frame written; below 1 only after a pause faded the sound out,
    // so the file itself plays untouched.
    float gain = 1;
    // Audio (not silence) was the last thing written.
    bool sounding = false;

    bool stopRequested() {
        std::lock_guard guard(owner.lock_);
        return owner.state_.stopRequested;
    }

    void write(const float* frames, std::size_t count) {
        while (count > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, kBlockFrames));
            ringBufferWrite(ring, frames, n);
            frames += 2 * n;
            count -= n;
        }
    }

    void writeSilence() { ringBufferWrite(ring, silence.data(), kBlockFrames); }

    void rewind(std::int64_t frame) {
        reader->seek(frame);
        if (converter)
            converter->reset();
    }

    /// Decodes up to `frames` (one block) at the chain's rate into `converted`. Returns the frames
    /// made; 0 with `ended` at the end of the file.
    std::size_t decode(bool& ended, std::uint32_t frames = kBlockFrames) {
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

    void run(std::uint32_t threshold) {
        bool atEnd = false;
        while (!stopRequested()) {
            if (owner.feederHeldForTest_.load(std::memory_order_acquire)) {
                owner.feederParkedForTest_.store(true, std::memory_order_release);
                std::this_thread::sleep_for(kIdleStep);
                continue;
            }
            owner.feederParkedForTest_.store(false, std::memory_order_release);
            if (ringBufferAvailableFrames(ring) >= threshold) {
                std::this_thread::sleep_for(kIdleStep);
                continue;
            }
            bool playing, restart;
            std::optional<double> seek;
            std::int64_t total;
            {
                std::lock_guard guard(owner.lock_);
                playing = owner.state_.isPlaying;
                restart = owner.state_.restartRequested;
                seek = owner.state_.pendingSeekFraction;
                total = owner.state_.totalFrames;
            }
            if (restart) {
                rewind(0);
                atEnd = false;
                std::lock_guard guard(owner.lock_);
                owner.state_.restartRequested = false;
                owner.state_.playedFrames = 0;
            }
            if (seek) {
                const std::int64_t length =
                    std::max<std::int64_t>(reader->format().lengthFrames, 0);
                rewind(std::clamp<std::int64_t>(std::llround(double(length) * *seek), 0, length));
                atEnd = false;
                std::lock_guard guard(owner.lock_);
                // A seek asked for while this one was applied stays pending for the next
                // round; clearing it would lose the user's last move.
                if (owner.state_.pendingSeekFraction == seek) {
                    owner.state_.pendingSeekFraction.reset();
                    owner.state_.playedFrames = std::llround(*seek * double(total));
                }
            }
            if (!playing || atEnd) {
                // Pausing mid-sound plays one short fade instead of a hard cut.
                if (!playing && !atEnd && sounding) {
                    bool ended = false;
                    const std::size_t made =
                        std::min<std::size_t>(decode(ended, rampFrames), rampFrames);
                    ramp(made, 0);
                    write(converted.data(), made);
                    gain = 0;
                    sounding = false;
                    std::lock_guard guard(owner.lock_);
                    owner.state_.playedFrames += static_cast<std::int64_t>(made);
                    continue;
                }
                sounding = false;
                writeSilence();
                continue;
            }
            bool ended = false;
            std::size_t made = 0;
            bool failed = false;
            try {
                made = decode(ended);
            } catch (const media::AudioFileError& error) {
                fileLog().error("Sources: {}", error.what());
                failed = true;
            }
            if (made > 0) {
                ramp(made, 1);
                sounding = true;
                write(converted.data(), made);
                std::lock_guard guard(owner.lock_);
                owner.state_.playedFrames += static_cast<std::int64_t>(made);
            }
            if (ended || (failed && made == 0)) {
                bool loops;
                {
                    std::lock_guard guard(owner.lock_);
                    loops = owner.state_.loops;
                }
                if (ended && loops) {
                    rewind(0);
                    atEnd = false;
                    std::lock_guard guard(owner.lock_);
                    owner.state_.playedFrames = 0;
                } else {
                    atEnd = true;
                    std::lock_guard guard(owner.lock_);
                    owner.state_.isPlaying = false;
                    owner.state_.didFinish = true;
                }
            }
        }
    }
};

FilePlayerSource::FilePlayerSource(std::filesystem::path path, bool loops)
    : path_(std::move(path)) {
    state_.loops = loops;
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
    feederHeldForTest_.store(held, std::memory_order_release);
}

bool FilePlayerSource::start(FrameRing* ring, double sampleRate, std::int64_t channels) {
    const auto fail = [&](std::string sentence) {
        std::lock_guard guard(lock_);
        lastError_ = std::move(sentence);
        return false;
    };
    if (ring == nullptr || channels != 2 || ringBufferChannelCount(ring) != 2 || !(sampleRate > 0))
        return fail("The audio file can only play into a stereo engine.");
    struct stat info {};
    if (::lstat(path_.c_str(), &info) != 0) {
        fileLog().error("Sources: file missing at {}", platform::log::redacted(path_.string()));
        return fail("The audio file is missing.");
    }
    auto feeder = std::make_unique<Feeder>(
        Feeder{*this,
               ring,
               nullptr,
               nullptr,
               sampleRate,
               static_cast<std::uint32_t>(std::max(1.0, kRampSeconds * sampleRate)),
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
        std::lock_guard guard(lock_);
        state_.stopRequested = false;
        state_.playedFrames = 0;
        state_.totalFrames =
            format.lengthFrames > 0
                ? std::llround(double(format.lengthFrames) * sampleRate / format.sampleRate)
                : 0;
        state_.sampleRate = sampleRate;
        lastError_.clear();
    }
    const std::uint32_t threshold = fillThreshold(sampleRate, ringBufferCapacityFrames(ring));
    thread_ = std::thread([feeder = std::move(feeder), threshold] {
        // "tavrin.sources.file-feeder" is longer than a Linux thread name (15 bytes).
        pthread_setname_np(pthread_self(), "file-feeder");
        feeder->run(threshold);
    });
    return true;
}

void FilePlayerSource::stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard guard(lock_);
        state_.stopRequested = true;
    }
    // Joined, never abandoned: the ring may be freed as soon as this returns.
    thread_.join();
}

void FilePlayerSource::playPause() {
    std::lock_guard guard(lock_);
    state_.isPlaying = !state_.isPlaying;
    if (state_.isPlaying && state_.didFinish) {
        state_.restartRequested = true;
        state_.didFinish = false;
    }
}

void FilePlayerSource::restart() {
    std::lock_guard guard(lock_);
    state_.restartRequested = true;
    state_.didFinish = false;
}

void FilePlayerSource::seek(double fraction) {
    const double x = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    std::lock_guard guard(lock_);
    state_.pendingSeekFraction = x;
    state_.didFinish = false;
    state_.playedFrames = std::llround(x * double(state_.totalFrames));
}

void FilePlayerSource::setLoops(bool loops) {
    std::lock_guard guard(lock_);
    state_.loops = loops;
}

FilePlayerSource::Transport FilePlayerSource::transport() const {
    std::lock_guard guard(lock_);
    return state_;
}

std::string FilePlayerSource::lastError() const {
    std::lock_guard guard(lock_);
    return lastError_;
}

} // namespace tavrin
