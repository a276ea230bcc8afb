#include "selfcheck/EngineSelfTest.h"

#include "devices/AudioProperties.h"
#include "devices/RouteMarker.h"
#include "engine/effects/GainEffect.h"
#include "engine/realtime/EffectChain.h"
#include "engine/realtime/FrameRing.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfCheckSignals.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"

#include <QCoreApplication>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <numbers>

namespace tavrin::selfcheck {

using detail::kTwoPi;
using detail::RingPtr;

namespace audio = platform::audio;

namespace {

float maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size())
        return std::numeric_limits<float>::infinity();
    float error = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float d = std::fabs(a[i] - b[i]);
        // A NaN anywhere is no match at all.
        if (!(d <= error))
            error = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
    }
    return error;
}

struct Step {
    int number;
    void (*run)(SelfCheckReport&);
};
} // namespace

QString EngineSelfTest::reportPath(const QStringList& arguments) {
    return SelfCheckArguments::reportPath(arguments, QString::fromLatin1(kReportFileName),
                                          SelfCheckSandbox::temporaryFolder());
}

int EngineSelfTest::run(const QStringList& arguments) {
    SelfCheckReport report(SelfCheckReport::Kind::standardError);
    return run(arguments, report);
}

int EngineSelfTest::run(const QStringList& arguments, SelfCheckReport& report) {
    runSteps(report, StepFilter::fromArguments(arguments));
    report.finish(reportPath(arguments));
    return report.exitStatus();
}

void EngineSelfTest::runSteps(SelfCheckReport& report, const StepFilter& filter) {
    report.title("Tavrin — Audio Engine self-test", kRuleLength);
    static constexpr Step steps[] = {
        {1, &EngineSelfTest::testNull},           {2, &EngineSelfTest::testGain},
        {3, &EngineSelfTest::testRing},           {4, &EngineSelfTest::testRouter},
        {5, &EngineSelfTest::testLiveRoute},      {6, &EngineSelfTest::testWatchdog},
        {7, &EngineSelfTest::testDriftResampler}, {8, &EngineSelfTest::testLowLatency},
    };
    for (const Step& step : steps) {
        if (filter.shouldRunStep(step.number)) {
            step.run(report);
        } else {
            report.log("");
            report.log(fmt::format("{}. (not selected by --tavrin-selftest-only)", step.number));
        }
    }
    report.result(kRuleLength);
}

std::vector<float> EngineSelfTest::makeNullSignal(int frames) {
    std::vector<float> signal(std::size_t(std::max(0, frames)) * 2);
    for (int i = 0; i < frames; ++i) {
        const double left =
            std::sin(i * kTwoPi * 440.0 / 48000.0) * 0.7 + std::fmod(i, 100) * 0.0003;
        const double right = std::sin(i * kTwoPi * 660.0 / 48000.0) * 0.5;
        signal[std::size_t(2 * i)] = float(left);
        signal[std::size_t(2 * i + 1)] = float(right);
    }
    return signal;
}

// --- Step 1 ---------------------------------------------------------------------------

void EngineSelfTest::testNull(SelfCheckReport& report) {
    report.stepHeader("1. NULL TEST — empty chain is bit-transparent");
    constexpr int frames = 2048;
    const std::vector<float> reference = makeNullSignal(frames);
    std::vector<float> work = reference;
    const RingPtr ring(ringBufferCreate(4096, 2));
    if (!ring) {
        report.fail("   [FAIL] ring alloc");
        return;
    }
    EffectChain chain; // eleven empty slots
    chain.processNodes(work.data(), frames, 2);
    ringBufferWrite(ring.get(), work.data(), frames);
    std::vector<float> output(std::size_t(frames) * 2, 0.0f);
    ringBufferRead(ring.get(), output.data(), frames);
    const float error = maxAbsDifference(reference, output);
    report.check(error == 0.0f,
                 fmt::format("max sample error = {} over {} frames (expected exactly 0)",
                             shortestFloatText(error), frames));
}

// --- Step 2 ---------------------------------------------------------------------------

void EngineSelfTest::testGain(SelfCheckReport& report) {
    report.stepHeader("2. GAIN TEST — a GainEffect proves the chain is real (DoD)");
    constexpr int frames = 2048;
    const std::vector<float> reference = makeNullSignal(frames);
    EffectChain chain;
    chain.prepare(2, 48000.0);
    auto gain = std::make_shared<GainEffect>();
    gain->targetGain = 0.5f;
    gain->currentGain = 0.5f;
    gain->sampleRate = 48000.0;
    gain->rampSeconds = 0.005;
    gain->smoothing = float(std::exp(-1.0 / (48000.0 * 0.005)));
    gain->isGeometric = false;
    gain->rampRatio = 1.0f;
    chain.setSlot(gain, 10);
    chain.rebuildRealtimeNodes();
    gain->currentGain = gain->targetGain.load();

    const auto processed = [&chain, &reference] {
        std::vector<float> copy = reference;
        for (AudioEffect* node : chain.rtNodes())
            node->process(copy.data(), frames, 2);
        return copy;
    };
    std::vector<float> expected = reference;
    for (float& v : expected)
        v *= 0.5f;
    const float error = maxAbsDifference(processed(), expected);
    report.check(error == 0.0f, fmt::format("0.5× gain: max error = {} (expected exactly 0)",
                                            shortestFloatText(error)));

    chain.setSlot(nullptr, 10);
    chain.rebuildRealtimeNodes();
    const std::vector<float> after = processed();
    report.check(after.size() == reference.size() && maxAbsDifference(after, reference) == 0.0f &&
                     std::equal(after.begin(), after.end(), reference.begin()),
                 "chain transparent again after removing the gain");
}

