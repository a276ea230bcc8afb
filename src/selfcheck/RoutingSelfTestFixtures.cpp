/*
 * Measures audio levels, makes test tones and builds isolated application states for the routing
 * checks. Levels come from running sums of squares: a device proc adds into atomics on the audio
 * thread while the main thread subtracts two readings, and stereo rings are drained by the caller
 * into local sums. Pausing, polling and ring windows go through the same dispatch wait, so the
 * event loop keeps turning under them. The tone comes in two forms, a WAV file played from outside
 * and an in-process source, both at 440 Hz. A test state takes its shell away from the application
 * state before either is destroyed.
 */
#include "selfcheck/RoutingSelfTestFixtures.h"

#include "appstate/ShellHost.h"
#include "devices/AudioProperties.h"
#include "engine/dsp/FlushToZero.h"
#include "engine/effects/ExpertEQEffect.h"
#include "engine/realtime/EffectChain.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/ToneInputSource.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

// --- Per-channel input meter ----------------------------------------------------------

namespace {
audio::OSStatus meterProc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                          const audio::AudioBufferList* input, const audio::AudioTimeStamp*,
                          audio::AudioBufferList*, const audio::AudioTimeStamp*,
                          void* clientData) noexcept {
    // Near-silent input would otherwise bring denormal numbers into the summing loop, and those
    // are slow enough to matter on a real-time thread.
    enableFlushToZero();
    static_cast<NChannelInputMeter*>(clientData)->add(input);
    return audio::kStatusOK;
}
} // namespace

// A count of 0 or below also becomes 1, so the array holds at least one sum and the channel loops
// run at least once.
NChannelInputMeter::NChannelInputMeter(audio::AudioObjectID device, int channels)
    : device_(device)
    , channels_(channels < 2 ? 1 : channels)
    , sumSq_(new std::atomic<double>[std::size_t(channels_)]) {
    for (int c = 0; c < channels_; ++c)
        sumSq_[std::size_t(c)].store(0.0, std::memory_order_relaxed);
}

// The proc was registered with this object as its client data, so it has to go before the sums are
// freed.
NChannelInputMeter::~NChannelInputMeter() {
    stop();
}

bool NChannelInputMeter::start() {
    if (procID_)
        return true;
    auto& server = audio::AudioServer::current();
    audio::IOProcID id = 0;
    if (server.createIOProc(device_, &meterProc, this, id) != audio::kStatusOK)
        return false;
    if (server.startIOProc(device_, id) != audio::kStatusOK) {
        // A proc that was created but would not start is removed here, because stop() knows
        // nothing of it until procID_ is set.
        server.destroyIOProc(device_, id);
        return false;
    }
    procID_ = id;
    return true;
}

void NChannelInputMeter::stop() {
    if (!procID_)
        return;
    auto& server = audio::AudioServer::current();
    server.stopIOProc(device_, *procID_);
    server.destroyIOProc(device_, *procID_);
    procID_.reset();
}

