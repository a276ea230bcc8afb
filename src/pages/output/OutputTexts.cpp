/*
 * Turns plain output values such as levels, rates, volumes, pins and routing modes into the
 * sentences, symbols and needle angles the output pages show. The functions keep nothing between
 * calls; beyond their arguments they depend on the installed translation and, for the keyboard
 * settings' name, on the platform. Those that choose between notices test their cases in order and
 * return the first that fits, so moving a branch changes what the user sees. Several comparisons
 * are written negated, as in !(x > floor), so that NaN lands in the "no signal" branch.
 */
#include "pages/output/OutputTexts.h"

#include "devices/TransportType.h"
#include "platform/workspace/PlatformWords.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace tavrin::pages::output {

namespace {

// The context string is part of the lookup key: if it differs from the one in the translation
// files, the source text comes back untranslated. The lookup happens on each call, so a text built
// earlier keeps its old language.
QString tr(const char* text) {
    return QCoreApplication::translate("tavrin::pages::output", text);
}

QString kilohertz(double hz) {
    return QString::fromStdString(formatKilohertz(hz));
}

/// One decimal, signed, as "%+.1f".
QString signedOneDecimal(double value) {
    return QString::asprintf("%+.1f", value);
}

} // namespace

// The scaling comes before the rounding: 0.125 gives 12.5 and so 13, and −0.125 gives −13. Values
// above 1 are not capped, so 1.5 is 150.
long long roundedPercent(double fraction) {
    return static_cast<long long>(std::llround(fraction * 100.0));
}

// join() puts separators only between the parts present, so a device without a known rate leaves
// no gap or doubled dot.
QString deviceDetailLine(const AudioOutputDevice& device) {
    QStringList parts{displayName(device.transport)};
    if (device.sampleRate > 0)
        parts << kilohertz(device.sampleRate);
    if (!device.hasHardwareVolume)
        parts << tr("Fixed volume");
    return parts.join(QStringLiteral(" · "));
}

QString deviceAccessibleValue(const AudioOutputDevice& device, bool isActive,
                              const std::optional<QString>& pinnedPresetName, bool pinPaused) {
    QStringList parts{displayName(device.transport)};
    if (device.sampleRate > 0)
        parts << kilohertz(device.sampleRate);
    if (!device.hasHardwareVolume)
        parts << tr("fixed volume");
    if (isActive)
        parts << tr("active output");
    // A pause is mentioned only along with a preset name; pinPaused without a name adds nothing.
    if (pinnedPresetName)
        parts
            << (pinPaused ? tr("pinned to %1, paused") : tr("pinned to %1")).arg(*pinnedPresetName);
    return parts.join(QStringLiteral(", "));
}

std::optional<double> selectedSampleRate(const AudioOutputDevice& device) {
    // Written negated so that NaN is turned away together with zero and negative rates.
    if (!(device.sampleRate > 0))
        return std::nullopt;
    if (device.availableSampleRates.empty())
        return device.sampleRate;
    double kept = device.availableSampleRates.front();
    // The strict < keeps the earlier of two equally near rates: with 44000 and 46000 listed and
    // the device at 45000, 44000 stays. A device at 47999.5 picks 48000 from 44100, 48000 and
    // 96000.
    for (double rate : device.availableSampleRates)
        if (std::abs(rate - device.sampleRate) < std::abs(kept - device.sampleRate))
            kept = rate;
    return kept;
}

QString clockText(const AudioEngine::ConversionInfo& info) {
    return QString::fromStdString(AudioEngine::conversionDescription(info));
}

QString pipelineText(const AudioEngine::ActiveStages& stages) {
    // Bit-perfect is decided by its flag before the names are looked at, so stage names that come
    // with it are not shown.
    if (stages.bitPerfect)
        return tr("Bit-perfect — Tavrin is adding nothing to the audio");
    if (stages.names.empty())
        return tr("Idle — only the clock correction is active");
    QStringList names;
    for (const auto& name : stages.names)
        names << QString::fromStdString(name);
    return names.join(QStringLiteral(" · "));
}

