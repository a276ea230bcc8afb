#include "app/PageHost.h"

#include "appstate/AppState.h"

namespace tavrin::app {

PageHost::PageHost(AppState& state, const pages::PageRegistry& registry, QObject* parent)
    : QObject(parent)
    , state_(state)
    , registry_(registry) {}

PageHost::~PageHost() = default;

void PageHost::show(AppSection section) {
    section_ = section;
    released_ = false;
    watchContext_ = std::make_unique<QObject>();
    // Every page of the section says what may make another of them the one to show.
    for (const pages::PageEntry& entry : registry_.entries()) {
        if (entry.section == section && entry.watch)
            entry.watch(state_, *watchContext_, [this] { recheck(); });
    }
    build(registry_.find(section, state_));
}

void PageHost::release() {
    if (released_)
        return;
    released_ = true;
    watchContext_.reset();
    build(nullptr);
}

void PageHost::recheck() {
    const pages::PageEntry* entry = registry_.find(section_, state_);
    if (entry != entry_)
        build(entry);
}

void PageHost::build(const pages::PageEntry* entry) {
    std::unique_ptr<QObject> previous = std::move(viewModel_);
    entry_ = entry;
    if (entry_ && entry_->makeViewModel)
        viewModel_ = entry_->makeViewModel(state_);
    Q_EMIT pageChanged();
    // The old page's items are deleted later by their loader and still read the model
    // until then.
    if (previous)
        previous.release()->deleteLater();
}

} // namespace tavrin::app

#include "moc_PageHost.cpp"
