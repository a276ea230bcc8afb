/*
 * Maps the page's gestures to commands on the chain control and builds the page's texts and add
 * menu from what that control reports. Commands on a single unit carry its ID, because a row
 * number shifts with reordering while an ID does not. Removal and replacement take two steps: the
 * first stores what is pending, and a confirm or cancel call clears it. Installation is
 * asynchronous: startInstall passes a callback, and finishInstall turns the outcome into an alert,
 * an added unit or a replacement question.
 */
#include "pages/plugins/PluginChainViewModel.h"

#include "pages/plugins/PluginEditorPresenter.h"
#include "platform/workspace/PlatformWords.h"

#include <QCollator>
#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>

namespace tavrin::pages::plugins {

namespace {
// The context name is part of the translation lookup. A text moved between pageText and modelText
// is searched under another context and shows untranslated if it is not listed there.
QString pageText(const char* text) {
    return QCoreApplication::translate("AUChainView", text);
}
QString modelText(const char* text) {
    return QCoreApplication::translate("AUChainViewModel", text);
}
} // namespace

PluginChainViewModel::PluginChainViewModel(PluginChainControl& control,
                                           PluginEditorPresenter& presenter, QObject* parent)
    : QObject(parent)
    , control_(control)
    , presenter_(presenter)
    , rows_(control) {
    // These signals take no arguments and so share one pointer type, which lets a single loop
    // connect them. The enabled switch, the add button and the note each depend on at least one of
    // the three.
    for (auto signal :
         {&PluginChainControl::hostedChanged, &PluginChainControl::chainEnabledChanged,
          &PluginChainControl::engineChanged})
        connect(&control_, signal, this, &PluginChainViewModel::changed);
    for (auto signal :
         {&PluginChainControl::availableChanged, &PluginChainControl::searchingChanged})
        connect(&control_, signal, this, &PluginChainViewModel::availableChanged);
    // A unit that leaves while its removal waits for confirmation has nothing to confirm.
    connect(&control_, &PluginChainControl::hostedChanged, this, [this] {
        // A negative row means the unit is no longer in the chain. confirmRemoval clears the
        // pending ID before it removes the unit, so its own removal does not pass this test and
        // signal a second time.
        if (pendingRemoval_ && rows_.rowOf(*pendingRemoval_) < 0) {
            pendingRemoval_.reset();
            Q_EMIT pageStateChanged();
        }
    });
}

void PluginChainViewModel::setEnabled(bool enabled) {
    // Emits nothing here; the switch follows when the control reports chainEnabledChanged.
    control_.setChainEnabled(enabled);
}

bool PluginChainViewModel::canAdd() const {
    return control_.hosted().size() < AUHost::kMaxUnits;
}

QString PluginChainViewModel::addHelp() const {
    return canAdd() ? pageText("Add an effect plugin to the chain")
                    : pageText("The maximum number of plugins is loaded");
}

QString PluginChainViewModel::emptyMenuText() const {
    // A discovery can take many seconds with many plug-ins installed: "none" only once
    // it has looked.
    if (control_.isSearching())
        return pageText("Searching for effect %1…")
            .arg(platform::workspace::PlatformWords::plugins());
    return pageText("No effect %1 found").arg(platform::workspace::PlatformWords::plugins());
}

// Collects the effects by maker in one pass and then sorts the groups. The position in the
// discovered list travels with each entry, because addComponent needs it and sorting the groups
// would otherwise lose it.
QVariantList PluginChainViewModel::componentGroups() const {
    struct Group {
        QString manufacturer;
        QVariantList components;
    };
    std::vector<Group> groups;
    const auto& available = control_.available();
    for (std::size_t i = 0; i < available.size(); ++i) {
        const AUComponentID& id = available[i].id;
        const QString maker =
            id.manufacturerName.isEmpty() ? QStringLiteral("Other") : id.manufacturerName;
        // The search covers the groups built so far, so makers need not be adjacent in the list.
        // The match is exact: "Acme" and "ACME" form two groups even though the sort below treats
        // them as equal.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.manufacturer == maker; });
        // Growing the vector can invalidate iterators, so the one returned by insert must replace
        // the old one before it is used below.
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{maker, {}});
        group->components.append(
            QVariantMap{{QStringLiteral("name"), id.name}, {QStringLiteral("index"), int(i)}});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The stable sort keeps makers that compare equal in the order in which they were first met.
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
        return collator.compare(a.manufacturer, b.manufacturer) < 0;
    });
    QVariantList result;
    for (const Group& group : groups)
        result.append(QVariantMap{{QStringLiteral("manufacturer"), group.manufacturer},
                                  {QStringLiteral("components"), group.components}});
    return result;
}

