/*
 * Encodes interleaved float samples to M4A, FLAC, WAV or AIFF with FFmpeg. planFor turns the
 * requested type and settings into an encoder, a muxer and a sample format, or refuses them; open
 * then builds the FFmpeg objects and writes the header. write collects samples in one staging
 * frame, which sendStaged passes to the encoder when full, and receivePackets moves the packets on
 * to the muxer. The muxer's bytes reach the OutputFile through the writePacket and seekFile
 * callbacks. finish must come last, because it drains the encoder and writes the trailer.
 */
#include "platform/media/AudioFileWriter.h"

#include "platform/media/detail/FFmpegLog.h"
#include "platform/media/detail/FFmpegMessage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <tuple>

namespace tavrin::platform::media {

namespace detail {

/// The encoder, its input sample layout and the muxer that a type and settings name.
struct WriterPlan {
    const char* encoder = nullptr;
    const char* muxer = nullptr;
    // The layout stage() must fill: the formats ending in P are planar, one array per channel, the
    // others interleaved.
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int bits = 0; ///< stored integer resolution; 0 for float input
};

} // namespace detail

namespace {

using Plan = detail::WriterPlan;
using detail::ffmpegMessage;

/// Our I/O buffer between the muxer and the file.
constexpr int kIOBufferBytes = 64 * 1024;

/// The buffer avio_alloc_context hands its write callback: `const` from FFmpeg 7 on, not
/// before, so it is read off the library's own declaration.
template <typename>
struct WriteCallbackBuffer;
// Splits the function type into its parameters and takes the one at index 5, the write callback;
// the nested Buffer then picks that callback's second parameter. A change in the constness of the
// library's declaration thus changes writePacket's signature with it.
template <typename R, typename... Args>
struct WriteCallbackBuffer<R(Args...)> {
    using Callback = std::tuple_element_t<5, std::tuple<Args...>>;
    template <typename>
    struct Buffer;
    template <typename CR, typename Opaque, typename Data, typename Size>
    struct Buffer<CR (*)(Opaque, Data, Size)> {
        using type = Data;
    };
    using type = typename Buffer<Callback>::type;
};
using WrittenBytes = WriteCallbackBuffer<decltype(avio_alloc_context)>::type;
/// Frames per encoder call for codecs that take any block (PCM).
constexpr int kFreeFrameSize = 4096;

// Nothing is substituted: a combination not listed here gives nullopt, which open() reports as
// unsupported.
std::optional<Plan> planFor(AudioFileType type, const AudioFileSettings& s) {
    // Without a hint the lossless codecs get 24 bits, so Apple Lossless with no hint becomes S32P
    // input with 24 stored bits.
    const int depthHint = s.encoderBitDepthHint.value_or(24);
    switch (type) {
    case AudioFileType::m4a:
        if (s.formatID == kFormatAAC)
            return Plan{"aac", "ipod", AV_SAMPLE_FMT_FLTP, 0};
        if (s.formatID == kFormatAppleLossless && (depthHint == 16 || depthHint == 24))
            return Plan{"alac", "ipod", depthHint == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P,
                        depthHint};
        return std::nullopt;
    case AudioFileType::flac:
        if (s.formatID == kFormatFLAC && (depthHint == 16 || depthHint == 24))
            return Plan{"flac", "flac", depthHint == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32,
                        depthHint};
        return std::nullopt;
    case AudioFileType::wav:
    case AudioFileType::aiff: {
        if (s.formatID != kFormatLinearPCM || s.linearPCMIsFloat.value_or(false) ||
            s.linearPCMIsNonInterleaved.value_or(false))
            return std::nullopt;
        const bool bigEndian = s.linearPCMIsBigEndian.value_or(false);
        // WAV must be little-endian and AIFF big-endian. An unset flag counts as little-endian, so
        // AIFF settings have to set it explicitly.
        if (bigEndian != (type == AudioFileType::aiff))
            return std::nullopt;
        const char* muxer = type == AudioFileType::aiff ? "aiff" : "wav";
        // PCM has no default depth: an unset one becomes 0 and is refused.
        switch (s.linearPCMBitDepth.value_or(0)) {
        case 16:
            return Plan{bigEndian ? "pcm_s16be" : "pcm_s16le", muxer, AV_SAMPLE_FMT_S16, 16};
        case 24:
            return Plan{bigEndian ? "pcm_s24be" : "pcm_s24le", muxer, AV_SAMPLE_FMT_S32, 24};
        default:
            return std::nullopt;
        }
    }
    }
    return std::nullopt;
}

/// round(x · 2^(bits−1)) clamped to the stored range; not-a-number is silence.
std::int32_t quantize(float x, int bits) {
    // For 16 bits the scale is 32768: 0.5 gives 16384, −1.0 gives −32768, and 1.0 gives 32768,
    // which the clamp lowers to 32767. Infinities become 0 as well, rather than full scale.
    const double scale = std::ldexp(1.0, bits - 1);
    const double v = std::isfinite(x) ? std::nearbyint(double(x) * scale) : 0.0;
    return std::int32_t(std::clamp(v, -scale, scale - 1.0));
}

} // namespace

// An optional counts when it is set, whatever its value, so a flag set to false still adds one.
// The result runs from 3 to 9; a bit depth plus the three PCM flags gives 7.
int AudioFileSettings::entryCount() const {
    return 3 + int(encoderBitRate.has_value()) + int(encoderBitDepthHint.has_value()) +
           int(linearPCMBitDepth.has_value()) + int(linearPCMIsFloat.has_value()) +
           int(linearPCMIsBigEndian.has_value()) + int(linearPCMIsNonInterleaved.has_value());
}

struct AudioFileWriter::Impl {
    // Held by reference, so the file must outlive the writer, whose destructor may still write to
    // it.
    OutputFile& file;
    detail::WriterPlan plan;
    int channels = 0;
    AVFormatContext* muxer = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Capacity of the staging frame, in samples per channel; open() replaces it when the encoder
    // demands a fixed block.
    int frameSize = kFreeFrameSize;
    bool padLastFrame = false;
    // Samples per channel now staged. Between calls it stays below frameSize, since write() sends
    // the frame as soon as it is full.
    int filled = 0;
    // Timestamp of the next block in units of 1/sample rate. It advances by what is sent, padding
    // included, whereas framesIn counts only the caller's frames.
    std::int64_t nextPts = 0;
    std::int64_t framesIn = 0;
    bool headerWritten = false;
    bool finished = false;
    bool failed = false;
    /// The file's own sentence when the I/O layer failed (a full disk reads better than
    /// FFmpeg's generic code).
    std::string ioError;

