#pragma once

#include "engine/io/ImpulseResponse.h"
#include "platform/UserFacingError.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

/// Impulse-response files for the convolution stage: reading one into an
/// ImpulseResponse, measuring a response's peak gain (for "Normalize level"), and
/// converting one channel to another sample rate.
///
/// Files are outside input: a filter list (.txt, .csv) is refused before it is opened,
/// at most kMaxFrames frames are ever decoded, and whatever the decoder cannot read
/// becomes a LoadError, never a crash. Nothing is cached or logged here.
///
/// Threading: stateless; any thread but a real-time one (file I/O, allocation).
class ImpulseResponseLoader {
public:
    /// Longest response read from a file, and longest output of resample().
    static constexpr std::int64_t kMaxFrames = 131072;
    /// Samples of each channel that peakGainDB() looks at.
    static constexpr std::int64_t kPeakWindowFrames = 65536;
    /// The largest file read: kMaxFrames frames of 64 channels of 64-bit samples. A
    /// larger file is refused before anything of it is read (a file of a few frames
    /// padded with a gigabyte of zeros would have the demuxer walk the gigabyte).
    static constexpr std::int64_t kMaxFileBytes = 64LL * 1024 * 1024;

    /// Why a file could not be loaded; what() is the sentence shown to the user.
    class LoadError : public UserFacingError {
    public:
        enum class Kind { unreadable, empty, wrongFileType };

        /// "The impulse response could not be read: " followed by `message`.
        static LoadError unreadable(const std::string& message);
        /// "The file contains no audio."
        static LoadError empty();
        /// The filter-list explanation.
        static LoadError wrongFileType();

        Kind kind() const { return kind_; }
        bool isUnreadable() const { return kind_ == Kind::unreadable; }
        /// The reader's message for unreadable; empty otherwise.
        const std::string& message() const { return message_; }

    private:
        LoadError(Kind kind, const std::string& sentence, std::string message);
        Kind kind_;
        std::string message_;
    };

    /// The windowed-sinc kernel resample() uses for a conversion.
    struct ResampleDesign {
        int taps = 0;
        double cutoff = 1.0; ///< fraction of the lower Nyquist frequency

        bool operator==(const ResampleDesign&) const = default;
    };

    /// Reads up to kMaxFrames frames of a file of at most kMaxFileBytes. Channels kept:
    /// 4 → 4 (true stereo), 2, 3 and 5 or more → the first 2, 1 → 1. Rate: the file's;
    /// name: the file name with its extension. No resampling, trimming or normalisation.
    /// Throws LoadError.
    static ImpulseResponse load(const std::filesystem::path& url);

    /// Largest gain in dB of the response over 96 log-spaced frequencies from 20 Hz to
    /// Nyquist, summing the channels that feed the same output (first 65536 samples).
    /// 0 for no channels, an empty first channel or a rate not above 0; −180 dB for
    /// silence.
    static double peakGainDB(const std::vector<std::vector<float>>& channels, double sampleRate);

    /// `channel` converted from `fromRate` to `toRate` with a Kaiser-windowed sinc
    /// interpolator (at most kMaxFrames samples out). Returned unchanged when a rate is
    /// not above 0, the rates are equal, or it has fewer than 2 samples.
    static std::vector<float> resample(const std::vector<float>& channel, double fromRate,
                                       double toRate);
    /// The kernel for a conversion with ratio = fromRate / toRate.
    static ResampleDesign resampleDesign(double ratio);
};

} // namespace tavrin
