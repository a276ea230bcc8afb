/*
 * Turns an impulse response file into an ImpulseResponse and offers two independent calculations
 * on sample arrays: peak gain and rate conversion. Loading goes from the extension check through
 * opening and decoding to channel selection and a sample check, and a failure at any of these
 * steps leaves as a LoadError. The peak measurement evaluates the frequency response directly at
 * chosen frequencies instead of running an FFT. Rate conversion first picks a filter length and
 * cutoff from the rate ratio, then interpolates between rows of a sinc table. No state is kept
 * between calls.
 */
#include "engine/io/ImpulseResponseLoader.h"

#include "engine/dsp/SincTable.h"
#include "platform/media/AudioFileReader.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <new>
#include <numbers>

namespace tavrin {

namespace {

std::string translated(const char* text) {
    return QCoreApplication::translate("ImpulseResponseLoader", text).toStdString();
}

bool isFilterListExtension(const std::filesystem::path& url) {
    std::string extension = url.extension().string();
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    // Lower-casing makes "EQ.TXT" match as well. The unsigned char parameter matters because
    // std::tolower is undefined for negative values, which bytes outside ASCII can have as plain
    // char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "txt" || extension == "csv";
}

constexpr int kSincPhases = 512;
constexpr double kSincBeta = 10.0;
constexpr int kPeakFrequencies = 96;

} // namespace

// MARK: - LoadError

ImpulseResponseLoader::LoadError::LoadError(Kind kind, const std::string& sentence,
                                            std::string message)
    : UserFacingError(sentence)
    , kind_(kind)
    , message_(std::move(message)) {}

ImpulseResponseLoader::LoadError
ImpulseResponseLoader::LoadError::unreadable(const std::string& message) {
    // The message is inserted after translation, so a translation can place %1 anywhere; the bare
    // message is also kept for message().
    const QString sentence =
        QCoreApplication::translate("ImpulseResponseLoader",
                                    "The impulse response could not be read: %1")
            .arg(QString::fromStdString(message));
    return LoadError(Kind::unreadable, sentence.toStdString(), message);
}

ImpulseResponseLoader::LoadError ImpulseResponseLoader::LoadError::empty() {
    return LoadError(Kind::empty, translated("The file contains no audio."), {});
}

ImpulseResponseLoader::LoadError ImpulseResponseLoader::LoadError::wrongFileType() {
    return LoadError(
        Kind::wrongFileType,
        translated("That's a filter list, not an impulse response. Sound Correction can't use "
                   "a ParametricEQ.txt or GraphicEQ.txt export. Look for the impulse response "
                   ".wav file instead, usually named “minimum phase …Hz.wav” or “linear phase "
                   "…Hz.wav”."),
        {});
}

// MARK: - Reading

ImpulseResponse ImpulseResponseLoader::load(const std::filesystem::path& url) {
    if (isFilterListExtension(url))
        throw LoadError::wrongFileType();
    std::vector<std::vector<float>> decoded;
    double sampleRate = 0;
    int fileChannels = 0;
    try {
        // The user picked the file: a regular local file, no link, audio demuxers only.
        const auto reader = platform::media::AudioFileReader::openUntrusted(url, kMaxFileBytes);
        const auto& format = reader->format();
        if (format.lengthFrames == 0)
            throw LoadError::empty();
        sampleRate = format.sampleRate;
        fileChannels = format.channels;
        reader->read(decoded, kMaxFrames);
    } catch (const platform::media::AudioFileError& error) {
        throw LoadError::unreadable(error.what());
    } catch (const std::bad_alloc&) {
        throw LoadError::unreadable("buffer allocation failed");
    }
    // A nonzero length in the header does not prove that frames were decoded, so the result is
    // checked again.
    if (decoded.empty() || decoded.front().empty())
        throw LoadError::empty();

    // Four channels must match exactly: peakGainDB() treats four or more as a true stereo matrix,
    // so a six-channel file cut to two is not mistaken for one.
    const std::size_t kept = fileChannels == 4 ? 4 : fileChannels >= 2 ? 2 : 1;
    decoded.resize(kept);
    ImpulseResponse response;
    response.channels = std::move(decoded);
    // One NaN, infinite or huge sample (a float file may hold 1e37) would overflow the
    // convolution and silence every output.
    if (!response.hasUsableSamples())
        throw LoadError::unreadable("it holds samples that are not finite numbers or are "
                                    "too large to use");
    response.sampleRate = sampleRate;
    response.name = url.filename().string();
    return response;
}

// MARK: - Peak gain

double ImpulseResponseLoader::peakGainDB(const std::vector<std::vector<float>>& channels,
                                         double sampleRate) {
    // Written as a negated comparison so that a NaN rate is rejected too.
    if (channels.empty() || channels.front().empty() || !(sampleRate > 0))
        return 0;
    const std::size_t window =
        std::min(channels.front().size(), static_cast<std::size_t>(kPeakWindowFrames));
    // Channels grouped by the output they reach: the direct path plus, for a true
    // stereo response, the cross path arriving at the same side.
    std::vector<std::vector<std::size_t>> groups;
    // The groups hold channel indices. With three channels the third belongs to no group and does
    // not affect the result.
    if (channels.size() == 1)
        groups = {{0}};
    else if (channels.size() < 4)
        groups = {{0}, {1}};
    else
        groups = {{0, 2}, {1, 3}};

    // The span from 20 Hz to Nyquist as a factor. At 48000 Hz it is 1200, so the steps below run
    // from 20 Hz (i = 0) to 20 × 1200 = 24000 Hz (i = 95).
    const double nyquistRatio = 0.5 * sampleRate / 20.0;
    double peak = 0;
    for (int i = 0; i < kPeakFrequencies; ++i) {
        const double frequency =
            20.0 * std::pow(nyquistRatio, static_cast<double>(i) / (kPeakFrequencies - 1));
        const double omega = 2.0 * std::numbers::pi * frequency / sampleRate;
        // Rotation by one sample at this frequency. Multiplying by it repeatedly replaces a sine
        // and cosine call per sample.
        const std::complex<double> step(std::cos(omega), -std::sin(omega));
        for (const auto& group : groups) {
            // Channels of a group add as complex numbers before the magnitude is taken, so paths
            // in opposite phase cancel as they would at the output.
            std::complex<double> sum;
            for (const std::size_t c : group) {
                const auto& h = channels[c];
                const std::size_t n = std::min(window, h.size());
                // Each channel restarts at phase zero, which keeps the group's channels aligned in
                // time.
                std::complex<double> phasor(1.0, 0.0);
                for (std::size_t k = 0; k < n; ++k) {
                    sum += static_cast<double>(h[k]) * phasor;
                    phasor *= step;
                }
            }
            peak = std::max(peak, std::abs(sum));
        }
    }
    // The floor keeps the logarithm finite for silence. A peak of 2.0 gives about +6 dB.
    return 20.0 * std::log10(std::max(peak, 1e-9));
}

// MARK: - Rate conversion

ImpulseResponseLoader::ResampleDesign ImpulseResponseLoader::resampleDesign(double ratio) {
    int taps = 64;
    // Downsampling needs a longer filter for its lower cutoff: 96000 to 48000 Hz has ratio 2,
    // giving 128 taps and cutoff 0.485. The inner limit keeps the cast to int in range for extreme
    // ratios; from ratio 8 upwards the clamp holds the length at 512.
    if (ratio > 1)
        taps = static_cast<int>(std::ceil(64.0 * std::min(ratio, 64.0)));
    // resample() splits the taps into halves around the read position, so the count must be even:
    // ratio 1.01 gives 65, then 66.
    taps += taps % 2;
    taps = std::clamp(taps, 4, 512);
    return {taps, std::min(0.97 / ratio, 1.0)};
}

std::vector<float> ImpulseResponseLoader::resample(const std::vector<float>& channel,
                                                   double fromRate, double toRate) {
    if (!(fromRate > 0) || !(toRate > 0) || fromRate == toRate || channel.size() < 2)
        return channel;
    const double ratio = fromRate / toRate;
    const double exactLength = static_cast<double>(channel.size()) / ratio;
    // Compared in double first: an absurd rate pair must not overflow the cast.
    const auto length =
        static_cast<std::int64_t>(std::min(exactLength, static_cast<double>(kMaxFrames)));
    // Very short input can round down to nothing: two samples at ratio 4 make 0.5, hence zero
    // output samples.
    if (length <= 0)
        return {};

    const ResampleDesign design = resampleDesign(ratio);
    const int taps = design.taps;
    const std::vector<float> table = makeSincTable(taps, kSincPhases, design.cutoff, kSincBeta);
    const auto inputLength = static_cast<std::int64_t>(channel.size());
    std::vector<float> output(static_cast<std::size_t>(length), 0.0f);
    for (std::int64_t i = 0; i < length; ++i) {
        // Computed from the index rather than accumulated, so rounding errors do not build up over
        // a long response.
        const double position = static_cast<double>(i) * ratio;
        const auto whole = static_cast<std::int64_t>(position);
        const double phase = (position - static_cast<double>(whole)) * kSincPhases;
        // The fraction selects a table row and mu blends towards the next. For 44100 to 48000 Hz,
        // output 1 sits at 0.91875, so phase is 470.4, row 470 and mu 0.4. Capping the row leaves
        // a following row for upper to point at.
        const int row = std::min(static_cast<int>(phase), kSincPhases - 1);
        const auto mu = static_cast<float>(phase - row);
        const float* lower = table.data() + static_cast<std::size_t>(row) * taps;
        const float* upper = lower + taps;
        // With 64 taps the filter covers inputs whole − 31 to whole + 32.
        const std::int64_t first = whole - (taps / 2 - 1);
        float sum = 0.0f;
        for (int j = 0; j < taps; ++j) {
            const std::int64_t index = first + j;
            // Positions before the start or past the end count as silence.
            if (index < 0 || index >= inputLength)
                continue;
            const float coefficient = lower[j] + (upper[j] - lower[j]) * mu;
            sum += coefficient * channel[static_cast<std::size_t>(index)];
        }
        output[static_cast<std::size_t>(i)] = sum;
    }
    return output;
}

} // namespace tavrin
