#pragma once

#include "engine/realtime/DriverRegionReader.h"
#include "platform/audio/AudioServer.h"

#include <QObject>
#include <QSettings>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tavrin {

/// The rendezvous with the plug-in's shared-memory export. The application draws a
/// fresh token, hands it over through the device's 'tshm' property, waits for the
/// plug-in to create "/tavrin.<token>" ("linked"), maps it read-only, asks the plug-in
/// to remove the name ("unlink" → "on") and keeps the mapping. A pending-token record in
/// the user defaults covers the span in which a name may exist, so that a crash leaves
/// something for the next launch to sweep.
///
/// The handshake (Handshake) is a small state machine on main-queue timers: it polls
/// the plug-in's answer every 5 ms for up to 2 s per step and never blocks its caller.
///
/// Threading: main thread (the handshake's timers run there too); the static helpers
/// also on any thread that owns the defaults object it passes.
class DriverSharedMemoryLink {
public:
    static constexpr const char* kRegionNamePrefix = "/tavrin.";
    static constexpr const char* kPendingTokenKey = "tavrin.drivershm.pendingToken";
    static constexpr double kHandshakeTimeoutSeconds = 2.0;

    /// What the plug-in reports.
    struct State {
        enum class Kind { off, linked, on, error, unknown };
        Kind kind = Kind::off;
        std::int32_t code = 0; ///< error
        std::string text;      ///< unknown: verbatim

        static State parse(const std::string& propertyText);
        /// The text form used in logs.
        std::string description() const;
        bool operator==(const State&) const = default;
    };

    struct Failure {
        enum class Kind {
            refused,
            neverLinked,
            mapFailed,
            neverUnlinked,
            driverMissing,
            propertyUnsupported
        };
        Kind kind = Kind::driverMissing;
        std::int32_t status = 0; ///< refused
        State state;             ///< neverLinked, neverUnlinked
        std::string reason;      ///< mapFailed

        /// A mapping that failed for `reason`; built in place, not from a braced list
        /// with a temporary state (GCC 12 then reads the state as uninitialized).
        static Failure mapFailedBecause(std::string reason);

        std::string description() const;
        bool operator==(const Failure&) const = default;
    };

    /// A live link; the holder closes the reader with close().
    struct Session {
        DriverRegionReader* reader = nullptr;
        platform::audio::AudioObjectID device = 0;
        std::string token;
    };

    using Result = std::variant<Session, Failure>;

    /// One link attempt. begin() runs every step whose answer is already there and
    /// waits for the others on main-queue timers; `done` runs exactly once with the
    /// outcome, within begin() when nothing had to be waited for. Destroying an
    /// unfinished handshake undoes it (region closed, export cleared, pending token
    /// forgotten) and `done` never runs. [main thread]
    class Handshake {
    public:
        Handshake(std::optional<platform::audio::AudioObjectID> device,
                  std::shared_ptr<QSettings> defaults, std::function<void(Result)> done);
        ~Handshake();
        Handshake(const Handshake&) = delete;
        Handshake& operator=(const Handshake&) = delete;

        void begin();
        bool finished() const { return step_ == Step::finished; }

    private:
        enum class Step { idle, awaitingLinked, awaitingOn, finished };
        void poll();
        void waitFor(Step step);
        void finish(Result result);
        void undo();

        std::optional<platform::audio::AudioObjectID> device_;
        std::shared_ptr<QSettings> defaults_;
        std::function<void(Result)> done_;
        Step step_ = Step::idle;
        double deadline_ = 0;
        std::string token_;
        DriverRegionReader* reader_ = nullptr;
        std::unique_ptr<QObject> guard_; ///< context of the timers: dies with the handshake
    };

    static constexpr double kPollSeconds = 0.005;

    /// 16 lowercase hexadecimal characters from the system's random source.
    static std::string makeToken();
    /// "/tavrin." + token, or nothing unless the token is exactly 16 lowercase hex digits.
    static std::optional<std::string> regionName(const std::string& token);
    /// Nothing when the device does not answer 'tshm'.
    static std::optional<State> state(platform::audio::AudioObjectID device);
    /// Stops a standing export and removes a name a crash left behind.
    static void clearStandingExport(std::optional<platform::audio::AudioObjectID> device,
                                    QSettings& defaults);
    static void close(DriverRegionReader* reader, platform::audio::AudioObjectID device,
                      QSettings& defaults);
    /// The application's user defaults.
    static std::shared_ptr<QSettings> standardDefaults();
};

} // namespace tavrin
