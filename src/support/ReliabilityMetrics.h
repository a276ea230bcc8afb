#pragma once

#include "state/json/JsonValue.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin {

/// The description of one crash, made at the launch after it.
struct CrashRecord {
    enum class Kind { signal, exception, uncleanExit };

    Kind kind = Kind::uncleanExit;
    double date = 0; ///< seconds since 1970 (stored as seconds since 2001)
    QString detail;  ///< one line, already redacted

    bool operator==(const CrashRecord&) const = default;
};

/// "signal", "exception", "uncleanExit".
QString crashKindRawValue(CrashRecord::Kind kind);

/// The local reliability counters (diagnostics.json).
struct ReliabilityMetrics {
    std::int64_t schemaVersion = 1;
    std::int64_t sessionsStarted = 0;
    std::int64_t cleanShutdowns = 0;
    std::int64_t uncleanExits = 0;
    std::int64_t silenceIncidents = 0;
    std::int64_t autoRecoveries = 0;
    std::int64_t crashes = 0;
    std::optional<CrashRecord> lastCrash;

    bool operator==(const ReliabilityMetrics&) const = default;

    /// Schema 1, every counter 0, no last crash.
    static const ReliabilityMetrics& defaultValue();
};

} // namespace tavrin

namespace tavrin::json {

template <>
struct JsonEnumValues<CrashRecord::Kind> {
    static constexpr std::array<std::pair<CrashRecord::Kind, std::string_view>, 3> values = {{
        {CrashRecord::Kind::signal, "signal"},
        {CrashRecord::Kind::exception, "exception"},
        {CrashRecord::Kind::uncleanExit, "uncleanExit"},
    }};
};

/// Strict: all three keys are required, the date a number (seconds since 2001).
template <>
struct JsonValue<CrashRecord> {
    static Json encode(const CrashRecord& value, const CodingOptions& options);
    static std::optional<CrashRecord> decode(const Json& json, const CodingOptions& options);
};

/// Tolerant key by key; a missing schemaVersion reads as 0; lastCrash written only when
/// present.
template <>
struct JsonValue<ReliabilityMetrics> {
    static Json encode(const ReliabilityMetrics& value, const CodingOptions& options);
    static std::optional<ReliabilityMetrics> decode(const Json& json, const CodingOptions& options);
};

} // namespace tavrin::json
