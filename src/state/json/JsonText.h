#pragma once

#include "state/json/JsonValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::json {

/// The text of the files: parsing and writing JSON documents.
///
/// Writing: objects with their members sorted by key (byte order), one member or
/// element per line indented by two spaces, every forward slash escaped as "\/",
/// integers as integers and floats as the shortest text that reads back to the same
/// double (independent of the locale). A value that is not finite cannot be written:
/// the write fails as a whole and produces no text. Strings that are not valid UTF-8
/// have the bad bytes replaced by U+FFFD so that the file always reads back.
///
/// Parsing: never throws; refuses documents nested deeper than kMaxNestingDepth. A
/// number too large for a double (1e400) reads as null, so that only its own field
/// falls back to its default.
///
/// Threading: pure functions; any thread.
inline constexpr int kMaxNestingDepth = 512;

struct JsonWriteResult {
    std::optional<std::string> text; ///< the document, ending with a newline
    std::string error;               ///< why there is no text
    bool ok() const { return text.has_value(); }
};

JsonWriteResult writeJsonText(const Json& value);

struct JsonParseResult {
    std::optional<Json> value;
    std::string error; ///< why there is no value
    bool ok() const { return value.has_value(); }
};

JsonParseResult parseJsonText(std::string_view text);

} // namespace tavrin::json
