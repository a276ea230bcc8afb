#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string>

namespace tavrin::app {

/// Where the main window was when it last closed, so the next opening finds it as the
/// user left it (the page it shows starts at the equalizer, as always). Kept as main-window.json in
/// the private application-support folder (0600); a missing or unreadable file means the first-run
/// size and the first section.
///
/// Threading: [main thread].
struct MainWindowPlacement {
    QRect geometry; ///< the window's frame-less geometry while not maximized
    bool maximized = false;

    bool operator==(const MainWindowPlacement&) const = default;

    static std::optional<MainWindowPlacement> read();
    /// A failure is logged and otherwise ignored: the window just opens as new.
    void write() const;

    std::string encoded() const;
    static std::optional<MainWindowPlacement> decoded(const std::string& json);

    /// `geometry` made to fit the screens there are now: no smaller than `minimum`, no
    /// larger than the screen it is on, and moved onto the screen it overlaps most
    /// (the first when it overlaps none, as after a monitor was unplugged).
    static QRect fitted(QRect geometry, const QList<QRect>& availableScreens, QSize minimum);
};

} // namespace tavrin::app
