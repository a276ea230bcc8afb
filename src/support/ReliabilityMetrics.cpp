/*
 * Converts the reliability counters and the last crash to JSON and back. Encoding and decoding
 * name the same keys, so a key renamed on one side alone loses its stored value. The two decoders
 * differ in strictness: a crash record is taken whole or not at all, while the counters are read
 * one by one.
 */
#include "support/ReliabilityMetrics.h"

#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

QString crashKindRawValue(CrashRecord::Kind kind) {
    return QString::fromLatin1(json::rawValue(kind).data(),
                               static_cast<qsizetype>(json::rawValue(kind).size()));
}

// One shared constant, built on first use; a caller that wants to change values has to copy it.
const ReliabilityMetrics& ReliabilityMetrics::defaultValue() {
    static const ReliabilityMetrics value;
    return value;
}

} // namespace tavrin

namespace tavrin::json {

Json JsonValue<CrashRecord>::encode(const CrashRecord& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("kind", value.kind);
    // writeDate() moves the epoch: 978307260 seconds since 1970 are stored as 60 seconds since
    // 2001. A plain write() would store a number that decoding misreads.
    w.writeDate("date", value.date);
    w.write("detail", value.detail);
    return w.take();
}

std::optional<CrashRecord> JsonValue<CrashRecord>::decode(const Json& json,
                                                          const CodingOptions& options) {
    if (!json.is_object())
        return std::nullopt;
    const JsonObjectReader r(json, options);
    CrashRecord record;
    // The first failed read stops the chain, and the half-filled record is dropped instead of
    // being passed on with default fields.
    if (!r.read("kind", record.kind) || !r.readDate("date", record.date) ||
        !r.read("detail", record.detail))
        return std::nullopt;
    return record;
}

Json JsonValue<ReliabilityMetrics>::encode(const ReliabilityMetrics& value,
                                           const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("sessionsStarted", value.sessionsStarted);
    w.write("cleanShutdowns", value.cleanShutdowns);
    w.write("uncleanExits", value.uncleanExits);
    w.write("silenceIncidents", value.silenceIncidents);
    w.write("autoRecoveries", value.autoRecoveries);
    w.write("crashes", value.crashes);
    w.write("lastCrash", value.lastCrash);
    return w.take();
}

std::optional<ReliabilityMetrics>
JsonValue<ReliabilityMetrics>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<ReliabilityMetrics>(json, options, [](const JsonObjectReader& r, auto& v) {
        // A file without a version reads as version 0, not as the current one.
        v.schemaVersion = 0;
        // The results are not tested, so a counter that cannot be read does not discard the
        // others.
        r.read("schemaVersion", v.schemaVersion);
        r.read("sessionsStarted", v.sessionsStarted);
        r.read("cleanShutdowns", v.cleanShutdowns);
        r.read("uncleanExits", v.uncleanExits);
        r.read("silenceIncidents", v.silenceIncidents);
        r.read("autoRecoveries", v.autoRecoveries);
        r.read("crashes", v.crashes);
        r.read("lastCrash", v.lastCrash);
    });
}

} // namespace tavrin::json
