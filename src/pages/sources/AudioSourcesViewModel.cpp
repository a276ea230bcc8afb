/*
 * Turns the state held by the SourcesControl into the texts, list positions and flags of the audio
 * sources page, and the page's clicks and drops into calls on that control. The methods here read
 * the chosen source, devices, file details and transport from the control at each call instead of
 * keeping copies; followEngine alone copies state, into engine_. A change therefore travels one
 * way: a command changes the control, the control signals, and the model passes the signal on so
 * that the page reads again. Choices cross to the page as plain positions, which the commands
 * check against the same arrays and lists before use. Commands for the source kind, the file and
 * playback finish with refreshObservedState, after their changes have been made.
 */
#include "pages/sources/AudioSourcesViewModel.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::sources {

namespace {
// The order here is the contract with the page: kindItems sends position 0, 1 or 2 as the value,
// and selectKind looks that number up in this same array. Reordering changes the segments and the
// lookup together, but a position written elsewhere as a number would then mean another kind.
constexpr AudioSourceKind kKinds[] = {AudioSourceKind::system, AudioSourceKind::inputDevice,
                                      AudioSourceKind::file};
// Indexed in the same way by channelModeItems and selectChannelMode.
constexpr InputChannelMode kModes[] = {InputChannelMode::stereo, InputChannelMode::left,
                                       InputChannelMode::right, InputChannelMode::monoMix};
// The lowest level shown and also the empty end of the bar. The 0.001 threshold in levelDB is its
// linear equal (20 · log10(0.001) = −60), so the two must change together. It must stay below
// zero, because barFraction divides by its negation.
constexpr double kFloorDB = -60.0;

/// Nearest whole number, halves away from zero; 0 for what is not finite.
long long rounded(double value) {
    // The result of llround is unspecified for NaN and the infinities, so they are caught before
    // the call.
    return std::isfinite(value) ? std::llround(value) : 0;
}

/// An audio type by the name's extension alone; the contents are never read here.
bool isAudioByExtension(const QString& path) {
    // The name decides even when it misleads: a recording called take.txt is refused, and a text
    // file called notes.mp3 is accepted.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() && type.name().startsWith(QLatin1String("audio/"));
}
} // namespace

// The control is kept by reference and not owned, so it must outlive the model. Both connections
// name this object as their context, so they end with it and the lambdas never run on a destroyed
// model.
AudioSourcesViewModel::AudioSourcesViewModel(SourcesControl& control, QObject* parent)
    : QObject(parent)
    , control_(control) {
    // engine_ is brought up to date before the signal goes out, so a page that re-reads on the
    // signal doesn't find the previous engine state.
    connect(&control_, &SourcesControl::changed, this, [this] {
        followEngine();
        Q_EMIT changed();
    });
    connect(&engine_, &design::EngineStatus::enableRequested, this,
            [this] { control_.enableProcessing(); });
    // No change has been signalled yet, so the first state is fetched here; otherwise engine_
    // would keep its defaults until the control next changes.
    followEngine();
}

// Running and enabled are copied separately, as processing may be switched on while the engine is
// stopped.
void AudioSourcesViewModel::followEngine() {
    engine_.setStatus(control_.isEngineRunning() ? design::EngineStatus::Running
                                                 : design::EngineStatus::Stopped);
    engine_.setEnabled(control_.isProcessingEnabled());
}

QStringList AudioSourcesViewModel::kindTitles() const {
    QStringList titles;
    for (const AudioSourceKind kind : kKinds)
        titles << audioSourceKindDisplayName(kind);
    return titles;
}

namespace {
// Builds the {value, label} items of a segmented chooser. The value is the title's position, so
// the titles must come in the order of the array that the matching select command indexes.
QVariantList segments(const QStringList& titles) {
    QVariantList items;
    for (int i = 0; i < titles.size(); ++i)
        items.append(
            QVariantMap{{QStringLiteral("value"), i}, {QStringLiteral("label"), titles[i]}});
    return items;
}
} // namespace

QVariantList AudioSourcesViewModel::kindItems() const {
    return segments(kindTitles());
}

QVariantList AudioSourcesViewModel::channelModeItems() const {
    return segments(channelModeTitles());
}

