#pragma once

#include "platform/pipewire/PipeWireTestSession.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::test {

/// A program of its own (a copy of pw-cat under the given name, so its path and its
/// name are its own) playing `frequency` on both channels to the speakers.
class Player {
public:
    Player(const std::string& name, double frequency, const char* sink = kSpeakersNode) {
        const std::filesystem::path dir =
            std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "players";
        std::filesystem::create_directories(dir);
        program_ = (dir / name).string();
        if (!std::filesystem::exists(program_))
            std::filesystem::copy_file("/usr/bin/pw-cat", program_);
        const auto wav = (dir / (std::to_string(int(frequency)) + "Hz.wav")).string();
        if (!std::filesystem::exists(wav)) {
            std::vector<float> frames;
            for (std::size_t f = 0; f < std::size_t(kSessionRate) * 60; ++f) {
                const float s =
                    0.25f * float(std::sin(2 * M_PI * frequency * double(f) / kSessionRate));
                frames.push_back(s);
                frames.push_back(s);
            }
            writeStereoWav(wav, frames, std::uint32_t(kSessionRate));
        }
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{program_, "--playback", "--target", sink, wav});
    }
    pid_t pid() const { return child_->pid(); }
    const std::string& program() const { return program_; }
    void end(int signal = SIGTERM) { child_->end(signal); }

private:
    std::string program_;
    std::unique_ptr<ChildProcess> child_;
};

/// Levels of a tone on both channels.
struct Heard {
    double left = 0;
    double right = 0;
};
inline Heard level(const std::vector<float>& frames, double frequency) {
    return {toneAmplitude(frames, 2, 0, frequency, kSessionRate),
            toneAmplitude(frames, 2, 1, frequency, kSessionRate)};
}

} // namespace tavrin::test
