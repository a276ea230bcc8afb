#include "capture/DriverSharedMemoryLink.h"

#include "platform/log/Log.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/random.h>
#include <thread>

namespace tavrin {

namespace audio = platform::audio;

namespace {

const platform::log::Logger& shmLog() {
    static const auto logger = platform::log::makeLogger("driver-shm");
    return logger;
}

constexpr audio::PropertyAddress kLinkAddress{audio::kPropertySharedMemoryLink, audio::kScopeGlobal,
                                              audio::kElementMain};

audio::OSStatus writeLink(audio::AudioObjectID device, const std::string& text) {
    return audio::AudioServer::current().setProperty(device, kLinkAddress,
                                                     audio::PropertyValue::string(text));
}

DriverSharedMemoryLink::State stateOrUnknown(audio::AudioObjectID device) {
    if (auto s = DriverSharedMemoryLink::state(device))
        return *s;
    return {DriverSharedMemoryLink::State::Kind::unknown, 0, "?"};
}

/// Polls every 5 ms until the plug-in reports `wanted` or the time-out passes.
bool waitFor(audio::AudioObjectID device, DriverSharedMemoryLink::State::Kind wanted) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration<double>(DriverSharedMemoryLink::kHandshakeTimeoutSeconds);
    while (true) {
        const auto s = DriverSharedMemoryLink::state(device);
        if (s && s->kind == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
}

} // namespace

DriverSharedMemoryLink::State DriverSharedMemoryLink::State::parse(const std::string& text) {
    if (text == "off")
        return {Kind::off, 0, {}};
    if (text == "linked")
        return {Kind::linked, 0, {}};
    if (text == "on")
        return {Kind::on, 0, {}};
    if (text.rfind("error:", 0) == 0) {
        std::string_view rest = std::string_view(text).substr(6);
        // from_chars takes no plus sign; the plug-in may write one ("error:+7").
        if (rest.size() > 1 && rest.front() == '+' && rest[1] != '-')
            rest.remove_prefix(1);
        std::int32_t code = 0;
        const auto* end = rest.data() + rest.size();
        const auto [ptr, ec] = std::from_chars(rest.data(), end, code);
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
    if (token.size() != 16)
        return std::nullopt;
    for (const char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    std::string name = std::string(kRegionNamePrefix) + token;
    if (name.size() > 31)
        return std::nullopt;
    return name;
}

std::optional<DriverSharedMemoryLink::State>
DriverSharedMemoryLink::state(audio::AudioObjectID device) {
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(device, kLinkAddress, value) != audio::kStatusOK)
        return std::nullopt;
    const auto text = value.asString();
    if (!text)
        return std::nullopt;
    return State::parse(*text);
}

std::variant<DriverSharedMemoryLink::Session, DriverSharedMemoryLink::Failure>
DriverSharedMemoryLink::link(std::optional<audio::AudioObjectID> device, QSettings& defaults) {
    if (!device)
        return Failure{Failure::Kind::driverMissing, 0, {}, {}};
    if (!state(*device))
        return Failure{Failure::Kind::propertyUnsupported, 0, {}, {}};
    clearStandingExport(device, defaults);

    const auto token = makeToken();
    const auto name = regionName(token);
    if (!name)
        return Failure{Failure::Kind::mapFailed, 0, {}, "could not compose a region name"};
    defaults.setValue(kPendingTokenKey, QString::fromStdString(token));
    defaults.sync();

    const auto forget = [&] {
        defaults.remove(kPendingTokenKey);
        defaults.sync();
    };
    if (const auto status = writeLink(*device, token); status != audio::kStatusOK) {
        forget();
        const auto s = state(*device);
        shmLog().error("driver-shm: the driver refused the token (status {}, state {})", status,
                       s ? s->description() : std::string("nil"));
        return Failure{Failure::Kind::refused, status, {}, {}};
    }
    if (!waitFor(*device, State::Kind::linked)) {
        const auto s = stateOrUnknown(*device);
        writeLink(*device, "");
        forget();
        return Failure{Failure::Kind::neverLinked, 0, s, {}};
    }
    int status = 0;
    auto* reader = driverRegionOpen(name->c_str(), 0, &status);
    if (reader == nullptr) {
        writeLink(*device, "");
        forget();
        const std::string text = driverRegionStatusText(status);
        shmLog().error("driver-shm: mapping refused — {}", text);
        return Failure{Failure::Kind::mapFailed, 0, {}, text};
    }
    writeLink(*device, "unlink");
    if (!waitFor(*device, State::Kind::on)) {
        const auto s = stateOrUnknown(*device);
        driverRegionClose(reader);
        writeLink(*device, "");
        forget();
        return Failure{Failure::Kind::neverUnlinked, 0, s, {}};
    }
    forget();
    shmLog().info("driver-shm: linked (rate {:f} Hz, generation {})",
                  driverRegionSampleRate(reader), driverRegionGeneration(reader));
    return Session{reader, *device, token};
}

void DriverSharedMemoryLink::clearStandingExport(std::optional<audio::AudioObjectID> device,
                                                 QSettings& defaults) {
    if (device)
        if (const auto s = state(*device); s && s->kind != State::Kind::off) {
            shmLog().info("driver-shm: clearing a standing export (state {})", s->description());
            writeLink(*device, "");
        }
    if (!defaults.contains(kPendingTokenKey))
        return;
    // Only a token in the exact form this link writes names a region; anything else
    // is dropped without touching the system's names.
    const auto stored = defaults.value(kPendingTokenKey);
    const auto token =
        stored.typeId() == QMetaType::QString ? stored.toString().toStdString() : std::string{};
    if (const auto name = regionName(token))
        if (shm_unlink(name->c_str()) != 0 && errno != ENOENT)
            shmLog().notice("driver-shm: a stale region could not be unlinked (errno {}); it is "
                            "orphaned until reboot",
                            errno);
    defaults.remove(kPendingTokenKey);
    defaults.sync();
}

void DriverSharedMemoryLink::close(DriverRegionReader* reader, audio::AudioObjectID device,
                                   QSettings& defaults) {
    driverRegionClose(reader);
    writeLink(device, "");
    defaults.remove(kPendingTokenKey);
    defaults.sync();
}

std::shared_ptr<QSettings> DriverSharedMemoryLink::standardDefaults() {
    return std::make_shared<QSettings>("Quarrowhill", "Tavrin");
}

} // namespace tavrin
