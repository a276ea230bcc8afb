/*
 * Watches for plug-ins that failed while rendering and brings the hosted units in line with what
 * the render stage reports. A one-shot timer drives pollTick(), which has containFailures() mark
 * units as failed, announce them and republish the chain, and then decides whether to arm the
 * timer again. A failed or missing unit comes back through retry(), which starts a new
 * instantiation.
 */
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUHostEffect.h"
#include "features/pluginhost/detail/HostLog.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <algorithm>

namespace tavrin {

void AUHost::startFailurePoll() {
    if (isFailurePollRunning())
        return;
    failurePoll_ = scheduler().postAfter(
        platform::dispatch::Seconds(kFailurePollInterval), [this] { pollTick(); }, this);
}

void AUHost::pollTick() {
    // The timer has fired, so its handle is dropped before anything below tries to start the next
    // tick.
    failurePoll_ = {};
    containFailures();
    // containFailures() republishes: the publication decides whether the poll goes on,
    // and may already have started the next tick.
    const bool active = isEnabled_ && !isSuspended_;
    // Polling goes on while at least one unit has an instance and is ready; with none, no plug-in
    // is left to watch.
    const bool anyReady = std::any_of(hosted_.begin(), hosted_.end(), [](const auto& u) {
        return u->unit && u->availability() == HostedAU::Availability::ready;
    });
    if (active && anyReady && !effect_.expired())
        startFailurePoll();
}

void AUHost::containFailures() {
    // Holding the shared pointer keeps the stage alive for the length of this call.
    const std::shared_ptr<AUHostEffect> effect = effect_.lock();
    if (!effect)
        return;
    const std::vector<QUuid> failed = effect->failedNodeIDs();
    if (failed.empty())
        return;
    for (const QUuid& id : failed) {
        HostedAU* unit = hostedUnit(id);
        // The unit may have left the chain while its node was still loaded.
        if (unit == nullptr)
            continue;
        // A node is reported on each poll while it stays armed and failed. The earlier state
        // limits the log line and the signal to the first report.
        const bool wasFailed = unit->availability() == HostedAU::Availability::failed;
        unit->setAvailability(HostedAU::Availability::failed);
        if (wasFailed)
            continue;
        detail::auHostLog().error(
            "Contained a failing plug-in '{}' — disarmed, kept in the chain as failed (audio "
            "preserved)",
            unit->displayName().toStdString());
        Q_EMIT unitFailed(id, QCoreApplication::translate("AUHost", "“%1” stopped working and was "
                                                                    "bypassed. The sound plays "
                                                                    "without it.")
                                  .arg(unit->displayName()));
    }
    publishChain();
    chainChanged();
}

void AUHost::retry(const QUuid& id) {
    const auto it =
        std::find_if(hosted_.begin(), hosted_.end(), [&](const auto& u) { return u->id() == id; });
    if (it == hosted_.end())
        return;
    // A copy of the pointer, so the unit outlives any change to hosted_ during the calls below.
    const std::shared_ptr<HostedAU> unit = *it;
    if (unit->availability() != HostedAU::Availability::failed &&
        unit->availability() != HostedAU::Availability::missing)
        return;
    invalidate(id);
    // The old instance is released and the state set to loading before the chain is published. The
    // new instance is then requested with the last known state, so the plug-in's settings can
    // carry over.
    unit->unit.reset();
    unit->setAvailability(HostedAU::Availability::loading);
    publishChain();
    scheduleInstantiation(unit, unit->lastKnownFullState);
    chainChanged();
}

} // namespace tavrin