QString latencyText(const AudioEngine::LatencyBreakdown& latency) {
    return QString::fromStdString(AudioEngine::latencyFigure(latency));
}

VolumeTexts volumeTexts(double volume, bool muted) {
    VolumeTexts texts;
    // The small margin above 1 keeps rounding noise at full volume from being announced as a
    // boost.
    texts.isBoosting = volume > 1.000001;
    texts.percent = roundedPercent(volume);
    // The lower bound keeps log10 away from zero: volume 0 gives −120 dB instead of minus
    // infinity. A volume of 2 gives about +6.0 dB, 0.5 about −6.0 dB.
    texts.volumeDB = 20.0 * std::log10(std::max(volume, 0.000001));
    // Mute comes first, so a muted device shows the slash at any volume, boosted or not. Otherwise
    // 0.33 shows no wave, 0.5 one, 0.67 two and 1.5 three.
    if (muted || volume <= 0.0001)
        texts.speakerSymbol = QStringLiteral("speaker.slash.fill");
    else if (texts.isBoosting)
        texts.speakerSymbol = QStringLiteral("speaker.wave.3.fill");
    else if (volume < 0.34)
        texts.speakerSymbol = QStringLiteral("speaker.fill");
    else if (volume < 0.67)
        texts.speakerSymbol = QStringLiteral("speaker.wave.1.fill");
    else
        texts.speakerSymbol = QStringLiteral("speaker.wave.2.fill");
    // Only a real mute reads as "Muted"; volume 0 without it shows the slashed symbol but reads "0
    // percent".
    if (muted)
        texts.accessibilityValue = tr("Muted");
    else if (texts.isBoosting)
        texts.accessibilityValue = tr("%1 percent, boost %2 decibels")
                                       .arg(texts.percent)
                                       .arg(signedOneDecimal(texts.volumeDB));
    else
        texts.accessibilityValue = tr("%1 percent").arg(texts.percent);
    // Filled in at any volume, so it makes sense only while isBoosting is true: at 0.5 it would
    // speak of a boost of -6.0 dB.
    texts.boostCaption =
        tr("Boost %1 dB (limiter protecting peaks)").arg(signedOneDecimal(texts.volumeDB));
    return texts;
}

QString balanceLabel(double balance) {
    // NaN also reads as centered. The limit matches the rounding below, so a side is not named
    // with 0 percent: 0.005 is "Centered", 0.01 is "1 percent right" and −0.25 is "25 percent
    // left".
    if (!(std::abs(balance) >= 0.01))
        return tr("Centered");
    const long long n = std::llround(std::abs(balance) * 100.0);
    return (balance < 0 ? tr("%1 percent left") : tr("%1 percent right")).arg(n);
}

// Reports one obstacle at a time, with the routing's own needs ahead of the engine's: while
// permission or the driver is missing, the row asks for that even if the engine is off too.
std::optional<StatusRow> virtualOutputStatus(bool isOn, const RoutingEngine::Mode& mode,
                                             bool engineRunning) {
    if (!isOn)
        return std::nullopt;
    using Case = RoutingEngine::Mode::Case;
    const QString micDetail =
        tr("Tavrin Output has an input side so other apps can record it, and the system counts "
           "opening one as microphone access. Tavrin never reads your actual microphone.");
    // Has to stand before the plain permission case, which matches the same kind and would offer
    // the request button to someone who has already refused.
    if (mode.kind == Case::needsMicrophonePermission && mode.denied)
        return StatusRow{QStringLiteral("mic"),
                         QStringLiteral("orange"),
                         tr("Virtual Output needs microphone access"),
                         micDetail,
                         QString(),
                         QString(),
                         QString()};
    if (mode.kind == Case::needsMicrophonePermission)
        return StatusRow{
            // The action is a key for the page's code, so unlike the button's title it must not go
            // through tr().
            QStringLiteral("mic"),
            QStringLiteral("orange"),
            tr("Virtual Output is ready and waiting for your permission"),
            micDetail,
            tr("Allow Microphone Access"),
            QStringLiteral("allowMicrophone"),
            tr("Asks the system now, and starts Tavrin Output as soon as you allow it")};
    if (mode.kind == Case::needsDriverUpdate)
        return StatusRow{QStringLiteral("square.and.arrow.down"),
                         QStringLiteral("orange"),
                         tr("Virtual Output needs the Tavrin audio driver"),
                         tr("The device other apps select lives in Tavrin's audio driver. "
                            "Installing it takes about a minute."),
                         tr("Install Driver…"),
                         QStringLiteral("installDriver"),
                         QString()};
    if (!engineRunning)
        return StatusRow{QStringLiteral("power"),
                         QStringLiteral("secondary"),
                         tr("Turn Tavrin on to send audio"),
                         tr("Tavrin Output stays available to other apps while Tavrin is off, "
                            "but it carries silence."),
                         QString(),
                         QString(),
                         QString()};
    return std::nullopt;
}

