/*
 * Tries two candidate paths fixed at compile time, one relative to the running binary's folder and
 * one absolute, and returns the first that access() reports as executable by this process.
 */
#include "platform/audio/pipewire/PipeWireTestPlayer.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace tavrin::platform::audio::pipewire::testplayer {

std::string program() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    // A failed read of the link is not fatal: the build-tree candidate is still tried.
    if (!error) {
        const fs::path installed = self.parent_path() / TAVRIN_TEST_PLAYER_FROM_BINDIR;
        if (::access(installed.c_str(), X_OK) == 0)
            return installed.lexically_normal().string();
    }
    if (::access(TAVRIN_TEST_PLAYER_BUILD_PATH, X_OK) == 0)
        return TAVRIN_TEST_PLAYER_BUILD_PATH;
    return {};
}

} // namespace tavrin::platform::audio::pipewire::testplayer
