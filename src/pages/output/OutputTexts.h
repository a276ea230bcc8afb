#pragma once

#include "audioengine/AudioEngine.h"
#include "desktop/VolumeKeyTap.h"
#include "devices/DeviceManager.h"
#include "routing/RoutingEngine.h"

#include <QString>
#include <optional>

// What the output pages show of plain values: sentences, read-outs and the meters'
// geometry. Pure functions, so the page's rules are tested without a page.
namespace tavrin::pages::output {

/// Rounded half away from zero.
long long roundedPercent(double fraction);

// Device rows.
/// Transport, rate (when known) and "Fixed volume", joined by " · ".
QString deviceDetailLine(const AudioOutputDevice& device);
/// The same parts for accessibility, joined by ", ", with the active mark and the pin.
QString deviceAccessibleValue(const AudioOutputDevice& device, bool isActive,
                              const std::optional<QString>& pinnedPresetName, bool pinPaused);
/// The listed rate nearest the device's own (the earlier of two equally near), the
/// device's rate when nothing is listed; none without a positive rate.
std::optional<double> selectedSampleRate(const AudioOutputDevice& device);

// The pipeline card.
QString clockText(const AudioEngine::ConversionInfo& info);
QString pipelineText(const AudioEngine::ActiveStages& stages);
/// "≈ 12.3 ms" from the parts in seconds.
QString latencyText(const AudioEngine::LatencyBreakdown& latency);

// Volume and balance.
struct VolumeTexts {
    QString speakerSymbol;
    bool isBoosting = false;
    long long percent = 100;
    double volumeDB = 0;
    QString accessibilityValue;
    QString boostCaption;
};
/// `volume` is the stored one (1 without an entry).
VolumeTexts volumeTexts(double volume, bool muted);
/// "Centered", or "n percent left/right".
QString balanceLabel(double balance);

// The virtual output's status row under its switch; none when nothing stands in the way.
struct StatusRow {
    QString symbol;
    QString tint; ///< "orange" or "secondary"
    QString title;
    QString detail;
    QString button; ///< empty: no button
    QString action; ///< "allowMicrophone", "privacy" or "installDriver"
    QString help;
};
std::optional<StatusRow> virtualOutputStatus(bool isOn, const RoutingEngine::Mode& mode,
                                             bool engineRunning);

// The pin card and the volume-keys notice.
QString pinCaption(bool hasPresets, const std::optional<QString>& pinnedName, bool paused);
struct VolumeKeysNotice {
    QString symbol;
    QString tint; ///< "green" or "secondary"
    QString title;
    QString explanation;
    QString button;
    QString action; ///< "settings", "keyboardSettings", "useKeys", or empty without a button
};
/// The button always does what the sentence above it says: Tavrin's own settings where it
/// names them, the desktop's keyboard settings where it names those (and no button where
/// this desktop has none).
VolumeKeysNotice volumeKeysNotice(const VolumeKeyTap::Status& status, bool captureSetting,
                                  bool hasKeyboardSettings);

// Meters. Levels below the floor read as no signal.
inline constexpr double kMeterFloorDB = -120.0;
inline constexpr double kBarRangeDB = 60.0;
/// (L + 60) / 60 clamped to 0…1; 0 for a level that is not finite.
double barFraction(double levelDB);
/// "—" at or below the floor, else "%.1f".
QString loudnessValueText(double lufs);
/// "—", "0.0" for a hold that rounds to zero, else signed with one decimal.
QString truePeakText(double holdDB);
bool truePeakIsHot(double holdDB);
bool limiterIsActive(double reductionDB);
QString limiterText(double reductionDB);
QString limiterAccessibleValue(double reductionDB);
QString barAccessibleValue(double rmsDB, double peakDB);

// VU needles: 0 VU is −18 dBFS; the scale runs −20…+3 VU over ±52°.
inline constexpr double kVUAlignmentDB = 18.0;
inline constexpr double kVULampMarginDB = 3.0;
/// Degrees from the vertical, negative to the left.
double vuAngleDegrees(double vu);
QString vuAccessibleValue(double rmsDB, double peakDB);
QString vuHelpText();

} // namespace tavrin::pages::output
