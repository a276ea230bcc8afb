#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

namespace tavrin::platform::audio {

class SimulatedAudioServer;

/// Makes a running simulated server follow the installed plug-in, the way a real audio
/// server reloads its plug-ins when told to: it watches the plug-in folder below an
/// install root (see PluginLocation.h) with inotify and, whenever the helper replaces
/// the generation file, loads the plug-in if its bundle is there and unloads it if
/// not. It also looks once when it starts. Nothing is signalled or killed: the
/// generation file is the only channel.
///
/// While the plug-in folder does not exist yet, the deepest existing folder on its way
/// is watched until it appears.
///
/// Threading: one watcher thread of its own; construct and destroy on any one thread.
/// The server must outlive the watcher.
class PluginReloadWatcher {
public:
    PluginReloadWatcher(SimulatedAudioServer& server, std::filesystem::path installRoot);
    ~PluginReloadWatcher();
    PluginReloadWatcher(const PluginReloadWatcher&) = delete;
    PluginReloadWatcher& operator=(const PluginReloadWatcher&) = delete;

    /// How many times the watcher has brought the server in line with the folder.
    /// Any thread.
    int reloadCount() const { return reloads_.load(); }

private:
    void run();
    void reload();

    SimulatedAudioServer& server_;
    std::filesystem::path pluginFolder_;
    int inotifyFd_ = -1;
    int stopFds_[2] = {-1, -1};
    std::atomic<int> reloads_{0};
    std::thread thread_;
};

} // namespace tavrin::platform::audio
