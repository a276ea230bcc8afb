/*
 * Encodes interleaved float frames to MP3 and streams the bytes into a file that gets its final
 * name at the end. write() encodes chunk by chunk into mp3Buffer_, and append() moves the bytes
 * from there to file_; finish() reuses the same buffer for the flush and then for the info frame.
 * After construction, lame_ is non-null only while the encoder is open. failed_ stops further
 * encoding but leaves closing the encoder to the destructor.
 */
#include "features/recording/LameMP3Sink.h"

#include "features/recording/RecordingError.h"
#include "features/recording/RecordingFileNames.h"
#include "features/recording/RecordingFormat.h"

#include <cmath>
#include <lame/lame.h>
#include <limits>

namespace tavrin {

namespace {

constexpr int kBitRateKbps = 320;
constexpr int kQuality = 2;

/// The rate as LAME takes it: whole hertz, fraction dropped; out of range gives 0,
/// which the encoder refuses.
int wholeHertz(double rate) {
    // 44100.7 becomes 44100, while NaN, infinity and rates below 1 become 0. The upper bound keeps
    // the conversion to int defined.
    if (!std::isfinite(rate) || rate < 1 || rate > std::numeric_limits<int>::max())
        return 0;
    return int(rate);
}

} // namespace

LameMP3Sink::LameMP3Sink(const std::filesystem::path& url, double sampleRate,
                         platform::media::WriteFaultHook fault)
    : url_(url) {
    lame_ = lame_init();
    if (lame_ == nullptr)
        throw RecordingError(RecordingError::mp3EncoderStart, "The MP3 encoder failed to start");
    lame_set_in_samplerate(lame_, wholeHertz(sampleRate));
    // With the cap at 48 kHz, a 96000 Hz chain is encoded at 48000 and a 44100 Hz one stays at
    // 44100.
    lame_set_out_samplerate(lame_, wholeHertz(std::min(kRecordingRateCap, sampleRate)));
    lame_set_num_channels(lame_, kRecordingChannels);
    lame_set_brate(lame_, kBitRateKbps);
    lame_set_VBR(lame_, vbr_off);
    lame_set_quality(lame_, kQuality);
    if (wholeHertz(sampleRate) == 0 || lame_init_params(lame_) < 0) {
        // The destructor does not run when the constructor throws, so the encoder has to be closed
        // by hand here.
        lame_close(lame_);
        lame_ = nullptr;
        throw RecordingError(RecordingError::mp3Settings, "The MP3 encoder rejected its settings");
    }
    outputRate_ = lame_get_out_samplerate(lame_);
    try {
        file_ = std::make_unique<platform::media::OutputFile>(url, std::move(fault));
    } catch (const std::exception&) {
        lame_close(lame_);
        lame_ = nullptr;
        throw RecordingError(RecordingError::mp3OpenFile, "Could not open the file for writing");
    }
    mp3Buffer_ = std::make_unique<std::array<unsigned char, kMP3BufferBytes>>();
}

LameMP3Sink::~LameMP3Sink() {
    if (lame_ != nullptr && !failed_) {
        try {
            finish();
        } catch (const std::exception&) {
            // Released mid-take and the file could not be completed: it is not kept.
        }
    }
    // Still open at this point only after a failure: a successful finish() has closed the encoder
    // and set lame_ to null.
    if (lame_ != nullptr)
        lame_close(lame_);
}

void LameMP3Sink::append(int bytes) {
    // Zero bytes is a normal result, since the encoder can hold samples back until it has a full
    // frame.
    if (bytes > 0)
        file_->write(mp3Buffer_->data(), std::size_t(bytes));
}

void LameMP3Sink::write(const float* interleaved, std::int64_t frameCount) {
    if (lame_ == nullptr || failed_ || frameCount <= 0)
        return;
    for (std::int64_t done = 0; done < frameCount; done += kChunkFrames) {
        const auto n = int(std::min(kChunkFrames, frameCount - done));
        const int result = lame_encode_buffer_interleaved_ieee_float(
            lame_, interleaved + done * kRecordingChannels, n, mp3Buffer_->data(),
            int(kMP3BufferBytes));
        if (result < 0) {
            failed_ = true;
            throw RecordingError(RecordingError::mp3Encode,
                                 "MP3 encode failed (code " + std::to_string(result) + ")");
        }
        try {
            append(result);
        } catch (...) {
            failed_ = true;
            throw;
        }
    }
}

void LameMP3Sink::finish() {
    if (lame_ == nullptr || failed_)
        return;
    try {
        const int flushed = lame_encode_flush(lame_, mp3Buffer_->data(), int(kMP3BufferBytes));
        if (flushed < 0)
            throw RecordingError(RecordingError::mp3Encode,
                                 "MP3 encode failed (code " + std::to_string(flushed) + ")");
        append(flushed);
        // This overwrites mp3Buffer_, so the flushed bytes must already be in the file. A result
        // above the buffer size means the frame did not fit, and the rewrite at offset 0 is
        // skipped.
        const std::size_t tag = lame_get_lametag_frame(lame_, mp3Buffer_->data(), kMP3BufferBytes);
        if (tag > 0 && tag <= kMP3BufferBytes) {
            const std::int64_t end = file_->position();
            file_->seek(0);
            file_->write(mp3Buffer_->data(), tag);
            file_->seek(end);
        }
        finishedPath_ = recording_names::commitWithoutOverwrite(*file_, url_);
    } catch (...) {
        failed_ = true;
        throw;
    }
    file_.reset();
    lame_close(lame_);
    lame_ = nullptr;
}

} // namespace tavrin
