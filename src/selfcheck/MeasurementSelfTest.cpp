/*
 * Checks the room measurement from the synthetic sweep up to a take recorded live. The computed
 * steps feed known filters or invented room curves through the analysis and compare the outcome
 * with a formula or a limit. The live step plays a sweep through the running engine, repeats it
 * when it broke at a new moment, and passes the last take to a judge that compares it with the
 * room's arrivals, where these are known. Measured and expected curves get the same smoothing and
 * normalising on one frequency grid, so what is compared is their shape.
 */
#include "selfcheck/MeasurementSelfTest.h"

#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "appstate/RecordingController.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/InputDeviceCaptureSource.h"
#include "engine/dsp/BiquadCoefficients.h"
#include "engine/realtime/FrameRing.h"
#include "features/measurement/MeasurementSession.h"
#include "features/measurement/RoomFit.h"
#include "features/measurement/RoomMeasurement.h"
#include "features/measurement/SweepBreak.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/MachineControl.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/filtertext/ParametricTextIO.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace tavrin::selfcheck {

using eqcheck::format;
namespace dispatch = platform::dispatch;

namespace {

/// Two breaks placed this close (a block of the placement, in frames) are at one moment.
constexpr double kBreakReachFrames = 1024;

RoomFit::Options selfCheckFitOptions() {
    RoomFit::Options options;
    options.target = RoomTarget::flat;
    options.minCorrectionHz = 25;
    options.maxBands = 8;
    options.maxBoostDB = 6;
    options.maxCutDB = 12;
    options.minImprovementDB = 0.15;
    return options;
}

// Hands over five coefficients and no a0, so they must already be divided by it.
std::vector<float> impulseOf(const BiquadCoefficients& c) {
    return MeasurementSelfTest::impulseResponse(c.b0, c.b1, c.b2, c.a1, c.a2);
}

/// A correction curve changes the sound: a preamp, or an enabled band that filters or
/// has gain.

/// How far a take's response is from what the room's arrivals make, smoothed and
/// normalised as a take is, 30 Hz–16 kHz: the worst difference in dB and where it is.
std::pair<double, double>
responseDeviation(const MeasurementTake& take, const MeasurementState& settings,
                  const std::vector<platform::audio::AcousticPath::Arrival>& arrivals) {
    // Delays are counted from the first arrival, so the flight time of the direct sound adds no
    // phase. The list must not be empty; callers check this first.
    const double direct = arrivals.front().delaySeconds;
    std::vector<double> expected;
    for (const double f : RoomMeasurement::frequencies()) {
        // Adds the arrivals as phasors. With a direct sound of gain 1 and a reflection of 0.5
        // arriving 1 ms later, 500 Hz sums to 0.5 (-6.0 dB) and 1000 Hz to 1.5 (+3.5 dB).
        std::complex<double> sum = 0.0;
        for (const auto& arrival : arrivals)
            sum += double(arrival.gain) *
                   std::polar(1.0, -2.0 * std::numbers::pi * f * (arrival.delaySeconds - direct));
        // The floor keeps the logarithm finite where arrivals cancel completely; it corresponds to
        // -240 dB.
        expected.push_back(20.0 * std::log10(std::max(1e-12, std::abs(sum))));
    }
    expected = RoomMeasurement::normalized(
        RoomMeasurement::smooth(expected, settings.smoothingFraction),
        MeasurementSession::kNormaliseLowHz, MeasurementSession::kNormaliseHighHz);
    const std::vector<double>& grid = RoomMeasurement::frequencies();
    // A take whose length differs from the grid starts at infinity and so fails any limit, even
    // though the loop below stays within the shorter of the two.
    double worst = take.magnitudeDB.size() == grid.size() ? 0.0 : INFINITY, worstAt = 0.0;
    for (std::size_t j = 0; j < grid.size() && j < take.magnitudeDB.size(); ++j) {
        if (grid[j] < 30.0 || grid[j] > 16000.0)
            continue;
        const double d = std::fabs(take.magnitudeDB[j] - expected[j]);
        // Negated on purpose: a NaN fails every comparison, so this form lets it in, and the next
        // line turns it into infinity. Written as d > worst, it would pass unnoticed.
        if (!(d <= worst)) {
            worst = std::isfinite(d) ? d : INFINITY;
            worstAt = grid[j];
        }
    }
    return {worst, worstAt};
}

/// Where a take broke: the sweep as the room makes it, placed against what the take heard
/// (`heard`, `atFrame` frames into the sweep), and whether what the speakers played
/// (`played`, `channels` interleaved; not known when 0) broke there, elsewhere or not. The
/// speakers' monitor does not tell whose the break was: a node late anywhere in the graph breaks
/// the cycle for every node in it, Tavrin's output and the monitor among them.
struct TakeBreak {
    // True when a break was heard, not when the sweep was. The frame below has a meaning only in
    // that case.
    bool heard = false;
    double atFrame = 0;
    std::string said;
};
TakeBreak takeBreak(const MeasurementSession::Recording& recording,
                    const std::vector<platform::audio::AcousticPath::Arrival>& arrivals,
                    const std::vector<float>& played, std::uint32_t channels) {
    const double rate = recording.sampleRate;
    const double direct = arrivals.front().delaySeconds;
    std::vector<float> throughRoom(recording.sweep.size());
    for (const auto& arrival : arrivals) {
        // Turns the extra delay into whole frames: 5 ms at 48000 Hz is 240. The first arrival must
        // be the earliest, because a negative difference would not survive the conversion to an
        // unsigned number.
        const auto delay = std::size_t(std::lround((arrival.delaySeconds - direct) * rate));
        // Adds a scaled copy of the sweep shifted by the delay. What would run past the end of the
        // sweep is dropped, so the sum keeps the sweep's length.
        for (std::size_t i = 0; i + delay < throughRoom.size(); ++i)
            throughRoom[i + delay] += arrival.gain * recording.sweep[i];
    }
    const auto heard = findSweepBreak(recording.samples, 1, 0, throughRoom);
    if (!heard)
        return {false, 0, "the sweep is heard whole"};
    const double atFrame = double(heard->expectedFrame);
    std::string speakers = "what the speakers played is not known";
    if (channels > 0) {
        // The speakers' signal is compared with the plain sweep, not with the one through the
        // room, because the room has not acted on it yet.
        const auto spoken = findSweepBreak(played, channels, 0, recording.sweep);
        // Two breaks count as one within 1024 frames, about 21 ms at 48000 Hz: frames 30000 and
        // 30900 agree, 30000 and 31100 do not.
        if (!spoken)
            speakers = "the speakers played it whole";
        else if (std::fabs(double(spoken->expectedFrame) - atFrame) <= kBreakReachFrames)
            speakers = "the speakers broke there too";
        else
            speakers = format("what the speakers played broke first %.0f ms in",
                              1000.0 * double(spoken->expectedFrame) / rate);
    }
    return {true, atFrame,
            format("the sweep broke %.0f ms in (", 1000.0 * atFrame / rate) + speakers + ")"};
}

} // namespace

