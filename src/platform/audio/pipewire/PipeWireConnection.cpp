#include "platform/audio/pipewire/PipeWireConnection.h"

#include "platform/audio/pipewire/PipeWireText.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pipewire/pipewire.h>
#include <poll.h>
#include <spa/utils/result.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrin::platform::audio::pipewire {

namespace {

const log::Logger& connectionLog() {
    static const auto logger = log::makeLogger("pipewire");
    return logger;
}

// How long a closing connection waits for the daemon to answer what it asked last.
constexpr double kClosingAnswerSeconds = 2.0;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

struct PipeWireConnection::Impl {
    PipeWireConnection* owner = nullptr;
    std::string applicationName;
    spa_hook coreListener{};
    bool listening = false;
    Observer* observer = nullptr;
    std::function<void(pw_core*)> dropHandler;
    spa_source* retryTimer = nullptr;
    // Round trips in flight: sequence number -> answered.
    std::map<int, bool> roundTrips;
    // Written on the loop thread: read under the loop's lock.
    std::string daemonVersion;

    static void onInfo(void* data, const pw_core_info* info);
    static void onDone(void* data, std::uint32_t id, int seq);
    static void onError(void* data, std::uint32_t id, int seq, int res, const char* message);
    static void onRetry(void* data, std::uint64_t expirations);

    bool connectCore();
    void dropCore();
    void scheduleRetry(double seconds);
};

namespace {

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.info = PipeWireConnection::Impl::onInfo;
    events.done = PipeWireConnection::Impl::onDone;
    events.error = PipeWireConnection::Impl::onError;
    return events;
}();

} // namespace

void PipeWireConnection::Impl::onInfo(void* data, const pw_core_info* info) {
    auto* self = static_cast<Impl*>(data);
    if (info == nullptr || info->version == nullptr)
        return;
    self->daemonVersion = info->version;
}

void PipeWireConnection::Impl::onDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id != PW_ID_CORE)
        return;
    if (const auto it = self->roundTrips.find(seq); it != self->roundTrips.end()) {
        it->second = true;
        pw_thread_loop_signal(self->owner->threadLoop_, false);
    }
}

void PipeWireConnection::Impl::onError(void* data, std::uint32_t id, int seq, int res,
                                       const char* message) {
    auto* self = static_cast<Impl*>(data);
    // The protocol's "connection error" on the core: a hang-up, or whatever the socket
    // said first (a daemon killed with Tavrin's messages unread resets it). Either way it
    // has let go of the socket and nothing more comes on this core. Taken for a refused
    // request, a reset left Tavrin without a daemon for good.
    const bool lost = res == -EPIPE || res == -ECONNRESET || res == -ECONNREFUSED ||
                      res == -ECONNABORTED || res == -ENOTCONN || res == -ESHUTDOWN;
    if (id == PW_ID_CORE && lost) {
        // The daemon is gone. The core is dropped outside this callback (its own
        // emitter must not be destroyed under it), at once, and then retried.
        if (self->owner->connected_.exchange(false, std::memory_order_acq_rel))
            connectionLog().error("The PipeWire daemon closed the connection");
        pw_thread_loop_signal(self->owner->threadLoop_, false);
        self->scheduleRetry(0);
        return;
    }
    // A refused request of one object. A parameter a node has none of, or a request
    // that crossed the object's removal, is routine: a bind that reached a global the
    // daemon was removing is ESTALE (a busy desktop's short-lived nodes, tens a second).
    // The message may quote what other clients named things.
    const std::string said = sanitizeOutsideText(message != nullptr ? message : "", 256);
    if (res == -ENOENT || res == -ESTALE) {
        connectionLog().debug("PipeWire object {} (seq {}): {}", id, seq, said);
        return;
    }
    connectionLog().notice("PipeWire refused a request of object {} (seq {}): {} ({})", id, seq,
                           said, spa_strerror(res));
}

