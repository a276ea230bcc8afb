#include "platform/media/AudioFileReader.h"

#include "platform/media/detail/FFmpegLog.h"
#include "platform/media/detail/FFmpegMessage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::platform::media {

namespace {

using detail::ffmpegMessage;

/// Consecutive undecodable packets after which a file counts as unreadable from there
/// on: a damaged file ends early instead of being scanned to its end packet by packet.
constexpr int kMaxConsecutiveErrors = 64;

bool isFloatFormat(AVSampleFormat format) {
    switch (format) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
        return true;
    default:
        return false;
    }
}

/// Demuxers an outside file may be read by: audio containers only. Playlists, concat
/// lists and the like would open further files or network streams.
constexpr const char* kUntrustedDemuxers =
    "wav,w64,aiff,flac,mp3,ogg,mov,mp4,m4a,matroska,webm,caf,aac,ac3,eac3,wv,ape,tta,au";
/// Bytes and time the probe may look at before it must name the format.
constexpr std::int64_t kUntrustedProbeBytes = 1 << 20;
constexpr std::int64_t kUntrustedAnalyzeMicroseconds = 5'000'000;
constexpr int kUntrustedBufferBytes = 1 << 16;

/// A read-only I/O context over one descriptor, so FFmpeg reads the file we opened and
/// nothing else, and no further than the file was when it was measured.
struct UntrustedInput {
    int fd = -1;
    AVIOContext* io = nullptr;
    /// The file's size when it was opened. A demuxer may ask for it once per chunk it
    /// walks (WAV looks for chunks after the audio up to the end of the file): one system
    /// call for each would make a file padded with zeros cost seconds a megabyte.
    std::int64_t size = 0;
    std::int64_t position = 0;

    ~UntrustedInput() {
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0)
            ::close(fd);
    }

    static int readPacket(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<UntrustedInput*>(opaque);
        // A file that grew after it was measured is read no further than it was then.
        const std::int64_t left = self->size - self->position;
        if (left <= 0)
            return AVERROR_EOF;
        size = static_cast<int>(std::min<std::int64_t>(size, left));
        for (;;) {
            const ssize_t got = ::read(self->fd, buffer, static_cast<std::size_t>(size));
            if (got > 0) {
                self->position += got;
                return static_cast<int>(got);
            }
            if (got == 0)
                return AVERROR_EOF;
            if (errno != EINTR)
                return AVERROR(errno);
        }
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<UntrustedInput*>(opaque);
        if (whence & AVSEEK_SIZE)
            return self->size;
        const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
        if (at < 0)
            return AVERROR(errno);
        self->position = at;
        return at;
    }

    /// Nested opens (external references, playlists) are refused outright.
    static int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
        return AVERROR(EPERM);
    }
};

} // namespace

struct AudioFileReader::Impl {
    std::string displayName;
    AudioFileFormat format;
    AVFormatContext* container = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* converter = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    // The converter is made for the first decoded frame's layout and remade when a
    // frame brings another sample format.
    int converterFormat = -1;

    // Frames decoded but not yet handed out (at most one decoded packet's worth).
    std::vector<std::vector<float>> carry;
    std::size_t carryOffset = 0;
    std::size_t carryFrames = 0;

    bool demuxEnded = false;
    bool decoderFlushed = false;
    bool decoderEnded = false;
    std::int64_t framesDelivered = 0;
    int lastError = 0;
    int consecutiveErrors = 0;
    std::unique_ptr<UntrustedInput> input;
    // After a seek: frames before this one are decoded and dropped.
    std::int64_t seekTarget = -1;
    // File frame of the next frame handed out.
    std::int64_t cursor = 0;

