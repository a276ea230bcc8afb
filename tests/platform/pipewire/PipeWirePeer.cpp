/*
 * Acts as a second PipeWire client for a test and runs command-line tools against the session.
 * PipeWire's own loop thread handles the protocol, so the test thread takes the loop's lock around
 * its calls on the connection, its proxies and its filters. Nodes are known to the caller by local
 * integer handles that map to proxies. Methods that change the graph finish with roundTrip(), so
 * the daemon has normally handled the request when they return. The tool functions share none of
 * this state: they start a process and parse what it prints.
 */
#include "PipeWirePeer.h"

#include "platform/audio/pipewire/GraphDump.h"

#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::test {

// A refused connection leaves core_ null, which createNode, createFilter and roundTrip check
// before using it. pw_context_connect takes ownership of the properties passed to it.
PipeWirePeer::PipeWirePeer(const char* appName) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("test-peer", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, pw_properties_new(PW_KEY_APP_NAME, appName, nullptr), 0);
    pw_thread_loop_unlock(loop_);
}

// Proxies and filters go before the core they were made on. The lock must be released before the
// stop, which joins the loop thread, and the context goes before the loop it runs on.
PipeWirePeer::~PipeWirePeer() {
    pw_thread_loop_lock(loop_);
    for (auto& [handle, proxy] : nodes_)
        pw_proxy_destroy(proxy);
    nodes_.clear();
    for (auto* filter : filters_)
        pw_filter_destroy(filter);
    filters_.clear();
    if (core_ != nullptr)
        pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
}

std::optional<int> PipeWirePeer::createNode(const std::map<std::string, std::string>& properties) {
    if (core_ == nullptr)
        return std::nullopt;
    pw_properties* props = pw_properties_new("factory.name", "support.null-audio-sink",
                                             "object.linger", "false", nullptr);
    // These are applied after the two defaults, so a caller's entry with the same key replaces the
    // default.
    for (const auto& [key, value] : properties)
        pw_properties_set(props, key.c_str(), value.c_str());
    pw_thread_loop_lock(loop_);
    auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
        core_, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_thread_loop_unlock(loop_);
    // Creating the object only reads the dict, so the properties still belong to this method and
    // are freed whether or not a proxy came back.
    pw_properties_free(props);
    if (proxy == nullptr)
        return std::nullopt;
    // A proxy means the request was sent, not that the daemon has made the node; globalID() tells
    // whether an id was bound.
    const int handle = nextHandle_++;
    nodes_[handle] = proxy;
    roundTrip();
    return handle;
}

std::optional<std::uint32_t> PipeWirePeer::globalID(int handle) const {
    const auto it = nodes_.find(handle);
    if (it == nodes_.end())
        return std::nullopt;
    pw_thread_loop_lock(loop_);
    // The id stays SPA_ID_INVALID until the daemon has bound the proxy, and that case reads the
    // same as an unknown handle.
    const auto id = pw_proxy_get_bound_id(it->second);
    pw_thread_loop_unlock(loop_);
    return id == SPA_ID_INVALID ? std::nullopt : std::optional(id);
}

bool PipeWirePeer::setVolume(int handle, float linear, std::uint32_t channels) {
    const auto it = nodes_.find(handle);
    if (it == nodes_.end())
        return false;
    std::vector<float> volumes(channels, linear);
    // Headers take 40 bytes and each channel 4, so 118 channels fill the buffer exactly.
    std::uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof(buffer));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, SPA_PROP_channelVolumes, 0);
    spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float, channels, volumes.data());
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    pw_thread_loop_lock(loop_);
    const int result =
        pw_node_set_param(reinterpret_cast<pw_node*>(it->second), SPA_PARAM_Props, 0, pod);
    pw_thread_loop_unlock(loop_);
    return result >= 0 && roundTrip();
}

