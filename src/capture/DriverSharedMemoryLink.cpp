/*
 * Links this process to the plug-in's shared memory by exchanging short texts through one device
 * property, and persists the token while a region name may exist. A handshake writes the token,
 * maps the region once the answer reads "linked", writes "unlink", and hands the mapped reader to
 * its callback once the answer reads "on". Each outcome goes through finish(). Failures after the
 * token is accepted, and destruction midway, first go through undo(). The caller that receives a
 * session owns the reader from then on and gives it back through close().
 */
#include "capture/DriverSharedMemoryLink.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"

#include <cerrno>
#include <charconv>
#include <fmt/format.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/random.h>
#include <utility>

namespace tavrin {

namespace audio = platform::audio;

namespace {

const platform::log::Logger& shmLinkLog() {
    static const auto logger = platform::log::makeLogger("driver-shm");
    return logger;
}

constexpr audio::PropertyAddress kLinkAddress{audio::kPropertySharedMemoryLink, audio::kScopeGlobal,
                                              audio::kElementMain};

// The same property carries a token, "unlink" or an empty text, and its answer is read back
// through state(). The status only tells whether the write was accepted; whether the plug-in acted
// on it shows in a later read.
audio::OSStatus writeLink(audio::AudioObjectID device, const std::string& text) {
    return audio::AudioServer::current().setProperty(device, kLinkAddress,
                                                     audio::PropertyValue::string(text));
}

// Used for the timeout report, which needs a state even when the property cannot be read; that
// case is described as "unknown(?)".
DriverSharedMemoryLink::State stateOrUnknown(audio::AudioObjectID device) {
    if (auto s = DriverSharedMemoryLink::state(device))
        return *s;
    return {DriverSharedMemoryLink::State::Kind::unknown, 0, "?"};
}

} // namespace

DriverSharedMemoryLink::State DriverSharedMemoryLink::State::parse(const std::string& text) {
    if (text == "off")
        return {Kind::off, 0, {}};
    if (text == "linked")
        return {Kind::linked, 0, {}};
    if (text == "on")
        return {Kind::on, 0, {}};
    // The kind stays error even when the number is unusable. "error:+7" gives 7, while "error:",
    // "error:7x" and "error:+-7" all give code 0.
    if (text.rfind("error:", 0) == 0) {
        std::string_view rest = std::string_view(text).substr(6);
        // from_chars takes no plus sign; the plug-in may write one ("error:+7").
        if (rest.size() > 1 && rest.front() == '+' && rest[1] != '-')
            rest.remove_prefix(1);
        std::int32_t code = 0;
        const auto* end = rest.data() + rest.size();
        const auto [ptr, ec] = std::from_chars(rest.data(), end, code);
        // Requiring ptr to reach the end rejects trailing text, and ec also catches a number too
        // large for 32 bits.
        if (ec != std::errc{} || ptr != end)
            code = 0;
        return {Kind::error, code, {}};
    }
    return {Kind::unknown, 0, text};
}

std::string DriverSharedMemoryLink::State::description() const {
    switch (kind) {
    case Kind::off:
        return "off";
    case Kind::linked:
        return "linked";
    case Kind::on:
        return "on";
    case Kind::error:
        return fmt::format("error({})", code);
    case Kind::unknown:
        break;
    }
    return fmt::format("unknown({})", text);
}

DriverSharedMemoryLink::Failure
DriverSharedMemoryLink::Failure::mapFailedBecause(std::string reason) {
    Failure failure;
    failure.kind = Kind::mapFailed;
    failure.reason = std::move(reason);
    return failure;
}

std::string DriverSharedMemoryLink::Failure::description() const {
    switch (kind) {
    case Kind::refused:
        return fmt::format("refused({})", status);
    case Kind::neverLinked:
        return fmt::format("neverLinked({})", state.description());
    case Kind::mapFailed:
        return fmt::format("mapFailed({})", reason);
    case Kind::neverUnlinked:
        return fmt::format("neverUnlinked({})", state.description());
    case Kind::driverMissing:
        return "driverMissing";
    case Kind::propertyUnsupported:
        break;
    }
    return "propertyUnsupported";
}

std::string DriverSharedMemoryLink::makeToken() {
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes at the first unfilled byte.
    while (got < sizeof bytes) {
        const auto n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += std::size_t(n);
        else if (errno != EINTR)
            break;
    }
    std::string token;
    for (const auto b : bytes)
        token += fmt::format("{:02x}", b);
    return token;
}

std::optional<std::string> DriverSharedMemoryLink::regionName(const std::string& token) {
    // This check also guards clearStandingExport(), where the token comes from stored settings and
    // the resulting name is passed to shm_unlink.
    if (token.size() != 16)
        return std::nullopt;
    for (const char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    std::string name = std::string(kRegionNamePrefix) + token;
    // The prefix has 8 characters, so a name has 24 today; the limit would matter only if the
    // prefix grew beyond 15.
    if (name.size() > 31)
        return std::nullopt;
    return name;
}

std::optional<DriverSharedMemoryLink::State>
DriverSharedMemoryLink::state(audio::AudioObjectID device) {
    // A failed read and an answer that is not text both give nothing, whereas text that is not
    // recognised gives the unknown kind.
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(device, kLinkAddress, value) != audio::kStatusOK)
        return std::nullopt;
    const auto text = value.asString();
    if (!text)
        return std::nullopt;
    return State::parse(*text);
}

DriverSharedMemoryLink::Handshake::Handshake(std::optional<audio::AudioObjectID> device,
                                             std::shared_ptr<QSettings> defaults,
                                             std::function<void(Result)> done)
    : device_(device)
    , defaults_(std::move(defaults))
    , done_(std::move(done))
    , guard_(std::make_unique<QObject>()) {}

DriverSharedMemoryLink::Handshake::~Handshake() {
    // In the idle step nothing has been written yet, and in the finished step the reader belongs
    // to the session, so only the two waiting steps have something to take back.
    if (step_ == Step::awaitingLinked || step_ == Step::awaitingOn)
        undo();
}

void DriverSharedMemoryLink::Handshake::undo() {
    if (reader_ != nullptr) {
        driverRegionClose(reader_);
        reader_ = nullptr;
    }
    if (device_)
        writeLink(*device_, "");
    defaults_->remove(kPendingTokenKey);
    defaults_->sync();
}

void DriverSharedMemoryLink::Handshake::finish(Result result) {
    // The step changes before the callback runs, so a handshake destroyed inside it does not undo
    // the link just handed over. The callback is moved to a local because destroying the handshake
    // would otherwise destroy the function while it executes.
    step_ = Step::finished;
    // The owner may destroy this handshake from `done`: nothing touches it afterwards.
    auto done = std::move(done_);
    done(std::move(result));
}

void DriverSharedMemoryLink::Handshake::begin() {
    if (step_ != Step::idle)
        return;
    if (!device_)
        return finish(Failure{Failure::Kind::driverMissing, 0, {}, {}});
    // Probing the property first lets an unsupported device fail before any setting or export is
    // touched.
    if (!state(*device_))
        return finish(Failure{Failure::Kind::propertyUnsupported, 0, {}, {}});
    // This must come before the new token is stored, because it ends by removing the pending-token
    // record.
    clearStandingExport(device_, *defaults_);

    token_ = makeToken();
    if (!regionName(token_))
        return finish(Failure::mapFailedBecause("could not compose a region name"));
    // The record is synced before the plug-in sees the token. In the reverse order, a crash
    // between the two could leave a region whose name nobody remembers.
    defaults_->setValue(kPendingTokenKey, QString::fromStdString(token_));
    defaults_->sync();
    if (const auto status = writeLink(*device_, token_); status != audio::kStatusOK) {
        defaults_->remove(kPendingTokenKey);
        defaults_->sync();
        const auto s = state(*device_);
        shmLinkLog().error("driver-shm: the driver refused the token (status {}, state {})", status,
                           s ? s->description() : std::string("nil"));
        return finish(Failure{Failure::Kind::refused, status, {}, {}});
    }
    waitFor(Step::awaitingLinked);
}

void DriverSharedMemoryLink::Handshake::waitFor(Step step) {
    step_ = step;
    // Each step gets its own full timeout: a step entered at 10.0 s expires at 12.0 s. Polling at
    // once lets an answer that is already there complete without a timer. The handshake may be
    // gone when poll() returns, so callers do nothing after this.
    deadline_ = platform::dispatch::mainQueue().now() + kHandshakeTimeoutSeconds;
    poll();
}

void DriverSharedMemoryLink::Handshake::poll() {
    // Reading the device unchecked relies on begin() having rejected a missing one. An answer
    // other than the awaited one, an error included, does not end the step early; polling goes on
    // until the deadline.
    const auto s = state(*device_);
    if (step_ == Step::awaitingLinked && s && s->kind == State::Kind::linked) {
        int status = 0;
        reader_ = driverRegionOpen(regionName(token_)->c_str(), 0, &status);
        if (reader_ == nullptr) {
            undo();
            const std::string text = driverRegionStatusText(status);
            shmLinkLog().error("driver-shm: mapping refused — {}", text);
            return finish(Failure::mapFailedBecause(text));
        }
        // The region is mapped before its name is removed, since it cannot be opened by name
        // afterwards, while an existing mapping survives the removal. A refused write is not
        // checked here and surfaces as neverUnlinked at the deadline.
        writeLink(*device_, "unlink");
        return waitFor(Step::awaitingOn);
    }
    if (step_ == Step::awaitingOn && s && s->kind == State::Kind::on) {
        // The answer "on" means the name is gone, so there is nothing left for a later launch to
        // sweep.
        defaults_->remove(kPendingTokenKey);
        defaults_->sync();
        shmLinkLog().info("driver-shm: linked (rate {:f} Hz, generation {})",
                          driverRegionSampleRate(reader_), driverRegionGeneration(reader_));
        // Clearing the member passes ownership to the session, so undo() can no longer close this
        // reader.
        auto* reader = std::exchange(reader_, nullptr);
        return finish(Session{reader, *device_, token_});
    }
    // The deadline is tested after the answers, so one that arrives by the last poll still counts.
    if (platform::dispatch::mainQueue().now() >= deadline_) {
        const auto seen = stateOrUnknown(*device_);
        // The step and the state are captured before undo(), which clears the export and could
        // change what the device reports.
        const bool linking = step_ == Step::awaitingLinked;
        undo();
        return finish(Failure{
            linking ? Failure::Kind::neverLinked : Failure::Kind::neverUnlinked, 0, seen, {}});
    }
    // One timer is pending at a time, since each poll arms the next only when it has neither
    // finished nor moved to another step.
    platform::dispatch::mainQueue().postAfter(
        platform::dispatch::Seconds(kPollSeconds), [this] { poll(); }, guard_.get());
}

void DriverSharedMemoryLink::clearStandingExport(std::optional<audio::AudioObjectID> device,
                                                 QSettings& defaults) {
    // An unreadable state is left alone like "off": only a device that reports some other state
    // gets the clearing write.
    if (device)
        if (const auto s = state(*device); s && s->kind != State::Kind::off) {
            shmLinkLog().info("driver-shm: clearing a standing export (state {})",
                              s->description());
            writeLink(*device, "");
        }
    if (!defaults.contains(kPendingTokenKey))
        return;
    // Only a token in the exact form this link writes names a region; anything else
    // is dropped without touching the system's names.
    const auto stored = defaults.value(kPendingTokenKey);
    const auto token =
        stored.typeId() == QMetaType::QString ? stored.toString().toStdString() : std::string{};
    // ENOENT only means the name is already gone, so it is not reported. The record is dropped
    // below whether or not the unlink succeeded, so a failure is not retried at the next launch.
    if (const auto name = regionName(token))
        if (shm_unlink(name->c_str()) != 0 && errno != ENOENT)
            shmLinkLog().notice(
                "driver-shm: a stale region could not be unlinked (errno {}); it is "
                "orphaned until reboot",
                errno);
    defaults.remove(kPendingTokenKey);
    defaults.sync();
}

void DriverSharedMemoryLink::close(DriverRegionReader* reader, audio::AudioObjectID device,
                                   QSettings& defaults) {
    // The reader must no longer be in use, because its mapping ends here, before the plug-in is
    // told to drop the export. Removing the record is harmless when the handshake has already done
    // so.
    driverRegionClose(reader);
    writeLink(device, "");
    defaults.remove(kPendingTokenKey);
    defaults.sync();
}

std::shared_ptr<QSettings> DriverSharedMemoryLink::standardDefaults() {
    return std::make_shared<QSettings>("Quarrowhill", "Tavrin");
}

} // namespace tavrin