QString AudioSourcesViewModel::headerSymbol() const {
    switch (control_.sources().kind) {
    case AudioSourceKind::inputDevice:
        return QStringLiteral("mic");
    case AudioSourceKind::file:
        return QStringLiteral("music.note");
    // Leaves the switch for the shared return below, which also answers for any value not named
    // here.
    case AudioSourceKind::system:
        break;
    }
    return QStringLiteral("waveform");
}

QString AudioSourcesViewModel::statusMessage() const {
    return control_.statusMessage(control_.isEngineRunning()).value_or(QString());
}

// None means there is nothing to report: system audio is chosen or the engine is stopped.
// Otherwise only a primary outcome counts as Live; with the engine running, an outcome that is not
// known yet reads as FellBack.
int AudioSourcesViewModel::sourceStatus() const {
    if (control_.sources().kind == AudioSourceKind::system || !control_.isEngineRunning())
        return None;
    const auto outcome = control_.outcome();
    return outcome && outcome->kind == FallbackInputSource::Outcome::Kind::primary ? Live
                                                                                   : FellBack;
}

// --- Input device ----------------------------------------------------------------------

QStringList AudioSourcesViewModel::inputDeviceNames() const {
    QStringList names;
    for (const AudioInputDevice& device : control_.inputDevices())
        names << QString::fromStdString(device.name);
    return names;
}

// Gives −1 both when no device was chosen and when the chosen one is not in the current list, for
// example after it was unplugged. The stored UID is left alone, so the device is found again when
// it returns.
int AudioSourcesViewModel::inputDeviceIndex() const {
    const auto& uid = control_.sources().inputDeviceUID;
    if (!uid)
        return -1;
    const auto& devices = control_.inputDevices();
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (QString::fromStdString(devices[i].uid) == *uid)
            return static_cast<int>(i);
    return -1;
}

// The pointer leads into the control's device list, so use it at once and don't store it: a
// renewed list would leave it dangling. Null whenever inputDeviceIndex gives −1.
const AudioInputDevice* AudioSourcesViewModel::selectedInputDevice() const {
    const int index = inputDeviceIndex();
    return index < 0 ? nullptr : &control_.inputDevices()[static_cast<std::size_t>(index)];
}

QStringList AudioSourcesViewModel::channelModeTitles() const {
    QStringList titles;
    for (const InputChannelMode mode : kModes)
        titles << inputChannelModeDisplayName(mode);
    return titles;
}

// 0 stands for no selected device.
int AudioSourcesViewModel::selectedInputChannels() const {
    const AudioInputDevice* device = selectedInputDevice();
    return device ? static_cast<int>(device->channels) : 0;
}

bool AudioSourcesViewModel::showsLevel() const {
    return control_.sources().kind == AudioSourceKind::inputDevice && sourceStatus() == Live;
}

// Converts a linear level to decibels: 0.5 gives about −6, and 1.0 gives 0. The test is written as
// a negated "greater than" so that NaN, which fails every comparison, also lands on the floor
// together with zero and negative levels, for which the logarithm has no finite value.
double AudioSourcesViewModel::levelDB(float level) {
    if (!(level > 0.001f))
        return kFloorDB;
    return std::max(20.0 * std::log10(static_cast<double>(level)), kFloorDB);
}

// Maps the floor to 0 and 0 dB to 1, in equal steps per decibel: −30 gives 0.5, and −6 gives 0.9.
// Levels above 0 dB are held at a full bar.
double AudioSourcesViewModel::barFraction(double db) {
    return std::clamp((db - kFloorDB) / -kFloorDB, 0.0, 1.0);
}

// One figure speaks for both channels: the louder one.
QString AudioSourcesViewModel::levelAccessibleValue() const {
    return tr("%1 decibels")
        .arg(QString::asprintf("%.0f", std::max(levelLeftDB(), levelRightDB())));
}

// Null when no output is active or when its UID is not among the listed devices. As with
// selectedInputDevice, the pointer is for immediate use only.
const AudioOutputDevice* AudioSourcesViewModel::activeOutputDevice() const {
    const auto uid = control_.activeOutputUID();
    if (!uid)
        return nullptr;
    for (const AudioOutputDevice& device : control_.outputDevices())
        if (QString::fromStdString(device.uid) == *uid)
            return &device;
    return nullptr;
}

