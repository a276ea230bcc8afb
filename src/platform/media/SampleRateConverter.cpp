/*
 * Resamples interleaved float audio through one libswresample context that carries history from
 * call to call. The constructor checks and rounds the rates, then make() builds the context.
 * process() feeds it, flush() drains it, and reset() builds a fresh one with the same parameters,
 * dropping the history. process() and flush() both replace the contents of the output vector.
 */
#include "platform/media/SampleRateConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>

namespace tavrin::platform::media {

struct SampleRateConverter::Impl {
    int channels = 0;
    int inputRate = 0;
    int outputRate = 0;
    SwrContext* context = nullptr;

    ~Impl() { swr_free(&context); }

    void make() {
        swr_free(&context);
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);
        // Input and output share the layout and sample format, so only the rate changes.
        int status = swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLT, outputRate, &layout,
                                         AV_SAMPLE_FMT_FLT, inputRate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (status >= 0)
            status = swr_init(context);
        if (status < 0) {
            swr_free(&context);
            throw UserFacingError("The audio file’s sample rate cannot be converted.");
        }
    }

    void convert(const float* input, int frames, std::vector<float>& out) {
        // This is an upper bound that counts samples held from earlier calls. The buffer is sized
        // for it and then cut to what was made: in stereo, a bound of 1100 and 1088 frames made
        // give 2200 floats, cut to 2176.
        const int capacity = swr_get_out_samples(context, frames);
        out.assign(static_cast<std::size_t>(std::max(capacity, 0) * channels), 0.0f);
        if (capacity <= 0) {
            out.clear();
            return;
        }
        auto* destination = reinterpret_cast<std::uint8_t*>(out.data());
        const auto* source = reinterpret_cast<const std::uint8_t*>(input);
        // A null source tells libswresample to drain what it holds, which is how flush() gets the
        // tail.
        const int made = swr_convert(context, &destination, capacity,
                                     input != nullptr ? &source : nullptr, frames);
        out.resize(static_cast<std::size_t>(std::max(made, 0) * channels));
    }
};

SampleRateConverter::SampleRateConverter(int channels, double inputRate, double outputRate)
    : impl_(std::make_unique<Impl>()) {
    // The form !(x >= 1) also refuses NaN, and the upper bound keeps the rounded rates within int.
    if (channels < 1 || !(inputRate >= 1) || !(outputRate >= 1) || inputRate > 1e6 ||
        outputRate > 1e6)
        throw UserFacingError("The audio file’s sample rate cannot be converted.");
    impl_->channels = channels;
    impl_->inputRate = static_cast<int>(std::lround(inputRate));
    impl_->outputRate = static_cast<int>(std::lround(outputRate));
    impl_->make();
}

SampleRateConverter::~SampleRateConverter() = default;

void SampleRateConverter::process(const float* input, std::int64_t frames,
                                  std::vector<float>& out) {
    impl_->convert(input, static_cast<int>(frames), out);
}

void SampleRateConverter::flush(std::vector<float>& out) {
    impl_->convert(nullptr, 0, out);
}

void SampleRateConverter::reset() {
    impl_->make();
}

} // namespace tavrin::platform::media
