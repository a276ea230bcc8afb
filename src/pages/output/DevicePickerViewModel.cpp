/*
 * Turns the state behind an output control into what a device page shows, and turns the page's
 * gestures back into calls on that control. Nearly every getter reads the control again when
 * asked; the kept parts are the row model and the volume object of the active device. When the
 * control signals a change, both are brought up to date first and `changed` is emitted last, so a
 * listener finds them current. Setters only forward and emit nothing themselves, and choices made
 * by index use the same order as the lists that offer them.
 */
#include "pages/output/DevicePickerViewModel.h"

#include "devices/TransportType.h"
#include "engine/dsp/LoudnessCompensation.h"
#include "pages/output/OutputTexts.h"

namespace tavrin::pages::output {

// `devices_` is both a member and a QObject child of this object. That does not delete it twice:
// members are destroyed before ~QObject runs, and a dying child takes itself off its parent's
// list.
DevicePickerViewModel::DevicePickerViewModel(OutputControl& control, QObject* parent)
    : QObject(parent)
    , control_(control)
    , devices_(this)
    , meters_(control) {
    // The order matters: `changed` goes out last, so that whoever rereads the page on it meets the
    // new rows and the volume object of the new device. General changes and device changes both
    // take this path.
    const auto follow = [this] {
        refreshRows();
        followActiveDevice();
        Q_EMIT changed();
    };
    connect(&control_, &OutputControl::changed, this, follow);
    connect(&control_, &OutputControl::devicesChanged, this, follow);
    // The signals report only later changes, so the first rows and the first volume object are
    // made by hand here.
    refreshRows();
    followActiveDevice();
}

// Builds the complete wanted list from the control and leaves it to DeviceListModel::update() to
// find the differences, so calling it when nothing changed emits nothing from the model.
void DevicePickerViewModel::refreshRows() {
    const auto active = control_.activeOutputUID();
    const auto applied = control_.activePreset();
    std::vector<DeviceRowData> rows;
    for (const auto& device : control_.outputDevices()) {
        DeviceRowData row;
        row.uid = QString::fromStdString(device.uid);
        row.name = QString::fromStdString(device.name);
        row.detail = deviceDetailLine(device);
        row.transport = QString::fromUtf8(rawValue(device.transport));
        // With no active output the optional is empty and no row is marked, rather than comparing
        // against an empty UID.
        row.isActive = active && *active == row.uid;
        row.symbol = row.isActive ? QStringLiteral("checkmark")
                                  : QString::fromUtf8(symbolName(device.transport));
        const auto pinned = control_.pinnedPreset(row.uid);
        // Paused counts only together with a pin, so a device without one never shows or speaks a
        // paused state.
        const bool paused = pinned && control_.isDevicePinPaused(row.uid);
        if (pinned)
            row.pinLabel = paused ? tr("%1 (paused)").arg(pinned->name) : pinned->name;
        row.accessibleValue = deviceAccessibleValue(
            device, row.isActive, pinned ? std::optional(pinned->name) : std::nullopt, paused);
        row.accessibleHint =
            row.isActive ? tr("Currently active output") : tr("Press to route audio here");
        // The pin title names the preset applied now, which is the same for each row, while the
        // unpin title below names the preset pinned to this row's device. The two can differ.
        if (applied)
            row.pinMenuTitle = tr("Pin \"%1\" to This Device").arg(applied->name);
        if (pinned)
            row.unpinMenuTitle = tr("Remove Pin (\"%1\")").arg(pinned->name);
        rows.push_back(std::move(row));
    }
    devices_.update(rows);
}

// Keeps one volume object for as long as the same device stays active, so the frequent `changed`
// signals do not replace the object a slider is bound to.
void DevicePickerViewModel::followActiveDevice() {
    const QString uid = activeUID();
    if (volume_ && volume_->deviceUID() == uid)
        return;
    // Deletion waits for the event loop, because this can run inside a signal handler or binding
    // that is still using the old object.
    if (volume_)
        volume_->deleteLater();
    // The new object is a child of this one, so it is also freed when the page's model goes while
    // a device is active.
    volume_ = uid.isEmpty() ? nullptr : new VolumeBalanceViewModel(control_, uid, this);
    Q_EMIT volumeChanged();
}

bool DevicePickerViewModel::engineRunning() const {
    return control_.isEngineRunning();
}

// Finds the active UID among the listed outputs and returns a copy of the device. The result is
// empty both when no output is active and when the active UID is not in the list, so callers have
// one case to check.
std::optional<AudioOutputDevice> DevicePickerViewModel::activeDevice() const {
    const auto uid = control_.activeOutputUID();
    if (!uid)
        return std::nullopt;
    for (const auto& device : control_.outputDevices())
        if (QString::fromStdString(device.uid) == *uid)
            return device;
    return std::nullopt;
}

// Goes through activeDevice(), so it is empty for an active UID that is not listed, where
// control_.activeOutputUID() would still return that UID.
QString DevicePickerViewModel::activeUID() const {
    const auto device = activeDevice();
    return device ? QString::fromStdString(device->uid) : QString();
}

QString DevicePickerViewModel::activeName() const {
    const auto device = activeDevice();
    return device ? QString::fromStdString(device->name) : QString();
}

QString DevicePickerViewModel::activeSymbol() const {
    const auto device = activeDevice();
    return device ? QString::fromUtf8(symbolName(device->transport)) : QString();
}

QString DevicePickerViewModel::activeTransport() const {
    const auto device = activeDevice();
    return device ? QString::fromUtf8(rawValue(device->transport)) : QString();
}

QString DevicePickerViewModel::activeSubtitle() const {
    const auto device = activeDevice();
    if (!device)
        return {};
    return displayName(device->transport) +
           (device->hasHardwareVolume ? tr(" · Hardware volume") : tr(" · Software volume"));
}

// All three conditions must hold: the engine runs, the capture posture is the system tap, and the
// device lacks hardware volume. The overload without an argument asks this for the active device
// and is false without one.
bool DevicePickerViewModel::showsVolumeKeysNotice(const AudioOutputDevice& device) const {
    return control_.isEngineRunning() && control_.capturePosture() == CapturePosture::systemTap &&
           !device.hasHardwareVolume;
}

bool DevicePickerViewModel::showsVolumeKeysNotice() const {
    const auto device = activeDevice();
    return device && showsVolumeKeysNotice(*device);
}

namespace {
// Worked out from the control on each call, so the symbol, tint, texts, button and action all
// follow from the same three inputs and need no cached copy to be kept in step.
VolumeKeysNotice notice(const OutputControl& control) {
    return volumeKeysNotice(control.volumeKeyStatus(), control.volumeKeyCapture(),
                            control.hasKeyboardSettings());
}
} // namespace

QString DevicePickerViewModel::volumeKeysSymbol() const {
    return notice(control_).symbol;
}
QString DevicePickerViewModel::volumeKeysTint() const {
    return notice(control_).tint;
}
QString DevicePickerViewModel::volumeKeysTitle() const {
    return notice(control_).title;
}
QString DevicePickerViewModel::volumeKeysExplanation() const {
    return notice(control_).explanation;
}
QString DevicePickerViewModel::volumeKeysButton() const {
    return notice(control_).button;
}

// The action is worked out again at the press, so it follows the state of that moment. The strings
// have to match those volumeKeysNotice() gives; one that matches none of them does nothing.
void DevicePickerViewModel::volumeKeysAction() {
    const QString action = notice(control_).action;
    if (action == QLatin1String("useKeys"))
        control_.setVolumeKeyCapture(true);
    else if (action == QLatin1String("keyboardSettings"))
        control_.openKeyboardSettings();
    else if (action == QLatin1String("settings"))
        openSettingsSection();
}

std::optional<double> DevicePickerViewModel::selectedSampleRate() const {
    const auto device = activeDevice();
    // The namespace is spelled out because the plain name would find this member function, which
    // hides the free one. The clock, pipeline, latency and pin texts below do the same.
    return device ? output::selectedSampleRate(*device) : std::nullopt;
}

bool DevicePickerViewModel::showsRatePicker() const {
    const auto device = activeDevice();
    // A single rate leaves nothing to choose, so the picker needs at least two.
    return device && device->availableSampleRates.size() >= 2;
}

QStringList DevicePickerViewModel::rateChoices() const {
    QStringList choices;
    if (const auto device = activeDevice())
        for (double rate : device->availableSampleRates)
            choices << QString::fromStdString(formatKilohertz(rate));
    return choices;
}

// Gives a position in rateChoices(), which lists the same rates in the same order. With 44100,
// 48000 and 96000 available and 48000 selected, the result is 1.
int DevicePickerViewModel::selectedRateIndex() const {
    const auto device = activeDevice();
    if (!device)
        return -1;
    // Without a selected rate, the rate the device reports stands in.
    const double selected = selectedSampleRate().value_or(device->sampleRate);
    const auto& rates = device->availableSampleRates;
    for (std::size_t i = 0; i < rates.size(); ++i)
        if (rates[i] == selected)
            return static_cast<int>(i);
    // The comparison is exact, so a rate that is not among the available ones, such as 88200 in a
    // list of 44100 and 48000, selects no entry.
    return -1;
}

QString DevicePickerViewModel::rateText() const {
    const auto device = activeDevice();
    // Written as a negated test so that a NaN rate, for which every comparison is false, also
    // gives no text.
    if (!device || !(device->sampleRate > 0))
        return {};
    return QString::fromStdString(formatKilohertz(device->sampleRate));
}

// The index is checked against the device active now, since the list may have changed after it was
// shown. An index of -1, meaning no selection, is ignored as well.
void DevicePickerViewModel::chooseRate(int index) {
    const auto device = activeDevice();
    if (!device || index < 0 || index >= static_cast<int>(device->availableSampleRates.size()))
        return;
    control_.setActiveOutputSampleRate(
        device->availableSampleRates[static_cast<std::size_t>(index)]);
}

// The has...Line() getters and their texts read the same optional: the text is empty exactly where
// the line is to be hidden, so a text read without asking first does no harm.
bool DevicePickerViewModel::hasClockLine() const {
    return control_.conversionInfo().has_value();
}
QString DevicePickerViewModel::clockText() const {
    const auto info = control_.conversionInfo();
    return info ? output::clockText(*info) : QString();
}
bool DevicePickerViewModel::clockConverting() const {
    const auto info = control_.conversionInfo();
    return info && info->isConverting;
}
bool DevicePickerViewModel::hasPipelineLine() const {
    return control_.activeStages().has_value();
}
QString DevicePickerViewModel::pipelineText() const {
    const auto stages = control_.activeStages();
    return stages ? output::pipelineText(*stages) : QString();
}
bool DevicePickerViewModel::bitPerfect() const {
    const auto stages = control_.activeStages();
    return stages && stages->bitPerfect;
}
bool DevicePickerViewModel::hasLatencyLine() const {
    return control_.latencyBreakdown().has_value();
}
QString DevicePickerViewModel::latencyText() const {
    const auto latency = control_.latencyBreakdown();
    return latency ? output::latencyText(*latency) : QString();
}
QString DevicePickerViewModel::latencyDescription() const {
    const auto latency = control_.latencyBreakdown();
    return latency ? QString::fromStdString(AudioEngine::latencyDescription(*latency)) : QString();
}

bool DevicePickerViewModel::loudnessEnabled() const {
    return control_.loudness().isEnabled;
}
void DevicePickerViewModel::setLoudnessEnabled(bool enabled) {
    control_.setLoudnessEnabled(enabled);
}
double DevicePickerViewModel::loudnessStrength() const {
    return control_.loudness().strength;
}
void DevicePickerViewModel::setLoudnessStrength(double strength) {
    control_.setLoudnessStrength(strength);
}
QString DevicePickerViewModel::loudnessStrengthText() const {
    return QString::number(roundedPercent(loudnessStrength())) + QLatin1Char('%');
}

// The reference belongs to the active device's own settings entry, so three things can be absent:
// the active output, its entry, and a value in that entry. Each gives false.
bool DevicePickerViewModel::hasReference() const {
    const auto uid = control_.activeOutputUID();
    if (!uid)
        return false;
    const PerDeviceSettings* entry = control_.deviceEntry(*uid);
    return entry && entry->loudnessReferenceVolume.has_value();
}

QString DevicePickerViewModel::referenceText() const {
    if (!hasReference())
        return tr("Not set, so full volume is treated as your reference.");
    // Both dereferences rest on hasReference() having just found the UID, the entry and the value.
    // Keep that check directly before this line.
    const double reference =
        *control_.deviceEntry(*control_.activeOutputUID())->loudnessReferenceVolume;
    return tr("Set at %1% volume.").arg(roundedPercent(reference));
}

QString DevicePickerViewModel::loudnessStatusText() const {
    return control_.loudnessStatusText();
}

// True only while the compensation really lifts something: switched on but with neither bass nor
// treble boost at the current attenuation and strength, it is still false.
bool DevicePickerViewModel::loudnessStatusIsPrimary() const {
    if (!loudnessEnabled())
        return false;
    const LoudnessCompensation boost =
        equalLoudnessCompensation(control_.loudnessAttenuationDB(), loudnessStrength());
    return boost.bassDB > 0 || boost.trebleDB > 0;
}

void DevicePickerViewModel::useCurrentVolumeAsReference() {
    control_.setLoudnessReferenceToCurrentVolume();
}
void DevicePickerViewModel::resetReference() {
    control_.clearLoudnessReference();
}

bool DevicePickerViewModel::nightEnabled() const {
    return control_.dynamics().isEnabled;
}
void DevicePickerViewModel::setNightEnabled(bool enabled) {
    control_.setDynamicsEnabled(enabled);
}
double DevicePickerViewModel::nightStrength() const {
    return control_.dynamics().strength;
}
void DevicePickerViewModel::setNightStrength(double strength) {
    control_.setDynamicsStrength(strength);
}
QString DevicePickerViewModel::nightStrengthText() const {
    return QString::number(roundedPercent(nightStrength())) + QLatin1Char('%');
}
QString DevicePickerViewModel::nightAccessibleValue() const {
    // The unit is a translated word here, where the visible text above uses the sign.
    return tr("%1 percent").arg(roundedPercent(nightStrength()));
}

bool DevicePickerViewModel::virtualOutputOn() const {
    return control_.isVirtualOutputOn();
}
void DevicePickerViewModel::setVirtualOutputOn(bool on) {
    control_.setVirtualOutputEnabled(on);
}
QString DevicePickerViewModel::virtualOutputNotice() const {
    return control_.virtualOutputNotice().value_or(QString());
}

namespace {
// The result is empty when there is no status to show, and each getter below then returns an empty
// string. All of them derive from the same inputs, so their texts belong to one status.
std::optional<StatusRow> virtualStatus(const OutputControl& control) {
    return virtualOutputStatus(control.isVirtualOutputOn(), control.routingMode(),
                               control.isEngineRunning());
}
} // namespace

bool DevicePickerViewModel::hasVirtualStatus() const {
    return virtualStatus(control_).has_value();
}
QString DevicePickerViewModel::virtualStatusSymbol() const {
    const auto row = virtualStatus(control_);
    return row ? row->symbol : QString();
}
QString DevicePickerViewModel::virtualStatusTint() const {
    const auto row = virtualStatus(control_);
    return row ? row->tint : QString();
}
QString DevicePickerViewModel::virtualStatusTitle() const {
    const auto row = virtualStatus(control_);
    return row ? row->title : QString();
}
QString DevicePickerViewModel::virtualStatusDetail() const {
    const auto row = virtualStatus(control_);
    return row ? row->detail : QString();
}
QString DevicePickerViewModel::virtualStatusButton() const {
    const auto row = virtualStatus(control_);
    return row ? row->button : QString();
}
QString DevicePickerViewModel::virtualStatusHelp() const {
    const auto row = virtualStatus(control_);
    return row ? row->help : QString();
}

// Works out the status again at the press. Without a status, or with an action other than these
// two, nothing happens.
void DevicePickerViewModel::virtualStatusAction() {
    const auto row = virtualStatus(control_);
    if (!row)
        return;
    if (row->action == QLatin1String("allowMicrophone"))
        control_.requestMicrophoneAccess();
    else if (row->action == QLatin1String("installDriver"))
        control_.installDriver();
}

bool DevicePickerViewModel::hasPresets() const {
    return !control_.presets().empty();
}

QStringList DevicePickerViewModel::pinChoices() const {
    // "None" takes index 0, so each preset sits one place higher here than in the control's list.
    // selectedPinIndex() and choosePin() depend on that shift.
    QStringList choices{tr("None")};
    for (const auto& preset : control_.presets())
        choices << preset.name;
    return choices;
}

int DevicePickerViewModel::selectedPinIndex() const {
    const auto pinned = control_.pinnedPreset(activeUID());
    if (!pinned)
        return 0;
    const auto presets = control_.presets();
    // Presets are matched by id, so two with the same name are told apart. With presets A, B, C
    // and B pinned, i is 1 and the result 2; choosePin(2) leads back to presets[1]. A pinned
    // preset that is not listed shows as "None".
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].id == pinned->id)
            return static_cast<int>(i) + 1;
    return 0;
}

