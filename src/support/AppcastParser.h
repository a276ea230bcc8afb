#pragma once

#include "support/AppcastItem.h"

#include <QByteArray>
#include <optional>
#include <vector>

namespace tavrin {

/// Reads the update feed (RSS 2.0, one "item" per release) into AppcastItems.
///
/// Names are matched literally with their prefix ("sparkle:version", "tavrin:driverVersion"),
/// an "item" is recognised at any depth, and elements outside an item are ignored.
/// Each element's text is the character data after its last child element (CDATA
/// included), trimmed.
///
/// Hostile input: a document larger than kMaxFeedBytes, or one with a document type
/// declaration (the only way to declare entities, internal or external), is not read
/// at all. Release-notes links must be http or https.
///
/// Threading: pure; any thread.
class AppcastParser {
public:
    /// The prefix of the update framework's elements and attributes.
    static constexpr const char* kFrameworkPrefix = "sparkle";
    static constexpr qint64 kMaxFeedBytes = 2 * 1024 * 1024;

    /// The items in document order; nothing when the document cannot be read at all. A
    /// document that breaks after complete items gives those items.
    static std::optional<std::vector<AppcastItem>> parse(const QByteArray& bytes);
};

} // namespace tavrin