void NChannelInputMeter::add(const audio::AudioBufferList* input) noexcept {
    if (input == nullptr || input->numberBuffers == 0)
        return;
    const audio::AudioBuffer& buffer = (*input)[0];
    // The width comes from each callback's buffer, not from the device, so a device that changes
    // its format is followed. It may exceed channels_; the extra channels are stepped over.
    const auto width = std::int64_t(buffer.numberChannels);
    if (width < channels_ || buffer.data == nullptr)
        return;
    // A sample is a 4-byte float, so 8192 bytes at width 4 are 512 frames.
    const std::int64_t frames = std::int64_t(buffer.dataByteSize) / (width * 4);
    const auto* samples = static_cast<const float*>(buffer.data);
    for (int c = 0; c < channels_; ++c) {
        double sum = 0;
        for (std::int64_t i = 0; i < frames; ++i) {
            const double v = samples[i * width + c];
            sum += v * v;
        }
        auto& total = sumSq_[std::size_t(c)];
        // A separate load and store is enough in place of an atomic add, since the proc is the
        // sole writer and the main thread just reads.
        total.store(total.load(std::memory_order_relaxed) + sum, std::memory_order_relaxed);
    }
    frames_.store(frames_.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
}

NChannelInputMeter::Reading NChannelInputMeter::reading() const {
    Reading r;
    // Frames first: a callback landing in between only adds energy, never frames the
    // sums have not seen.
    r.frames = frames_.load(std::memory_order_relaxed);
    for (int c = 0; c < channels_; ++c)
        r.sumSq.push_back(sumSq_[std::size_t(c)].load(std::memory_order_relaxed));
    return r;
}

std::vector<double> NChannelInputMeter::rmsPerChannel(const Reading& since) const {
    const Reading now = reading();
    // Listening windows without a single callback divide by 1 and so come out as 0 instead of NaN.
    const double frames = double(std::max<std::int64_t>(now.frames - since.frames, 1));
    std::vector<double> rms;
    for (int c = 0; c < channels_; ++c) {
        // A default Reading has no sums at all, which counts as zero for each channel and makes
        // the window reach back to construction. Example: a sum grown by 30 over 480 frames gives
        // sqrt(0.0625) = 0.25.
        const double before = std::size_t(c) < since.sumSq.size() ? since.sumSq[std::size_t(c)] : 0;
        rms.push_back(std::sqrt(std::max(0.0, now.sumSq[std::size_t(c)] - before) / frames));
    }
    return rms;
}

// --- Rings and waits ------------------------------------------------------------------

namespace {
// Running totals over several drains of one stereo ring. Keeping sums rather than levels lets
// chunks of different sizes add up to the exact RMS of the whole window.
struct RingSums {
    double sumSq = 0;
    double leftSq = 0;
    double rightSq = 0;
    std::uint64_t samples = 0;
    std::uint64_t frames = 0;

    void drain(FrameRing* ring, std::vector<float>& scratch) {
        const std::uint32_t n = ringBufferAvailableFrames(ring);
        if (n == 0)
            return;
        scratch.resize(std::size_t(n) * 2);
        // The read may return fewer frames than were announced, so the loop and the counters go by
        // r, not n.
        const std::uint32_t r = ringBufferRead(ring, scratch.data(), n);
        for (std::size_t f = 0; f < std::size_t(r); ++f) {
            const double l = scratch[2 * f];
            const double rr = scratch[2 * f + 1];
            leftSq += l * l;
            rightSq += rr * rr;
        }
        sumSq = leftSq + rightSq;
        samples += std::uint64_t(r) * 2;
        frames += r;
    }
    // The combined value divides by samples, the sides by frames. With 0.25 on the left and
    // silence on the right it gives 0.177, which looks healthy; that is why checks for arrival
    // look at both sides.
    RingLevel level() const {
        if (frames == 0)
            return {};
        return {std::uint32_t(std::min<std::uint64_t>(frames, UINT32_MAX)),
                std::sqrt(sumSq / double(samples)), std::sqrt(leftSq / double(frames)),
                std::sqrt(rightSq / double(frames))};
    }
};
} // namespace

RingLevel drainRingRMS(FrameRing* ring) {
    const std::uint32_t available = ringBufferAvailableFrames(ring);
    if (available == 0)
        return {};
    std::vector<float> scratch;
    RingSums sums;
    sums.drain(ring, scratch);
    RingLevel level = sums.level();
    // The result reports the frames found waiting, which can be more than the frames the RMS was
    // taken from if the read came up short.
    level.frames = available;
    return level;
}

RingLevel measureRing(FrameRing* ring, std::uint32_t frames, double limitSeconds) {
    std::vector<float> scratch;
    RingSums sums;
    waitFor(
        [&] {
            sums.drain(ring, scratch);
            return sums.frames >= frames;
        },
        limitSeconds);
    // One more drain takes in what arrived after the last poll, also when the limit ran out first.
    // The result can therefore cover more frames than asked for, or fewer after a timeout.
    sums.drain(ring, scratch);
    return sums.level();
}

void pauseSeconds(double seconds) {
    // The condition cannot come true, so the wait uses up its whole limit.
    dispatch::waitUntil([] { return false; }, dispatch::Seconds(seconds));
}

bool waitFor(const std::function<bool()>& done, double limitSeconds) {
    return dispatch::waitUntil(done, dispatch::Seconds(limitSeconds));
}

// --- Resolvers ------------------------------------------------------------------------

std::vector<std::uint32_t> testProcessObjects(const std::string& bundleID, std::uint32_t object) {
    if (bundleID == "com.example.player")
        return {object};
    return {};
}

bool isTestMonitorDevice(const std::string& uid) {
    return uid == "spk";
}

// --- Outside tone ---------------------------------------------------------------------

namespace {
// Low byte first, as WAV requires whatever the host's byte order: 44100 is 0xAC44 and goes out as
// 44 AC.
void appendUInt16LE(std::uint16_t value, std::vector<unsigned char>& out) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}
void appendUInt32LE(std::uint32_t value, std::vector<unsigned char>& out) {
    appendUInt16LE(std::uint16_t(value & 0xFFFF), out);
    appendUInt16LE(std::uint16_t(value >> 16), out);
}
void appendTag(const char* tag, std::vector<unsigned char>& out) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(tag[i]));
}

