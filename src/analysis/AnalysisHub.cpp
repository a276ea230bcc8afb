/*
 * Counts viewers per analysis stream, starting an analyser when its first viewer arrives and
 * stopping it when the last one leaves. Meters and scope have an analyser each, while spectrum and
 * spectrogram share one, whose column callback is set only when the spectrogram has viewers. The
 * engine is held weakly and locked when needed, so setting one starts nothing by itself;
 * reattachRunningStreams moves analysers that already run onto it. Spectrogram columns pass from
 * the callback into a history, and each one raises a revision number that is announced by signal.
 */
#include "analysis/AnalysisHub.h"

#include <QPointer>
#include <algorithm>

namespace tavrin {

AnalysisHub::AnalysisHub(QObject* parent)
    : QObject(parent) {}

AnalysisHub::~AnalysisHub() {
    // Leave no tap armed behind: the stages may outlive the hub.
    meter_.stop();
    spectrum_.stop();
    scope_.stop();
}

void AnalysisHub::setEngine(const std::shared_ptr<AnalysisEngine>& engine) {
    // Setting the same live engine again does nothing. An empty or expired reference also locks to
    // null and so equals a null argument; the expired() test lets that case go on to assign and
    // notify.
    if (engine_.lock() == engine && !engine_.expired())
        return;
    engine_ = engine;
    Q_EMIT engineChanged();
}

void AnalysisHub::registerViewer(AnalysisStream stream) {
    // Takes the count before the increment, so 0 marks the first viewer. The subscript creates the
    // entry if the stream has none.
    const int before = viewers_[stream]++;
    Q_EMIT viewersChanged();
    // A stream that already had viewers runs, or waits for its count to return to 0
    // because there was no engine when it was first registered.
    if (before != 0)
        return;
    const std::shared_ptr<AnalysisEngine> engine = engine_.lock();
    if (!engine)
        return;
    switch (stream) {
    case AnalysisStream::meters:
        meter_.start(engine);
        break;
    case AnalysisStream::scope:
        scope_.start(engine);
        break;
    case AnalysisStream::spectrum:
    case AnalysisStream::spectrogram:
        updateSpectrum();
        break;
    }
}

void AnalysisHub::unregisterViewer(AnalysisStream stream) {
    const int before = viewers_[stream];
    // Clamped so that a surplus call cannot make the count negative. From 2 the count drops to 1
    // and the stream keeps running; from 1 or 0 it ends at 0 and the stop path runs.
    viewers_[stream] = std::max(0, before - 1);
    Q_EMIT viewersChanged();
    if (before - 1 > 0)
        return;
    switch (stream) {
    case AnalysisStream::meters:
        meter_.stop();
        break;
    case AnalysisStream::scope:
        scope_.stop();
        break;
    case AnalysisStream::spectrum:
    case AnalysisStream::spectrogram:
        updateSpectrum();
        break;
    }
}

int AnalysisHub::viewerCount(AnalysisStream stream) const {
    // Looks up without inserting, so asking for a count does not make hasViewerEntry true. An
    // entry whose count fell to 0 still exists until stopAll clears the map.
    const auto it = viewers_.find(stream);
    return it == viewers_.end() ? 0 : it->second;
}

bool AnalysisHub::hasViewerEntry(AnalysisStream stream) const {
    return viewers_.contains(stream);
}

bool AnalysisHub::isRunning(AnalysisStream stream) const {
    switch (stream) {
    case AnalysisStream::meters:
        return meter_.isRunning();
    case AnalysisStream::spectrum:
        return spectrum_.isRunning();
    case AnalysisStream::scope:
        return scope_.isRunning();
    case AnalysisStream::spectrogram:
        // The spectrogram has no analyser of its own: it runs when the shared one does and the
        // column callback is set.
        return spectrum_.isRunning() && bool(spectrum_.onSpectrogramFrame);
    }
    return false;
}

bool AnalysisHub::isAnyStreamRunning() const {
    return std::any_of(kAllAnalysisStreams.begin(), kAllAnalysisStreams.end(),
                       [this](AnalysisStream s) { return isRunning(s); });
}

// Brings the shared analyser in line with both viewer counts, so losing one stream's last viewer
// does not stop it while the other still has some.
void AnalysisHub::updateSpectrum() {
    const std::shared_ptr<AnalysisEngine> engine = engine_.lock();
    if (!engine)
        return;
    const bool wantColumns = viewerCount(AnalysisStream::spectrogram) > 0;
    const bool wanted = viewerCount(AnalysisStream::spectrum) > 0 || wantColumns;
    if (wanted) {
        if (!spectrum_.isRunning()) {
            // The callback is chosen at start, so a change in demand for columns takes a restart.
            // If the spectrum runs alone and a spectrogram viewer arrives, the callback is unset
            // but wanted, and the analyser is stopped and started with it.
            startSpectrum(engine);
        } else if (bool(spectrum_.onSpectrogramFrame) != wantColumns) {
            stopSpectrum();
            startSpectrum(engine);
        }
    } else if (spectrum_.isRunning()) {
        stopSpectrum();
    }
}

void AnalysisHub::startSpectrum(const std::shared_ptr<AnalysisEngine>& engine) {
    spectrogram_.reset();
    if (viewerCount(AnalysisStream::spectrogram) > 0) {
        // Set before start() so that the first frame already finds it. The QPointer turns null
        // once the hub is destroyed, which makes a late call return early.
        spectrum_.onSpectrogramFrame =
            [hub = QPointer<AnalysisHub>(this)](const std::vector<float>& column) {
                if (!hub)
                    return;
                hub->spectrogram_.push(column); // a column of the wrong length is ignored
                hub->bumpRevision();
            };
    } else {
        spectrum_.onSpectrogramFrame = nullptr;
    }
    spectrum_.start(engine);
}

void AnalysisHub::stopSpectrum() {
    spectrum_.stop();
    spectrum_.onSpectrogramFrame = nullptr;
    spectrogram_.reset();
    // The history has just been emptied, so the revision moves to tell its readers to refresh.
    bumpRevision();
}

// Restarts what is running, since analysers read their stages and rate only at start. Viewer
// counts stay as they are, and streams that are not running are not started.
void AnalysisHub::reattachRunningStreams() {
    const std::shared_ptr<AnalysisEngine> engine = engine_.lock();
    if (!engine)
        return;
    if (meter_.isRunning()) {
        meter_.stop();
        meter_.start(engine);
    }
    if (spectrum_.isRunning()) {
        stopSpectrum();
        startSpectrum(engine);
    }
    if (scope_.isRunning()) {
        scope_.stop();
        scope_.start(engine);
    }
}

void AnalysisHub::stopAll() {
    meter_.stop();
    spectrum_.stop();
    spectrum_.onSpectrogramFrame = nullptr;
    scope_.stop();
    spectrogram_.reset();
    // Forgetting the counts makes the next registration of a stream a first one again, which is
    // what starts its analyser.
    viewers_.clear();
    Q_EMIT viewersChanged();
}

void AnalysisHub::bumpRevision() {
    // Raised before the signal, so a directly connected slot reads the new number.
    ++spectrogramRevision_;
    Q_EMIT spectrogramRevisionChanged();
}

} // namespace tavrin

#include "moc_AnalysisHub.cpp"