// Warns when the computer's own microphone and its own output are in use together, where the sound
// played can enter the input again. If either device is unknown, there is no warning.
bool AudioSourcesViewModel::showsFeedbackWarning() const {
    if (control_.sources().kind != AudioSourceKind::inputDevice)
        return false;
    const AudioInputDevice* input = selectedInputDevice();
    const AudioOutputDevice* output = activeOutputDevice();
    return input && output && input->transport == TransportType::builtIn &&
           output->transport == TransportType::builtIn;
}

// --- Audio file --------------------------------------------------------------------------

QString AudioSourcesViewModel::fileDisplayName() const {
    const auto& path = control_.sources().filePath;
    return path ? QFileInfo(*path).fileName() : QString();
}

// Not the opposite of canRevealFile: with no file chosen, both are false.
bool AudioSourcesViewModel::fileMissing() const {
    const auto& path = control_.sources().filePath;
    return path && !control_.fileExists(*path);
}

bool AudioSourcesViewModel::canRevealFile() const {
    const auto& path = control_.sources().filePath;
    return path && control_.fileExists(*path);
}

void AudioSourcesViewModel::revealFile() {
    // Checked again at the click: the file may have gone since the menu was drawn.
    if (canRevealFile())
        control_.revealFile(*control_.sources().filePath);
}

// Whole kilohertz are shown without a decimal, others with one: 48000 gives "48 kHz", 44100 gives
// "44.1 kHz".
QString AudioSourcesViewModel::formatRate(double hertz) {
    const double k = hertz / 1000.0;
    return std::round(k) == k ? tr("%1 kHz").arg(QString::asprintf("%.0f", k))
                              : tr("%1 kHz").arg(QString::asprintf("%.1f", k));
}

