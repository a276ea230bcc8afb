/*
 * Runs a background thread that sleeps in poll on two descriptors, an inotify instance and a stop
 * pipe, and turns folder events into install or uninstall calls on the server. The thread
 * alternates between two modes: watching the plug-in folder itself, where a matching name triggers
 * reload(), and watching its nearest existing ancestor, where an event sends it back to look for
 * the folder again. The destructor ends it by writing to the pipe, then joins before closing the
 * descriptors it polls.
 */
#include "platform/audio/PluginReloadWatcher.h"

#include "platform/audio/PluginLocation.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/log/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tavrin::platform::audio {

namespace {

namespace fs = std::filesystem;

const log::Logger& watcherLog() {
    static const log::Logger logger = log::makeLogger("audio-server");
    return logger;
}

// symlink_status does not follow links, so a symbolic link to a folder counts as no folder here; a
// missing path or an error also gives false instead of throwing.
bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

} // namespace

PluginReloadWatcher::PluginReloadWatcher(SimulatedAudioServer& server, fs::path installRoot)
    : server_(server)
    , pluginFolder_(installRoot / kPluginFolder) {
    inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd_ < 0 || ::pipe2(stopFds_, O_CLOEXEC) != 0) {
        // No thread is started on this path, so reloadCount() stays at 0 and the destructor only
        // closes what was opened.
        watcherLog().error("Plug-in watcher cannot start: {}", std::strerror(errno));
        return;
    }
    thread_ = std::thread([this] { run(); });
}

PluginReloadWatcher::~PluginReloadWatcher() {
    if (thread_.joinable()) {
        const char byte = 0;
        (void)!::write(stopFds_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : {inotifyFd_, stopFds_[0], stopFds_[1]})
        if (fd >= 0)
            ::close(fd);
}

void PluginReloadWatcher::reload() {
    if (isFolder(pluginFolder_ / kPluginBundleName))
        server_.installPlugin();
    else
        server_.uninstallPlugin();
    // Counted after the server call returns, so a caller that sees the count rise can rely on that
    // call having finished.
    ++reloads_;
}

void PluginReloadWatcher::run() {
    for (;;) {
        // Arm on the plug-in folder, or on the deepest folder that exists on its way.
        fs::path watched = pluginFolder_;
        // Climbs one level at a time: with only var/lib present below the root, it settles on
        // var/lib. The root has no relative path, which ends the climb there.
        while (!isFolder(watched) && watched.has_relative_path())
            watched = watched.parent_path();
        const bool onFolder = watched == pluginFolder_;
        // Inside the plug-in folder a rename shows as IN_MOVED_TO and a written file as
        // IN_CLOSE_WRITE; on an ancestor a new subfolder shows as IN_CREATE or IN_MOVED_TO.
        const std::uint32_t mask =
            onFolder ? IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF
                     : IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        const int wd = ::inotify_add_watch(inotifyFd_, watched.c_str(), mask | IN_ONLYDIR);
        if (wd < 0) {
            watcherLog().error("Plug-in watcher cannot watch {}: {}", watched.string(),
                               std::strerror(errno));
            return;
        }
        if (!onFolder) {
            // A folder further down may have appeared while the watch was being set up:
            // its creation event is lost, so look again before waiting.
            fs::path deepest = pluginFolder_;
            while (!isFolder(deepest) && deepest.has_relative_path())
                deepest = deepest.parent_path();
            if (deepest != watched) {
                ::inotify_rm_watch(inotifyFd_, wd);
                continue;
            }
        }
        if (onFolder)
            reload(); // whatever happened before the watch existed
        bool rearm = false;
        while (!rearm) {
            pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFds_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->wd != wd)
                    continue; // left over from an earlier watch
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                    rearm = true;
                else if (!onFolder)
                    rearm = true; // a folder on the way appeared
                else if (event->len && (kPluginGenerationFileName == event->name ||
                                        kPluginBundleName == event->name))
                    reload(); // the bundle may land after the generation stamp
            }
        }
        ::inotify_rm_watch(inotifyFd_, wd);
    }
}

} // namespace tavrin::platform::audio
