#pragma once

#include "pages/PageRegistry.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace tavrin {
class AppState;
}

namespace tavrin::app {

/// The detail column's page: asks the registry for the selected section's page in the
/// current state and makes its view model (QML type `PageHost`). Each selection builds
/// the page anew; a change of state that picks another page of the same section (the
/// equalizer's mode) builds that one. `page` is empty when the section has no page.
/// [main thread]
class PageHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QUrl page READ page NOTIFY pageChanged)
    Q_PROPERTY(QObject* viewModel READ viewModel NOTIFY pageChanged)
    Q_PROPERTY(QString pageName READ pageName NOTIFY pageChanged)

public:
    /// `state` and `registry` outlive the host.
    PageHost(AppState& state, const pages::PageRegistry& registry, QObject* parent = nullptr);
    ~PageHost() override;

    /// Builds the section's page afresh.
    void show(AppSection section);
    /// Drops the page while nobody can see it (the main window closed): its items, its
    /// view model and with them its analyser feeds and timers go; show() builds it again.
    void release();
    bool released() const { return released_; }
    AppSection section() const { return section_; }

    QUrl page() const { return entry_ ? entry_->component : QUrl(); }
    QObject* viewModel() const { return viewModel_.get(); }
    QString pageName() const { return entry_ ? entry_->name : QString(); }

Q_SIGNALS:
    /// A new page (or none): the old view model is deleted once control returns to the
    /// event loop, after the old page's items.
    void pageChanged();

private:
    void recheck();
    void build(const pages::PageEntry* entry);

    AppState& state_;
    const pages::PageRegistry& registry_;
    AppSection section_ = AppSection::equalizer;
    const pages::PageEntry* entry_ = nullptr;
    bool released_ = false;
    std::unique_ptr<QObject> viewModel_;
    std::unique_ptr<QObject> watchContext_;
};

} // namespace tavrin::app
