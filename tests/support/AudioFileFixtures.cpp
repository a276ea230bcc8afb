/*
 * Makes the audio files, test signals and folders that tests work on. One path writes WAV byte by
 * byte, so its header can announce a length that the data does not have. The other pushes the same
 * kind of per-channel float vectors through FFmpeg: each block is converted to the encoder's
 * sample format, encoded, and its packets are muxed as they come out. Samples enter both as one
 * vector per channel and are interleaved or converted on the way out. FFmpeg failures after the
 * encoder lookup become exceptions.
 */
#include "AudioFileFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace tavrin::test {

namespace {

// WAV fields are little-endian. Shifting the bytes out makes the file the same on any host: 0x1234
// is written as 34 12.
void put16(std::ofstream& out, std::uint16_t v) {
    const char bytes[2] = {char(v & 0xff), char(v >> 8)};
    out.write(bytes, 2);
}

void put32(std::ofstream& out, std::uint32_t v) {
    const char bytes[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                           char(v >> 24)};
    out.write(bytes, 4);
}

// FFmpeg reports errors as negative numbers. Zero and positive results both pass, which matters
// for swr_convert, whose result is a sample count.
void check(int status, const char* what) {
    if (status < 0)
        throw std::runtime_error(std::string("FFmpeg fixture: ") + what + " failed");
}

/// The encoder's preferred sample format: FFmpeg 7.1 asks through
/// avcodec_get_supported_config, where the codec's own list is deprecated.
AVSampleFormat firstSampleFormat(const AVCodec* codec) {
    // Stays null when the query fails or the codec lists no formats; the caller then gets signed
    // 16-bit.
    const AVSampleFormat* formats = nullptr;
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
    const void* configs = nullptr;
    if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &configs,
                                     nullptr) >= 0)
        formats = static_cast<const AVSampleFormat*>(configs);
#else
    formats = codec->sample_fmts;
#endif
    return formats != nullptr ? formats[0] : AV_SAMPLE_FMT_S16;
}

} // namespace

void writeWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
              int sampleRate, WavEncoding encoding, std::int64_t announcedFrames) {
    const auto channelCount = static_cast<std::uint16_t>(channels.size());
    // The first channel sets the length for all. The loop below indexes every channel up to it, so
    // none may be shorter.
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const std::uint16_t bytesPerSample = encoding == WavEncoding::pcm16   ? 2
                                         : encoding == WavEncoding::pcm24 ? 3
                                                                          : 4;
    // Only the header sizes follow the announced count; the loop still writes the real frames.
    // With 100 stereo pcm16 frames and 1000 announced, the header promises 4000 data bytes and 400
    // follow.
    const std::uint64_t announced =
        announcedFrames >= 0 ? std::uint64_t(announcedFrames) : std::uint64_t(frames);
    const auto dataBytes = std::uint32_t(announced * channelCount * bytesPerSample);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 4 bytes of "WAVE", 24 of the format
    // chunk and 8 of the data chunk's header make the 36.
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    // Format tag: 3 is IEEE float, 1 is integer PCM.
    put16(out, encoding == WavEncoding::float32 ? 3 : 1);
    put16(out, channelCount);
    put32(out, std::uint32_t(sampleRate));
    // Bytes per second, then bytes per frame: stereo pcm24 at 48000 Hz gives 288000 and 6.
    put32(out, std::uint32_t(sampleRate) * channelCount * bytesPerSample);
    put16(out, std::uint16_t(channelCount * bytesPerSample));
    put16(out, std::uint16_t(bytesPerSample * 8));
    out.write("data", 4);
    put32(out, dataBytes);
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels) {
            const float x = std::clamp(channel[i], -1.0f, 1.0f);
            if (encoding == WavEncoding::float32) {
                std::uint32_t bits = 0;
                static_assert(sizeof(bits) == sizeof(x));
                std::memcpy(&bits, &x, sizeof(bits));
                put32(out, bits);
            } else if (encoding == WavEncoding::pcm16) {
                // Full scale is asymmetric: -1.0 maps to -32768 exactly, but +1.0 maps to 32768,
                // which does not fit and is held at 32767.
                const auto v = std::int16_t(std::clamp(std::lround(x * 32768.0), -32768L, 32767L));
                put16(out, std::uint16_t(v));
            } else {
                const auto v =
                    std::int32_t(std::clamp(std::lround(x * 8388608.0), -8388608L, 8388607L));
                // Going through unsigned keeps the two's complement bits, so the low three bytes
                // are the 24-bit sample; -1 becomes ff ff ff.
                const auto u = std::uint32_t(v);
                const char bytes[3] = {char(u & 0xff), char((u >> 8) & 0xff),
                                       char((u >> 16) & 0xff)};
                out.write(bytes, 3);
            }
        }
    }
}