// Builds a room curve from bumps that are bell-shaped over the logarithm of frequency. A mode of 9
// dB at 60 Hz with width 0.12 gives 9 dB at its centre and falls to 9/e, about 3.3 dB, at
// 60·e^0.12, about 67.7 Hz.
std::vector<double> MeasurementSelfTest::roomResponse(const std::vector<Mode>& modes) {
    std::vector<double> curve;
    for (const double f : RoomMeasurement::frequencies()) {
        double value = 0.0;
        for (const Mode& m : modes) {
            const double x = std::log(f / m.centerHz) / m.width;
            value += m.heightDB * std::exp(-x * x);
        }
        curve.push_back(value);
    }
    // Normalised with the same 200 and 2000 Hz limits that the pipeline step uses.
    return RoomMeasurement::normalized(curve, 200.0, 2000.0);
}

// Runs a single 1 followed by zeros through the difference equation. The feedback terms are
// subtracted, so a1 and a2 must carry the sign they have in the denominator, with a0 equal to 1.
std::vector<float> MeasurementSelfTest::impulseResponse(double b0, double b1, double b2, double a1,
                                                        double a2) {
    // At 48000 Hz this is about 341 ms. A resonance that rings longer is cut off at the end.
    std::vector<float> out(16384);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double x = n == 0 ? 1.0 : 0.0;
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value has to be moved first; the other way round both memories would hold the
        // newest sample.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[n] = float(y);
    }
    return out;
}

// The computed steps come before the live one, so a fault in the analysis shows up before any
// sound is played.
void MeasurementSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Room Measurement self-test", kRuleLength);
    sweepStep(report);
    pipelineStep(report);
    fitStep(report);
    roundTripStep(report);
    decayStep(report);
    liveCaptureStep(report);
    report.result(kRuleLength);
}

