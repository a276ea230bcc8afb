/*
 * Keeps the list of recent recordings and converts it, with the rest of the recording section, to
 * and from JSON. Adding a recording relies on RecentRecording::id() to find duplicates and on the
 * list being ordered newest first, so cutting the tail drops the oldest. The two decoders differ:
 * a recent entry fails if one key fails, while the section's reads are not checked.
 */
#include "state/RecordingSettingsState.h"

#include "state/RecordingSettingsStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {

void RecordingSettingsState::pushRecentRecording(const RecentRecording& recording) {
    const QString id = recording.id();
    // Must run before the insert: the new entry has this same id and would be erased too.
    std::erase_if(recentRecordings, [&](const RecentRecording& r) { return r.id() == id; });
    recentRecordings.insert(recentRecordings.begin(), recording);
    // With ten entries and no duplicate the insert gives eleven, and the last one goes; when a
    // duplicate was erased the count is back at ten and nothing is cut.
    if (recentRecordings.size() > maxRecentRecordings)
        recentRecordings.resize(maxRecentRecordings);
}

namespace json {

Json JsonValue<RecentRecording>::encode(const RecentRecording& value,
                                        const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("path", value.path);
    w.writeDate("finishedAt", value.finishedAt);
    w.write("seconds", value.seconds);
    w.write("formatRaw", value.formatRaw);
    return w.take();
}

std::optional<RecentRecording> JsonValue<RecentRecording>::decode(const Json& json,
                                                                  const CodingOptions& options) {
    if (!json.is_object())
        return std::nullopt;
    const JsonObjectReader r(json, options);
    RecentRecording recording;
    // The date goes through readDate to match writeDate in encode; the two must change together.
    if (!r.read("path", recording.path) || !r.readDate("finishedAt", recording.finishedAt) ||
        !r.read("seconds", recording.seconds) || !r.read("formatRaw", recording.formatRaw))
        return std::nullopt;
    return recording;
}

Json JsonValue<RecordingSettingsState>::encode(const RecordingSettingsState& value,
                                               const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("format", value.format);
    w.write("destinationPath", value.destinationPath);
    w.write("recentRecordings", value.recentRecordings);
    return w.take();
}

std::optional<RecordingSettingsState>
JsonValue<RecordingSettingsState>::decode(const Json& json, const CodingOptions& options) {
    return decodeRecord<RecordingSettingsState>(json, options,
                                                [](const JsonObjectReader& r, auto& v) {
                                                    // The results are ignored, so a key that fails to
                                                    // read does not by itself reject the whole section.
                                                    r.readSchemaVersion(v.schemaVersion);
                                                    r.read("format", v.format);
                                                    r.read("destinationPath", v.destinationPath);
                                                    r.read("recentRecordings", v.recentRecordings);
                                                });
}

} // namespace json
} // namespace tavrin
