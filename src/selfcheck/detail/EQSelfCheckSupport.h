#pragma once

#include "audioengine/AudioEngine.h"
#include "engine/realtime/AudioEffect.h"
#include "platform/audio/AudioServerConstants.h"
#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/ParametricBand.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// What the equalizer suites share: their probe signals and measures, the bands they
/// build, and the live bridge they drive on the machine's output. Offline helpers run on
/// any thread; the live ones on the main thread.
namespace tavrin::selfcheck::eqcheck {

/// Interleaved stereo at the 48 kHz clock: both channels of frame i hold
/// float(sin(2π·frequency·i/48000)) · amplitude.
std::vector<float> makeStereoTone(std::int64_t frames, float amplitude, double frequency);
/// A copy of `buffer` after one in-place call of the effect over all of it (stereo).
std::vector<float> processed(const std::vector<float>& buffer, AudioEffect& effect);
/// Largest |a[i] − b[i]| over the common length; infinity for any NaN or a length
/// mismatch, so that a broken output never reads as a match.
float maxAbsDifference(std::span<const float> a, std::span<const float> b);
/// Largest |x|; infinity when any sample is NaN.
float peakAbs(std::span<const float> buffer);
/// Largest |x[k+1] − x[k]| over consecutive samples of one channel (stride 2); infinity
/// for a NaN.
float maxChannelStep(std::span<const float> interleavedStereo, int channel);
/// Root mean square of one channel (0 left, 1 right) from `fromFrame` on; 0 when empty.
double channelRMS(std::span<const float> interleavedStereo, int channel, std::int64_t fromFrame);
/// Whether both channels hold exact zeros together for `minFrames` frames in a row
/// somewhere, while some other frame carries sound: a cycle the graph mixed without the
/// stream (a late node), not a quiet signal. A stretch silent throughout has no hole.
bool hasSharedHole(std::span<const float> interleavedStereo, std::int64_t minFrames);
/// 20·log10(max(rms, 1e-12) / reference).
double levelDB(double rms, double reference);
/// RMS of a sine of the 32-bit amplitude `amplitude`: float(amplitude) / √2.
double toneReferenceRMS(float amplitude);

/// A band as the suites build it: fresh id, width in Q, enabled, not soloed, static,
/// threshold −24 dB, no colour.
ParametricBand band(FilterType type, double frequency, double gainDB, double q);

/// The report's "%.Nf" of a number.
std::string fixed(double value, int decimals);
/// printf-style formatting into a std::string.
std::string format(const char* pattern, ...);

/// The suite's private temporary folder joined with `name`.
QString temporaryPath(const QString& name);
/// A presets folder of its own for one step's state ("tavrin-<suite>-presets-<uuid>").
QString isolatedPresetsFolder(const char* suite);

/// The RMS the equalizer suites measure levels against: their 0.2 tone's, float(0.2)/√2.
inline constexpr double kReference = 0.14142135834465192;

// --- Live ------------------------------------------------------------------------------

/// The output a live step plays to.
struct LiveOutput {
    platform::audio::AudioObjectID device = 0;
    std::string name;
    /// The device's nominal rate; 48000 when it cannot be read or is not positive.
    double rate = 48000.0;
    /// One fifth of a second of frames at the read rate; 9600 when it was not read.
    std::uint64_t glitchBudget = 9600;
};

/// The default output when it can be read (named, or "?"); else the first output that
/// is not the product's virtual device; nothing when there is none.
std::optional<LiveOutput> pickLiveOutput();

/// Starts the engine's direct bridge to the output with a 2-channel tone source of its
/// own and waits (condition, generous limit) for the engine's answer; the engine's own
/// watchdog is kept out of the measurement.
bool startToneBridge(AudioEngine& engine, const LiveOutput& output, double frequency,
                     float amplitude);
/// Tears the bridge down and marks the engine stopped.
void stopBridge(AudioEngine& engine);

/// Paces an action as a user would (a nested event loop keeps audio and timers going).
void pace(double seconds);
/// Waits until the output has read more than `baseline` frames plus `margin`; true when
/// it did within a limit generous enough for a loaded machine.
bool waitForFlow(const AudioEngine& engine, std::uint64_t baseline, std::uint64_t margin = 0);
/// Running, with a ring whose reader has moved past `baseline`.
bool flowing(const AudioEngine& engine, std::uint64_t baseline);

/// Below this level against the tone's own, a channel heard nothing of it.
inline constexpr double kSilenceDB = -60.0;

/// What the output device's speakers hear, per channel, in dB against a reference RMS.
struct HeardLevel {
    enum class Outcome {
        heard,
        /// The machine cannot hear this output's speakers (on both channels).
        noMonitor,
        /// The audio stopped or kept starving while it was listened to.
        notHeard,
    };
    Outcome outcome = Outcome::notHeard;
    double leftDB = 0.0;
    double rightDB = 0.0;
    /// A steady stretch was listened to and both channels carried the tone: a change
    /// judged between two silent stretches would read as none.
    bool heard() const {
        return outcome == Outcome::heard && leftDB > kSilenceDB && rightDB > kSilenceDB;
    }
};

/// Lets whatever the engine queued before this call reach the speakers, then listens
/// to a fresh stretch of the device's monitor during which the ring never starved (a
/// few tries on a busy machine).
HeardLevel listen(const AudioEngine& engine, const LiveOutput& output, double referenceRMS);

/// The output's own volume in dB (its speakers hear after it); 0 when it has none.
double outputVolumeDB(const LiveOutput& output);

/// Listens to the output's speakers and checks that both channels hear `expectedDB`
/// against `referenceRMS`, after the output's own volume, within `toleranceDB`;
/// silence, a gap in the audio or a machine that cannot listen fail it. The check reads
/// "<text> (heard L a dB, R b dB, expected e ± t dB)"; returns what was heard.
HeardLevel checkHeard(SelfCheckReport& report, const AudioEngine& engine, const LiveOutput& output,
                      double referenceRMS, double expectedDB, double toleranceDB,
                      const std::string& text);

/// The failure line of a step whose speakers cannot be listened to on this machine: a
/// level that was not heard has not been shown.
inline constexpr const char* kCannotListenLine =
    "the output device's speakers cannot be heard on this audio server (no monitor of both "
    "channels), so the level the step must show was not measured";

/// While it lives, the machine's other players are paused (test clients play on), so
/// that what the speakers hear is the suite's own tone; they play again when it goes.
class QuietPlayers {
public:
    QuietPlayers();
    ~QuietPlayers();
    QuietPlayers(const QuietPlayers&) = delete;
    QuietPlayers& operator=(const QuietPlayers&) = delete;

private:
    std::vector<std::uint64_t> paused_;
};

/// Logs the flow line "   under live <what>: underrunFrames=U droppedFrames=O" and
/// records the glitch check with `text` + U + " underrun frames)".
void checkGlitchFree(SelfCheckReport& report, const AudioEngine& engine, const LiveOutput& output,
                     const std::string& what, const std::string& text);

} // namespace tavrin::selfcheck::eqcheck