void MeasurementSelfTest::sweepStep(SelfCheckReport& report) {
    report.stepHeader("1. SWEEP — the ESS and its inverse deconvolve to a concentrated impulse",
                      true);
    const RoomMeasurement::SweepSignal sweep =
        RoomMeasurement::makeSweep(kRate, 2.0, 20.0, 20000.0, -12.0);
    // Two seconds giving 96000 samples means a rate of 48000 Hz, on which the sample distances in
    // these steps rest.
    report.check(sweep.samples.size() == 96000,
                 "sweep is " + std::to_string(sweep.samples.size()) + " samples");
    // The test for an empty sweep has to come first, since front and back need at least one
    // sample.
    report.check(!sweep.samples.empty() && std::fabs(sweep.samples.front()) < 1e-6f &&
                     std::fabs(sweep.samples.back()) < 1e-6f,
                 "faded in and out (a discontinuity would read as an early reflection)");
    // Convolving the sweep with its inverse should squeeze it into one short impulse. The loop
    // below finds its largest sample by absolute value, so a negative peak counts too.
    const std::vector<float> result = RoomMeasurement::convolve(sweep.samples, sweep.inverse);
    float peak = 0.0f;
    std::size_t at = 0;
    for (std::size_t i = 0; i < result.size(); ++i)
        if (std::fabs(result[i]) > peak) {
            peak = std::fabs(result[i]);
            at = i;
        }
    // Requires the inverse to be scaled so that the impulse keeps the sweep's amplitude. A level
    // of -12 dB is an amplitude of about 0.251.
    report.check(std::fabs(double(peak) - double(sweep.amplitude)) < 0.02,
                 format("the recovered impulse peaks at the sweep level (%.4f vs %.4f)",
                        double(peak), double(sweep.amplitude)));
    double total = 0.0, near = 0.0;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const double e = double(result[i]) * double(result[i]);
        total += e;
        // The indices are unsigned, so the smaller is subtracted from the larger; i - at would
        // wrap around for samples before the peak. 96 samples are 2 ms at 48000 Hz.
        if ((i > at ? i - at : at - i) <= 96)
            near += e;
    }
    // A silent result gives a share of zero instead of a division by zero, and the check then
    // fails.
    const double share = total > 0.0 ? near / total : 0.0;
    report.check(total > 0.0 && share > 0.9,
                 format("%.1f%% of the energy lands within 2 ms of the peak", 100.0 * share));
}

void MeasurementSelfTest::pipelineStep(SelfCheckReport& report) {
    report.stepHeader("2. PIPELINE — a known system's magnitude comes back out of the "
                      "deconvolution",
                      true);
    const BiquadCoefficients c = BiquadCoefficients::peaking(90.0, 2.5, 8.0, kRate);
    const std::vector<float> h = impulseOf(c);
    const RoomMeasurement::SweepSignal sweep =
        RoomMeasurement::makeSweep(kRate, 4.0, 20.0, 20000.0, -12.0);
    // Convolving the sweep with the filter's impulse response gives what a noiseless microphone
    // would record of that filter, so the right answer is known exactly.
    const std::vector<float> recording = RoomMeasurement::convolve(sweep.samples, h);
    // Read from the inside out: deconvolve into an impulse response, fade its end, take the
    // magnitude, smooth it, normalise it.
    const std::vector<double> measured = RoomMeasurement::normalized(
        RoomMeasurement::smooth(
            RoomMeasurement::magnitudeDB(
                RoomMeasurement::fadeOut(RoomMeasurement::impulseResponse(
                                             recording, sweep.inverse, sweep.sampleRate, 0.4, 0.05),
                                         0.25),
                kRate),
            6.0),
        200.0, 2000.0);
    std::vector<double> analytic;
    for (const double f : RoomMeasurement::frequencies()) {
        // This z is the delay of one sample, e^(-jω), so it multiplies the coefficients directly
        // and needs no negative powers.
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / kRate);
        const std::complex<double> num = c.b0 + c.b1 * z + c.b2 * z * z;
        const std::complex<double> den = 1.0 + c.a1 * z + c.a2 * z * z;
        // std::norm is the squared magnitude, tested here just to avoid dividing by zero. The
        // fallback of -240 dB equals the floor of 1e-12.
        analytic.push_back(std::norm(den) > 0.0
                               ? 20.0 * std::log10(std::max(1e-12, std::abs(num) / std::abs(den)))
                               : -240.0);
    }
    // The formula's curve needs the same smoothing as the measured one; otherwise the rounding of
    // the 90 Hz peak by the smoothing would count as an error.
    analytic = RoomMeasurement::normalized(RoomMeasurement::smooth(analytic, 6.0), 200.0, 2000.0);
    const std::vector<double>& grid = RoomMeasurement::frequencies();
    double worst = 0.0, worstAt = 0.0;
    for (std::size_t i = 0; i < grid.size() && i < measured.size(); ++i) {
        // Stays well inside the sweep's 20 Hz to 20 kHz, whose faded ends carry less energy.
        if (grid[i] < 40.0 || grid[i] > 8000.0)
            continue;
        const double d = std::fabs(measured[i] - analytic[i]);
        // A value that is not finite becomes infinity, which no later finite difference can
        // replace, so the check is sure to fail.
        if (d > worst || !std::isfinite(d)) {
            worst = std::isfinite(d) ? d : INFINITY;
            worstAt = grid[i];
        }
    }
    report.log(format("   worst deviation %.2f dB at %d Hz", worst, int(worstAt)));
    // The size is tested as well, because the loop covers just the common length: an empty result
    // would otherwise leave the worst deviation at 0 and pass.
    report.check(measured.size() == grid.size() && worst < 1.0,
                 "the measured magnitude reproduces the known system within 1 dB");
}

