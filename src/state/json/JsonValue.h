#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

/// JSON coding of the persisted records.
///
/// Every record is written as one object whose keys are its field names and read back
/// tolerantly: a field that is absent, null or of the wrong type keeps the record's
/// default value, and only a value that is not an object at the record's own position
/// fails the record. `JsonValue<T>` says how one type is encoded and decoded; records
/// specialise it (see JsonObjectReader/JsonObjectWriter for the field helpers), enums
/// specialise `JsonEnumValues<E>` with their raw values.
///
/// Threading: pure functions of their arguments; any thread.
namespace tavrin::json {

using Json = nlohmann::json;

/// Where a file counts its dates from. Inside the code dates are seconds since 1970.
enum class DateEpoch { unix1970, reference2001 };

/// Seconds between 1970-01-01 and 2001-01-01, both UTC.
inline constexpr double kReference2001SinceUnix = 978307200.0;

/// What a file format decides at its edge.
struct CodingOptions {
    DateEpoch dateEpoch = DateEpoch::unix1970;
};

/// Encoding and decoding of one type. `decode` returns nothing when the JSON value is
/// not of the type (the caller then falls back to its default).
template <class T, class Enable = void>
struct JsonValue;

/// Raw values of an enumeration: specialise with
/// `static constexpr std::array<std::pair<E, std::string_view>, N> values = {...};`.
/// Decoding matches the raw value exactly; a value that names no case fails.
template <class E>
struct JsonEnumValues;

template <class T, class = void>
struct HasJsonEnumValues : std::false_type {};
template <class T>
struct HasJsonEnumValues<T, std::void_t<decltype(JsonEnumValues<T>::values)>> : std::true_type {};

template <class T>
Json encodeJson(const T& value, const CodingOptions& options = {}) {
    return JsonValue<T>::encode(value, options);
}

template <class T>
std::optional<T> decodeJson(const Json& json, const CodingOptions& options = {}) {
    return JsonValue<T>::decode(json, options);
}

// --- Built-in value types -------------------------------------------------------------

template <>
struct JsonValue<bool> {
    static Json encode(bool value, const CodingOptions&) { return value; }
    static std::optional<bool> decode(const Json& json, const CodingOptions&) {
        if (!json.is_boolean())
            return std::nullopt;
        return json.get<bool>();
    }
};

/// Integers: only exact whole numbers (5 and 5.0 read as 5; 5.5, inf and "5" fail).
/// Beyond the type's range the two kinds differ. A signed field is a quantity (a count,
/// a level) whose record clamps it to its own limits: a whole number beyond the type
/// reads as the nearer bound, so that a channel count of 3e9 is clamped like one of
/// 65. An unsigned field is a code (a key code, a four-character code, a mask) that has
/// no nearer meaning: beyond its range it fails and the field keeps its default.
template <class T>
struct JsonValue<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static Json encode(T value, const CodingOptions&) { return value; }
    static std::optional<T> decode(const Json& json, const CodingOptions&) {
        constexpr T lowest = std::numeric_limits<T>::min();
        constexpr T highest = std::numeric_limits<T>::max();
        constexpr bool saturates = std::is_signed_v<T>;
        const auto beyond = [](T bound) -> std::optional<T> {
            if constexpr (saturates)
                return bound;
            return std::nullopt;
        };
        if (json.is_number_unsigned()) {
            const auto v = json.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(highest))
                return beyond(highest);
            return static_cast<T>(v);
        }
        if (json.is_number_integer()) {
            const auto v = json.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0)
                    return beyond(lowest);
                if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(highest))
                    return beyond(highest);
            } else {
                if (v < static_cast<std::int64_t>(lowest))
                    return beyond(lowest);
                if (v > static_cast<std::int64_t>(highest))
                    return beyond(highest);
            }
            return static_cast<T>(v);
        }
        if (json.is_number_float()) {
            const double d = json.get<double>();
            if (!std::isfinite(d) || d != std::trunc(d))
                return std::nullopt;
            // The bounds are powers of two (exact in double); the upper one is exclusive.
            const double lower = static_cast<double>(lowest);
            const double upperExclusive = 2.0 * static_cast<double>(highest / 2 + 1);
            if (d < lower)
                return beyond(lowest);
            if (d >= upperExclusive)
                return beyond(highest);
            return static_cast<T>(d);
        }
        return std::nullopt;
    }
};

/// Floats: any finite JSON number. Non-finite values cannot be written (the file
/// writer fails) and a number too large for the type (1e400) fails on reading.
template <class T>
struct JsonValue<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static Json encode(T value, const CodingOptions&) { return static_cast<double>(value); }
    static std::optional<T> decode(const Json& json, const CodingOptions&) {
        if (!json.is_number())
            return std::nullopt;
        const double d = json.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        if constexpr (!std::is_same_v<T, double>) {
            if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
                return std::nullopt;
        }
        return static_cast<T>(d);
    }
};

template <>
struct JsonValue<std::string> {
    static Json encode(const std::string& value, const CodingOptions&) { return value; }
    static std::optional<std::string> decode(const Json& json, const CodingOptions&) {
        if (!json.is_string())
            return std::nullopt;
        return json.get<std::string>();
    }
};

