#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "selfcheck/FloatWavFile.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "selfcheck/TapCaptureSelfTest.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace tavrin::selfcheck {

namespace audio = platform::audio;

namespace {

constexpr std::uint32_t kSeed = 0x7A5C0DE5u; // any fixed value: reference and capture are
                                             // only compared with each other
constexpr float kMarkerLevel = 0.4f;

float noiseSample(std::uint32_t state) {
    const auto n = std::int32_t((state >> 9) % 20000u) - 10000;
    return float(n) / 30000.0f;
}

} // namespace

std::vector<float> TapCaptureSelfTest::bitExactReference(double sampleRate) {
    const auto noiseFrames = std::int64_t(2.0 * sampleRate);
    std::vector<float> out;
    out.reserve(std::size_t(2 * (noiseFrames + 2 * kMarkerFrames)));
    for (std::int64_t i = 0; i < 2 * kMarkerFrames; ++i) {
        const float v = i < kMarkerFrames ? 0.5f : -0.5f;
        out.push_back(v);
        out.push_back(v);
    }
    std::uint32_t state = kSeed;
    for (std::int64_t i = 0; i < noiseFrames; ++i) {
        state = state * 1664525u + 1013904223u;
        out.push_back(noiseSample(state));
        state = state * 1664525u + 1013904223u;
        out.push_back(noiseSample(state));
    }
    return out;
}

TapCaptureSelfTest::Comparison TapCaptureSelfTest::compareCapture(std::span<const float> captured,
                                                                  std::span<const float> reference,
                                                                  double sampleRate) {
    Comparison result;
    const auto count = std::int64_t(captured.size());
    const auto refCount = std::int64_t(reference.size());
    const auto at =
        std::find_if(captured.begin(), captured.end(), [](float s) { return s >= kMarkerLevel; });
    if (at == captured.end())
        return result; // noMarker
    const std::int64_t m = (std::int64_t(at - captured.begin()) / 2) * 2;
    result.marker = m;

    const std::int64_t lo = m < 400 ? 0 : m - 400;
    const std::int64_t hi =
        std::min(m + 400, std::max<std::int64_t>(0, count - refCount / 8 - 4096));
    std::int64_t best = m;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::int64_t offset = lo; offset <= hi; offset += 2) {
        double score = 0;
        for (std::int64_t j = 0; j <= 4092 && j < refCount; j += 4)
            score += double(captured[std::size_t(offset + j)]) * double(reference[std::size_t(j)]);
        if (score > bestScore) {
            bestScore = score;
            best = offset;
        }
    }
    result.aligned = best;

    const auto skip = std::int64_t(0.25 * sampleRate);
    const std::int64_t e = 2 * skip;
    const std::int64_t f = best + e;
    const std::int64_t v = std::min(count - f, refCount - e);
    result.compared = v;
    if (v <= std::int64_t(sampleRate)) {
        result.verdict = Comparison::Verdict::tooShort;
        return result;
    }
    std::int64_t exactCount = 0;
    float maxAbs = 0.0f;
    double sab = 0;
    double saa = 0;
    for (std::int64_t i = 0; i < v; ++i) {
        const float a = reference[std::size_t(e + i)];
        const float b = captured[std::size_t(f + i)];
        exactCount += a == b ? 1 : 0;
        maxAbs = std::max(maxAbs, std::fabs(a - b));
        sab += double(a) * double(b);
        saa += double(a) * double(a);
    }
    result.exact = double(exactCount) / double(v);
    result.maxAbs = maxAbs;
    result.gain = saa > 0 ? sab / saa : 0.0;
    double residual = 0;
    for (std::int64_t i = 0; i < v; ++i) {
        const double d = double(captured[std::size_t(f + i)]) -
                         result.gain * double(reference[std::size_t(e + i)]);
        residual += d * d;
    }
    result.residualDB = saa > 0 ? 10.0 * std::log10(std::max(1e-30, residual / saa)) : 0.0;

    const bool worked = result.exact > 0.9999 ||
                        (result.gain > 0.5 && result.gain < 2.0 && result.residualDB < -3.0);
    if (!worked)
        result.verdict = Comparison::Verdict::didNotWork;
    else if (result.exact > 0.9999)
        result.verdict = Comparison::Verdict::bitExact;
    else if (result.residualDB < -100.0)
        result.verdict = Comparison::Verdict::constantGain;
    else
        result.verdict = Comparison::Verdict::converted;
    return result;
}

// --- Step 11 ---------------------------------------------------------------------------

