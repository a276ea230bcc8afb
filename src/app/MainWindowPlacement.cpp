/*
 * Saves the main window's geometry and maximized flag as a small JSON file, reads them back with
 * strict checks, and adjusts a geometry to the screens now connected. Writing goes through
 * encoded() and reading through decoded(), so the two must agree on the key names. A placement
 * that cannot be read comes back as no value. Fitting is a separate step for the caller, as read()
 * returns the stored geometry unchanged.
 */
#include "app/MainWindowPlacement.h"

#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tavrin::app {

namespace {

const platform::log::Logger& placementLog() {
    static const auto logger = platform::log::makeLogger("main-window");
    return logger;
}

constexpr qint64 kMaxFileBytes = 4096;
// Beyond any real desktop: a value past it is not one we wrote.
constexpr int kMaxCoordinate = 1 << 16;

std::optional<QString> filePath() {
    try {
        // The directory lookup can throw; turning that into an empty result lets read() and
        // write() simply give up.
        return platform::paths::applicationSupportDirectory() + "/main-window.json";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::string MainWindowPlacement::encoded() const {
    nlohmann::ordered_json j;
    j["x"] = geometry.x();
    j["y"] = geometry.y();
    j["width"] = geometry.width();
    j["height"] = geometry.height();
    j["maximized"] = maximized;
    return j.dump();
}

std::optional<MainWindowPlacement> MainWindowPlacement::decoded(const std::string& json) {
    // With exceptions switched off, malformed text yields a discarded value instead of throwing.
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    int values[4] = {};
    const char* keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const auto it = j.find(keys[i]);
        if (it == j.end() || !it->is_number_integer())
            return std::nullopt;
        const auto value = it->get<long long>();
        // Checked while still a long long, so the narrowing to int below loses nothing. Negative
        // values pass because a screen left of or above the primary one has negative coordinates.
        if (value < -kMaxCoordinate || value > kMaxCoordinate)
            return std::nullopt;
        values[i] = int(value);
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    MainWindowPlacement placement;
    placement.geometry = QRect(values[0], values[1], values[2], values[3]);
    // Unlike the four numbers, this key is optional: if it is missing or not a boolean, the window
    // counts as not maximized and the geometry is kept.
    if (const auto it = j.find("maximized"); it != j.end() && it->is_boolean())
        placement.maximized = it->get<bool>();
    return placement;
}

std::optional<MainWindowPlacement> MainWindowPlacement::read() {
    const auto path = filePath();
    if (!path)
        return std::nullopt;
    const auto file = platform::paths::readFileBounded(*path, kMaxFileBytes);
    if (!file.ok())
        return std::nullopt;
    return decoded(file.bytes.toStdString());
}

void MainWindowPlacement::write() const {
    const auto path = filePath();
    if (!path)
        return;
    if (const auto error =
            platform::paths::writeFileAtomically(*path, QByteArray::fromStdString(encoded()), 0600))
        placementLog().notice("The main window's place was not saved: {}", error->toStdString());
}

QRect MainWindowPlacement::fitted(QRect geometry, const QList<QRect>& availableScreens,
                                  QSize minimum) {
    if (availableScreens.isEmpty()) {
        geometry.setSize(geometry.size().expandedTo(minimum));
        return geometry;
    }
    const QRect* best = &availableScreens.front();
    long long bestArea = 0;
    for (const QRect& screen : availableScreens) {
        const QRect overlap = screen.intersected(geometry);
        const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
        // Strictly greater, so a tie keeps the earlier screen and no overlap keeps the first. The
        // area is computed in 64 bits to avoid int overflow.
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    const QRect& screen = *best;
    // A screen smaller than the window's least size gets the least size, at its corner.
    geometry.setSize(geometry.size().boundedTo(screen.size()).expandedTo(minimum));
    // On a second 1920-wide screen starting at 1920, an 800-wide window at 1800 moves to max(1920,
    // min(1800, 3040)) = 1920. The outer max keeps the left edge on screen when the window is
    // wider than the screen; moveTop does the same for height.
    geometry.moveLeft(
        std::max(screen.left(), std::min(geometry.left(), screen.right() - geometry.width() + 1)));
    geometry.moveTop(
        std::max(screen.top(), std::min(geometry.top(), screen.bottom() - geometry.height() + 1)));
    return geometry;
}

} // namespace tavrin::app
