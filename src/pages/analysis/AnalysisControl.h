#pragma once

#include "analysis/AnalysisHub.h"

#include <QObject>

namespace tavrin::pages::analysis {

/// What the analysis page and the floating meters read and command: the analysis hub,
/// whether the engine runs, and the overlay's two switches. `changed` follows the
/// engine and the switches; the analysers announce their own values. [main thread]
class AnalysisControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual AnalysisHub& hub() const = 0;
    virtual bool isEngineRunning() const = 0;
    virtual bool overlayVisible() const = 0;
    virtual void setOverlayVisible(bool visible) = 0;
    virtual bool overlayShowsSpectrum() const = 0;
    virtual void setOverlayShowsSpectrum(bool shows) = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::analysis