void MeasurementSelfTest::fitStep(SelfCheckReport& report) {
    report.stepHeader("3. FIT — the auto-PEQ fit lands within tolerance and respects its limits",
                      true);
    const RoomFit::Result result = RoomFit::fit(
        roomResponse({{9.0, 60.0, 0.12}, {4.0, 160.0, 0.35}}), selfCheckFitOptions(), kRate);
    const std::vector<ParametricBand>& bands = result.params.bands;
    std::string line = "   " + std::to_string(bands.size()) + " filters: ";
    for (std::size_t i = 0; i < bands.size(); ++i)
        line += (i ? ", " : "") + format("%d Hz %+.1f dB Q%.1f", int(bands[i].frequency),
                                         bands[i].gainDB, bands[i].q);
    report.log(line);
    // The checks on boost and frequency below are true of an empty list, so this one must hold for
    // them to mean anything.
    report.check(!bands.empty(), "the fit produced filters for a room that needs them");
    report.check(result.worstErrorDB < 1.5,
                 format("corrected to within %.2f dB of target (limit 1.5)", result.worstErrorDB));
    // The small excess over the option's 6 dB allows for rounding.
    report.check(std::all_of(bands.begin(), bands.end(),
                             [](const ParametricBand& b) { return b.gainDB <= 6.000001; }),
                 "no boost exceeds the cap (you cannot fill a cancellation with power)");
    // The options set no upper frequency limit, so this tests the fit's own default.
    report.check(std::all_of(bands.begin(), bands.end(),
                             [](const ParametricBand& b) { return b.frequency <= 420.0; }),
                 "nothing is corrected above the transition region by default");
    // The options already ask for at most 8 bands; 24 is the wider bound.
    report.check(bands.size() <= 24, "the band count fits the engine's pool");
    // With zero error everywhere no filter can gain the required 0.15 dB, so adding any band would
    // be a mistake.
    const RoomFit::Result flat = RoomFit::fit(std::vector<double>(RoomMeasurement::gridSize, 0.0),
                                              selfCheckFitOptions(), kRate);
    report.check(flat.params.bands.empty(), "a room already on target gets NO filters");
}

void MeasurementSelfTest::roundTripStep(SelfCheckReport& report) {
    report.stepHeader("4. ROUND TRIP — into the correction layer, and out through the text export",
                      true);
    const RoomFit::Result fitted =
        RoomFit::fit(roomResponse({{9.0, 60.0, 0.12}}), selfCheckFitOptions(), kRate);
    // The process id keeps runs at the same time on separate files.
    const QString base =
        SelfCheckSandbox::suiteTemporaryFolder() +
        QStringLiteral("tavrin-measuretest-%1").arg(QCoreApplication::applicationPid());
    {
        // Lives in a block of its own, so the state is gone before its file is removed below.
        const auto app =
            makeSelfTestAppState(base + QStringLiteral(".json"), base + QStringLiteral("-presets"));
        AppState& state = app->state();
        state.presets().applyRoomCorrection(fitted.params);
        const CorrectionState& correction = state.presets().correction();
        report.check(correction.isEnabled && isAudible(correction.params),
                     "the fit landed in the correction layer and is on");
        report.check(correction.label.contains(QStringLiteral("Room")),
                     "labelled: " + correction.label.toStdString());
        // Reads the equalizer chain's response rather than the fitted parameters, so a correction
        // that was stored but not applied would show. The limit of -3 dB is loose against a mode 9
        // dB high.
        const double at60 = state.equalizer().eqResponseDB(60.0, kRate);
        report.check(
            at60 < -3.0,
            format("the measured mode is audibly cut in the chain (%.1f dB @60 Hz)", at60));
    }
    QFile::remove(base + QStringLiteral(".json"));

    const ParametricTextIO::ParseResult parsed =
        ParametricTextIO::parse(ParametricTextIO::exportParametric(fitted.params));
    // The parse result is a variant; the pointer is null when it holds something other than a
    // parsed file, and then there are no bands to compare.
    const auto* file = std::get_if<ParametricTextIO::ParsedFile>(&parsed);
    if (!file) {
        report.fail("   [FAIL] the exported correction did not re-import");
        return;
    }
    const std::vector<ParametricBand>& a = fitted.params.bands;
    const std::vector<ParametricBand>& b = file->params.bands;
    bool same = a.size() == b.size();
    // Stops at the first mismatch and is not entered when the sizes differ, which keeps b[i] in
    // range. The tolerances leave room for the rounding of numbers written as text: 60.0 Hz read
    // back as 60.4 Hz still passes.
    for (std::size_t i = 0; same && i < a.size(); ++i)
        same = std::fabs(a[i].frequency - b[i].frequency) < 0.5 &&
               std::fabs(a[i].gainDB - b[i].gainDB) < 0.05 && std::fabs(a[i].q - b[i].q) < 0.02;
    report.check(same, "the exported correction re-imports through Tavrin's own import");
}