// The first condition that holds decides: an empty chain comes before a switched-off one, and that
// before a stopped engine. With no units and the chain off, the text is about the processing
// order, not about the switch.
QString PluginChainViewModel::noteText() const {
    if (control_.hosted().empty())
        return pageText("Plugins process in order, after the EQ and before the volume stage.");
    if (!control_.isChainEnabled())
        return pageText("The chain is off. Turn it on to run your plugins.");
    if (control_.isEngineRunning())
        return pageText("Drag to reorder. A plugin that stops responding is bypassed "
                        "automatically, so your audio keeps playing.");
    return pageText("Plugins process while Tavrin is on.");
}

// Tests the same conditions in the same order as noteText. A change to one must be made in the
// other, or symbol and sentence will disagree.
QString PluginChainViewModel::noteSymbol() const {
    if (control_.hosted().empty())
        return QStringLiteral("info.circle");
    if (!control_.isChainEnabled())
        return QStringLiteral("power");
    if (control_.isEngineRunning())
        return QStringLiteral("checkmark.shield");
    return QStringLiteral("waveform");
}

QString PluginChainViewModel::removalTitle() const {
    // The name is looked up from the ID when asked, and a unit that has left the chain gives an
    // empty name instead of a null access.
    const HostedAU* unit = pendingRemoval_ ? rows_.unitAt(rows_.rowOf(*pendingRemoval_)) : nullptr;
    return pageText("Remove “%1” from the chain?").arg(unit ? unit->displayName() : QString());
}

QString PluginChainViewModel::replaceTitle() const {
    return pageText("Replace the installed “%1”?")
        .arg(pendingReplace_ ? pendingReplace_->first : QString());
}

void PluginChainViewModel::refresh() {
    control_.refreshAvailable();
}

void PluginChainViewModel::addComponent(int availableIndex) {
    const auto& available = control_.available();
    // The menu entry carries an index from when the menu was built, so it is checked against the
    // current list, and one outside it is ignored.
    if (availableIndex < 0 || availableIndex >= int(available.size()))
        return;
    // A full chain refuses the unit; the menu is disabled then anyway.
    control_.addUnit(available[std::size_t(availableIndex)].id);
}

void PluginChainViewModel::requestRemoval(int row) {
    const HostedAU* unit = rows_.unitAt(row);
    if (!unit)
        return;
    const auto availability = unit->availability();
    // A missing or failed unit is removed without a question, and a removal already pending for
    // another unit stays pending.
    if (availability == HostedAU::Availability::missing ||
        availability == HostedAU::Availability::failed) {
        control_.removeUnit(unit->id());
        return;
    }
    // Keeps the ID instead of the row, so the question still concerns the same unit if the chain
    // is reordered meanwhile. A second request replaces the first.
    pendingRemoval_ = unit->id();
    Q_EMIT pageStateChanged();
}

void PluginChainViewModel::confirmRemoval() {
    if (!pendingRemoval_)
        return;
    // The ID is copied out first because reset destroys the stored one. Clearing before the
    // removal also closes the question before the chain changes.
    const QUuid id = *pendingRemoval_;
    pendingRemoval_.reset();
    Q_EMIT pageStateChanged();
    control_.removeUnit(id);
}

void PluginChainViewModel::cancelRemoval() {
    if (!pendingRemoval_)
        return;
    pendingRemoval_.reset();
    Q_EMIT pageStateChanged();
}

void PluginChainViewModel::setActive(int row, bool active) {
    // The switch says active while the command takes bypassed, hence the negation. A row without a
    // unit does nothing.
    if (const HostedAU* unit = rows_.unitAt(row))
        control_.setUnitBypassed(!active, unit->id());
}

void PluginChainViewModel::setMix(int row, double mix) {
    if (const HostedAU* unit = rows_.unitAt(row))
        control_.setUnitMix(mix, unit->id());
}

void PluginChainViewModel::retry(int row) {
    if (const HostedAU* unit = rows_.unitAt(row))
        control_.retryUnit(unit->id());
}

void PluginChainViewModel::openEditor(int row) {
    const HostedAU* unit = rows_.unitAt(row);
    if (!unit)
        return;
    // The window belongs to the engine that shows this page.
    auto* engine = qobject_cast<QQmlEngine*>(qjsEngine(this));
    // The second lookup is tried only when the first finds no QML engine. With neither, no editor
    // opens.
    if (!engine)
        engine = qmlEngine(this);
    if (engine)
        presenter_.show(*engine, unit->id(), unit->displayName());
}

void PluginChainViewModel::beginDrag(int row) {
    // Remembers the unit by ID, so it is found again after each move that dragEnter makes during
    // the same drag.
    if (const HostedAU* unit = rows_.unitAt(row))
        rows_.setDragged(unit->id());
}

