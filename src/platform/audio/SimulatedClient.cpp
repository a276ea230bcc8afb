/*
 * Generates the sound of one simulated client and adds it into a device's mix. Each call of
 * renderAdd takes the lock once and draws frames from nextFrame, which advances the generator
 * state: a phase for the tone, a noise word, and a frame position for music and buffers. Setters
 * change only the description under the same lock, so pausing or moving to another device leaves
 * the signal where it was.
 */
#include "platform/audio/SimulatedClient.h"

#include <cmath>
#include <numbers>

namespace tavrin::platform::audio {

SimulatedClient::SimulatedClient(AudioObjectID id, ClientDescription description)
    : id_(id)
    , description_(std::move(description))
    , noiseState_(description_.seed == 0 ? 1u : description_.seed) {}

ClientDescription SimulatedClient::description() const {
    std::lock_guard lock(mutex_);
    return description_;
}

SimulatedClient::Routing SimulatedClient::routing() const {
    std::lock_guard lock(mutex_);
    return {description_.deviceUID, description_.feedsInput, description_.playing};
}

void SimulatedClient::setPlaying(bool playing) {
    std::lock_guard lock(mutex_);
    description_.playing = playing;
}

bool SimulatedClient::isPlaying() const {
    std::lock_guard lock(mutex_);
    return description_.playing;
}

bool SimulatedClient::hasEnded() const {
    std::lock_guard lock(mutex_);
    // Frames are interleaved stereo, hence the halved size. An empty buffer that does not loop
    // counts as ended at once.
    return description_.signal == ClientDescription::Signal::buffer && !description_.loops &&
           position_ >= description_.frames.size() / 2;
}

void SimulatedClient::setDeviceUID(std::string uid) {
    std::lock_guard lock(mutex_);
    description_.deviceUID = std::move(uid);
}

// Expects the caller to hold the mutex; taking it again here would deadlock, as std::mutex is not
// recursive.
void SimulatedClient::nextFrame(double sampleRate, float& left, float& right) {
    constexpr double twoPi = 2.0 * std::numbers::pi;
    left = right = 0.0f;
    switch (description_.signal) {
    case ClientDescription::Signal::silence:
        break;
    case ClientDescription::Signal::tone: {
        left = right = description_.amplitude * float(std::sin(phase_));
        // Wrapping the phase to one turn keeps it small, so precision does not fade on long runs.
        phase_ = std::fmod(phase_ + twoPi * description_.frequency / sampleRate, twoPi);
        break;
    }
    case ClientDescription::Signal::noise: {
        std::uint32_t x = noiseState_;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noiseState_ = x;
        // Dividing by 2^31 and subtracting 1 maps the 32-bit word to -1...1.
        left = right = description_.amplitude * (float(x) / 2147483648.0f - 1.0f);
        break;
    }
    case ClientDescription::Signal::music: {
        // A slow progression of triads with a plucked envelope: enough spectral and
        // level movement to make meters and analysers look alive.
        static constexpr double roots[] = {220.0, 174.61, 261.63, 196.0};
        const double t = double(position_) / sampleRate;
        const auto beat = std::uint64_t(t * 2.0);
        // Beats last half a second and the root changes every four. At t = 5.25 s, beat is 10, the
        // root is 261.63, and sinceBeat is 0.25.
        const double root = roots[(beat / 4) % 4];
        const double sinceBeat = t - double(beat) / 2.0;
        const double envelope = std::exp(-3.0 * sinceBeat);
        const double v = std::sin(twoPi * root * t) + 0.6 * std::sin(twoPi * root * 1.25 * t) +
                         0.5 * std::sin(twoPi * root * 1.5 * t);
        // 2.1 is the sum of the partials' weights (1 + 0.6 + 0.5), and 2.4 adds the right side's
        // 0.3, so neither side exceeds the amplitude.
        const double l = description_.amplitude * envelope * v / 2.1;
        const double r =
            description_.amplitude * envelope * (v + 0.3 * std::sin(twoPi * root * 2.0 * t)) / 2.4;
        left = float(l);
        right = float(r);
        break;
    }
    case ClientDescription::Signal::buffer: {
        const std::size_t total = description_.frames.size() / 2;
        if (total == 0)
            break;
        std::uint64_t index = position_;
        if (index >= total) {
            if (!description_.loops)
                break;
            // With 3 stereo frames, position 7 wraps to frame 1, which is samples 2 and 3.
            index %= total;
        }
        left = description_.frames[index * 2];
        right = description_.frames[index * 2 + 1];
        break;
    }
    }
    // Advances for every signal, even past a buffer's end, which is what hasEnded compares.
    ++position_;
}

void SimulatedClient::renderAdd(float* mix, std::uint32_t frames, std::uint32_t channels,
                                double sampleRate) {
    std::lock_guard lock(mutex_);
    // Returning before any frame is drawn freezes the position, so a paused client resumes where
    // it stopped.
    if (!description_.playing || channels == 0 || sampleRate <= 0)
        return;
    for (std::uint32_t i = 0; i < frames; ++i) {
        float left = 0, right = 0;
        nextFrame(sampleRate, left, right);
        float* frame = mix + std::size_t(i) * channels;
        if (channels == 1) {
            frame[0] += 0.5f * (left + right);
        } else {
            // Adding rather than assigning lets several clients share one mix; channels beyond the
            // second are left untouched.
            frame[0] += left;
            frame[1] += right;
        }
    }
}

} // namespace tavrin::platform::audio
