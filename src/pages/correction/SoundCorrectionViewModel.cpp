/*
 * Turns the control's convolution state into list rows and bindable properties, and sends the
 * page's commands back to the control. A command does not touch the shown state itself: the
 * control's changed signal leads to refresh, which syncs the rows and then announces the
 * properties. Imports are the exception, with a running count and an error message kept here under
 * a signal of their own.
 */
#include "pages/correction/SoundCorrectionViewModel.h"

#include "design/ValueFormat.h"

#include <QPointer>
#include <cmath>

namespace tavrin::pages::correction {

SoundCorrectionViewModel::SoundCorrectionViewModel(SoundCorrectionControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    connect(&control_, &SoundCorrectionControl::changed, this, &SoundCorrectionViewModel::refresh);
    // The control may already hold profiles, and no signal would announce them, so the rows are
    // filled once here.
    refresh();
}

// Builds all rows anew in the order of the control's profiles and lets the list model work out the
// differences. That shared order is what lets profileAt use a view's row number as an index into
// the control's list.
void SoundCorrectionViewModel::refresh() {
    const ConvolutionState& state = control_.convolution();
    const std::optional<ConvolutionImpulseInfo> info = control_.impulseInfo();
    std::vector<ImpulseRowData> rows;
    rows.reserve(state.profiles.size());
    for (const ConvolutionProfile& profile : state.profiles) {
        ImpulseRowData row;
        row.id = profile.id;
        row.title = profile.displayTitle();
        row.fileName = profile.fileName;
        row.isActive = state.activeProfileID == profile.id;
        if (row.isActive) {
            // The impulse facts describe the loaded impulse, so only the active row gets them;
            // without facts the caption stays empty while the status is still set.
            if (info)
                row.caption = impulseCaption(*info);
            row.status = state.isEnabled ? tr("Convolving · zero added latency")
                                         : tr("Selected · off (zero added latency)");
        }
        rows.push_back(std::move(row));
    }
    // The rows are synced before the signal, so whoever reacts to changed finds the list and the
    // properties in agreement.
    rows_.sync(rows);
    Q_EMIT changed();
}

std::optional<ConvolutionProfile> SoundCorrectionViewModel::activeProfile() const {
    return control_.convolution().activeProfile();
}

// Null for a row out of range, such as the -1 of no selection. The pointer leads into the
// control's own list, so use it at once and do not keep it across a command that may change the
// profiles.
const ConvolutionProfile* SoundCorrectionViewModel::profileAt(int row) const {
    const auto& profiles = control_.convolution().profiles;
    if (row < 0 || row >= static_cast<int>(profiles.size()))
        return nullptr;
    return &profiles[static_cast<std::size_t>(row)];
}

bool SoundCorrectionViewModel::isEmpty() const {
    return control_.convolution().profiles.empty();
}

bool SoundCorrectionViewModel::hasActiveProfile() const {
    return activeProfile().has_value();
}

bool SoundCorrectionViewModel::isEnabled() const {
    return control_.convolution().isEnabled;
}

void SoundCorrectionViewModel::setEnabled(bool enabled) {
    // The switch is disabled without a profile; a stray write must not turn on an empty
    // stage.
    if (enabled && !hasActiveProfile())
        return;
    control_.setEnabled(enabled);
}

QString SoundCorrectionViewModel::switchHelp() const {
    return hasActiveProfile() ? tr("Turn sound correction on or off")
                              : tr("Choose an impulse response first");
}

double SoundCorrectionViewModel::gainDB() const {
    const auto profile = activeProfile();
    return profile ? profile->gainDB : 0.0;
}

// Without an active profile the write is dropped. The new value is not kept here: gainDB goes on
// reading the control.
void SoundCorrectionViewModel::setGainDB(double gainDB) {
    if (const auto profile = activeProfile())
        control_.setProfileGain(gainDB, profile->id);
}

QString SoundCorrectionViewModel::gainText() const {
    return formatGain(gainDB());
}

QString SoundCorrectionViewModel::gainAccessibleValue() const {
    return tr("%1 decibels").arg(design::formatSigned(gainDB(), 1));
}

bool SoundCorrectionViewModel::normalize() const {
    const auto profile = activeProfile();
    return profile && profile->normalize;
}

void SoundCorrectionViewModel::setNormalize(bool normalize) {
    if (const auto profile = activeProfile())
        control_.setProfileNormalize(normalize, profile->id);
}

// Compare needs a remembered profile, an active one, and a difference between them; swapping a
// profile with itself would change nothing.
bool SoundCorrectionViewModel::showsCompare() const {
    const auto previous = control_.previousProfileID();
    const auto profile = activeProfile();
    return previous && profile && *previous != profile->id;
}

QString SoundCorrectionViewModel::impulseCaption(const ConvolutionImpulseInfo& info) {
    // From 1000 Hz up the rate is shown in kHz with one decimal: 44100 becomes 44.1 kHz, while 800
    // stays 800 Hz.
    const QString rate = info.sampleRate >= 1000.0
                             ? tr("%1 kHz").arg(design::formatFixed(info.sampleRate / 1000.0, 1))
                             : tr("%1 Hz").arg(design::formatFixed(info.sampleRate, 0));
    // Fewer than two channels read as mono, two or three as stereo, four or more as true stereo.
    const QString channels = info.channelCount < 2   ? tr("Mono")
                             : info.channelCount < 4 ? tr("Stereo")
                                                     : tr("True stereo");
    // 12000 frames at 48000 Hz make 250 ms; 72000 make 1500 ms, shown as 1.5 s. A rate of zero
    // gives a length of 0 rather than a division by zero.
    const double ms =
        info.sampleRate > 0 ? static_cast<double>(info.frames) / info.sampleRate * 1000.0 : 0.0;
    const QString length = ms >= 1000.0 ? tr("%1 s").arg(design::formatFixed(ms / 1000.0, 1))
                                        : tr("%1 ms").arg(design::formatFixed(ms, 0));
    return rate + QStringLiteral(" · ") + channels + QStringLiteral(" · ") + length;
}

QString SoundCorrectionViewModel::formatGain(double gainDB) {
    return design::formatReadout(gainDB) + QStringLiteral(" dB");
}

void SoundCorrectionViewModel::select(int row) {
    if (const ConvolutionProfile* profile = profileAt(row))
        control_.selectProfile(profile->id);
}

void SoundCorrectionViewModel::compare() {
    control_.swapToPreviousProfile();
}

bool SoundCorrectionViewModel::acceptsDrop(const QList<QUrl>& urls) const {
    return !urls.isEmpty() && urls.first().isLocalFile();
}

bool SoundCorrectionViewModel::importFiles(const QList<QUrl>& urls) {
    // Only the first item counts; a remote address is never fetched.
    if (!acceptsDrop(urls))
        return false;
    // A count and not a flag: with two imports under way, the end of the first leaves isImporting
    // true. It is raised before the call, so the callback always has its own import to take off.
    ++importsRunning_;
    Q_EMIT importChanged();
    // The import may finish after the page's model is gone; the QPointer is null by then and the
    // answer is dropped.
    QPointer<SoundCorrectionViewModel> self(this);
    control_.importImpulse(urls.first().toLocalFile(), [self](CommandResult result) {
        if (!self)
            return;
        --self->importsRunning_;
        // A success leaves an earlier failure's message standing until it is dismissed; a later
        // failure replaces it.
        if (!result.ok())
            self->importError_ = result.message();
        Q_EMIT self->importChanged();
    });
    return true;
}

void SoundCorrectionViewModel::dismissImportError() {
    if (importError_.isEmpty())
        return;
    importError_.clear();
    Q_EMIT importChanged();
}

QString SoundCorrectionViewModel::nameOf(int row) const {
    const ConvolutionProfile* profile = profileAt(row);
    return profile ? profile->displayName : QString();
}

bool SoundCorrectionViewModel::canRename(const QString& text) const {
    return !text.trimmed().isEmpty();
}

// Takes the id rather than a row, so the command still meets the same profile if the list shifts
// while a dialog is open. Text that is no UUID parses to a null id and is ignored, as is a blank
// name; the name is passed on untrimmed.
void SoundCorrectionViewModel::rename(const QString& profileId, const QString& name) {
    const QUuid id = QUuid::fromString(profileId);
    if (!id.isNull() && canRename(name))
        control_.renameProfile(id, name);
}

QString SoundCorrectionViewModel::removeTitle(int row) const {
    const ConvolutionProfile* profile = profileAt(row);
    return tr("Remove “%1”?").arg(profile ? profile->displayTitle() : QString());
}

QString SoundCorrectionViewModel::removeLabel(int row) const {
    const ConvolutionProfile* profile = profileAt(row);
    return tr("Remove %1").arg(profile ? profile->displayTitle() : QString());
}

// As with rename, the id names the profile however the rows have moved, and an unreadable id does
// nothing.
void SoundCorrectionViewModel::remove(const QString& profileId) {
    const QUuid id = QUuid::fromString(profileId);
    if (!id.isNull())
        control_.removeProfile(id);
}

void SoundCorrectionViewModel::showHeadphones() {
    control_.requestSection(AppSection::headphones);
}

} // namespace tavrin::pages::correction

#include "moc_SoundCorrectionViewModel.cpp"
