/*
 * Records what a simulated device plays and pairs each recording with the machine's own wake-up
 * lateness over the same time. A hearing clears old frames and lateness, waits for the lead plus
 * the wanted frames, then stores the lateness and a report for the caller. The retrying variant
 * repeats this until a take has no missed deadline. A separate tone measurement works on
 * interleaved audio such as these recordings.
 */
#include "support/MachineListener.h"

#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

namespace tavrin::test {

namespace audio = platform::audio;

std::string describeMachine(audio::SimulatedAudioServer& server,
                            const audio::SimulatedAudioServer::WakeLateness& lateness) {
    std::ostringstream out;
    out.precision(3);
    out << lateness.missedDeadlines << " of " << lateness.cycles
        << " device cycles woken a period or more late (the latest "
        << lateness.longestSeconds * 1e3 << " ms late";
    audio::PropertyValue uid;
    if (lateness.longestDevice != 0 &&
        server.getProperty(lateness.longestDevice, audio::globalAddress(audio::kPropertyDeviceUID),
                           uid) == audio::kStatusOK)
        out << ", on " << uid.asString().value_or("?");
    out << ")";
    return out.str();
}

MachineListener::MachineListener(audio::SimulatedAudioServer& server, audio::AudioObjectID device,
                                 std::size_t leadFrames)
    : server_(server)
    , device_(device)
    , leadFrames_(leadFrames) {}

std::optional<std::vector<float>> MachineListener::hear(std::size_t frames,
                                                        std::chrono::seconds timeout) {
    // Both results are dropped on purpose: lateness and frames from before this call must not
    // count towards it. The start count is read afterwards, and progress is measured from it.
    server_.takeWakeLateness();
    server_.takeMonitoredFrames(device_);
    const std::uint64_t start = server_.monitoredFrameCount(device_);
    const std::size_t wanted = leadFrames_ + frames;
    const bool played = platform::dispatch::waitUntil(
        [&] { return server_.monitoredFrameCount(device_) >= start + wanted; }, timeout);
    auto heard = server_.takeMonitoredFrames(device_, wanted);
    machine_ = server_.takeWakeLateness();
    if (!played || heard.size() < wanted) {
        std::ostringstream out;
        out << "the device played " << server_.monitoredFrameCount(device_) - start << " of "
            << wanted << " frames in " << timeout.count()
            << " s; the machine meanwhile: " << describeMachine(server_, machine_);
        report_ = out.str();
        return std::nullopt;
    }
    // The recording is interleaved, so samples divided by frames gives the channel count: 112384
    // samples for 56192 frames is 2. The lead is then cut in whole frames, keeping channels
    // aligned.
    const std::size_t channels = heard.size() / wanted;
    heard.erase(heard.begin(), heard.begin() + std::ptrdiff_t(leadFrames_ * channels));
    report_ = "the machine: " + describeMachine(server_, machine_);
    return heard;
}

std::optional<std::vector<float>> MachineListener::hearInTime(std::size_t frames, int takes,
                                                              std::chrono::seconds timeout) {
    std::string late;
    for (int take = 1; take <= takes; ++take) {
        auto heard = hear(frames, timeout);
        // A timeout ends the retries at once and keeps the report that hear() wrote; only late
        // takes are repeated.
        if (!heard)
            return std::nullopt;
        if (machine_.missedDeadlines == 0)
            return heard;
        late += "\n  take " + std::to_string(take) + ": " + describeMachine(server_, machine_);
    }
    report_ = "the machine itself missed deadlines in each of " + std::to_string(takes) +
              " takes, so none tells what Tavrin adds:" + late;
    return std::nullopt;
}

double toneAmplitudeAt(const std::vector<float>& interleaved, std::size_t channels,
                       std::size_t channel, double hz, double rate) {
    if (channels == 0 || channel >= channels)
        return 0.0;
    const std::size_t n = interleaved.size() / channels;
    const double w = 2 * std::numbers::pi * hz / rate;
    // The last two outputs of the Goertzel resonator, the only state it carries between samples.
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = interleaved[i * channels + channel] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // A tone of amplitude A over n frames gives a magnitude of A · n / 2, hence the factor 2 / n.
    // Rounding can push a tiny power below zero, so it is clamped before the root.
    return n > 0 ? 2 * std::sqrt(std::max(power, 0.0)) / double(n) : 0.0;
}

} // namespace tavrin::test
