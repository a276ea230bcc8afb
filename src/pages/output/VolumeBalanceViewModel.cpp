/*
 * Turns the state of one output device, picked by UID, into the numbers, flags and sentences a
 * volume control binds to. Volume and balance come from the device's stored entry and mute from
 * the control; volumeTexts then derives percent, decibels, symbol and captions from volume and
 * mute together. Writes go to the control with the UID attached and emit nothing here: bindings
 * update when the control's own signals are relayed as changed.
 */
#include "pages/output/VolumeBalanceViewModel.h"

#include "pages/output/OutputTexts.h"

#include <cmath>

namespace tavrin::pages::output {

VolumeBalanceViewModel::VolumeBalanceViewModel(OutputControl& control, QString deviceUID,
                                               QObject* parent)
    : QObject(parent)
    , control_(control)
    , uid_(std::move(deviceUID)) {
    // Both signals end in the same changed, because the title and the software volume note depend
    // on the device list while the levels depend on the stored settings.
    connect(&control_, &OutputControl::changed, this, &VolumeBalanceViewModel::changed);
    connect(&control_, &OutputControl::devicesChanged, this, &VolumeBalanceViewModel::changed);
}

// Looks the UID up afresh on each call, so a device that comes back is found again. Null means the
// list has no such device, and callers must test for it.
const AudioOutputDevice* VolumeBalanceViewModel::device() const {
    for (const auto& device : control_.outputDevices())
        if (QString::fromStdString(device.uid) == uid_)
            return &device;
    return nullptr;
}

double VolumeBalanceViewModel::volume() const {
    const PerDeviceSettings* entry = control_.deviceEntry(uid_);
    // No entry reads as 1.0, which is full level without boost.
    return entry ? entry->volume : 1.0;
}

void VolumeBalanceViewModel::setVolume(double volume) {
    control_.setVolume(volume, uid_);
}

double VolumeBalanceViewModel::balance() const {
    const PerDeviceSettings* entry = control_.deviceEntry(uid_);
    return entry ? entry->balance : 0.0;
}

void VolumeBalanceViewModel::setBalance(double balance) {
    control_.setBalance(balance, uid_);
}

bool VolumeBalanceViewModel::isMuted() const {
    return control_.isMuted(uid_);
}

bool VolumeBalanceViewModel::isBoosting() const {
    return volumeTexts(volume(), isMuted()).isBoosting;
}

int VolumeBalanceViewModel::volumePercent() const {
    return static_cast<int>(volumeTexts(volume(), isMuted()).percent);
}

double VolumeBalanceViewModel::volumeDB() const {
    return volumeTexts(volume(), isMuted()).volumeDB;
}

QString VolumeBalanceViewModel::speakerSymbol() const {
    return volumeTexts(volume(), isMuted()).speakerSymbol;
}

QString VolumeBalanceViewModel::deviceTitle() const {
    const AudioOutputDevice* known = device();
    return known ? QString::fromStdString(known->name) : tr("Output Device");
}

QString VolumeBalanceViewModel::balanceLabel() const {
    // Tests the entry itself, not the balance, since balance() gives 0.0 both for a missing entry
    // and for a stored centre.
    return control_.deviceEntry(uid_) ? output::balanceLabel(balance()) : tr("Centered");
}

bool VolumeBalanceViewModel::isCentered() const {
    // Written as a negated comparison so that a NaN balance counts as centred. 0.009 is centred,
    // while 0.01 and -0.01 are not.
    return !(std::abs(balance()) >= 0.01);
}

QString VolumeBalanceViewModel::volumeAccessibilityValue() const {
    return volumeTexts(volume(), isMuted()).accessibilityValue;
}

QString VolumeBalanceViewModel::volumeFieldText() const {
    return QString::number(volumePercent()) + QLatin1Char('%');
}

QString VolumeBalanceViewModel::boostCaption() const {
    return volumeTexts(volume(), isMuted()).boostCaption;
}

QString VolumeBalanceViewModel::volumeLabel() const {
    return tr("Volume for %1").arg(deviceTitle());
}

QString VolumeBalanceViewModel::balanceAccessibilityLabel() const {
    return tr("Balance for %1").arg(deviceTitle());
}

QString VolumeBalanceViewModel::muteLabel() const {
    return isMuted() ? tr("Unmute") : tr("Mute");
}

QString VolumeBalanceViewModel::levelNote() const {
    return control_.isEngineRunning()
               ? tr("The volume keys and the desktop's volume control adjust this same level.")
               : tr("Volume, balance, and boost apply while Tavrin is on.");
}

QString VolumeBalanceViewModel::levelNoteSymbol() const {
    return control_.isEngineRunning() ? QStringLiteral("keyboard") : QStringLiteral("power");
}

QString VolumeBalanceViewModel::softwareVolumeNote() const {
    const AudioOutputDevice* known = device();
    // An unknown device gets no note either, since nothing is known about its hardware volume.
    if (!known || known->hasHardwareVolume)
        return {};
    return tr("%1 has no hardware volume. Tavrin sets its level in software.").arg(deviceTitle());
}

void VolumeBalanceViewModel::toggleMute() {
    // The new state is the opposite of what the control reports at this moment, not of what the
    // page last showed.
    control_.setMuted(!isMuted(), uid_);
}

void VolumeBalanceViewModel::center() {
    control_.setBalance(0.0, uid_);
}

} // namespace tavrin::pages::output

#include "moc_VolumeBalanceViewModel.cpp"
