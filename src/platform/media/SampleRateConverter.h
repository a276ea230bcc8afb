#pragma once

#include "platform/UserFacingError.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrin::platform::media {

/// Converts interleaved 32-bit float audio from one rate to another (libswresample),
/// for files. Holds a few frames of history between calls; flush() hands them out at
/// the end of a stream and reset() forgets them (after a seek).
///
/// Threading: not real-time safe (allocates). One thread at a time.
class SampleRateConverter {
public:
    /// Throws UserFacingError when the conversion cannot be set up.
    SampleRateConverter(int channels, double inputRate, double outputRate);
    ~SampleRateConverter();
    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    /// Appends the converted frames of `frames` input frames to `out` (cleared first).
    void process(const float* input, std::int64_t frames, std::vector<float>& out);
    /// Appends what is still held back at the end of the input.
    void flush(std::vector<float>& out);
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::platform::media
