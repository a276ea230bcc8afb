/*
 * Holds or gives back one viewer registration as two conditions, the stream and the hub change.
 * Each setter ends in setRegistered(), which compares the wanted state with the one held, so
 * repeated settings never reach the hub twice.
 */
#include "analysis/AnalysisViewerRegistration.h"

namespace tavrin {

AnalysisViewerRegistration::AnalysisViewerRegistration(AnalysisHub* hub, AnalysisStream stream,
                                                       QObject* parent)
    : QObject(parent)
    , hub_(hub)
    , stream_(stream) {}

AnalysisViewerRegistration::~AnalysisViewerRegistration() {
    setRegistered(false);
}

void AnalysisViewerRegistration::setOnScreen(bool onScreen) {
    if (onScreen == onScreen_)
        return;
    onScreen_ = onScreen;
    Q_EMIT onScreenChanged();
    setRegistered(onScreen_ && active_);
}

void AnalysisViewerRegistration::setActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    Q_EMIT activeChanged();
    setRegistered(onScreen_ && active_);
}

void AnalysisViewerRegistration::setStream(AnalysisStream stream) {
    if (stream == stream_)
        return;
    // The old stream is given back before stream_ changes, because setRegistered() reads stream_;
    // the other order would take a viewer off the wrong stream.
    setRegistered(false);
    stream_ = stream;
    setRegistered(onScreen_ && active_);
}

void AnalysisViewerRegistration::setHub(AnalysisHub* hub) {
    if (hub == hub_)
        return;
    setRegistered(false);
    hub_ = hub;
    setRegistered(onScreen_ && active_);
}

void AnalysisViewerRegistration::setRegistered(bool wanted) {
    if (wanted == isRegistered_)
        return;
    if (wanted && !hub_)
        return; // nothing to register with; counted as not registered
    isRegistered_ = wanted;
    // hub_ is null here only when unregistering after the hub was destroyed; the flag still clears
    // and the signal still fires.
    if (hub_) {
        if (wanted)
            hub_->registerViewer(stream_);
        else
            hub_->unregisterViewer(stream_);
    }
    Q_EMIT isRegisteredChanged();
}

} // namespace tavrin

#include "moc_AnalysisViewerRegistration.cpp"
