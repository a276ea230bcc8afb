#pragma once

// Helpers for the tests of persisted records: decode from JSON text, and round trips
// through the file text.
#include "state/json/JsonText.h"
#include "state/json/JsonValue.h"

#include <gtest/gtest.h>
#include <optional>
#include <string_view>

namespace tavrin::test {

/// Decodes a record from JSON text (the text must parse).
template <class T>
std::optional<T> decodeText(std::string_view text, const json::CodingOptions& options = {}) {
    const auto parsed = json::parseJsonText(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error;
    if (!parsed.ok())
        return std::nullopt;
    return json::decodeJson<T>(*parsed.value, options);
}

/// Encodes, writes as text, parses and decodes again.
template <class T>
std::optional<T> roundTrip(const T& value, const json::CodingOptions& options = {}) {
    const auto text = json::writeJsonText(json::encodeJson(value, options));
    EXPECT_TRUE(text.ok()) << text.error;
    if (!text.ok())
        return std::nullopt;
    return decodeText<T>(*text.text, options);
}

/// The record with a different schemaVersion (decoded-alone records keep what is stored).
template <class T>
T withVersion(T value, int schemaVersion) {
    value.schemaVersion = schemaVersion;
    return value;
}

} // namespace tavrin::test
