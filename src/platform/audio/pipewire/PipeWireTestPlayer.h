#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <vector>

/// The player program machine control starts for each test client (TavrinTestPlayer):
/// what it is told on its command line, in one place for both sides. Its frames come on
/// descriptor 3 (interleaved stereo 32-bit floats, read to the end before it plays).
namespace tavrin::platform::audio::pipewire::testplayer {

inline constexpr int kFramesDescriptor = 3;
/// Its stream stops taking part in the graph (not running) on this signal, and plays on
/// from where it was on the other.
inline constexpr int kPauseSignal = SIGUSR1;
inline constexpr int kResumeSignal = SIGUSR2;

struct Arguments {
    /// The process that started it: it ends when that one does.
    pid_t parent = 0;
    std::string nodeName;
    /// application.name (and the node's description).
    std::string name;
    /// application.id.
    std::string bundleID;
    std::uint32_t rate = 48000;
    std::uint32_t channels = 2;
    bool loops = false;
    /// node.name of the sink it plays to; empty follows the default output.
    std::string target;
    /// Linked by machine control (into a source): the session manager leaves it alone.
    bool linkedByHand = false;

    std::vector<std::string> toCommandLine(const std::string& program) const {
        std::vector<std::string> argv = {program,
                                         "--parent",
                                         std::to_string(parent),
                                         "--node",
                                         nodeName,
                                         "--name",
                                         name,
                                         "--id",
                                         bundleID,
                                         "--rate",
                                         std::to_string(rate),
                                         "--channels",
                                         std::to_string(channels)};
        if (!target.empty())
            argv.insert(argv.end(), {"--target", target});
        if (loops)
            argv.push_back("--loop");
        if (linkedByHand)
            argv.push_back("--linked-by-hand");
        return argv;
    }
};

/// Reads what toCommandLine() wrote; false on anything else.
inline bool parse(int argc, char** argv, Arguments& out) {
    const auto number = [](const char* text, unsigned long low, unsigned long high,
                           unsigned long& value) {
        char* end = nullptr;
        value = std::strtoul(text, &end, 10);
        return end != text && *end == '\0' && value >= low && value <= high;
    };
    bool hasParent = false, hasNode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--loop") {
            out.loops = true;
            continue;
        }
        if (key == "--linked-by-hand") {
            out.linkedByHand = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        unsigned long n = 0;
        if (key == "--parent" && number(value, 1, 0x7FFFFFFF, n)) {
            out.parent = pid_t(n);
            hasParent = true;
        } else if (key == "--node" && *value != '\0') {
            out.nodeName = value;
            hasNode = true;
        } else if (key == "--name") {
            out.name = value;
        } else if (key == "--id") {
            out.bundleID = value;
        } else if (key == "--rate" && number(value, 8000, 384000, n)) {
            out.rate = std::uint32_t(n);
        } else if (key == "--channels" && number(value, 1, 32, n)) {
            out.channels = std::uint32_t(n);
        } else if (key == "--target") {
            out.target = value;
        } else {
            return false;
        }
    }
    return hasParent && hasNode;
}

/// Where the player program is: beside an installed Tavrin (its libexec folder, found
/// from the running program's own path), else the one of the build tree. Empty when
/// neither is there.
std::string program();

} // namespace tavrin::platform::audio::pipewire::testplayer
