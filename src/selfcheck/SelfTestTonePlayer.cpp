/*
 * Turns a length and a frequency into a sine WAV file on disk, reads that file back into float
 * frames and hands them to the audio server's machine as a test client. A started tone and a
 * caller's own file share the same path from decoding onwards; only the started tone is remembered
 * for deletion. Two optional members carry the state between calls, the running client and the
 * tone file, and each new start or playback first clears both through stop(). Failures inside the
 * writer and the decoder travel as exceptions and come out of the public calls as false.
 */
#include "selfcheck/SelfTestTonePlayer.h"

#include "platform/audio/AudioServer.h"
#include "platform/media/AudioFileReader.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace tavrin::selfcheck {

namespace audio = platform::audio;

namespace {
// The RIFF size field is 32 bits wide and holds the data bytes plus 36, so the data alone must
// stay that much below the maximum.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// Four bytes per frame, so 0.5 s is 24000 frames and 96000 bytes. The finite and sign tests come
// first because casting NaN or a negative value to unsigned is undefined.
bool usableSeconds(double seconds) {
    return std::isfinite(seconds) && seconds >= 0 &&
           std::uint64_t(seconds * kRate) * 4 <= kMaxDataBytes;
}

// The bound lies just under 2^63 (about 9.223e18), so the cast to qlonglong in toneFileName()
// stays in range for either sign.
bool usableFrequency(double frequency) {
    return std::isfinite(frequency) && std::fabs(frequency) < 9.2e18;
}

/// The file's frames as interleaved stereo; `rate` is set to the file's rate.
std::vector<float> decodeStereo(const QString& path, double& rate) {
    platform::media::AudioFileReader reader(QFile::encodeName(path).toStdString());
    rate = reader.format().sampleRate;
    std::vector<float> frames;
    std::vector<std::vector<float>> channels;
    while (reader.read(channels, 8192) > 0) {
        const std::size_t n = channels.empty() ? 0 : channels[0].size();
        for (std::size_t i = 0; i < n; ++i) {
            frames.push_back(channels[0][i]);
            // Mono is doubled onto both sides; channels beyond the second are dropped.
            frames.push_back(channels.size() > 1 ? channels[1][i] : channels[0][i]);
        }
    }
    return frames;
}
} // namespace

QString SelfTestTonePlayer::toneFileName(double frequency) {
    // The fraction is cut, so 440.2 and 440.9 share one name and the later file replaces the
    // earlier.
    return QStringLiteral("tavrin-catap-spike-%1.wav").arg(qlonglong(std::trunc(frequency)));
}

void SelfTestTonePlayer::writeToneWAV(const QString& path, double seconds, double frequency) {
    if (!usableSeconds(seconds) || !usableFrequency(frequency))
        throw std::runtime_error("unusable tone length or frequency for " + path.toStdString());
    const auto frames = std::uint64_t(seconds * kRate);
    const auto dataBytes = std::uint32_t(frames * 4);
    std::vector<unsigned char> bytes;
    bytes.reserve(44 + std::size_t(dataBytes));
    putTag(bytes, "RIFF");
    put32(bytes, dataBytes + 36);
    putTag(bytes, "WAVE");
    putTag(bytes, "fmt ");
    put32(bytes, 16);
    put16(bytes, 1);
    put16(bytes, 2);
    put32(bytes, 48000);
    put32(bytes, 192000);
    put16(bytes, 4);
    put16(bytes, 16);
    putTag(bytes, "data");
    put32(bytes, dataBytes);
    const double w = frequency * 2.0 * std::numbers::pi / kRate;
    for (std::uint64_t i = 0; i < frames; ++i) {
        double v = std::sin(double(i) * w) * 0.5 * 32767.0;
        v = std::clamp(v, -32767.0, 32767.0);
        // The detour through a signed 16-bit value keeps negatives defined: -1.5 becomes -1 and is
        // stored as 65535.
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
        put16(bytes, sample);
        put16(bytes, sample);
    }

    // Replaces what is there, but never writes through a link someone planted.
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.toStdString() + ": " +
                                 std::strerror(errno));
    std::size_t written = 0;
    // write() may accept only part of the buffer, so the loop resumes at the offset reached, and
    // an interrupted call is simply repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, since close() and unlink() may overwrite errno before the message is
            // built.
            const int error = errno;
            ::close(fd);
            ::unlink(native.constData());
            throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                     std::strerror(error));
        }
        written += std::size_t(n);
    }
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool SelfTestTonePlayer::start(double seconds, double frequency, const std::string& deviceUID) {
    stop();
    if (!usableSeconds(seconds) || !usableFrequency(frequency))
        return false;
    const QString folder = SelfCheckSandbox::suiteTemporaryFolder();
    if (folder.isEmpty())
        return false;
    const QString path = QDir(folder).filePath(toneFileName(frequency));
    try {
        writeToneWAV(path, seconds, frequency);
    } catch (const std::exception&) {
        return false;
    }
    // Recorded before playing, so stop() can delete the file even if playback is refused.
    lastURL_ = path;
    return play(path, deviceUID);
}

bool SelfTestTonePlayer::playFile(const QString& path, const std::string& deviceUID) {
    stop();
    return play(path, deviceUID);
}

bool SelfTestTonePlayer::play(const QString& path, const std::string& deviceUID) {
    audio::TestClientDescription player;
    try {
        player.frames = decodeStereo(path, player.sampleRate);
    } catch (const std::exception&) {
        return false;
    }
    player.loops = false;
    player.deviceUID = deviceUID;
    const audio::TestClientID id =
        audio::AudioServer::current().machineControl().playTestClient(player);
    // Id 0 means refusal; client_ then stays empty and stop() has no client to end.
    if (id == 0)
        return false;
    client_ = id;
    return true;
}

void SelfTestTonePlayer::stop() {
    if (client_) {
        audio::AudioServer::current().machineControl().stopTestClient(*client_);
        client_.reset();
    }
    if (lastURL_) {
        QFile::remove(*lastURL_);
        lastURL_.reset();
    }
}

} // namespace tavrin::selfcheck