// Without presets the first sentence wins, even if a pinned name is passed, and `paused` counts
// only once there is a name. The name goes in with a single arg(), which does not scan its own
// result, so a preset called "%1" appears as typed.
QString pinCaption(bool hasPresets, const std::optional<QString>& pinnedName, bool paused) {
    if (!hasPresets)
        return tr("Save a preset first, then you can have it load itself whenever you switch "
                  "to this device.");
    if (!pinnedName)
        return tr("Pick a preset and Tavrin applies it every time this device becomes the "
                  "output. It shows up in Auto Switch as a rule you can refine.");
    if (!paused)
        return tr("Switching to this device applies \"%1\". A rule with a higher priority in "
                  "Auto Switch can still win.")
            .arg(*pinnedName);
    return tr("\"%1\" is pinned here, but the rule is paused in Auto Switch, so nothing is "
              "applied.")
        .arg(*pinnedName);
}

// What the tap reports outranks the setting: while it is capturing, the green notice shows
// whatever captureSetting says. hasKeyboardSettings matters only to the permission case.
VolumeKeysNotice volumeKeysNotice(const VolumeKeyTap::Status& status, bool captureSetting,
                                  bool hasKeyboardSettings) {
    using Kind = VolumeKeyTap::Status::Kind;
    if (status.kind == Kind::capturing)
        return {QStringLiteral("keyboard"),
                QStringLiteral("green"),
                tr("Your volume keys are moving this slider"),
                tr("Tavrin is taking the volume keys on this output, so they move the volume "
                   "above instead of doing nothing. You can turn this off under Settings, "
                   "Playback."),
                tr("Open Settings…"),
                QStringLiteral("settings")};
    // Permission is brought up only if the user wants the capture. With the setting off, the same
    // status falls through to the last notice, which offers to turn it on. Title and action are
    // emptied together, so no button is left without an action.
    if (captureSetting && status.kind == Kind::needsPermission)
        return {QStringLiteral("speaker.slash"),
                QStringLiteral("secondary"),
                tr("The volume keys need permission"),
                tr("Allow Tavrin to watch the volume keys in %1, and the keys start working "
                   "here. Until then they behave exactly as they did before.")
                    .arg(platform::workspace::PlatformWords::keyboardSettings()),
                hasKeyboardSettings ? tr("Open Keyboard Settings…") : QString(),
                hasKeyboardSettings ? QStringLiteral("keyboardSettings") : QString()};
    return {QStringLiteral("speaker.slash"),
            QStringLiteral("secondary"),
            tr("Your volume keys can't reach this output"),
            tr("HDMI, DisplayPort and optical outputs carry no hardware volume, so the system "
               "has nothing for the keys to change. The slider above still works. Let Tavrin "
               "take the keys, or bind a volume shortcut under Shortcuts, or switch on "
               "Audiophile mode under Audio capture, which makes Tavrin the system output "
               "again."),
            tr("Use Volume Keys…"),
            QStringLiteral("useKeys")};
}

double barFraction(double levelDB) {
    // Needed because clamp would let NaN through to the bar's geometry. Plus infinity gives an
    // empty bar too, not a full one. Of finite levels, −60 gives 0, −15 gives 0.75 and +3 is held
    // at 1.
    if (!std::isfinite(levelDB))
        return 0.0;
    return std::clamp((levelDB + kBarRangeDB) / kBarRangeDB, 0.0, 1.0);
}

