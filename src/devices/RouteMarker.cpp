/*
 * Stores the route marker as a small JSON file and reads it back. write() passes the text from
 * encoded() to an atomic file write, and read() passes a size-bounded read to decoded(), which
 * checks the types before building a marker. Failures end in a log line or an empty result, not in
 * an exception from the path lookup or the parser.
 */
#include "devices/RouteMarker.h"

#include "platform/UserFacingError.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <nlohmann/json.hpp>

namespace tavrin {

namespace {

const platform::log::Logger& markerLog() {
    static const auto logger = platform::log::makeLogger("route-marker");
    return logger;
}

// Three device UIDs; anything near this size is not a marker of ours.
constexpr qint64 kMaxMarkerBytes = 64 * 1024;

} // namespace

// An empty path stands for an unavailable folder; read() and remove() test for it and do nothing.
QString RouteMarker::fileURL() {
    try {
        return platform::paths::applicationSupportDirectory() + "/engine-route.json";
    } catch (const std::exception&) {
        return {};
    }
}

// The ordered JSON type keeps insertion order. With UIDs A and B and no system default the text is
// {"previousDefaultUID":"A","routedToUID":"B"}.
std::string RouteMarker::encoded() const {
    nlohmann::ordered_json j;
    j["previousDefaultUID"] = previousDefaultUID;
    j["routedToUID"] = routedToUID;
    if (previousSystemDefaultUID)
        j["previousSystemDefaultUID"] = *previousSystemDefaultUID;
    // A UID that is not valid UTF-8 is written with U+FFFD, as state.json does, instead
    // of failing the write.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RouteMarker> RouteMarker::decoded(const std::string& json) {
    // With exceptions turned off, malformed text yields a discarded value, which has to be ruled
    // out before the lookups.
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto previous = j.find("previousDefaultUID");
    const auto routed = j.find("routedToUID");
    // Both keys must be present as strings; an empty string is accepted.
    if (previous == j.end() || !previous->is_string() || routed == j.end() || !routed->is_string())
        return std::nullopt;
    RouteMarker marker{previous->get<std::string>(), routed->get<std::string>(), std::nullopt};
    // A null counts as absent, but a value of another type, such as 5, rejects the whole marker.
    if (const auto system = j.find("previousSystemDefaultUID");
        system != j.end() && !system->is_null()) {
        if (!system->is_string())
            return std::nullopt;
        marker.previousSystemDefaultUID = system->get<std::string>();
    }
    return marker;
}

void RouteMarker::write() const {
    QString path;
    try {
        // The path is built here because fileURL() swallows the exception whose text the log line
        // needs.
        path = platform::paths::applicationSupportDirectory() + "/engine-route.json";
    } catch (const std::exception& error) {
        markerLog().error("Failed to write route marker: {}", error.what());
        return;
    }
    const auto bytes = QByteArray::fromStdString(encoded());
    // Mode 0600 lets the owner alone read and write the file.
    if (const auto error = platform::paths::writeFileAtomically(path, bytes, 0600))
        markerLog().error("Failed to write route marker: {}", error->toStdString());
}

void RouteMarker::remove() {
    const auto path = fileURL();
    if (!path.isEmpty())
        QFile::remove(path);
}

std::optional<RouteMarker> RouteMarker::read() {
    const auto path = fileURL();
    if (path.isEmpty())
        return std::nullopt;
    const auto file = platform::paths::readFileBounded(path, kMaxMarkerBytes);
    if (!file.ok()) {
        // A missing marker is the ordinary case and isn't logged.
        if (file.failure != platform::paths::ReadFailure::missing)
            markerLog().error("Ignoring the route marker: {}", file.message.toStdString());
        return std::nullopt;
    }
    return decoded(file.bytes.toStdString());
}

} // namespace tavrin