    explicit Impl(OutputFile& f)
        : file(f) {}

    // Also cleans up after an open() that threw halfway, so each pointer may still be null.
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (io != nullptr) {
            // Freed through the context rather than the pointer first allocated, because FFmpeg
            // may have replaced the buffer meanwhile.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avformat_free_context(muxer);
    }

    // FFmpeg's C code calls this, and an exception must not unwind through it. The first message
    // is kept for fail() to throw later, and FFmpeg sees only an I/O error code.
    static int writePacket(void* opaque, WrittenBytes data, int size) {
        auto* self = static_cast<Impl*>(opaque);
        try {
            self->file.write(data, std::size_t(size));
            return size;
        } catch (const std::exception& error) {
            if (self->ioError.empty())
                self->ioError = error.what();
            return AVERROR(EIO);
        }
    }

    static std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        OutputFile& f = self->file;
        switch (whence & ~AVSEEK_FORCE) {
        // A query for the size, which must not move the file position.
        case AVSEEK_SIZE:
            return f.size();
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += f.position();
            break;
        // The offset is usually negative here: −8 in a file of 100 bytes leads to 92.
        case SEEK_END:
            offset += f.size();
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (offset < 0)
            return AVERROR(EINVAL);
        f.seek(offset);
        return offset;
    }

    // Marks the writer as failed before throwing, which makes later writes throw too and keeps the
    // destructor from finishing a broken file. A stored I/O message takes precedence over the
    // reason passed in.
    [[noreturn]] void fail(const std::string& reason) {
        failed = true;
        if (!ioError.empty())
            throw AudioFileError(ioError);
        throw AudioFileError(
            fmt::format("“{}” could not be written: {}.", file.displayName(), reason));
    }

    void check(int status) {
        if (status < 0)
            fail(ffmpegMessage(status));
    }

    void open(AudioFileType type, const AudioFileSettings& settings) {
        const auto chosen = planFor(type, settings);
        if (!chosen)
            fail("this combination of container and encoding is not supported");
        plan = *chosen;
        channels = settings.numberOfChannels;
        const double rate = settings.sampleRate;
        if (channels < 1 || channels > AudioFileReader::kMaxChannels)
            fail(fmt::format("{} channels cannot be written", channels));
        // The encoder takes the rate as an int and the time base is 1/rate, so only whole rates
        // fit: 44100 passes, 44100.5 is refused.
        if (!std::isfinite(rate) || rate < 1 || rate > std::numeric_limits<int>::max() ||
            rate != std::floor(rate))
            fail(fmt::format("{} Hz is not a sample rate a file can hold", rate));

        const AVCodec* codec = avcodec_find_encoder_by_name(plan.encoder);
        if (codec == nullptr)
            fail(fmt::format("there is no {} encoder", plan.encoder));
        detail::routeFFmpegLog();
        check(avformat_alloc_output_context2(&muxer, nullptr, plan.muxer, nullptr));
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferBytes));
        if (buffer == nullptr)
            check(AVERROR(ENOMEM));
        io = avio_alloc_context(buffer, kIOBufferBytes, 1, this, nullptr, &Impl::writePacket,
                                &Impl::seekFile);
        if (io == nullptr) {
            // The buffer belongs to the I/O context only once that exists; until then it has to be
            // released here.
            av_free(buffer);
            check(AVERROR(ENOMEM));
        }
        muxer->pb = io;
        muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Only a name for the muxer's messages: the file is never opened by path.
        muxer->url = av_strdup(file.displayName().c_str());