// Needs at least one channel, and all of equal length, since the frame count comes from the first.
// A missing encoder is detected before any file is created, so false leaves nothing behind.
bool encodeWithFFmpeg(const std::filesystem::path& path, const std::string& encoder,
                      const std::vector<std::vector<float>>& channels, int sampleRate,
                      std::string* whyNot) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    if (codec == nullptr) {
        if (whyNot != nullptr)
            *whyNot = "this FFmpeg build has no " + encoder + " encoder";
        return false;
    }
    const int channelCount = int(channels.size());
    const auto frames = std::int64_t(channels.front().size());
    const std::string file = path.string();

    AVFormatContext* container = nullptr;
    check(avformat_alloc_output_context2(&container, nullptr, nullptr, file.c_str()),
          "output context");
    AVStream* stream = avformat_new_stream(container, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = sampleRate;
    av_channel_layout_default(&context->ch_layout, channelCount);
    context->sample_fmt = firstSampleFormat(codec);
    context->time_base = AVRational{1, sampleRate};
    context->bit_rate = 192000;
    // Must be set before the encoder opens: it then puts its headers in the context's extradata,
    // which the parameters call copies to the stream for the container header.
    if ((container->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(context, codec, nullptr), "encoder open");
    check(avcodec_parameters_from_context(stream->codecpar, context), "parameters");
    // Only a request: writing the header may choose another time base, which is why drain rescales
    // every packet.
    stream->time_base = context->time_base;
    check(avio_open(&container->pb, file.c_str(), AVIO_FLAG_WRITE), "file open");
    check(avformat_write_header(container, nullptr), "header");

    SwrContext* converter = nullptr;
    // Layout and rate are equal on both sides, so only the sample format and planar or interleaved
    // arrangement change, and each call yields as many samples as it takes.
    check(swr_alloc_set_opts2(&converter, &context->ch_layout, context->sample_fmt, sampleRate,
                              &context->ch_layout, AV_SAMPLE_FMT_FLTP, sampleRate, 0, nullptr),
          "converter");
    check(swr_init(converter), "converter init");

    AVPacket* packet = av_packet_alloc();
    // Writes out the packets that are ready. The loop ends when the encoder wants more input or,
    // after the flush, has no more to give. The muxer takes over each packet's data, leaving the
    // packet free for reuse.
    const auto drain = [&] {
        while (avcodec_receive_packet(context, packet) == 0) {
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            check(av_interleaved_write_frame(container, packet), "write");
        }
    };
    const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
    // Encoders with a fixed frame size take only full frames: their last one is padded
    // with silence. The others (PCM) get exactly the signal.
    const bool fixedFrames = context->frame_size > 0;
    for (std::int64_t position = 0; position < frames; position += frameSize) {
        // For 3000 frames and a fixed size of 1152, the counts are 1152, 1152 and 696, and the
        // last block still sends 1152 samples. With PCM's 1024 the last block sends just 952.
        const std::int64_t count = std::min<std::int64_t>(frameSize, frames - position);
        const int samples = fixedFrames ? frameSize : int(count);
        AVFrame* frame = av_frame_alloc();
        frame->nb_samples = samples;
        frame->format = context->sample_fmt;
        frame->sample_rate = sampleRate;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        check(av_frame_get_buffer(frame, 0), "frame buffer");
        // Starts as zeros, so whatever the copy below leaves unfilled in the last block is the
        // padding silence.
        std::vector<std::vector<float>> block(channels.size(),
                                              std::vector<float>(std::size_t(frameSize), 0.0f));
        std::vector<const std::uint8_t*> inputs;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            std::copy_n(channels[c].begin() + position, count, block[c].begin());
            inputs.push_back(reinterpret_cast<const std::uint8_t*>(block[c].data()));
        }
        check(swr_convert(converter, frame->data, samples, inputs.data(), samples), "convert");
        // The time base is one tick per sample, so the position is the timestamp.
        frame->pts = position;
        check(avcodec_send_frame(context, frame), "send");
        av_frame_free(&frame);
        drain();
    }
    // A null frame tells the encoder that the input is over. Encoders that look ahead hold back
    // packets until then, so a second drain has to follow.
    check(avcodec_send_frame(context, nullptr), "flush");
    drain();
    // Comes after the last packet and before the file closes, because the muxer may go back to
    // fill in sizes in the header.
    check(av_write_trailer(container), "trailer");
    av_packet_free(&packet);
    swr_free(&converter);
    avcodec_free_context(&context);
    avio_closep(&container->pb);
    avformat_free_context(container);
    return true;
}

std::vector<std::vector<float>> testSignal(int channels, std::int64_t frames, int sampleRate) {
    std::vector<std::vector<float>> signal(std::size_t(channels),
                                           std::vector<float>(std::size_t(frames), 0.0f));
    for (int c = 0; c < channels; ++c) {
        // Channel 0 is 220 Hz around a mean of 0.01, channel 1 is 440 Hz around 0.02, so swapped
        // channels show in both pitch and mean.
        const double frequency = 220.0 * (c + 1);
        for (std::int64_t i = 0; i < frames; ++i)
            signal[std::size_t(c)][std::size_t(i)] =
                float(0.5 * std::sin(2.0 * std::numbers::pi * frequency * double(i) / sampleRate) +
                      0.01 * (c + 1));
    }
    return signal;
}

std::filesystem::path freshFolder(const std::string& name) {
    // Shared by all names, so asking twice for "a" gives different folders, such as a-0 and a-1.
    static int counter = 0;
    // HOME is the run's own temporary folder (the test main sets it), removed at exit.
    const std::filesystem::path root = std::filesystem::path(qgetenv("HOME").toStdString()) /
                                       "fixtures" / (name + "-" + std::to_string(counter++));
    // Clears what an earlier process with the same HOME may have left, since the counter restarts
    // at zero in each process.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    return root;
}

} // namespace tavrin::test