// Creates the file and writes all bytes, or reports false. O_EXCL refuses a path that already
// exists, a symbolic link included, and mode 0600 keeps the file to the current user.
bool writeExclusively(const QString& path, const std::vector<unsigned char>& bytes) {
    const QByteArray native = QFile::encodeName(path);
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that makes no progress counts as a failure, so the loop cannot spin. The partial
        // file is removed, because start() would otherwise find it on the next request and play it
        // as complete.
        if (n <= 0) {
            ::close(fd);
            ::unlink(native.constData());
            return false;
        }
        written += std::size_t(n);
    }
    return ::close(fd) == 0;
}
} // namespace

std::vector<unsigned char> RoutingTestTone::toneFileBytes(double seconds) {
    // The upper bound of 600 s keeps the sizes well inside 32 bits: 26,460,000 frames make
    // 52,920,000 data bytes.
    const double s = seconds < 2 ? 1.0 : std::min(seconds, 600.0);
    const auto frames = std::uint32_t(s * 44100);
    const std::uint32_t dataBytes = frames * 2;
    std::vector<unsigned char> bytes;
    bytes.reserve(44 + dataBytes);
    appendTag("RIFF", bytes);
    // The RIFF size counts what follows its own 8 bytes: 36 bytes of remaining header plus the
    // samples. A 12 s tone has 529,200 frames, 1,058,400 data bytes and a file of 1,058,444.
    appendUInt32LE(36 + dataBytes, bytes);
    appendTag("WAVE", bytes);
    appendTag("fmt ", bytes);
    appendUInt32LE(16, bytes);
    appendUInt16LE(1, bytes);
    appendUInt16LE(1, bytes);
    appendUInt32LE(44100, bytes);
    // Bytes per second: 44100 frames of one 2-byte sample. The next field is the size of a frame,
    // then the bits per sample; all three must change together with the format.
    appendUInt32LE(88200, bytes);
    appendUInt16LE(2, bytes);
    appendUInt16LE(16, bytes);
    appendTag("data", bytes);
    appendUInt32LE(dataBytes, bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The peak of 12000 out of 32768 is 0.366 of full scale, or about 0.26 RMS, the level the
        // live checks compare against.
        const double v = std::sin(double(i) * detail::kTwoPi * 440.0 / 44100.0) * 12000.0;
        appendUInt16LE(std::uint16_t(std::int16_t(std::trunc(v))), bytes);
    }
    return bytes;
}

QString RoutingTestTone::toneFilePath() {
    const QString folder = SelfCheckSandbox::suiteTemporaryFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath("tavrin-routing-tone.wav");
}

bool RoutingTestTone::start(double seconds) {
    const QString path = toneFilePath();
    if (path.isEmpty())
        return false;
    // The first request of a run writes the file; later ones play it as it is.
    if (!QFile::exists(path) && !writeExclusively(path, toneFileBytes(seconds)))
        return false;
    return player_.playFile(path);
}

std::shared_ptr<EngineInputSource> makeRoutingTestToneSource() {
    return std::make_shared<ToneInputSource>(440.0, 0.25f);
}

// --- Isolated state -------------------------------------------------------------------