void PipeWireConnection::Impl::onRetry(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Impl*>(data);
    if (self->owner->core_ != nullptr && !self->owner->connected_.load())
        self->dropCore();
    if (self->owner->core_ != nullptr)
        return;
    if (self->connectCore()) {
        connectionLog().notice("Connected to PipeWire again");
        if (self->observer != nullptr)
            self->observer->connected(self->owner->core_);
    } else {
        self->scheduleRetry(1.0);
    }
}

bool PipeWireConnection::Impl::connectCore() {
    pw_properties* props =
        pw_properties_new(PW_KEY_APP_NAME, applicationName.c_str(), PW_KEY_APP_ID,
                          "com.quarrowhill.tavrin", PW_KEY_APP_ICON_NAME, "tavrin", nullptr);
    pw_core* core = pw_context_connect(owner->context_, props, 0);
    if (core == nullptr)
        return false;
    owner->core_ = core;
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    listening = true;
    owner->generation_.fetch_add(1, std::memory_order_acq_rel);
    owner->connected_.store(true, std::memory_order_release);
    return true;
}

void PipeWireConnection::Impl::dropCore() {
    if (owner->core_ == nullptr)
        return;
    if (observer != nullptr)
        observer->disconnected();
    if (dropHandler)
        dropHandler(owner->core_);
    if (listening)
        spa_hook_remove(&coreListener);
    listening = false;
    pw_core_disconnect(owner->core_);
    owner->core_ = nullptr;
    owner->connected_.store(false, std::memory_order_release);
    for (auto& [seq, answered] : roundTrips)
        answered = true; // waiters see the connection gone
    pw_thread_loop_signal(owner->threadLoop_, false);
}

void PipeWireConnection::Impl::scheduleRetry(double seconds) {
    auto* loop = pw_thread_loop_get_loop(owner->threadLoop_);
    if (retryTimer == nullptr)
        retryTimer = pw_loop_add_timer(loop, onRetry, this);
    if (retryTimer == nullptr)
        return;
    timespec value{};
    const auto nanoseconds = std::int64_t(seconds * 1e9);
    value.tv_sec = nanoseconds / 1000000000;
    // A zero value disarms the timer: "at once" is one nanosecond.
    value.tv_nsec = std::max<std::int64_t>(1, nanoseconds % 1000000000);
    pw_loop_update_timer(loop, retryTimer, &value, nullptr, false);
}

// --- Lock ------------------------------------------------------------------------------

PipeWireConnection::Lock::Lock(const PipeWireConnection& connection)
    : loop_(connection.threadLoop_) {
    pw_thread_loop_lock(loop_);
}

PipeWireConnection::Lock::~Lock() {
    pw_thread_loop_unlock(loop_);
}

// --- Connection ------------------------------------------------------------------------

std::string PipeWireConnection::socketPath() {
    std::string remote = environment("PIPEWIRE_REMOTE");
    if (remote.empty())
        remote = "pipewire-0";
    if (remote.front() == '/')
        return remote;
    std::string folder = environment("PIPEWIRE_RUNTIME_DIR");
    if (folder.empty())
        folder = environment("XDG_RUNTIME_DIR");
    if (folder.empty())
        return {};
    return folder + "/" + remote;
}

bool PipeWireConnection::socketAnswers(const std::string& socket, double timeoutSeconds) {
    sockaddr_un address{};
    if (socket.empty() || socket.size() >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        answered = true;
    } else if (errno == EINPROGRESS || errno == EAGAIN) {
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, int(timeoutSeconds * 1000)) == 1) {
            int error = 0;
            socklen_t length = sizeof(error);
            answered = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return answered;
}

PipeWireConnection::PipeWireConnection()
    : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
}