void MeasurementSelfTest::decayStep(SelfCheckReport& report) {
    report.stepHeader("5. DECAY — the CSD map reports a resonator's analytic decay rate", true);
    constexpr double f0 = 200.0;
    // The boost narrows the resonance of the poles: their Q is the filter's Q times 10^(gain/40).
    // For Q 12 and 18 dB that is 12 · 2.818, about 33.8, and this value governs the ringing.
    const double qPole = 12.0 * std::pow(10.0, 18.0 / 40.0);
    const std::vector<float> h = impulseOf(BiquadCoefficients::peaking(f0, 12.0, 18.0, kRate));
    const RoomMeasurement::DecayMap map =
        RoomMeasurement::decayMap(h, 12, std::nullopt, kRate, 0.005, 20.0, 20000.0);
    report.check(map.slices.size() == 12, std::to_string(map.slices.size()) + " time slices");
    const std::vector<double>& grid = RoomMeasurement::frequencies();
    // Finds the first grid point at or above 200 Hz. Without one the index falls back to 0, which
    // keeps it valid.
    std::size_t k = 0;
    while (k < grid.size() && grid[k] < f0)
        ++k;
    if (k == grid.size())
        k = 0;
    // Gives NaN for a slice or point that does not exist. Comparisons with NaN are false, so a map
    // that is too small fails the checks instead of being read out of range.
    const auto at = [&map, k](std::size_t slice) {
        return slice < map.slices.size() && k < map.slices[slice].size() ? map.slices[slice][k]
                                                                         : NAN;
    };
    report.check(std::fabs(at(0)) < 1.5,
                 format("the first slice is the 0 dB reference (%.2f dB)", at(0)));
    const double t = map.sliceOffsets.size() > 8 ? map.sliceOffsets[8] : NAN;
    // The factor 8.6859 is 20/ln 10 and turns the exponent of the decay into dB. At 50 ms, for
    // example, the level should be 8.6859 · π · 200 · 0.05 / 33.8, about 8.1 dB, below the start.
    const double analytic = -8.6859 * std::numbers::pi * f0 * t / qPole;
    report.log(format("   at %.0f ms: measured %.2f dB, analytic %.2f dB (Q_pole %.1f)", t * 1000.0,
                      at(8), analytic, qPole));
    report.check(std::fabs(at(8) - analytic) < 1.5, "the decay map tracks e^(−π·f0·t/Q_pole)");
    bool falling = true;
    // Each slice may exceed the one before by 0.5 dB, which lets ripple through but not a real
    // return of energy.
    for (std::size_t i = 1; i < map.slices.size(); ++i)
        falling = falling && at(i) <= at(i - 1) + 0.5;
    report.check(falling, "energy at the resonance never comes back");
    report.log(format("   resolution limit %.0f Hz (window %.0f ms)", map.reliableAboveHz,
                      map.sliceOffsets.empty() ? 0.0 : map.sliceOffsets.back() * 1000.0));
    report.check(map.reliableAboveHz >= 20.0 && map.reliableAboveHz <= 20000.0,
                 "the map states its own resolution limit");
    // Keeps 2400 samples, 50 ms at 48000 Hz, of the same response. A shorter window resolves less
    // at low frequencies, so the limit it reports must move up. The minimum guards a response
    // shorter than that.
    const std::vector<float> shortResponse(h.begin(),
                                           h.begin() + std::min<std::size_t>(2400, h.size()));
    const RoomMeasurement::DecayMap shortMap =
        RoomMeasurement::decayMap(shortResponse, 6, std::nullopt, kRate, 0.005, 20.0, 20000.0);
    report.check(shortMap.reliableAboveHz > map.reliableAboveHz,
                 format("a shorter window honestly reports a HIGHER limit (%.0f Hz vs %.0f Hz)",
                        shortMap.reliableAboveHz, map.reliableAboveHz));
}

