#pragma once

#include "state/NameLimit.h"
#include "state/json/JsonValue.h"

#include <optional>
#include <string_view>
#include <utility>

namespace tavrin::json {

/// Reads the fields of one record from its JSON object, tolerantly. Start from the
/// record's default instance and read each field over it:
///
///     return decodeRecord<ParametricBand>(json, options, [](const JsonObjectReader& r, auto& band)
///     {
///         r.read("frequency", band.frequency);
///         r.read("type", band.type);
///     });
///
/// `read` replaces the value only when the key is present and its value decodes as the
/// field's type; absent keys, null and wrong-typed values leave the default in place.
/// Unknown keys are ignored.
///
/// Threading: a local view of a JSON object; any thread.
class JsonObjectReader {
public:
    /// `object` must be a JSON object and outlive the reader.
    JsonObjectReader(const Json& object, const CodingOptions& options)
        : object_(object)
        , options_(options) {}

    /// Returns whether the stored value was taken.
    template <class T>
    bool read(std::string_view key, T& value) const {
        const Json* json = find(key);
        if (!json)
            return false;
        auto decoded = JsonValue<T>::decode(*json, options_);
        if (!decoded)
            return false;
        value = std::move(*decoded);
        return true;
    }

    /// An optional field: a decodable value makes it present; absent, null or a value
    /// of the wrong type leaves the default (usually absent) in place.
    template <class T>
    bool read(std::string_view key, std::optional<T>& value) const {
        // Decoded straight into an optional: no default record is made only to be moved
        // from (which also left GCC's optimizer seeing its moved-from parts as unset).
        const Json* json = find(key);
        if (!json)
            return false;
        auto decoded = JsonValue<T>::decode(*json, options_);
        if (!decoded)
            return false;
        value = std::move(decoded);
        return true;
    }

    /// A name (of a preset, a plug-in, a rule…): read as a string, then cut to
    /// kMaxNameLength characters (boundedName()).
    bool readName(std::string_view key, QString& value) const {
        if (!read(key, value))
            return false;
        value = boundedName(std::move(value));
        return true;
    }

    bool readDate(std::string_view key, double& secondsSince1970) const {
        const Json* json = find(key);
        if (!json)
            return false;
        auto decoded = decodeDate(*json, options_);
        if (!decoded)
            return false;
        secondsSince1970 = *decoded;
        return true;
    }
    bool readDate(std::string_view key, std::optional<double>& secondsSince1970) const {
        double decoded = 0;
        if (!readDate(key, decoded))
            return false;
        secondsSince1970 = decoded;
        return true;
    }

    /// The stored `schemaVersion`, or 0 when it is absent or not an integer. It is
    /// informational: no decoding branches on it.
    void readSchemaVersion(int& schemaVersion) const {
        schemaVersion = 0;
        read("schemaVersion", schemaVersion);
    }

    /// The value under `key`, null and absent alike giving nullptr.
    const Json* find(std::string_view key) const {
        const auto it = object_.find(key);
        if (it == object_.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    const CodingOptions& options() const { return options_; }

private:
    const Json& object_;
    CodingOptions options_;
};

/// Decodes a record: fails only when `json` is not an object; otherwise starts from a
/// default-constructed record (its default instance) and lets `readFields` read each
/// field over it.
template <class T, class ReadFields>
std::optional<T> decodeRecord(const Json& json, const CodingOptions& options,
                              ReadFields&& readFields) {
    if (!json.is_object())
        return std::nullopt;
    // Built in place and returned as is: no moved-from record is left to destroy.
    std::optional<T> value(std::in_place);
    const JsonObjectReader reader(json, options);
    readFields(reader, *value);
    return value;
}

/// decodeRecord for records with a normalized(): the fields read are clamped as the
/// record's normalized() says, but the stored schema version is kept, so that callers
/// can still tell an older file from a current one.
template <class T, class ReadFields>
std::optional<T> decodeNormalizedRecord(const Json& json, const CodingOptions& options,
                                        ReadFields&& readFields) {
    auto value = decodeRecord<T>(json, options, std::forward<ReadFields>(readFields));
    if (value) {
        const int stored = value->schemaVersion;
        *value = value->normalized();
        value->schemaVersion = stored;
    }
    return value;
}

} // namespace tavrin::json
