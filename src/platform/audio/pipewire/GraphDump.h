#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <optional>

namespace tavrin::platform::audio::pipewire {

/// The graph as `pw-dump` printed it: one JSON array of the daemon's objects. PipeWire's
/// pw-dump goes on reading the registry while it prints, and what changed meanwhile
/// follows as further arrays: an object whose entry says `"info": null` went, a later
/// entry of an id replaces the keys it carries. This folds them, in order, into the objects
/// that stood when it ended (ordered by id). Nothing when the text holds no array.
std::optional<QJsonArray> parseGraphDump(const QByteArray& printed);

} // namespace tavrin::platform::audio::pipewire
