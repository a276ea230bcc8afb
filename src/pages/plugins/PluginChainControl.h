#pragma once

#include "features/pluginhost/AUComponentInfo.h"
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/HostedAU.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tavrin {
class Lv2PluginInstance;
}

namespace tavrin::pages::plugins {

/// What the plug-in chain page reads of the hosted chain and the commands it gives: the
/// narrow face of the effects domain the page depends on. Every command reaches the
/// host, which publishes the chain to the audio stage and has it saved. [main thread]
class PluginChainControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const std::vector<std::shared_ptr<HostedAU>>& hosted() const = 0;
    /// The discovered effects, sorted by author, then name.
    virtual const std::vector<AUComponentInfo>& available() const = 0;
    /// Whether installed effects are being looked for now (`available` may still grow).
    virtual bool isSearching() const = 0;
    virtual bool isChainEnabled() const = 0;
    virtual bool isEngineRunning() const = 0;

    virtual void setChainEnabled(bool enabled) = 0;
    /// None when the chain is full.
    virtual std::optional<QUuid> addUnit(const AUComponentID& component) = 0;
    virtual void removeUnit(const QUuid& id) = 0;
    /// Moves the units at `positions` before `destination`, both counted before the move.
    virtual void moveUnits(const std::set<int>& positions, int destination) = 0;
    virtual void setUnitBypassed(bool bypassed, const QUuid& id) = 0;
    /// The unit's wet share, 0 (dry) to 1 (wet).
    virtual void setUnitMix(double mix, const QUuid& id) = 0;
    virtual void retryUnit(const QUuid& id) = 0;
    /// Looks for installed effects again; `available` follows when it is done.
    virtual void refreshAvailable() = 0;
    /// Installs the bundle at `path` into the user's plug-in folder; `done` runs once,
    /// on the main thread.
    virtual void installPlugin(const QString& path, bool replacing,
                               std::function<void(AUHost::InstallOutcome)> done) = 0;
    /// The unit's live instance; null while it has none.
    virtual std::shared_ptr<Lv2PluginInstance> instance(const QUuid& id) const = 0;

Q_SIGNALS:
    void hostedChanged();
    void availableChanged();
    void searchingChanged();
    void chainEnabledChanged();
    void engineChanged();
    /// The unit's instance is about to go away (removed, retried, restored over), or the
    /// unit failed and was taken out of the sound: its editor closes.
    void unitInvalidated(const QUuid& id);
};

} // namespace tavrin::pages::plugins