void MeasurementSelfTest::liveCaptureStep(SelfCheckReport& report) {
    report.stepHeader("6. LIVE CAPTURE — a real microphone and a real sweep", true);
    namespace permissions = platform::permissions;
    // Reads the present consent without requesting it. Neither missing consent nor a missing
    // microphone counts as a failure; the step is skipped.
    if (permissions::state(permissions::PermissionKind::microphone) !=
        permissions::PermissionState::authorized) {
        report.log("   (microphone consent not already granted — SKIPPING, and deliberately not "
                   "asking)");
        return;
    }
    const std::optional<MeasurementSession::Input> input = MeasurementSession::measurementInput();
    if (!input) {
        report.log("   (no real input device — skipping)");
        return;
    }
    report.log("   recording from: " + input->name.toStdString());
    report.check(!isVirtualDevice(input->id),
                 "the chosen microphone is real capture hardware, not a loopback");

    const QString base =
        SelfCheckSandbox::suiteTemporaryFolder() +
        QStringLiteral("tavrin-measurelive-%1").arg(QCoreApplication::applicationPid());
    const auto app =
        makeSelfTestAppState(base + QStringLiteral(".json"), base + QStringLiteral("-presets"));
    AppState& state = app->state();
    // A correction that cuts 60 Hz hard: the sweep must play around it (the compare
    // switch), or the room reads with the user's own curve in it.
    state.presets().applyRoomCorrection(
        RoomFit::fit(roomResponse({{9.0, 60.0, 0.12}}), selfCheckFitOptions(), kRate).params);
    state.setEnabled(true);
    AudioEngine& engine = state.engine();
    // Starting runs in the background. The outcome of the wait is not looked at here, because the
    // test of isRunning below covers a timeout as well as a failed start.
    dispatch::waitUntil([&engine] { return !engine.isEnabling(); }, dispatch::Seconds(10.0));
    const std::optional<AudioObjectID> output = engine.outputDeviceID();
    if (!engine.isRunning() || !output) {
        report.fail("   [FAIL] the engine could not start, so no sweep can play (" +
                    engine.status().message() + ")");
        // This early return has to undo by itself what the end of the step would: switch off and
        // remove the state file.
        state.setEnabled(false);
        QFile::remove(base + QStringLiteral(".json"));
        return;
    }
    report.log("   playing on: " + deviceName(*output).value_or("?"));
    namespace audio = platform::audio;
    audio::MachineControl& machine = audio::AudioServer::current().machineControl();
    // Two channels are required because the peak search below reads samples 0 and 1 of every
    // frame. It also rules out a division by zero channels there.
    const bool listening =
        machine.monitorOutput(*output) && machine.monitoredChannels(*output) >= 2;

    MeasurementState settings = state.recording().measurement();
    settings.sweepSeconds = MeasurementState::minSweepSeconds;
    MeasurementSession& session = state.recording().measurementSession();
    // A piece of the sweep lost on its way (a cycle the daemon missed) notches the
    // response where the sweep then was. A busy machine breaks a take now and then, each
    // at a moment of its own; a gap of the sweep's own path breaks every take at the same
    // moment, and a fault of the measurement bends takes heard whole. A take is measured
    // again, as a user would measure again, only where it broke at a moment no take before
    // it broke at.
    constexpr int kTakes = 5;
    // Has three states: empty while no answer has come, false for a failed measurement, true for a
    // take. A timeout leaves it empty and is later treated like a failure.
    std::optional<bool> took;
    std::vector<float> played;
    std::optional<TakeBreak> broke;
    std::vector<double> brokenAt;
    for (int attempt = 1; attempt <= kTakes; ++attempt) {
        (void)machine.takeMonitoredFrames(*output);
        // Both results are cleared for every attempt, so an early exit cannot leave the verdict of
        // the previous take behind.
        took.reset();
        broke.reset();
        session.measure(state.measurementHost(), settings, std::nullopt,
                        [&took](bool measured) { took = measured; });
        // The sweep and its window take two seconds; the limit is for a loaded machine.
        dispatch::waitUntil([&took] { return took.has_value(); }, dispatch::Seconds(30.0));
        // The frames collected before this take were discarded at the top of the loop, so these
        // belong to the present one.
        played = machine.takeMonitoredFrames(*output);
        const auto room = machine.acousticPath(input->id);
        // Without a take, or without a known path from this very output to the microphone, there
        // is nothing to compare with. The loop ends, and the break stays empty.
        if (!took.value_or(false) || !room || room->arrivals.empty() ||
            room->outputUID != deviceUID(*output).value_or(""))
            break;
        // Zero channels tells the function that the speakers' signal is not known, so it does not
        // look at it.
        broke = takeBreak(session.lastRecording(), room->arrivals, played,
                          listening ? machine.monitoredChannels(*output) : 0);
        const auto [worst, worstAt] =
            responseDeviation(session.takes().back(), settings, room->arrivals);
        if (!broke->heard && worst < 1.0)
            break;
        // True only for a break farther than 1024 frames from all earlier ones. After a break at
        // frame 10000, one at 10500 ends the loop as a repeated fault, while one at 40000 allows
        // another take.
        const bool again =
            broke->heard && std::none_of(brokenAt.begin(), brokenAt.end(), [&](double at) {
                return std::fabs(at - broke->atFrame) <= kBreakReachFrames;
            });
        report.log(format("   NOTE: take %d, %.2f dB off the room's at %d Hz: ", attempt, worst,
                          int(worstAt)) +
                   broke->said +
                   (again          ? (attempt < kTakes ? "; measured again" : "")
                    : broke->heard ? "; where a take before it broke"
                                   : ""));
        // Ends the loop for a take heard whole but off the room's curve too, since measuring again
        // would hide a fault of the analysis.
        if (!again)
            break;
        brokenAt.push_back(broke->atFrame);
    }
    const double sweepDB = settings.levelDBFS;
    // An unknown volume counts as 1, which is 0 dB. A volume of 0.5 gives -6.0 dB, and the floor
    // keeps a muted output finite at -120 dB.
    const double volumeDB =
        20.0 * std::log10(std::max(1e-6f, outputVolume(*output).value_or(1.0f)));

    // What the speakers played: the sweep, at its level, on both channels.
    if (!listening) {
        report.fail("   [FAIL] the speakers " + std::string(eqcheck::kCannotListenLine));
    } else {
        const std::uint32_t channels = machine.monitoredChannels(*output);
        float left = 0.0f, right = 0.0f;
        // Samples are interleaved, so the number of frames is the size divided by the channels,
        // and the peaks of the first two channels are gathered separately.
        for (std::size_t f = 0; f < played.size() / channels; ++f) {
            left = std::max(left, std::fabs(played[f * channels]));
            right = std::max(right, std::fabs(played[f * channels + 1]));
        }
        const double leftDB = 20.0 * std::log10(std::max(1e-9f, left));
        const double rightDB = 20.0 * std::log10(std::max(1e-9f, right));
        // Gains multiply, so their decibels add: a sweep at -12 dB through a volume of -6 dB
        // should peak at -18 dB.
        const double expectedDB = sweepDB + volumeDB;
        report.check(std::fabs(leftDB - expectedDB) < 1.0 && std::fabs(rightDB - expectedDB) < 1.0,
                     format("the speakers play the sweep on both channels (peaks L %.1f dB, R "
                            "%.1f dB, expected %.1f dB)",
                            leftDB, rightDB, expectedDB));
    }
    if (!took.value_or(false)) {
        const auto& failure = session.lastFailure();
        report.check(false, "the microphone hears the sweep the speakers play (" +
                                (failure ? failure->message().toStdString()
                                         : std::string("no answer from the measurement")) +
                                ")");
    } else {
        judgeTake(report, session.takes().back(), settings, *input, *output, sweepDB + volumeDB);
        // Judged only when the room was known. If five takes broke at five different moments, the
        // last one still counts as broken and fails here.
        if (broke)
            report.check(!broke->heard,
                         "the sweep reaches the microphone whole (" + broke->said + ")");
    }
    // Waits for the engine to stop, at most 5 seconds, before the state file is removed.
    state.setEnabled(false);
    dispatch::waitUntil([&engine] { return !engine.isRunning(); }, dispatch::Seconds(5.0));
    QFile::remove(base + QStringLiteral(".json"));
}

