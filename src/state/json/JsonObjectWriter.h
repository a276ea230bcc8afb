#pragma once

#include "state/json/JsonValue.h"

#include <optional>
#include <string_view>

namespace tavrin::json {

/// Builds the JSON object of one record, one field at a time:
///
///     JsonObjectWriter w(options);
///     w.write("schemaVersion", value.schemaVersion);
///     w.write("gainDB", value.gainDB);
///     w.write("color", value.color);          // optional: left out when absent
///     return w.take();
///
/// Keys are sorted by the text writer, so the call order does not matter; writing
/// fields in declared order keeps coders easy to check against their record.
///
/// Threading: a local value; any thread.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(const CodingOptions& options)
        : options_(options) {}

    template <class T>
    void write(std::string_view key, const T& value) {
        object_[std::string(key)] = JsonValue<T>::encode(value, options_);
    }

    /// An absent optional writes no key at all (never null).
    template <class T>
    void write(std::string_view key, const std::optional<T>& value) {
        if (value)
            write(key, *value);
    }

    /// A date held as seconds since 1970, written from the file's epoch.
    void writeDate(std::string_view key, double secondsSince1970) {
        object_[std::string(key)] = encodeDate(secondsSince1970, options_);
    }
    void writeDate(std::string_view key, const std::optional<double>& secondsSince1970) {
        if (secondsSince1970)
            writeDate(key, *secondsSince1970);
    }

    const CodingOptions& options() const { return options_; }
    Json take() { return std::move(object_); }

private:
    CodingOptions options_;
    Json object_ = Json::object();
};

} // namespace tavrin::json
