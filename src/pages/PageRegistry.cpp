/*
 * Keeps the pages in the order they were added and answers lookups with the first match.
 */
#include "pages/PageRegistry.h"

#include <algorithm>

namespace tavrin::pages {

// May move the stored entries, so pointers from find() and named() do not outlive it.
void PageRegistry::add(PageEntry entry) {
    entries_.push_back(std::move(entry));
}

const PageEntry* PageRegistry::find(AppSection section, const AppState& state) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const PageEntry& entry) {
        return entry.section == section && (!entry.shows || entry.shows(state));
    });
    return it == entries_.end() ? nullptr : &*it;
}

// Ignores the entry's condition, unlike find().
const PageEntry* PageRegistry::named(const QString& name) const {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const PageEntry& entry) { return entry.name == name; });
    return it == entries_.end() ? nullptr : &*it;
}

} // namespace tavrin::pages