namespace {
// Sends and the virtual output go ahead at once: the suite never opens the plug-in
// installation window.
class DriverReadyShell final : public NoShellHost {
public:
    bool virtualOutputDriverReady() const override { return true; }
};
} // namespace

RoutingTestState::~RoutingTestState() {
    // The state holds a plain pointer to the shell, and members are destroyed in reverse order,
    // the shell first. Detaching it and resetting the owner by hand makes the application state go
    // while the shell still exists.
    if (owner)
        owner->state().setShellHost(nullptr);
    owner.reset();
}

std::unique_ptr<RoutingTestState> makeRoutingTestState() {
    const QDir folder(SelfCheckSandbox::suiteTemporaryFolder());
    // A new id for each call keeps two states in one run from reading each other's files.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto result = std::make_unique<RoutingTestState>();
    result->owner = makeSelfTestAppState(folder.filePath("tavrin-routing-" + id + ".json"),
                                         folder.filePath("tavrin-routing-presets-" + id));
    result->shell = std::make_unique<DriverReadyShell>();
    result->owner->state().setShellHost(result->shell.get());
    return result;
}

// --- Texts and levels -----------------------------------------------------------------

std::string modeText(const RoutingEngine::Mode& mode) {
    using Case = RoutingEngine::Mode::Case;
    switch (mode.kind) {
    case Case::active:
        return fmt::format("active(lanes: {})", mode.lanes);
    case Case::degraded:
        return fmt::format("degraded(lanes: {})", mode.lanes);
    case Case::needsMicrophonePermission:
        return fmt::format("needsMicrophonePermission(denied: {})", mode.denied);
    case Case::failed:
        return fmt::format("failed(message: \"{}\")", mode.message.toStdString());
    case Case::inactive:
        return "inactive";
    case Case::needsDriverUpdate:
        return "needsDriverUpdate";
    }
    // Reached just by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a case is added.
    return "?";
}

std::vector<float> monitorEQReference(int frames, double rate) {
    std::vector<float> buffer(std::size_t(std::max(frames, 0)) * 2);
    for (int i = 0; i < frames; ++i) {
        const float v = float(std::sin(double(i) * detail::kTwoPi * 100.0 / rate)) * 0.25f;
        buffer[std::size_t(i) * 2] = v;
        buffer[std::size_t(i) * 2 + 1] = v;
    }
    return buffer;
}

std::vector<float> renderThroughMonitorEQ(const ExpertEQParams& params, int frames, double rate) {
    EffectChain chain;
    chain.prepare(2, rate);
    auto eq = std::make_shared<ExpertEQEffect>(params.curve(), false);
    chain.setSlot(eq, 1);
    chain.rebuildRealtimeNodes();
    // Slots may be empty, so each is tested before its stage is reset. The reset comes before the
    // first block, so processing starts from cleared stages and runs are comparable.
    for (const auto& stage : chain.slots())
        if (stage)
            stage->reset();
    std::vector<float> buffer = monitorEQReference(frames, rate);
    for (AudioEffect* node : chain.rtNodes())
        node->process(buffer.data(), frames, 2);
    return buffer;
}

float tailRMS(const std::vector<float>& samples, int lastSamples) {
    // The count is in interleaved samples: the default 4096 covers the last 2048 stereo frames. A
    // larger request shrinks to the whole buffer and a negative one to nothing.
    const std::size_t n = std::min(samples.size(), std::size_t(std::max(lastSamples, 0)));
    if (n == 0)
        return 0.0f;
    float sum = 0.0f;
    for (std::size_t i = samples.size() - n; i < samples.size(); ++i)
        sum += samples[i] * samples[i];
    return std::sqrt(sum / float(n));
}

double rateOr(audio::AudioObjectID device, double fallback) {
    const auto rate = nominalSampleRate(device);
    return rate && *rate > 0 ? *rate : fallback;
}

bool isVisibleToOtherApps(const std::string& uid) {
    for (const auto id : audio::AudioServer::current().machineControl().clientVisibleDeviceIDs())
        if (deviceUID(id) == uid)
            return true;
    return false;
}

} // namespace tavrin::selfcheck
