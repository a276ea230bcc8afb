/*
 * Holds the observable state of one plug-in in the chain. Each setter returns early when the value
 * is unchanged and stores before it signals, so a slot reading the property back sees the new
 * value.
 */
#include "features/pluginhost/HostedAU.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

HostedAU::HostedAU(const QUuid& id, AUComponentID component, bool bypassed, QObject* parent)
    : QObject(parent)
    , id_(id)
    , component_(std::move(component))
    , isBypassed_(bypassed) {}

void HostedAU::setBypassed(bool bypassed) {
    if (isBypassed_ == bypassed)
        return;
    isBypassed_ = bypassed;
    Q_EMIT isBypassedChanged();
}

void HostedAU::setMix(double mix) {
    if (std::isnan(mix))
        return;
    // Clamped before the comparison: with the mix at 1.0, setting 1.5 becomes 1.0 and signals
    // nothing.
    mix = std::clamp(mix, 0.0, 1.0);
    if (mix_ == mix)
        return;
    mix_ = mix;
    Q_EMIT mixChanged();
}

void HostedAU::setAvailability(Availability availability) {
    if (availability_ == availability)
        return;
    availability_ = availability;
    Q_EMIT availabilityChanged();
}

void HostedAU::setLatencySeconds(double seconds) {
    if (latencySeconds_ == seconds)
        return;
    latencySeconds_ = seconds;
    Q_EMIT latencySecondsChanged();
}

} // namespace tavrin

#include "moc_HostedAU.cpp"
