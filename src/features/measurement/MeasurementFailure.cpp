/*
 * Builds the translated sentence for a failed measurement from its kind, filling in the peak or
 * the device name and percentage where that kind carries them.
 */
#include "features/measurement/MeasurementFailure.h"

#include <QCoreApplication>

namespace tavrin {

namespace {
// Gives the sentences here one translation context; the struct is no QObject and so has no tr() of
// its own.
QString tr(const char* text) {
    return QCoreApplication::translate("MeasurementFailure", text);
}
} // namespace

QString MeasurementFailure::message() const {
    switch (kind) {
    case Kind::clipped:
        return tr("The recording clipped (peak %1). Move the microphone further away or turn the "
                  "volume down, then measure again.")
            .arg(double(peak), 0, 'f', 2);
    // Four decimals, because these peaks are tiny: 0.0012 would read 0.00 with the two decimals
    // used for clipping.
    case Kind::tooQuiet:
        return tr("The recording was too quiet (peak %1). Check that a microphone is actually "
                  "connected to this input and hearing the room, then turn the volume up or move "
                  "it closer and measure again.")
            .arg(double(peak), 0, 'f', 4);
    // Both values go into one arg() call, so a device name that itself contains "%2" is left as it
    // is. The percent sign after %2 is literal: 18 gives "18%".
    case Kind::inputGainLow:
        return tr("The recording was too quiet because the input level for %1 is set to %2% in "
                  "the sound settings. Raise the input level there and measure again.")
            .arg(deviceName, QString::number(percent));
    case Kind::microphoneDenied:
        return tr("Tavrin needs microphone access to measure. You can grant it in your "
                  "desktop's privacy settings, under Microphone.");
    case Kind::noInputDevice:
        return tr("No microphone was found. Virtual audio devices do not count; connect a real "
                  "one and try again.");
    case Kind::engineNotRunning:
        return tr("Turn Tavrin on first. Measuring plays a sweep through your speakers.");
    case Kind::captureFailed:
        return tr("The microphone could not be opened. Another app may be using it.");
    case Kind::cancelled:
        break;
    }
    return tr("Measurement stopped.");
}

} // namespace tavrin