QString DevicePickerViewModel::pinSymbol() const {
    return control_.pinnedPreset(activeUID()) ? QStringLiteral("pin.fill") : QStringLiteral("pin");
}

QString DevicePickerViewModel::pinCaption() const {
    const auto pinned = control_.pinnedPreset(activeUID());
    return output::pinCaption(hasPresets(), pinned ? std::optional(pinned->name) : std::nullopt,
                              pinPaused());
}

bool DevicePickerViewModel::pinPaused() const {
    return control_.isDevicePinPaused(activeUID());
}

bool DevicePickerViewModel::showsAutoSwitch() const {
    return control_.pinnedPreset(activeUID()).has_value();
}

void DevicePickerViewModel::selectDevice(const QString& uid) {
    // Choosing the device that is already active makes no call. With no active output the optional
    // never equals `uid`, so the choice goes through.
    if (control_.activeOutputUID() == uid)
        return;
    control_.selectOutputDevice(uid);
}

// Pins the preset applied now, not one chosen from a list, and does nothing when none is applied.
// The device's name goes along with the UID; for a UID that is not listed, the name stays empty
// and the pin is still requested.
void DevicePickerViewModel::pinActivePreset(const QString& uid) {
    const auto applied = control_.activePreset();
    if (!applied)
        return;
    QString name;
    for (const auto& device : control_.outputDevices())
        if (QString::fromStdString(device.uid) == uid)
            name = QString::fromStdString(device.name);
    control_.pinDevice(uid, name, applied->id);
}

void DevicePickerViewModel::unpin(const QString& uid) {
    control_.unpinDevice(uid);
}

// Works on the active device, unlike unpin() and pinActivePreset(), which take the UID of any row.
void DevicePickerViewModel::choosePin(int index) {
    const auto device = activeDevice();
    if (!device)
        return;
    const QString uid = QString::fromStdString(device->uid);
    // Index 0 is "None"; negative indexes are handled the same way and remove the pin too.
    if (index <= 0) {
        control_.unpinDevice(uid);
        return;
    }
    const auto presets = control_.presets();
    // An index equal to the size is still valid because presets count from 1: with three presets,
    // 3 picks presets[2] and 4 is ignored.
    if (index > static_cast<int>(presets.size()))
        return;
    control_.pinDevice(uid, QString::fromStdString(device->name),
                       presets[static_cast<std::size_t>(index - 1)].id);
}

void DevicePickerViewModel::openSuperPresetsSection() {
    control_.requestSection(AppSection::superPresets);
}

void DevicePickerViewModel::openSettingsSection() {
    control_.requestSection(AppSection::settings);
}

} // namespace tavrin::pages::output

#include "moc_DevicePickerViewModel.cpp"
