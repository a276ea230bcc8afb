#pragma once

#include "engine/realtime/DriverRegionReader.h"
#include "platform/audio/AudioServer.h"

#include <QSettings>
#include <cstdint>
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
/// Threading: every operation is synchronous and blocks its caller (up to about 4 s in
/// link()); main thread, or any thread that owns the defaults object it passes.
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

        std::string description() const;
        bool operator==(const Failure&) const = default;
    };

    /// A live link; the holder closes the reader with close().
    struct Session {
        DriverRegionReader* reader = nullptr;
        platform::audio::AudioObjectID device = 0;
        std::string token;
    };

    /// 16 lowercase hexadecimal characters from the system's random source.
    static std::string makeToken();
    /// "/tavrin." + token, or nothing unless the token is exactly 16 lowercase hex digits.
    static std::optional<std::string> regionName(const std::string& token);
    /// Nothing when the device does not answer 'tshm'.
    static std::optional<State> state(platform::audio::AudioObjectID device);
    static std::variant<Session, Failure> link(std::optional<platform::audio::AudioObjectID> device,
                                               QSettings& defaults);
    /// Stops a standing export and removes a name a crash left behind.
    static void clearStandingExport(std::optional<platform::audio::AudioObjectID> device,
                                    QSettings& defaults);
    static void close(DriverRegionReader* reader, platform::audio::AudioObjectID device,
                      QSettings& defaults);
    /// The application's user defaults.
    static std::shared_ptr<QSettings> standardDefaults();
};

} // namespace tavrin
