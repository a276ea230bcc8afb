/*
 * Rewrites old preset bytes as the current layout before any typed decoding takes place. The bytes
 * are parsed to a JSON tree, the tree's version is worked out, one step per version is applied,
 * and the result is printed as compact JSON. Input that cannot be parsed or printed is handed back
 * as it came, so the caller's own parse decides its fate.
 */
#include "state/presets/PresetMigration.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "state/json/JsonText.h"

#include <cstdint>

namespace tavrin {
namespace {

const platform::log::Logger& migrationLog() {
    static const platform::log::Logger instance = platform::log::makeLogger("preset-migration");
    return instance;
}

// The payload is looked at only when the number is absent: {"payload": {}} counts as 2,
// {"payload": []} and {} as 1.
std::int64_t layoutVersion(const json::Json& object) {
    const auto found = object.find("schemaVersion");
    if (found == object.end()) {
        const auto payload = object.find("payload");
        return payload != object.end() && payload->is_object() ? 2 : 1;
    }
    if (auto version = json::decodeJson<std::int64_t>(*found))
        return *version;
    return 1;
}

} // namespace

json::Json migratePresetV1ToV2(const json::Json& old) {
    // Read once, so a file without either date gets the same value for both.
    const double now = platform::dispatch::Clock::wallNow();
    const auto member = [&](const char* key) -> const json::Json* {
        const auto found = old.find(key);
        return found == old.end() ? nullptr : &*found;
    };
    // Only an absent key takes the fallback; a stored null is present and is copied as null.
    const auto copyOr = [&](const char* key, json::Json fallback) {
        const json::Json* value = member(key);
        return value ? *value : std::move(fallback);
    };

    json::Json result = json::Json::object();
    result["schemaVersion"] = 2;
    result["id"] = copyOr("id", json::uuidText(QUuid::createUuid()));
    result["name"] = copyOr("name", "");
    result["createdAt"] = copyOr("createdAt", now);
    // Falls back in two stages: the stored creation date first, then the current time.
    result["modifiedAt"] = copyOr("modifiedAt", copyOr("createdAt", now));

    // The eq section is written even if the file has no equalizer member, but its "basic" and
    // "advanced" parts appear only when there is something to put in them.
    json::Json eq = json::Json::object();
    eq["schemaVersion"] = copyOr("eqSchemaVersion", 1);
    eq["mode"] = copyOr("eqMode", "advanced");
    eq["isBypassed"] = copyOr("eqBypassed", false);
    if (const json::Json* basic = member("basic"))
        eq["basic"] = *basic;
    json::Json advanced = json::Json::object();
    if (const json::Json* gains = member("gainsDB"))
        advanced["gainsDB"] = *gains;
    if (const json::Json* preamp = member("preampDB"))
        advanced["preampDB"] = *preamp;
    if (!advanced.empty())
        eq["advanced"] = std::move(advanced);

    json::Json payload = json::Json::object();
    payload["eq"] = std::move(eq);
    // With neither key the section stays absent, so applying the preset leaves the volume alone.
    // One key is enough to create it: "volume" 0.5 alone gives volume 0.5 and balance 0.
    if (member("volume") || member("balance")) {
        json::Json volume = json::Json::object();
        volume["volume"] = copyOr("volume", 1.0);
        volume["balance"] = copyOr("balance", 0);
        payload["volume"] = std::move(volume);
    }
    result["payload"] = std::move(payload);
    return result;
}

QByteArray migratePresetData(const QByteArray& data) {
    const auto parsed = json::parseJsonText(
        std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    if (!parsed.ok() || !parsed.value->is_object())
        return data;
    json::Json object = *parsed.value;
    std::int64_t version = layoutVersion(object);
    // One step per version until the current layout; a version without a step ends the walk.
    while (version < 2) {
        if (version == 1) {
            object = migratePresetV1ToV2(object);
            version = 2;
        } else {
            migrationLog().notice(
                "No preset migration step from v{}; leaving as-is for tolerant decode", version);
            // Nothing in this branch changes the version, so the loop would not end without the
            // break.
            break;
        }
    }
    try {
        // The strict handler throws on text that is not valid UTF-8 instead of replacing it; the
        // catch below then returns the input bytes.
        const std::string compact =
            object.dump(-1, ' ', false, json::Json::error_handler_t::strict);
        return QByteArray::fromStdString(compact);
    } catch (const json::Json::exception&) {
        return data;
    }
}

} // namespace tavrin