        encoder = avcodec_alloc_context3(codec);
        if (encoder == nullptr)
            check(AVERROR(ENOMEM));
        encoder->sample_fmt = plan.sampleFormat;
        encoder->sample_rate = int(rate);
        encoder->time_base = AVRational{1, int(rate)};
        av_channel_layout_default(&encoder->ch_layout, channels);
        // 24-bit samples travel in 32-bit containers, so the encoder must be told how many bits
        // count. Like the other encoder fields, this has to be set before avcodec_open2.
        if (plan.bits > 0)
            encoder->bits_per_raw_sample = plan.bits;
        if (settings.encoderBitRate)
            encoder->bit_rate = *settings.encoderBitRate;
        // Some containers keep the codec's setup data in their own header; the encoder then has to
        // supply it separately instead of repeating it in the stream.
        if ((muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int opened = avcodec_open2(encoder, codec, nullptr);
        if (opened < 0)
            fail(fmt::format("the {} encoder refused the settings ({})", plan.encoder,
                             ffmpegMessage(opened)));

        stream = avformat_new_stream(muxer, nullptr);
        if (stream == nullptr)
            check(AVERROR(ENOMEM));
        // Only a request: writing the header may change the stream's time base, which is why
        // receivePackets() rescales timestamps.
        stream->time_base = encoder->time_base;
        // Copied after the encoder is opened, since opening produces the setup data that the
        // header needs.
        check(avcodec_parameters_from_context(stream->codecpar, encoder));
        check(avformat_write_header(muxer, nullptr));
        headerWritten = true;

        const bool anySize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
        // An encoder with a fixed block size dictates the staging size. Unless it accepts a short
        // final block, the last one is padded.
        if (encoder->frame_size > 0 && !anySize) {
            frameSize = encoder->frame_size;
            padLastFrame = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) == 0;
        }
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (frame == nullptr || packet == nullptr)
            check(AVERROR(ENOMEM));
        // Format, sample count and channel layout determine the size of the allocation, so they
        // must be set before av_frame_get_buffer.
        frame->format = plan.sampleFormat;
        frame->sample_rate = int(rate);
        frame->nb_samples = frameSize;
        check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout));
        check(av_frame_get_buffer(frame, 0));
    }

    /// Converts `count` frames into the staging frame at `filled`.
    void stage(const float* in, int count) {
        // The caller keeps `count` within frameSize − filled; nothing here checks it.
        const auto n = std::size_t(count);
        const auto chans = std::size_t(channels);
        const auto at = std::size_t(filled);
        switch (plan.sampleFormat) {
        case AV_SAMPLE_FMT_FLTP:
            for (std::size_t c = 0; c < chans; ++c) {
                auto* out = reinterpret_cast<float*>(frame->extended_data[c]) + at;
                for (std::size_t i = 0; i < n; ++i) {
                    const float x = in[i * chans + c];
                    // Float input is not clamped: finite values beyond ±1 reach the encoder
                    // unchanged.
                    out[i] = std::isfinite(x) ? x : 0.0f;
                }
            }
            break;
        case AV_SAMPLE_FMT_S32P:
        case AV_SAMPLE_FMT_S16P:
            for (std::size_t c = 0; c < chans; ++c) {
                for (std::size_t i = 0; i < n; ++i) {
                    // In a 32-bit container the value sits in the top bits: with 24 bits it is
                    // shifted by 8, so 1 becomes 256 and −1 becomes −256. The shift is done
                    // unsigned to keep negative values well defined.
                    const std::int32_t v = quantize(in[i * chans + c], plan.bits);
                    if (plan.sampleFormat == AV_SAMPLE_FMT_S16P)
                        reinterpret_cast<std::int16_t*>(frame->extended_data[c])[at + i] =
                            std::int16_t(v);
                    else
                        reinterpret_cast<std::int32_t*>(frame->extended_data[c])[at + i] =
                            std::int32_t(std::uint32_t(v) << (32 - plan.bits));
                }
            }
            break;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S16:
            // Input and output are both interleaved, so one flat loop suffices, starting at `at *
            // chans`.
            for (std::size_t i = 0; i < n * chans; ++i) {
                const std::int32_t v = quantize(in[i], plan.bits);
                if (plan.sampleFormat == AV_SAMPLE_FMT_S16)
                    reinterpret_cast<std::int16_t*>(frame->data[0])[at * chans + i] =
                        std::int16_t(v);
                else
                    reinterpret_cast<std::int32_t*>(frame->data[0])[at * chans + i] =
                        std::int32_t(std::uint32_t(v) << (32 - plan.bits));
            }
            break;
        default:
            break;
        }
        filled += count;
    }

    void receivePackets() {
        while (true) {
            const int status = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder wants more input, EOF that it has been fully drained; both
            // end the loop normally.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            check(status);
            packet->stream_index = stream->index;
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            // Takes over the packet's data and leaves the packet blank, ready for the next round.
            check(av_interleaved_write_frame(muxer, packet));
            // The muxer writes through a buffer and may return success although the callback
            // failed, so the stored message is checked as well.
            if (!ioError.empty())
                fail(ioError);
        }
    }

    // Sends a full frame during write() or the remainder from finish(). With a block of 1024, 1500
    // frames make one full block and a remainder of 476, padded with 548 silent frames if the
    // codec needs it.
    void sendStaged() {
        if (filled == 0)
            return;
        if (filled < frameSize && padLastFrame) {
            // Codecs that insist on whole frames get silence after the last sample;
            // zeroing the unused part before the final block keeps that exact.
            const std::vector<float> silence(std::size_t(frameSize - filled) *
                                             std::size_t(channels));
            stage(silence.data(), frameSize - filled);
        }
        frame->nb_samples = filled;
        frame->pts = nextPts;
        nextPts += filled;
        check(avcodec_send_frame(encoder, frame));
        filled = 0;
        receivePackets();
        // The encoder may still hold a reference to the samples, in which case
        // av_frame_make_writable allocates a new buffer sized by nb_samples. The full size must
        // therefore be restored first, or the next block would not fit after a short one.
        frame->nb_samples = frameSize;
        check(av_frame_make_writable(frame));
    }

    // Cuts the input to fit the staging frame: with a block of 4096, 10000 frames send two blocks
    // and leave 1808 staged. Calls after finish() are ignored without an error.
    void write(const float* interleaved, std::int64_t frames) {
        if (failed)
            fail("an earlier write failed");
        if (finished || frames <= 0)
            return;
        std::int64_t done = 0;
        while (done < frames) {
            const int take = int(std::min<std::int64_t>(frameSize - filled, frames - done));
            stage(interleaved + done * channels, take);
            done += take;
            framesIn += take;
            if (filled == frameSize)
                sendStaged();
        }
    }

    // The order matters: staged samples first, then the end signal, the packets the encoder held
    // back, the trailer, and finally the I/O buffer. A repeated call after success does nothing.
    void finish() {
        if (finished)
            return;
        if (failed)
            fail("an earlier write failed");
        sendStaged();
        // A null frame signals the end of input; the encoder accepts no further samples after it.
        check(avcodec_send_frame(encoder, nullptr));
        receivePackets();
        check(av_write_trailer(muxer));
        avio_flush(io);
        // The flush returns no status, so a failed last write shows only in the context's error
        // field or the stored message.
        if (io->error < 0)
            check(io->error);
        if (!ioError.empty())
            fail(ioError);
        finished = true;
    }
};

AudioFileWriter::AudioFileWriter(OutputFile& file, AudioFileType type,
                                 const AudioFileSettings& settings)
    : impl_(std::make_unique<Impl>(file)) {
    impl_->open(type, settings);
}

// Completes a file that was opened but not finished. Exceptions are swallowed because one leaving
// a destructor would end the program, so a caller who needs to know of a failure must call
// finish() itself.
AudioFileWriter::~AudioFileWriter() {
    if (impl_->headerWritten && !impl_->finished && !impl_->failed) {
        try {
            impl_->finish();
        } catch (const std::exception&) {
            // Nothing to report to: the owner chose to drop the file unfinished.
        }
    }
}

void AudioFileWriter::write(const float* interleaved, std::int64_t frames) {
    impl_->write(interleaved, frames);
}

void AudioFileWriter::finish() {
    impl_->finish();
}

// Counts frames accepted from the caller, including those still staged and not yet encoded, but no
// padding.
std::int64_t AudioFileWriter::framesWritten() const {
    return impl_->framesIn;
}

} // namespace tavrin::platform::media