// Rounds to whole seconds before splitting, so the seconds part never reads 60: 119.7 becomes 120
// and gives "2:00". Negative and non-finite times give "0:00". Minutes are not carried into hours,
// so 3700 seconds gives "61:40".
QString AudioSourcesViewModel::formatTime(double seconds) {
    const long long whole = std::max(0LL, rounded(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

QString AudioSourcesViewModel::formatCaption() const {
    const auto info = control_.fileInfo();
    if (!info)
        return {};
    // The format label and rate are always present once the file's details are known; bit depth
    // and duration are left out when they are not positive. A 16-bit stereo file of 215 seconds at
    // 44100 Hz reads as its label followed by "44.1 kHz · 16-bit · Stereo · 3:35".
    QStringList parts{QString::fromStdString(info->formatLabel), formatRate(info->sampleRate)};
    if (info->bitDepth > 0)
        parts << QString::number(info->bitDepth) +
                     (info->isFloat ? QStringLiteral("-bit float") : QStringLiteral("-bit"));
    parts << (info->channels == 2   ? tr("Stereo")
              : info->channels == 1 ? tr("Mono")
                                    : tr("%1 ch").arg(info->channels));
    if (info->durationSeconds > 0)
        parts << formatTime(info->durationSeconds);
    return parts.join(QStringLiteral(" · "));
}

bool AudioSourcesViewModel::isLossless() const {
    const auto info = control_.fileInfo();
    return info && info->isLossless;
}

// Three answers: yes, no, and no value while the question can't be settled, because the engine is
// stopped, the chain has no positive rate, or the file's details are unknown. Callers must test
// for a value before reading it. Rates less than half a hertz apart count as equal, so tiny
// floating-point differences don't read as resampling.
std::optional<bool> AudioSourcesViewModel::playsAtNativeRate() const {
    const auto info = control_.fileInfo();
    const double chain = control_.chainSampleRate();
    if (!control_.isEngineRunning() || !(chain > 0) || !info)
        return std::nullopt;
    return std::abs(info->sampleRate - chain) < 0.5;
}

int AudioSourcesViewModel::rateNote() const {
    const auto native = playsAtNativeRate();
    if (!native)
        return NoRateNote;
    return *native ? NativeRate : Resampled;
}

QString AudioSourcesViewModel::nativeRateText() const {
    const auto info = control_.fileInfo();
    return info ? tr("Playing at the file’s native rate (%1) — no resampling.")
                      .arg(formatRate(info->sampleRate))
                : QString();
}

QString AudioSourcesViewModel::resampledText() const {
    const auto info = control_.fileInfo();
    return info ? tr("Resampled from %1 to %2.")
                      .arg(formatRate(info->sampleRate), formatRate(control_.chainSampleRate()))
                : QString();
}

// Offered only when the file is known to be resampled and the active output lists the file's rate,
// compared with the same half-hertz tolerance as playsAtNativeRate. The missing value is tested
// first, since reading it would be undefined.
bool AudioSourcesViewModel::canRunDeviceAtFileRate() const {
    const auto native = playsAtNativeRate();
    const auto info = control_.fileInfo();
    const AudioOutputDevice* output = activeOutputDevice();
    if (!native || *native || !info || !output)
        return false;
    return std::any_of(output->availableSampleRates.begin(), output->availableSampleRates.end(),
                       [&](double rate) { return std::abs(rate - info->sampleRate) < 0.5; });
}

QString AudioSourcesViewModel::runDeviceText() const {
    const auto info = control_.fileInfo();
    return info ? tr("Run Device at %1").arg(formatRate(info->sampleRate)) : QString();
}

bool AudioSourcesViewModel::isPlaying() const {
    const auto transport = control_.transport();
    return transport && transport->isPlaying;
}

// The check for at least one frame prevents a division by zero before a length is known. 441000 of
// 1764000 frames gives 0.25, and a count past the end is held at 1.
double AudioSourcesViewModel::transportFraction(
    const std::optional<FilePlayerSource::Transport>& transport) {
    if (!transport || transport->totalFrames < 1)
        return 0.0;
    return std::clamp(static_cast<double>(transport->playedFrames) /
                          static_cast<double>(transport->totalFrames),
                      0.0, 1.0);
}

double AudioSourcesViewModel::seekFraction() const {
    return transportFraction(control_.transport());
}

// Empty until both the length and the rate are positive, as the frame counts are divided by the
// rate: 441000 of 1764000 frames at 44100 Hz gives "0:10 / 0:40".
QString AudioSourcesViewModel::timeText() const {
    const auto transport = control_.transport();
    if (!transport || transport->totalFrames <= 0 || !(transport->sampleRate > 0))
        return {};
    return formatTime(static_cast<double>(transport->playedFrames) / transport->sampleRate) +
           QStringLiteral(" / ") +
           formatTime(static_cast<double>(transport->totalFrames) / transport->sampleRate);
}

QVariantList AudioSourcesViewModel::recentFiles() const {
    QVariantList list;
    const auto& current = control_.sources().filePath;
    for (const QString& path : control_.sources().recentFilePaths) {
        const QString name = QFileInfo(path).fileName();
        const bool exists = control_.fileExists(path);
        // With no file chosen, the empty optional equals no path, so no entry is marked as
        // current.
        const bool isCurrent = current == path;
        // The current file keeps its plain name even when it is gone; the other entries get the
        // "missing" suffix.
        list.append(QVariantMap{
            {QStringLiteral("path"), path},
            {QStringLiteral("title"), isCurrent || exists ? name : tr("%1 — missing").arg(name)},
            {QStringLiteral("isCurrent"), isCurrent},
        });
    }
    return list;
}

// With no file chosen, any recent entry counts as another one.
bool AudioSourcesViewModel::hasOtherRecentFiles() const {
    const auto& current = control_.sources().filePath;
    const auto& paths = control_.sources().recentFilePaths;
    return std::any_of(paths.begin(), paths.end(),
                       [&](const QString& path) { return current != path; });
}

// --- Commands ------------------------------------------------------------------------------

void AudioSourcesViewModel::selectKind(int kind) {
    if (kind < 0 || kind >= static_cast<int>(std::size(kKinds)))
        return;
    const AudioSourceKind chosen = kKinds[kind];
    control_.setKind(chosen);
    if (chosen == AudioSourceKind::inputDevice) {
        // A first switch to the input kind takes the first listed device, so that there is
        // something to capture. A device chosen earlier is kept, even if it is not connected now.
        if (!control_.sources().inputDeviceUID && !control_.inputDevices().empty())
            control_.setInputDeviceUID(QString::fromStdString(control_.inputDevices().front().uid));
        // Asked only now that the user picked an input, never by opening the page.
        checkMicrophoneAccess();
    }
    control_.refreshObservedState();
}

void AudioSourcesViewModel::checkMicrophoneAccess() {
    // The answer may come after the page has closed, so the callback holds a guarded pointer,
    // which turns null when the model is destroyed. It tests that before touching the control,
    // whose lifetime is only relied on while the model exists.
    QPointer<AudioSourcesViewModel> self(this);
    SourcesControl* control = &control_;
    control_.ensureMicrophoneAccess([self, control] {
        if (!self)
            return;
        // An input chosen before access was granted needs the route built again. That happens only
        // if access is not denied, the engine is running and the control owns the user's audio.
        if (!control->micAccessDenied() && control->isEngineRunning() && control->ownsUserAudio())
            control->rerouteForInputChange();
    });
}

// Applies the same test as handleDrop, so a drag is accepted exactly when the drop would find a
// file to take.
bool AudioSourcesViewModel::acceptsDrop(const QList<QUrl>& urls) const {
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) {
        return url.isLocalFile() && isAudioByExtension(url.toLocalFile());
    });
}

bool AudioSourcesViewModel::handleDrop(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        // Only files on this computer; a remote address is never fetched.
        if (!url.isLocalFile() || !isAudioByExtension(url.toLocalFile()))
            continue;
        // The first suitable file wins and the rest of the drop is ignored. The kind is switched
        // too, so a drop works while another source is chosen.
        control_.setKind(AudioSourceKind::file);
        control_.setFilePath(url.toLocalFile());
        control_.refreshObservedState();
        return true;
    }
    return false;
}