    ~Impl() {
        swr_free(&converter);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&container);
    }

    [[noreturn]] void failOpen(const std::string& reason) const {
        throw AudioFileError(fmt::format("“{}” could not be opened: {}.", displayName, reason));
    }

    void open(const std::filesystem::path& path) {
        displayName = path.filename().string();
        // The "file:" prefix keeps FFmpeg from reading a colon in the path as a protocol.
        const std::string url = "file:" + path.string();
        detail::routeFFmpegLog();
        const int status = avformat_open_input(&container, url.c_str(), nullptr, nullptr);
        if (status < 0)
            failOpen(ffmpegMessage(status));
        describe();
    }

    void openUntrusted(const std::filesystem::path& path, std::int64_t maxBytes) {
        displayName = path.filename().string();
        input = std::make_unique<UntrustedInput>();
        // O_NOFOLLOW refuses a symlink; O_NONBLOCK keeps a FIFO from hanging the open.
        input->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (input->fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                failOpen("there is no such file");
            if (errno == ELOOP)
                failOpen("it is a link, not an audio file");
            failOpen(ffmpegMessage(AVERROR(errno)));
        }
        struct stat info{};
        if (::fstat(input->fd, &info) != 0)
            failOpen(ffmpegMessage(AVERROR(errno)));
        if (!S_ISREG(info.st_mode))
            failOpen("it is not a regular file");
        // Measured before anything is read: what is too large is never walked.
        if (maxBytes >= 0 && info.st_size > maxBytes)
            failOpen(fmt::format("it is larger than {} MB", maxBytes / (1024 * 1024)));
        input->size = info.st_size;
        const int flags = ::fcntl(input->fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(input->fd, F_SETFL, flags & ~O_NONBLOCK);

        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kUntrustedBufferBytes));
        if (buffer == nullptr)
            failOpen(ffmpegMessage(AVERROR(ENOMEM)));
        input->io = avio_alloc_context(buffer, kUntrustedBufferBytes, 0, input.get(),
                                       &UntrustedInput::readPacket, nullptr, &UntrustedInput::seek);
        if (input->io == nullptr) {
            av_free(buffer);
            failOpen(ffmpegMessage(AVERROR(ENOMEM)));
        }
        detail::routeFFmpegLog();
        container = avformat_alloc_context();
        if (container == nullptr)
            failOpen(ffmpegMessage(AVERROR(ENOMEM)));
        container->pb = input->io;
        container->flags |= AVFMT_FLAG_CUSTOM_IO;
        container->probesize = kUntrustedProbeBytes;
        container->max_analyze_duration = kUntrustedAnalyzeMicroseconds;
        container->format_whitelist = av_strdup(kUntrustedDemuxers);
        container->protocol_whitelist = av_strdup("file");
        container->io_open = &UntrustedInput::refuseOpen;
        // On failure FFmpeg frees the context (not our I/O context) and nulls it.
        const int status = avformat_open_input(&container, "", nullptr, nullptr);
        // A format off the whitelist (a playlist, a video container) comes back as
        // EINVAL, whose text ("Invalid argument") says nothing to the user.
        if (status == AVERROR_INVALIDDATA || status == AVERROR(EINVAL))
            failOpen("it is not an audio file FFmpeg can read");
        if (status < 0)
            failOpen(ffmpegMessage(status));
        describe();
    }

    void describe() {
        int status = avformat_find_stream_info(container, nullptr);
        if (status < 0)
            failOpen(ffmpegMessage(status));
        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex == AVERROR_DECODER_NOT_FOUND)
            failOpen("there is no decoder for its audio");
        if (streamIndex < 0 || codec == nullptr)
            failOpen("it contains no audio");
        const AVStream* stream = container->streams[streamIndex];
        const AVCodecParameters* parameters = stream->codecpar;
        const int channels = parameters->ch_layout.nb_channels;
        if (parameters->sample_rate <= 0)
            failOpen("it has no valid sample rate");
        if (channels < 1)
            failOpen("it has no audio channels");
        if (channels > kMaxChannels)
            failOpen(fmt::format("it has {} channels, more than {}", channels, kMaxChannels));

        decoder = avcodec_alloc_context3(codec);
        if (decoder == nullptr)
            failOpen(ffmpegMessage(AVERROR(ENOMEM)));
        status = avcodec_parameters_to_context(decoder, parameters);
        if (status >= 0)
            status = avcodec_open2(decoder, codec, nullptr);
        if (status < 0)
            failOpen(ffmpegMessage(status));
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (packet == nullptr || frame == nullptr)
            failOpen(ffmpegMessage(AVERROR(ENOMEM)));

        format.codec = avcodec_get_name(parameters->codec_id);
        format.sampleRate = parameters->sample_rate;
        format.channels = channels;
        format.isFloat = isFloatFormat(decoder->sample_fmt);
        if (parameters->bits_per_raw_sample > 0)
            format.bitsPerSample = parameters->bits_per_raw_sample;
        else if (parameters->bits_per_coded_sample > 0)
            format.bitsPerSample = parameters->bits_per_coded_sample;
        else
            format.bitsPerSample = av_get_bytes_per_sample(decoder->sample_fmt) * 8;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
            format.lengthFrames = av_rescale_q(stream->duration, stream->time_base,
                                               AVRational{1, parameters->sample_rate});
        else if (container->duration != AV_NOPTS_VALUE && container->duration >= 0)
            format.lengthFrames =
                av_rescale(container->duration, parameters->sample_rate, AV_TIME_BASE);
        carry.assign(static_cast<std::size_t>(channels), {});
    }

    [[noreturn]] void failDecode(int error) const {
        throw AudioFileError(
            fmt::format("“{}” could not be decoded: {}.", displayName, ffmpegMessage(error)));
    }

    /// Notes an undecodable packet or frame; gives up on the rest of the file after
    /// too many in a row.
    void noteError(int error) {
        lastError = error;
        if (++consecutiveErrors >= kMaxConsecutiveErrors) {
            demuxEnded = true;
            decoderEnded = true;
        }
    }

    bool ensureConverter(const AVFrame& decoded) {
        if (converter != nullptr && converterFormat == decoded.format)
            return true;
        swr_free(&converter);
        AVChannelLayout layout{};
        if (decoded.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
            av_channel_layout_check(&decoded.ch_layout) == 0)
            av_channel_layout_default(&layout, format.channels);
        else if (av_channel_layout_copy(&layout, &decoded.ch_layout) < 0)
            return false;
        const auto inputFormat = static_cast<AVSampleFormat>(decoded.format);
        int status =
            swr_alloc_set_opts2(&converter, &layout, AV_SAMPLE_FMT_FLTP, decoded.sample_rate,
                                &layout, inputFormat, decoded.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (status >= 0)
            status = swr_init(converter);
        if (status < 0) {
            swr_free(&converter);
            return false;
        }
        converterFormat = decoded.format;
        return true;
    }

    /// Converts one decoded frame into `carry`. False when the frame is unusable.
    bool convert(const AVFrame& decoded) {
        if (decoded.nb_samples <= 0 || decoded.ch_layout.nb_channels != format.channels ||
            decoded.sample_rate != static_cast<int>(format.sampleRate))
            return false;
        if (!ensureConverter(decoded))
            return false;
        const auto frames = static_cast<std::size_t>(decoded.nb_samples);
        std::array<std::uint8_t*, kMaxChannels> outputs{};
        for (std::size_t c = 0; c < carry.size(); ++c) {
            carry[c].resize(frames);
            outputs[c] = reinterpret_cast<std::uint8_t*>(carry[c].data());
        }
        // Same rate in and out: the converter changes only the sample format and
        // hands back every frame at once.
        const int converted = swr_convert(converter, outputs.data(), decoded.nb_samples,
                                          const_cast<const std::uint8_t**>(decoded.extended_data),
                                          decoded.nb_samples);
        if (converted <= 0)
            return false;
        carryOffset = 0;
        carryFrames = static_cast<std::size_t>(converted);
        return true;
    }

    /// The file frame a decoded frame starts at, by its timestamp; -1 when unknown.
    std::int64_t frameStart(const AVFrame& decoded) const {
        if (decoded.best_effort_timestamp == AV_NOPTS_VALUE)
            return -1;
        const AVStream* stream = container->streams[streamIndex];
        std::int64_t ts = decoded.best_effort_timestamp;
        if (stream->start_time != AV_NOPTS_VALUE)
            ts -= stream->start_time;
        return av_rescale_q(ts, stream->time_base,
                            AVRational{1, static_cast<int>(format.sampleRate)});
    }

    /// Right after a seek: drops the frames of `carry` that lie before the target.
    /// False when all of them do.
    bool dropBeforeTarget(std::int64_t start) {
        // Without a timestamp the demuxer is taken to have landed on the target.
        if (start < 0)
            start = seekTarget;
        const std::int64_t skip = seekTarget - start;
        if (skip >= static_cast<std::int64_t>(carryFrames))
            return false;
        carryOffset = static_cast<std::size_t>(std::max<std::int64_t>(skip, 0));
        cursor = std::max(start, seekTarget);
        seekTarget = -1;
        return true;
    }

    void seek(std::int64_t target) {
        target = std::max<std::int64_t>(target, 0);
        if (format.lengthFrames >= 0)
            target = std::min(target, format.lengthFrames);
        const AVStream* stream = container->streams[streamIndex];
        std::int64_t ts = av_rescale_q(target, AVRational{1, static_cast<int>(format.sampleRate)},
                                       stream->time_base);
        if (stream->start_time != AV_NOPTS_VALUE)
            ts += stream->start_time;
        int status = avformat_seek_file(container, streamIndex, INT64_MIN, ts, ts, 0);
        if (status < 0)
            status = av_seek_frame(container, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        if (status < 0 && target > 0) {
            // A demuxer's search can fail where the file reads well (FFmpeg 7's FLAC
            // without a seek table, after a seek near its end): from the start, the
            // frames before the target are decoded and dropped.
            const std::int64_t first =
                stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            status = avformat_seek_file(container, streamIndex, INT64_MIN, first, first, 0);
        }
        if (status < 0)
            throw AudioFileError(fmt::format("“{}” could not be repositioned: {}.", displayName,
                                             ffmpegMessage(status)));
        avcodec_flush_buffers(decoder);
        carryOffset = carryFrames = 0;
        demuxEnded = decoderFlushed = decoderEnded = false;
        consecutiveErrors = 0;
        lastError = 0;
        seekTarget = target;
        cursor = target;
    }

    /// Decodes until one more frame is in `carry`. False at the end of the audio.
    bool decodeMore() {
        while (!decoderEnded) {
            int status = avcodec_receive_frame(decoder, frame);
            if (status == 0) {
                const std::int64_t start = frameStart(*frame);
                const bool usable = convert(*frame);
                av_frame_unref(frame);
                if (usable) {
                    consecutiveErrors = 0;
                    if (seekTarget >= 0 && !dropBeforeTarget(start))
                        continue;
                    return true;
                }
                noteError(AVERROR_INVALIDDATA);
                continue;
            }
            if (status == AVERROR_EOF) {
                decoderEnded = true;
                break;
            }
            if (status != AVERROR(EAGAIN)) {
                noteError(status);
                continue;
            }
            if (decoderFlushed) {
                decoderEnded = true;
                break;
            }
            if (demuxEnded) {
                avcodec_send_packet(decoder, nullptr);
                decoderFlushed = true;
                continue;
            }
            status = av_read_frame(container, packet);
            if (status < 0) {
                // End of file, or a container too damaged to go on: what was decoded
                // so far stands.
                if (status != AVERROR_EOF)
                    lastError = status;
                demuxEnded = true;
                continue;
            }
            if (packet->stream_index == streamIndex) {
                status = avcodec_send_packet(decoder, packet);
                if (status < 0 && status != AVERROR(EAGAIN))
                    noteError(status);
            }
            av_packet_unref(packet);
        }
        if (framesDelivered == 0 && carryFrames == 0 && lastError != 0)
            failDecode(lastError);
        return false;
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path)
    : impl_(std::make_unique<Impl>()) {
    impl_->open(path);
}

AudioFileReader::AudioFileReader()
    : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<AudioFileReader> AudioFileReader::openUntrusted(const std::filesystem::path& path,
                                                                std::int64_t maxBytes) {
    std::unique_ptr<AudioFileReader> reader(new AudioFileReader());
    reader->impl_->openUntrusted(path, maxBytes);
    return reader;
}

void AudioFileReader::seek(std::int64_t frame) {
    impl_->seek(frame);
}

std::int64_t AudioFileReader::position() const {
    return impl_->cursor;
}

AudioFileReader::~AudioFileReader() = default;

const AudioFileFormat& AudioFileReader::format() const {
    return impl_->format;
}

bool AudioFileReader::atEnd() const {
    return impl_->decoderEnded && impl_->carryOffset >= impl_->carryFrames;
}

std::int64_t AudioFileReader::read(std::vector<std::vector<float>>& channels,
                                   std::int64_t maxFrames) {
    Impl& d = *impl_;
    const auto count = static_cast<std::size_t>(d.format.channels);
    channels.resize(count);
    for (auto& channel : channels)
        channel.clear();
    if (maxFrames <= 0)
        return 0;
    const auto wanted = static_cast<std::size_t>(maxFrames);
    std::size_t have = 0;
    while (have < wanted) {
        if (d.carryOffset >= d.carryFrames && !d.decodeMore())
            break;
        const std::size_t take = std::min(wanted - have, d.carryFrames - d.carryOffset);
        for (std::size_t c = 0; c < count; ++c) {
            const float* from = d.carry[c].data() + d.carryOffset;
            channels[c].insert(channels[c].end(), from, from + take);
        }
        d.carryOffset += take;
        d.cursor += static_cast<std::int64_t>(take);
        have += take;
        d.framesDelivered += static_cast<std::int64_t>(take);
    }
    return static_cast<std::int64_t>(have);
}

} // namespace tavrin::platform::media
