#pragma once

#include "pages/equalizer/BasicEQControl.h"

namespace tavrin::pages::equalizer {

/// What the ten-band (advanced) equalizer page commands beyond the console: one band's
/// gain (−24…+24 dB), the preamp (−12…+12 dB) and the reset of the ten bands, each
/// clamped, stored, heard and saved on the other side. [main thread]
class AdvancedEQControl : public BasicEQControl {
    Q_OBJECT

public:
    using BasicEQControl::BasicEQControl;

    virtual void setAdvancedGain(double gainDB, int index) = 0;
    virtual void setAdvancedPreamp(double preampDB) = 0;
    virtual void resetAdvancedEQ() = 0;
    /// Asks the main window for the headphone corrections.
    virtual void showHeadphones() = 0;
};

} // namespace tavrin::pages::equalizer