// The index refers to the list as it is now; one left over from a longer list is ignored.
void AudioSourcesViewModel::selectInputDevice(int index) {
    const auto& devices = control_.inputDevices();
    if (index < 0 || index >= static_cast<int>(devices.size()))
        return;
    control_.setInputDeviceUID(
        QString::fromStdString(devices[static_cast<std::size_t>(index)].uid));
}

void AudioSourcesViewModel::selectChannelMode(int mode) {
    if (mode < 0 || mode >= static_cast<int>(std::size(kModes)))
        return;
    control_.setInputChannelMode(kModes[mode]);
}

// Sets the path only: the source kind stays as it is, and the extension is not tested.
void AudioSourcesViewModel::chooseFile(const QUrl& url) {
    if (!url.isLocalFile())
        return;
    control_.setFilePath(url.toLocalFile());
    control_.refreshObservedState();
}

void AudioSourcesViewModel::openRecent(const QString& path) {
    control_.openRecentFile(path);
    control_.refreshObservedState();
}

void AudioSourcesViewModel::togglePlayPause() {
    control_.playPause();
    control_.refreshObservedState();
}

void AudioSourcesViewModel::restart() {
    control_.restart();
    control_.refreshObservedState();
}

void AudioSourcesViewModel::seek(double fraction) {
    // NaN would pass through clamp unchanged, so any non-finite fraction goes to the start
    // instead. Finite ones are held in range: 1.2 seeks to the end.
    control_.seek(std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0);
    control_.refreshObservedState();
}

// Both values are read at the click, so the request goes to the output active now; if either is
// unknown, nothing happens.
void AudioSourcesViewModel::runDeviceAtFileRate() {
    const auto info = control_.fileInfo();
    const auto uid = control_.activeOutputUID();
    if (info && uid)
        control_.runOutputDeviceAt(*uid, info->sampleRate);
}

void AudioSourcesViewModel::refresh() {
    control_.refreshObservedState();
}

// Passes on the stored path as it stands, including none when no file is chosen.
void AudioSourcesViewModel::refreshFileInfo() {
    control_.refreshFileInfo(control_.sources().filePath);
}

} // namespace tavrin::pages::sources

#include "moc_AudioSourcesViewModel.cpp"