QString loudnessValueText(double lufs) {
    if (!(lufs > kMeterFloorDB))
        return QStringLiteral("—");
    return QString::asprintf("%.1f", lufs);
}

QString truePeakText(double holdDB) {
    if (!(holdDB > kMeterFloorDB))
        return QStringLiteral("—");
    // Rounding comes before the zero test so that a hold just off zero loses its sign: −0.04
    // rounds to −0.0, which equals 0.0, and shows as "0.0". A hold of 0.26 shows as "+0.3".
    const double rounded = std::round(holdDB * 10.0) / 10.0;
    if (rounded == 0.0)
        return QStringLiteral("0.0");
    return QString::asprintf("%+.1f", rounded);
}

bool truePeakIsHot(double holdDB) {
    // Compares the unrounded hold, so −0.96 is hot although it reads "-1.0", while exactly −1.0 is
    // not.
    return holdDB > -1.0;
}

bool limiterIsActive(double reductionDB) {
    // The reduction is a positive number of decibels. The limit fits the one-decimal read-outs:
    // whatever passes it prints as at least 0.1, so an active limiter does not show a zero.
    return reductionDB > 0.05;
}

QString limiterText(double reductionDB) {
    if (!limiterIsActive(reductionDB))
        return tr("Idle");
    // The sign is a typographic minus put in front of the positive reduction, so 3.2 reads "−3.2
    // dB".
    return QStringLiteral("−") + QString::asprintf("%.1f dB", reductionDB);
}

QString limiterAccessibleValue(double reductionDB) {
    if (!limiterIsActive(reductionDB))
        return tr("Idle");
    return tr("Reducing %1 decibels").arg(QString::asprintf("%.1f", reductionDB));
}

QString barAccessibleValue(double rmsDB, double peakDB) {
    // Silence is judged by the peak alone, at the bar's lower end: a peak of −60 or less is
    // "Silent" whatever the RMS. Past this test rmsDB must be finite, as llround has no defined
    // result otherwise.
    if (!(peakDB > -kBarRangeDB))
        return tr("Silent");
    return tr("RMS %1 decibels, peak %2 decibels")
        .arg(std::llround(rmsDB))
        .arg(std::llround(peakDB));
}

double vuAngleDegrees(double vu) {
    // 23 is the width of the scale from −20 to +3 VU, and 104 below is twice 52 degrees. 0 VU
    // gives 20/23, or about 0.87, and so about +38.4 degrees; −8.5 VU stands upright. Values
    // beyond the scale rest at its ends.
    const double f = std::clamp((vu + 20.0) / 23.0, 0.0, 1.0);
    return f * 104.0 - 52.0;
}

QString vuAccessibleValue(double rmsDB, double peakDB) {
    // Sits 1 dB above the meter floor, so levels that hover just over it still read as silent.
    if (!(rmsDB > -119.0))
        return tr("Silent");
    // The strict comparison leaves a peak of exactly −3 dB without the warning. An RMS of −18 with
    // a peak of −2 reads "0 VU, peak -2 decibels, peak near full scale".
    const QString sentence = peakDB > -kVULampMarginDB
                                 ? tr("%1 VU, peak %2 decibels, peak near full scale")
                                 : tr("%1 VU, peak %2 decibels");
    return sentence.arg(std::llround(rmsDB + kVUAlignmentDB)).arg(std::llround(peakDB));
}

QString vuHelpText() {
    // Both figures come from the constants the meter texts use, so they follow a change there; the
    // casts drop any fraction. The 300 ms and the standard's name are fixed words and would have
    // to be edited by hand.
    return tr("0 VU is −%1 dBFS, the EBU R68 alignment level. The needle follows the 300 ms "
              "average; the lamp lights when a peak comes within %2 dB of full scale.")
        .arg(static_cast<long long>(kVUAlignmentDB))
        .arg(static_cast<long long>(kVULampMarginDB));
}

} // namespace tavrin::pages::output
