#pragma once

#include "state/AppSection.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin {
class AppState;
}

namespace tavrin::pages {

/// One page of the main window's detail column: the section it shows in, its QML
/// component and how its view model is made.
struct PageEntry {
    /// Makes the page's view model over the application state; the model picks the
    /// domain it needs from it and reads nothing else.
    using Factory = std::function<std::unique_ptr<QObject>(AppState&)>;
    /// Whether this page is the section's page in this state (when a section has
    /// several, by the state's mode); empty: always.
    using Condition = std::function<bool(const AppState&)>;
    /// Connects `recheck` to the state's signals that can change `shows`, with
    /// `context` as the receiver (its deletion ends them).
    using Watch = std::function<void(AppState&, QObject& context, std::function<void()> recheck)>;

    AppSection section = AppSection::equalizer;
    /// The page's QML file, e.g. qrc:/Tavrin/Pages/Equalizer/BasicEQPage.qml; its root
    /// declares `required property <ViewModel> viewModel`.
    QUrl component;
    Factory makeViewModel;
    Condition shows;
    Watch watch;
    /// A short name for tools and test reports, e.g. "BasicEQ".
    QString name;
};

/// Which page each section shows. Families add their entries at launch (the build
/// generates the call of every family's registration); a section without an entry
/// keeps the shell's placeholder. [main thread]
class PageRegistry {
public:
    void add(PageEntry entry);
    /// The section's page in this state, or null.
    const PageEntry* find(AppSection section, const AppState& state) const;
    /// Every entry, in the order they were added.
    const std::vector<PageEntry>& entries() const { return entries_; }
    /// The entry of that name, or null.
    const PageEntry* named(const QString& name) const;

private:
    std::vector<PageEntry> entries_;
};

} // namespace tavrin::pages
