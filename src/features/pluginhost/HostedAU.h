// LV2 hosting: one LV2 plug-in instance in the user's chain.
#pragma once

#include "features/pluginhost/Lv2PluginInstance.h"
#include "state/AUComponentID.h"

#include <QByteArray>
#include <QObject>
#include <QUuid>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavrin {

/// One plug-in in the hosted chain as the pages and windows see it: its identity, the
/// component it is an instance of, the user's bypass, whether it can play, its latency,
/// the live instance and the state last captured or restored.
///
/// Threading: main thread only.
class HostedAU final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isBypassed READ isBypassed NOTIFY isBypassedChanged)
    Q_PROPERTY(double mix READ mix NOTIFY mixChanged)
    Q_PROPERTY(Availability availability READ availability NOTIFY availabilityChanged)
    Q_PROPERTY(double latencySeconds READ latencySeconds NOTIFY latencySecondsChanged)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)

public:
    enum class Availability { loading, ready, missing, failed };
    Q_ENUM(Availability)

    HostedAU(const QUuid& id, AUComponentID component, bool bypassed, QObject* parent = nullptr);

    const QUuid& id() const { return id_; }
    const AUComponentID& component() const { return component_; }
    QString displayName() const { return component_.displayName(); }

    bool isBypassed() const { return isBypassed_; }
    void setBypassed(bool bypassed);
    /// The wet share while not bypassed, 0 (dry) to 1 (wet).
    double mix() const { return mix_; }
    /// Clamped to 0...1; NaN changes nothing.
    void setMix(double mix);
    Availability availability() const { return availability_; }
    void setAvailability(Availability availability);
    double latencySeconds() const { return latencySeconds_; }
    void setLatencySeconds(double seconds);

    /// The live instance; null until an instantiation succeeds.
    std::shared_ptr<Lv2PluginInstance> unit;
    /// The plug-in's state as last captured or restored (opaque bytes).
    std::optional<QByteArray> lastKnownFullState;
    /// Why the plug-in is missing, as a sentence; empty otherwise.
    QString problem;
    /// Bumped whenever an instantiation is asked for, so that an older one that runs
    /// late never replaces the instance of a newer one. Read by the plug-in thread too,
    /// which skips a request superseded before it runs and drops one superseded while it
    /// ran.
    std::shared_ptr<std::atomic<std::uint64_t>> generation =
        std::make_shared<std::atomic<std::uint64_t>>(0);

Q_SIGNALS:
    void isBypassedChanged();
    void mixChanged();
    void availabilityChanged();
    void latencySecondsChanged();

private:
    QUuid id_;
    AUComponentID component_;
    bool isBypassed_ = false;
    double mix_ = 1.0;
    Availability availability_ = Availability::loading;
    double latencySeconds_ = 0.0;
};

} // namespace tavrin