// --- Step 3 ---------------------------------------------------------------------------

void EngineSelfTest::testRing(SelfCheckReport& report) {
    report.stepHeader("3. RING — lock-free SPSC transport (TC-3)");
    {
        const RingPtr ring(ringBufferCreate(8, 2));
        if (!ring) {
            report.fail("   [FAIL] ring alloc");
            return;
        }
        float src[16] = {};
        float dst[16] = {};
        std::uint64_t written = 0;
        std::uint64_t read = 0;
        bool inOrder = true;
        for (int r = 0; r < 200; ++r) {
            const auto n = std::uint32_t(r % 5 + 1);
            for (std::uint32_t j = 0; j < n; ++j) {
                src[2 * j] = float(written + j);
                src[2 * j + 1] = -float(written + j);
            }
            const std::uint32_t accepted = ringBufferWrite(ring.get(), src, n);
            written += accepted;
            const std::uint32_t got = ringBufferRead(ring.get(), dst, accepted);
            for (std::uint32_t k = 0; k < got; ++k)
                inOrder =
                    inOrder && dst[2 * k] == float(read + k) && dst[2 * k + 1] == -float(read + k);
            read += got;
        }
        report.check(inOrder && written == read,
                     fmt::format("wraparound FIFO order intact over {} frames", read));
    }
    {
        const RingPtr ring(ringBufferCreate(8, 2));
        if (!ring) {
            report.fail("   [FAIL] ring alloc");
            return;
        }
        float buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), 7.0f);
        const std::uint32_t got = ringBufferRead(ring.get(), buffer, 4);
        const std::uint64_t underruns = ringBufferUnderrunFrames(ring.get());
        const bool zeroed =
            std::all_of(std::begin(buffer), std::end(buffer), [](float v) { return v == 0.0f; });
        report.check(
            zeroed && got == 0 && underruns == 4,
            fmt::format("underrun: 0 real frames, zero-filled, underrunFrames={}", underruns));
    }
    {
        const RingPtr ring(ringBufferCreate(8, 2));
        if (!ring) {
            report.fail("   [FAIL] ring alloc");
            return;
        }
        float buffer[24];
        std::fill(std::begin(buffer), std::end(buffer), 1.0f);
        const std::uint32_t accepted = ringBufferWrite(ring.get(), buffer, 12);
        const std::uint64_t dropped = ringBufferOverrunFrames(ring.get());
        report.check(accepted == 8 && dropped == 4 && ringBufferAvailableFrames(ring.get()) == 8,
                     fmt::format("overflow: wrote {}/12, droppedFrames={}", accepted, dropped));
    }
}

// --- Step 4 ---------------------------------------------------------------------------

void EngineSelfTest::testRouter(SelfCheckReport& report) {
    report.stepHeader("4. ROUTER — the audio server's real default-output control");
    const auto devices = outputDeviceList();
    std::string names;
    for (const auto& entry : devices) {
        if (!names.empty())
            names += ", ";
        names += entry.name;
    }
    report.log("   output devices: " + names);
    report.check(!devices.empty(), "at least one output device present");

    const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!device) {
        report.fail("   [FAIL] read default output");
        return;
    }
    const std::string name = deviceName(*device).value_or("?");
    const double nominal = nominalSampleRate(*device).value_or(0.0);
    const double rate = nominal > 0 ? nominal : 0.0;
    const std::uint32_t channels = channelCount(*device, audio::kScopeOutput);
    report.log(
        fmt::format("   default output: {} — {} Hz, {} ch", name, std::int64_t(rate), channels));
    report.check(rate > 0 && channels > 0, "default device reports a valid format");

    const bool set =
        setDefaultDevice(*device, audio::kPropertyDefaultOutputDevice, "setDefaultOutputDevice");
    const auto again = defaultDevice(audio::kPropertyDefaultOutputDevice);
    report.check(set && again && *again != 0 && *again == *device,
                 "idempotent setDefaultOutputDevice succeeded (audio undisturbed)");

    // A marker an unclean exit left behind is put back afterwards, so this step never
    // loses the record the next launch needs to give the outputs back.
    const auto leftBehind = RouteMarker::read();
    RouteMarker marker;
    marker.previousDefaultUID = deviceUID(*device).value_or("UID");
    marker.routedToUID = audio::kPluginDeviceUID;
    marker.previousSystemDefaultUID = std::nullopt;
    marker.write();
    const auto first = RouteMarker::read();
    RouteMarker::remove();
    const auto second = RouteMarker::read();
    report.check(first && *first == marker && !second, "route marker write→read→clear round-trips");
    if (leftBehind)
        leftBehind->write();
}

} // namespace tavrin::selfcheck