template <>
struct JsonValue<QString> {
    static Json encode(const QString& value, const CodingOptions&);
    static std::optional<QString> decode(const Json& json, const CodingOptions&);
};

/// UUIDs: 36 characters, upper-case hexadecimal, 8-4-4-4-12. Readers also accept lower case.
template <>
struct JsonValue<QUuid> {
    static Json encode(const QUuid& value, const CodingOptions&);
    static std::optional<QUuid> decode(const Json& json, const CodingOptions&);
};

/// Binary data: standard Base64 with padding.
template <>
struct JsonValue<QByteArray> {
    static Json encode(const QByteArray& value, const CodingOptions&);
    static std::optional<QByteArray> decode(const Json& json, const CodingOptions&);
};

/// The text form of a UUID as files hold it (upper case, no braces).
std::string uuidText(const QUuid& uuid);

/// Dates: seconds since 1970 inside, written from the file's epoch.
Json encodeDate(double secondsSince1970, const CodingOptions& options);
std::optional<double> decodeDate(const Json& json, const CodingOptions& options);

template <class E>
struct JsonValue<E, std::enable_if_t<std::is_enum_v<E> && HasJsonEnumValues<E>::value>> {
    static Json encode(E value, const CodingOptions&) {
        for (const auto& [item, raw] : JsonEnumValues<E>::values)
            if (item == value)
                return std::string(raw);
        return Json(); // unreachable for a complete table
    }
    static std::optional<E> decode(const Json& json, const CodingOptions&) {
        if (!json.is_string())
            return std::nullopt;
        const auto& text = json.get_ref<const std::string&>();
        for (const auto& [item, raw] : JsonEnumValues<E>::values)
            if (raw == text)
                return item;
        return std::nullopt;
    }
};

/// The raw value of an enumeration case, as files hold it.
template <class E>
std::string_view rawValue(E value) {
    for (const auto& [item, raw] : JsonEnumValues<E>::values)
        if (item == value)
            return raw;
    return {};
}

/// The case with a raw value, if any.
template <class E>
std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [item, raw] : JsonEnumValues<E>::values)
        if (raw == text)
            return item;
    return std::nullopt;
}

// --- Containers -----------------------------------------------------------------------

/// Lists: every element must decode, else the whole list fails.
template <class T>
struct JsonValue<std::vector<T>> {
    static Json encode(const std::vector<T>& value, const CodingOptions& options) {
        Json array = Json::array();
        for (const auto& element : value)
            array.push_back(JsonValue<T>::encode(element, options));
        return array;
    }
    static std::optional<std::vector<T>> decode(const Json& json, const CodingOptions& options) {
        if (!json.is_array())
            return std::nullopt;
        std::vector<T> result;
        result.reserve(json.size());
        for (const auto& element : json) {
            auto decoded = JsonValue<T>::decode(element, options);
            if (!decoded)
                return std::nullopt;
            result.push_back(std::move(*decoded));
        }
        return result;
    }
};

/// Sets of text: an array (written in sorted order so that files are stable).
template <class T>
struct JsonValue<std::set<T>> {
    static Json encode(const std::set<T>& value, const CodingOptions& options) {
        Json array = Json::array();
        for (const auto& element : value)
            array.push_back(JsonValue<T>::encode(element, options));
        return array;
    }
    static std::optional<std::set<T>> decode(const Json& json, const CodingOptions& options) {
        if (!json.is_array())
            return std::nullopt;
        std::set<T> result;
        for (const auto& element : json) {
            auto decoded = JsonValue<T>::decode(element, options);
            if (!decoded)
                return std::nullopt;
            result.insert(std::move(*decoded));
        }
        return result;
    }
};

namespace detail {
inline std::string keyText(const std::string& key) {
    return key;
}
inline std::string keyText(const QString& key) {
    return key.toStdString();
}
template <class K>
K keyFrom(const std::string& text);
template <>
inline std::string keyFrom<std::string>(const std::string& text) {
    return text;
}
template <>
inline QString keyFrom<QString>(const std::string& text) {
    return QString::fromStdString(text);
}
} // namespace detail

/// Maps from text: an object whose keys are the map's keys; every value must decode,
/// else the whole map fails.
template <class K, class T>
struct JsonValue<std::map<K, T>,
                 std::enable_if_t<std::is_same_v<K, std::string> || std::is_same_v<K, QString>>> {
    static Json encode(const std::map<K, T>& value, const CodingOptions& options) {
        Json object = Json::object();
        for (const auto& [key, element] : value)
            object[detail::keyText(key)] = JsonValue<T>::encode(element, options);
        return object;
    }
    static std::optional<std::map<K, T>> decode(const Json& json, const CodingOptions& options) {
        if (!json.is_object())
            return std::nullopt;
        std::map<K, T> result;
        for (const auto& [key, element] : json.items()) {
            auto decoded = JsonValue<T>::decode(element, options);
            if (!decoded)
                return std::nullopt;
            result.emplace(detail::keyFrom<K>(key), std::move(*decoded));
        }
        return result;
    }
};

} // namespace tavrin::json