bool PipeWirePeer::createFilter(const std::string& nodeName) {
    if (core_ == nullptr)
        return false;
    pw_thread_loop_lock(loop_);
    auto* filter = pw_filter_new(
        core_, nodeName.c_str(),
        pw_properties_new(PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_MEDIA_TYPE, "Audio", nullptr));
    const bool made =
        filter != nullptr &&
        pw_filter_add_port(filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                           pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                             PW_KEY_PORT_NAME, "in_0", nullptr),
                           nullptr, 0) != nullptr &&
        pw_filter_connect(filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) >= 0;
    // Kept even when adding the port or connecting failed, so that the destructor frees it.
    if (filter != nullptr)
        filters_.push_back(filter);
    pw_thread_loop_unlock(loop_);
    return made && roundTrip();
}

void PipeWirePeer::destroyNode(int handle) {
    const auto it = nodes_.find(handle);
    if (it == nodes_.end())
        return;
    pw_thread_loop_lock(loop_);
    pw_proxy_destroy(it->second);
    pw_thread_loop_unlock(loop_);
    nodes_.erase(it);
    roundTrip();
}

namespace {

struct RoundTrip {
    pw_thread_loop* loop;
    int seq;
    bool done = false;
};

void onDone(void* data, std::uint32_t id, int seq) {
    auto* trip = static_cast<RoundTrip*>(data);
    // Other syncs on this core also end in done events, so only the awaited sequence number
    // counts. This runs on the loop thread with the lock held, which is why a plain bool suffices.
    if (id == PW_ID_CORE && seq == trip->seq) {
        trip->done = true;
        pw_thread_loop_signal(trip->loop, false);
    }
}

} // namespace

bool PipeWirePeer::roundTrip() {
    if (core_ == nullptr)
        return false;
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onDone;
    RoundTrip trip{loop_, 0};
    spa_hook listener{};
    // Held from here until the wait, so onDone cannot run before trip.seq is stored. The wait
    // itself gives up the lock and takes it back.
    pw_thread_loop_lock(loop_);
    pw_core_add_listener(core_, &listener, &events, &trip);
    trip.seq = pw_core_sync(core_, PW_ID_CORE, 0);
    timespec deadline{};
    // The deadline is absolute: a wakeup after two seconds leaves three to wait, not another five.
    pw_thread_loop_get_time(loop_, &deadline, 5'000'000'000LL);
    while (!trip.done && pw_thread_loop_timed_wait_full(loop_, &deadline) == 0) {
    }
    // The hook, events and trip live on this stack frame, so the listener must be gone before
    // returning, also after a timeout.
    spa_hook_remove(&listener);
    pw_thread_loop_unlock(loop_);
    return trip.done;
}

std::optional<std::string> runTool(const std::string& program,
                                   const std::vector<std::string>& arguments) {
    QStringList list;
    for (const auto& a : arguments)
        list << QString::fromStdString(a);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QString::fromStdString(program), list);
    // A bound on a hang, generous: a tool killed while the session manager has yet to
    // answer its bind of the metadata leaves the session's other clients deaf to it.
    if (!process.waitForFinished(30000)) {
        // A program that could not be started ends up here too, as waitForFinished then returns
        // false.
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput().toStdString();
}

std::optional<pid_t> sessionManagerPid() {
    const auto listed = runTool("pw-cli", {"ls", "Client"});
    if (!listed)
        return std::nullopt;
    std::istringstream lines(*listed);
    std::string line;
    std::optional<pid_t> pid;
    // Each client's header line clears the pid, so one client's pid is never paired with another's
    // name; the pid line has to come before the name line. From pipewire.sec.pid = "812", atoi
    // starts after the opening quote and stops at the closing one, giving 812. The name is matched
    // without its closing quote, so a longer name starting with WirePlumber counts as well.
    for (const std::string key = "pipewire.sec.pid = \""; std::getline(lines, line);) {
        if (line.find(", type PipeWire:Interface:Client") != std::string::npos)
            pid.reset();
        else if (const auto at = line.find(key); at != std::string::npos)
            pid = pid_t(std::atoi(line.c_str() + at + key.size()));
        else if (line.find("application.name = \"WirePlumber") != std::string::npos && pid)
            return pid;
    }
    return std::nullopt;
}

std::optional<QJsonArray> graphDump() {
    const auto printed = runTool("pw-dump", {});
    if (!printed)
        return std::nullopt;
    return platform::audio::pipewire::parseGraphDump(QByteArray::fromStdString(*printed));
}

} // namespace tavrin::test
