#pragma once

#include <QJsonArray>
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_proxy;
struct pw_filter;

namespace tavrin::test {

/// Another client of the private PipeWire session, as a second application would be:
/// it makes null-sink nodes that live as long as it keeps them (object.linger off), so a
/// node appears and vanishes without touching Tavrin's connection.
///
/// Threading: one test thread.
class PipeWirePeer {
public:
    /// `appName` is its client's application.name, for a test to tell it from others.
    explicit PipeWirePeer(const char* appName = "Tavrin Test Peer");
    ~PipeWirePeer();
    PipeWirePeer(const PipeWirePeer&) = delete;
    PipeWirePeer& operator=(const PipeWirePeer&) = delete;

    bool connected() const { return core_ != nullptr; }
    /// Makes a null-audio-sink node with these properties (factory.name and
    /// object.linger are set here); a handle, or nothing when refused.
    std::optional<int> createNode(const std::map<std::string, std::string>& properties);
    void destroyNode(int handle);
    /// The daemon's global id of a node made here; nothing when unknown.
    std::optional<std::uint32_t> globalID(int handle) const;
    /// Sets the node's Props volume (each channel linear) as another program would.
    bool setVolume(int handle, float linear, std::uint32_t channels);
    /// Makes a filter node named `nodeName` of no media class, with one input port: a
    /// program's own processing node, which is no device. False when refused.
    bool createFilter(const std::string& nodeName);
    /// Waits until the daemon has handled what was sent.
    bool roundTrip();

private:
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    std::map<int, pw_proxy*> nodes_;
    std::vector<pw_filter*> filters_;
    int nextHandle_ = 1;
};

/// Runs a command of the session's own tools (wpctl, pw-metadata, pw-cli) with the
/// arguments given, no shell; its standard output, or nothing when it failed or took
/// more than thirty seconds.
std::optional<std::string> runTool(const std::string& program,
                                   const std::vector<std::string>& arguments);

/// The session manager's process: the pid of its client in this session's daemon.
std::optional<pid_t> sessionManagerPid();

/// Lets a session manager the test stops (SIGSTOP) run again however the test ends.
struct ResumedAtTheEnd {
    pid_t pid;
    ~ResumedAtTheEnd() { ::kill(pid, SIGCONT); }
};

/// The daemon's objects as another client lists them (`pw-dump`, what changed while it
/// printed folded in); nothing when the tool failed.
std::optional<QJsonArray> graphDump();

} // namespace tavrin::test
