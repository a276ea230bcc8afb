/*
 * Stores the two level lists and the running flag, and emits the shared changed() after storing,
 * only when a value differs, so repeated identical frames cause no repaint.
 */
#include "design/SpectrumFeed.h"

namespace tavrin::design {

void SpectrumFeed::setLevels(const QList<float>& value) {
    if (levels_ == value)
        return;
    levels_ = value;
    Q_EMIT changed();
}

void SpectrumFeed::setPostLevels(const QList<float>& value) {
    if (postLevels_ == value)
        return;
    postLevels_ = value;
    Q_EMIT changed();
}

void SpectrumFeed::setRunning(bool value) {
    if (running_ == value)
        return;
    running_ = value;
    Q_EMIT changed();
}

} // namespace tavrin::design

#include "moc_SpectrumFeed.cpp"