bool PluginChainViewModel::dragEnter(int row) {
    const auto& dragged = rows_.dragged();
    const HostedAU* target = rows_.unitAt(row);
    // Entering the dragged unit's own row is no move. This also happens right after a move, when
    // the unit lies under the pointer in its new row.
    if (!dragged || !target || *dragged == target->id())
        return false;
    const int from = rows_.rowOf(*dragged);
    if (from < 0)
        return false;
    // The destination counts places before the move: past the target when moving down,
    // so the dragged unit lands where the entered row was.
    control_.moveUnits({from}, from < row ? row + 1 : row);
    return true;
}

void PluginChainViewModel::endDrag() {
    rows_.setDragged(std::nullopt);
}

int PluginChainViewModel::moveBy(int row, int step) {
    const int count = rows_.rowCount();
    if (row < 0 || row >= count || step == 0)
        return row;
    // Clamping makes a step past either end stop at the end. In a chain of three, row 2 with step
    // +1 stays at 2 and sends no command; row 0 with step +1 gives 1 and destination 2, counted as
    // in dragEnter.
    const int to = std::clamp(row + step, 0, count - 1);
    if (to == row)
        return row;
    control_.moveUnits({row}, to > row ? to + 1 : to);
    return to;
}

void PluginChainViewModel::install(const QString& pathOrUrl) {
    const QUrl url(pathOrUrl);
    const QString path = url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
    if (path.isEmpty())
        return;
    startInstall(path, false);
}

void PluginChainViewModel::confirmReplace() {
    if (!pendingReplace_)
        return;
    // The path is copied before reset destroys it. The reset precedes the new installation so that
    // it cannot wipe a question raised by that installation's outcome.
    const QString path = pendingReplace_->second;
    pendingReplace_.reset();
    Q_EMIT pageStateChanged();
    startInstall(path, true);
}

void PluginChainViewModel::cancelReplace() {
    if (!pendingReplace_)
        return;
    pendingReplace_.reset();
    Q_EMIT pageStateChanged();
}

void PluginChainViewModel::dismissAlert() {
    if (!alert_)
        return;
    alert_.reset();
    Q_EMIT pageStateChanged();
}

void PluginChainViewModel::startInstall(const QString& path, bool replacing) {
    QPointer<PluginChainViewModel> self(this);
    // The path is captured by value because the caller's string may be gone when the callback
    // runs, and finishInstall needs it to offer a replacement.
    control_.installPlugin(path, replacing, [self, path](AUHost::InstallOutcome outcome) {
        // The page may have gone meanwhile: the outcome then has no one to show it to.
        if (self)
            self->finishInstall(path, outcome);
    });
}

void PluginChainViewModel::finishInstall(const QString& path,
                                         const AUHost::InstallOutcome& outcome) {
    using Kind = AUHost::InstallOutcome::Kind;
    switch (outcome.kind) {
    case Kind::installed: {
        // Room is checked now, not when the installation began, since the chain may have filled
        // meanwhile. Several effects in one bundle, or a full chain, leave the choice to the user
        // and only list the names.
        if (outcome.components.size() == 1 && control_.hosted().size() < AUHost::kMaxUnits) {
            const AUComponentInfo& only = outcome.components.front();
            control_.addUnit(only.id);
            alert_ = {modelText("Plugin installed"),
                      modelText("“%1” was installed and added to your chain.").arg(only.id.name)};
        } else {
            QStringList names;
            for (const AUComponentInfo& component : outcome.components)
                names << component.id.name;
            alert_ = {modelText("Plugin installed"),
                      modelText("Installed %1. Pick it from the Add Plugin menu to use it.")
                          .arg(names.join(QStringLiteral(", ")))};
        }
        break;
    }
    case Kind::copiedNotRegistered:
        alert_ = {modelText("Plugin copied"),
                  modelText("“%1” was copied to your %2 folder, but it isn’t listed yet. If it "
                            "doesn’t appear in the Add Plugin menu shortly, quit and reopen "
                            "Tavrin.")
                      .arg(outcome.name, platform::workspace::PlatformWords::plugins())};
        break;
    case Kind::needsReplaceConfirmation:
        // Keeps the path beside the name so that confirmReplace can repeat the same installation
        // with replacing set. No alert is set, as the question takes its place.
        pendingReplace_ = {outcome.name, path};
        break;
    case Kind::failed:
        alert_ = {modelText("Couldn’t install plugin"), outcome.message};
        break;
    }
    // One signal after the switch covers each outcome, since the alert and the replacement
    // question both notify through it.
    Q_EMIT pageStateChanged();
}

} // namespace tavrin::pages::plugins

#include "moc_PluginChainViewModel.cpp"
