/*
 * Looks up, changes and filters the stored hotkey bindings, and converts them to and from JSON.
 * Edits return a changed copy and leave the original alone. Neither editing nor coding checks a
 * binding, so a state may hold unusable ones until sanitized() is called.
 */
#include "state/HotkeysState.h"

#include "state/HotkeysStateJson.h"
#include "state/json/JsonObjectReader.h"
#include "state/json/JsonObjectWriter.h"

namespace tavrin {
namespace {

// Passes the length explicitly, since a string view need not end in a null character. Lookup and
// editing both build their keys here, so they agree on the spelling.
QString keyOf(HotkeyAction action) {
    const auto raw = json::rawValue(action);
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

} // namespace

// The master switch is not consulted: a binding is returned even when isEnabled is false.
std::optional<HotkeyBinding> HotkeysState::binding(HotkeyAction action) const {
    const auto it = bindings.find(keyOf(action));
    if (it == bindings.end())
        return std::nullopt;
    return it->second;
}

HotkeysState HotkeysState::settingBinding(const std::optional<HotkeyBinding>& binding,
                                          HotkeyAction action) const {
    HotkeysState result = *this;
    // Erasing a key that is not there does nothing, so clearing an unbound action gives an equal
    // copy.
    if (binding)
        result.bindings[keyOf(action)] = *binding;
    else
        result.bindings.erase(keyOf(action));
    return result;
}

HotkeysState HotkeysState::sanitized() const {
    HotkeysState result = *this;
    result.schemaVersion = currentSchemaVersion;
    // Failing either test drops the entry. "volumeUp" on code 0 with shift alone goes, while
    // "volumeUp" on code 122 without modifiers stays, because 122 is F1.
    std::erase_if(result.bindings, [](const auto& entry) {
        return !json::fromRawValue<HotkeyAction>(entry.first.toStdString()) ||
               !entry.second.isUsable();
    });
    return result;
}

namespace json {

Json JsonValue<HotkeyBinding>::encode(const HotkeyBinding& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("keyCode", value.keyCode);
    w.write("carbonModifiers", value.carbonModifiers);
    return w.take();
}

std::optional<HotkeyBinding> JsonValue<HotkeyBinding>::decode(const Json& json,
                                                              const CodingOptions& options) {
    return decodeRecord<HotkeyBinding>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.read("keyCode", v.keyCode);
        r.read("carbonModifiers", v.carbonModifiers);
    });
}

Json JsonValue<HotkeysState>::encode(const HotkeysState& value, const CodingOptions& options) {
    JsonObjectWriter w(options);
    w.write("schemaVersion", value.schemaVersion);
    w.write("isEnabled", value.isEnabled);
    w.write("bindings", value.bindings);
    return w.take();
}

std::optional<HotkeysState> JsonValue<HotkeysState>::decode(const Json& json,
                                                            const CodingOptions& options) {
    return decodeRecord<HotkeysState>(json, options, [](const JsonObjectReader& r, auto& v) {
        r.readSchemaVersion(v.schemaVersion);
        r.read("isEnabled", v.isEnabled);
        r.read("bindings", v.bindings);
    });
}

} // namespace json
} // namespace tavrin