void MeasurementSelfTest::judgeTake(SelfCheckReport& report, const MeasurementTake& take,
                                    const MeasurementState& settings,
                                    const MeasurementSession::Input& input, AudioObjectID output,
                                    double playedDB) {
    const std::vector<float>& ir = take.impulseResponse;
    // The largest sample by absolute value stands for the direct sound, and the expected positions
    // below are counted from it. An empty response leaves the index at 0 and gets -240 dB without
    // being read.
    std::size_t peak = 0;
    for (std::size_t i = 0; i < ir.size(); ++i)
        if (std::fabs(ir[i]) > std::fabs(ir[peak]))
            peak = i;
    const double peakDB =
        ir.empty() ? -240.0 : 20.0 * std::log10(std::max(1e-12f, std::fabs(ir[peak])));
    report.log(format("   take: recorded peak %.4f, impulse peak %.1f dB at %.1f ms",
                      double(take.recordedPeak), peakDB, 1000.0 * double(peak) / take.sampleRate));
    const std::optional<platform::audio::AcousticPath> room =
        platform::audio::AudioServer::current().machineControl().acousticPath(input.id);
    // A path that starts at another output says nothing about this take, so it is treated like an
    // unknown room. The order matters: the optional is tested before it is used.
    if (!room || room->arrivals.empty() || room->outputUID != deviceUID(output).value_or("")) {
        // A real room: nothing says what it should measure, so only the take is shown.
        report.check(!ir.empty() && peakDB > -60.0,
                     "the microphone hears the sweep the speakers play (a take with an impulse)");
        report.log("   SKIP — the room is not known to this audio server: its response is not "
                   "judged");
        return;
    }
    const double rate = take.sampleRate;
    const auto& arrivals = room->arrivals;
    const double direct = arrivals.front().delaySeconds;
    // The direct sound: its level is the speakers' times the room's gain.
    const double expectedDB = playedDB + 20.0 * std::log10(std::max(1e-6f, arrivals.front().gain));
    // The expected level adds the gain of the first arrival to what the speakers played: a gain of
    // 0.5 puts it 6.0 dB lower.
    report.check(std::fabs(peakDB - expectedDB) < 1.0,
                 format("the direct sound arrives at the room's gain (%.1f dB, expected %.1f dB)",
                        peakDB, expectedDB));
    // Every reflection where the room puts it, at its gain, and nothing elsewhere.
    std::vector<std::size_t> expectedAt;
    // Positions start from the measured peak and not from absolute delays, so latency in the audio
    // path does not shift them. The first entry is the peak itself.
    for (const auto& arrival : arrivals)
        expectedAt.push_back(peak +
                             std::size_t(std::lround((arrival.delaySeconds - direct) * rate)));
    // Starts at 1 because entry 0 is the direct sound, checked above.
    for (std::size_t k = 1; k < arrivals.size(); ++k) {
        const std::size_t at = expectedAt[k];
        std::size_t found = at;
        float largest = -1.0f;
        // Looks two samples to either side, yet the check demands the exact position: the
        // neighbours serve to notice a peak that lies beside it. The lower bound avoids wrapping
        // below zero.
        for (std::size_t i = at > 2 ? at - 2 : 0; i <= at + 2 && i < ir.size(); ++i)
            if (std::fabs(ir[i]) > largest) {
                largest = std::fabs(ir[i]);
                found = i;
            }
        // If the position lies past the end of the response, the largest value stays at -1 and the
        // ratio becomes 0, which fails the check.
        const double ratio =
            largest > 0.0f && ir[peak] != 0.0f ? double(largest / std::fabs(ir[peak])) : 0.0;
        const double wanted = double(arrivals[k].gain / arrivals.front().gain);
        // The tolerance is a tenth of the wanted ratio plus 0.01, so a reflection at 0.50 may
        // measure between 0.44 and 0.56.
        report.check(found == at && std::fabs(ratio - wanted) < 0.1 * wanted + 0.01,
                     format("a reflection is found %.2f ms after the direct sound at %.2f of its "
                            "level (expected %.2f ms, %.2f)",
                            1000.0 * (double(found) - double(peak)) / rate, ratio,
                            1000.0 * (arrivals[k].delaySeconds - direct), wanted));
    }
    float stray = 0.0f;
    std::size_t strayAt = 0;
    // The fade at the end of the window is the analysis's own.
    for (std::size_t i = 0; i < ir.size() * 3 / 4; ++i) {
        bool nearArrival = false;
        // Skips 24 samples on both sides of an expected arrival, 0.5 ms at 48000 Hz, where the
        // spread of the impulse itself lies. Both tests add instead of subtracting, so small
        // indices cannot wrap.
        for (const std::size_t at : expectedAt)
            nearArrival = nearArrival || (i + 24 >= at && i <= at + 24);
        if (!nearArrival && std::fabs(ir[i]) > stray) {
            stray = std::fabs(ir[i]);
            strayAt = i;
        }
    }
    // Expressed relative to the direct sound; -30 dB means about 3 percent of its amplitude.
    const double strayDB = 20.0 * std::log10(std::max(1e-12f, stray)) - peakDB;
    report.check(strayDB < -30.0,
                 format("nothing else arrives (the largest stray is %.1f dB at %.1f ms)", strayDB,
                        1000.0 * (double(strayAt) - double(peak)) / rate));

    // Repeats the comparison the live step used to decide on another take, with the same limit of
    // 1 dB, and this time counts it in the report.
    const auto [worst, worstAt] = responseDeviation(take, settings, arrivals);
    report.check(worst < 1.0,
                 format("the measured response is the room's within 1 dB, 30 Hz–16 kHz (worst "
                        "%.2f dB at %d Hz)",
                        worst, int(worstAt)));
}

} // namespace tavrin::selfcheck