std::unique_ptr<PipeWireConnection> PipeWireConnection::open(const std::string& applicationName,
                                                             double timeoutSeconds,
                                                             std::string& error) {
    static std::once_flag initialized;
    std::call_once(initialized, [] { pw_init(nullptr, nullptr); });

    const auto socket = socketPath();
    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection());
    connection->impl_->applicationName = applicationName;
    connection->threadLoop_ = pw_thread_loop_new("tavrin-pipewire", nullptr);
    if (connection->threadLoop_ == nullptr) {
        error = "PipeWire's thread loop could not be made";
        return nullptr;
    }
    // The real-time client configuration: the data thread that runs every stream's
    // process callback asks for real-time priority (module-rt), as PipeWire's own
    // players do; without it a busy desktop makes the engine's streams miss cycles.
    connection->context_ =
        pw_context_new(pw_thread_loop_get_loop(connection->threadLoop_),
                       pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (connection->context_ == nullptr) {
        error = "PipeWire's client context could not be made: " + std::string(std::strerror(errno));
        return nullptr;
    }
    if (pw_thread_loop_start(connection->threadLoop_) < 0) {
        error = "PipeWire's thread loop did not start";
        return nullptr;
    }
    bool connected = false;
    {
        Lock lock(*connection);
        connected = connection->impl_->connectCore();
    }
    if (!connected || !connection->roundTrip(timeoutSeconds)) {
        const int reason = errno;
        std::string why = "no answer within the time allowed";
        if (!connected)
            why = !socket.empty() && ::access(socket.c_str(), F_OK) != 0 ? "no socket there"
                                                                         : std::strerror(reason);
        error = "No PipeWire daemon answered on " + (socket.empty() ? "its socket" : socket) +
                " (" + why + ")";
        return nullptr;
    }
    return connection;
}

PipeWireConnection::~PipeWireConnection() {
    if (threadLoop_ == nullptr)
        return;
    {
        Lock lock(*this);
        impl_->observer = nullptr;
        impl_->dropHandler = nullptr;
        if (impl_->retryTimer != nullptr)
            pw_loop_destroy_source(pw_thread_loop_get_loop(threadLoop_), impl_->retryTimer);
        impl_->retryTimer = nullptr;
    }
    // A bind of an object another client exports (the session manager's metadata) makes
    // the daemon pass that object's changes to this client alone until its owner answers,
    // and for good if this client goes first (PipeWire 0.3.65): every other program would
    // stop hearing the session's defaults change. The daemon reads a round trip of this
    // client only once all its binds are answered.
    if (!pw_thread_loop_in_thread(threadLoop_))
        roundTrip(kClosingAnswerSeconds);
    {
        Lock lock(*this);
        impl_->dropCore();
    }
    pw_thread_loop_stop(threadLoop_);
    if (context_ != nullptr)
        pw_context_destroy(context_);
    pw_thread_loop_destroy(threadLoop_);
}

void PipeWireConnection::setObserver(Observer* observer) {
    Lock lock(*this);
    impl_->observer = observer;
    if (observer != nullptr && core_ != nullptr && connected_.load())
        observer->connected(core_);
}

void PipeWireConnection::setDropHandler(std::function<void(pw_core*)> handler) {
    Lock lock(*this);
    impl_->dropHandler = std::move(handler);
}

pw_loop* PipeWireConnection::loop() const {
    return pw_thread_loop_get_loop(threadLoop_);
}

std::string PipeWireConnection::libraryVersion() {
    return pw_get_library_version();
}

std::string PipeWireConnection::daemonVersion() const {
    Lock lock(*this);
    return impl_->daemonVersion;
}

bool PipeWireConnection::roundTrip(double timeoutSeconds) {
    Lock lock(*this);
    if (core_ == nullptr || !connected_.load())
        return false;
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    if (seq < 0)
        return false;
    impl_->roundTrips[seq] = false;
    timespec deadline{};
    pw_thread_loop_get_time(threadLoop_, &deadline, std::int64_t(timeoutSeconds * 1e9));
    bool answered = false;
    while (true) {
        answered = impl_->roundTrips[seq];
        if (answered || !connected_.load())
            break;
        if (pw_thread_loop_timed_wait_full(threadLoop_, &deadline) != 0)
            break;
    }
    answered = impl_->roundTrips[seq] && connected_.load();
    impl_->roundTrips.erase(seq);
    return answered;
}

} // namespace tavrin::platform::audio::pipewire