void TapCaptureSelfTest::stepBitExactness(SelfCheckReport& report) {
    report.stepHeader("11. BIT-EXACTNESS — is the tap a copy of the producer's samples?");
    // The pinned fact belongs to the audio server: the simulated machine's hands a tap the
    // producer's samples unchanged. A server with no such promise has nothing to compare
    // the capture with. Either way the engine withholds its bit-perfect claim on the tap
    // path.
    if (!audio::AudioServer::current().machineControl().tapsKeepProducerSamples()) {
        report.note("SKIP — this audio server has no pinned measurement of what a tap does to "
                    "the producer's samples; bit-exactness is not judged here");
        return;
    }
    const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice);
    const auto rate = device ? nominalSampleRate(*device) : std::nullopt;
    if (!device || !rate || !(*rate > 0)) {
        report.fail("  FAIL — no default output device to match the reference rate to");
        return;
    }
    const double r = *rate;
    report.log(fmt::format("  reference generated at the default output's own rate: {} @ {} Hz",
                           deviceName(*device).value_or("?"), std::int64_t(r)));
    const std::vector<float> reference = bitExactReference(r);
    const QString path =
        SelfCheckSandbox::suiteTemporaryFolder() + QStringLiteral("tavrin-bitexact.wav");
    QFile::remove(path);
    if (const QString error = writeFloatWAV(path, reference, r); !error.isEmpty()) {
        report.fail("  FAIL — could not write the reference file: " + error.toStdString());
        return;
    }
    const detail::RingPtr ring(ringBufferCreate(65536, 2));
    if (!ring) {
        report.fail("  FAIL — ring create failed");
        QFile::remove(path);
        return;
    }
    // The machine's other players would be captured with the reference.
    const eqcheck::QuietPlayers quiet;
    SystemTapCaptureSource tap(SystemTapCaptureSource::Role::capture);
    if (!startTap(tap, ring.get(), r)) {
        report.fail("  FAIL — tap failed to start");
        tap.stop();
        QFile::remove(path);
        return;
    }
    SelfTestTonePlayer player;
    std::vector<float> captured;
    captured.reserve(2 * reference.size());
    std::vector<float> scratch(16384);
    const auto drain = [&] {
        while (const std::uint32_t available = ringBufferAvailableFrames(ring.get())) {
            const std::uint32_t got = ringBufferRead(ring.get(), scratch.data(),
                                                     std::min<std::uint32_t>(available, 8192));
            if (got == 0)
                break;
            captured.insert(captured.end(), scratch.begin(), scratch.begin() + 2 * got);
        }
    };
    // A machine too loaded to keep its clock loses stretches of a capture, and such a
    // capture says nothing about the tap: the reference is played again, at most three
    // times, before the comparison's own verdict stands.
    Comparison c;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        drainRing(ring.get());
        captured.clear();
        const std::uint64_t overrun = ringBufferOverrunFrames(ring.get());
        if (!player.playFile(path)) {
            report.fail("  FAIL — could not spawn the reference player: the file cannot be played");
            tap.stop();
            QFile::remove(path);
            return;
        }
        // Capture until as much as the reference (plus half a second) came in, or a
        // generous limit passes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        const std::size_t wanted = reference.size() + std::size_t(r);
        while (captured.size() < wanted && std::chrono::steady_clock::now() < deadline) {
            drain();
            sleep(0.05);
        }
        drain();
        player.stop();
        c = compareCapture(captured, reference, r);
        const bool lost = ringBufferOverrunFrames(ring.get()) != overrun;
        const bool measured = c.verdict == Comparison::Verdict::bitExact ||
                              c.verdict == Comparison::Verdict::constantGain ||
                              c.verdict == Comparison::Verdict::converted;
        if ((measured && !lost) || attempt == 3)
            break;
        report.log(fmt::format("  capture disturbed ({}) — playing the reference again",
                               lost ? "ring overflow" : "no usable alignment"));
    }
    report.check(captured.size() > reference.size() / 2,
                 fmt::format("captured enough audio to compare ({} samples)", captured.size()));
    switch (c.verdict) {
    case Comparison::Verdict::noMarker:
        report.fail("  FAIL — reference marker never appeared in the capture (nothing captured?)");
        break;
    case Comparison::Verdict::tooShort:
        if (c.aligned != c.marker)
            report.log(fmt::format("  alignment refined by {} samples (marker gave {})",
                                   c.aligned - c.marker, c.marker));
        report.fail(fmt::format("  FAIL — not enough aligned samples to judge ({})", c.compared));
        break;
    default:
        if (c.aligned != c.marker)
            report.log(fmt::format("  alignment refined by {} samples (marker gave {})",
                                   c.aligned - c.marker, c.marker));
        report.log(fmt::format("  compared {} samples · exact {:.4f}% · max|Δ| {:.3e} · best-fit "
                               "gain {:.6f} · residual after gain {:.1f} dB",
                               c.compared, 100.0 * c.exact, c.maxAbs, c.gain, c.residualDB));
        break;
    }
    if (c.verdict == Comparison::Verdict::bitExact)
        report.log(fmt::format("  PASS — bit-exact (exact {:.4f}%) — the PINNED measurement of "
                               "this machine: its audio server hands a tap the producer's "
                               "samples unchanged (the engine still withholds the bit-perfect "
                               "claim on the tap path)",
                               100.0 * c.exact));
    else if (c.verdict == Comparison::Verdict::constantGain ||
             c.verdict == Comparison::Verdict::converted)
        report.fail(fmt::format("  FAIL — the tap no longer delivers the producer's samples "
                                "bit-exactly (exact {:.4f}%, gain {:.6f}, residual {:.1f} dB) — "
                                "a CHANGE from the pinned measurement of this machine",
                                100.0 * c.exact, c.gain, c.residualDB));
    else if (c.verdict == Comparison::Verdict::didNotWork)
        report.fail(fmt::format("  FAIL — the comparison itself did not work (gain {:.6f}, "
                                "residual {:.1f} dB) — alignment, capture or reference rate is "
                                "wrong, so this run measures nothing about the tap",
                                c.gain, c.residualDB));
    tap.stop();
    QFile::remove(path);
}

} // namespace tavrin::selfcheck
