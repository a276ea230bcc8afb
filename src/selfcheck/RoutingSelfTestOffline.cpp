// The routing suite's sections that need no audio hardware: lane plans, the matrix
// mixer, the engine's gate, monitor curves and the one-click send.
#include "platform/dispatch/Dispatch.h"
#include "routing/RoutingEngine.h"
#include "routing/RoutingMixer.h"
#include "selfcheck/RoutingSelfTest.h"
#include "selfcheck/RoutingSelfTestFixtures.h"
#include "state/RoutingStateJson.h"

#include <QJsonDocument>
#include <QUuid>
#include <cmath>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace routingoffline {

RoutingSource makeSource(RoutingSourceKind kind, int channels, ChannelMatrix routing,
                         bool enabled = true, bool muted = false) {
    RoutingSource s;
    s.kind = std::move(kind);
    s.isEnabled = enabled;
    s.isMuted = muted;
    s.channelCount = channels;
    s.routing = std::move(routing);
    return s;
}

VirtualDevice makeDevice(const QString& name, int channels, std::vector<RoutingSource> sources) {
    VirtualDevice d;
    d.name = name;
    d.channelCount = channels;
    d.sources = std::move(sources);
    return d;
}

VirtualDevice planFixture() {
    return makeDevice(
        "Test", 4,
        {makeSource(RoutingSourceKind::passThru(), 4, {{0}, {1}, {2}, {3}}),
         makeSource(RoutingSourceKind::app("com.example.player"), 2, {{0}, {1}}),
         makeSource(RoutingSourceKind::app("com.example.not-running"), 2, {{0}, {1}}),
         makeSource(RoutingSourceKind::systemOther(), 2, {{0}, {1}}, true, true),
         makeSource(RoutingSourceKind::inputDevice("Test-Mic-UID"), 1, {{0, 1}}),
         makeSource(RoutingSourceKind::inputDevice("missing-device"), 2, {{0}, {1}}),
         makeSource(RoutingSourceKind::app("com.example.player"), 2, {{0}, {1}}, false)});
}

std::vector<RoutingLane> planLanes(const VirtualDevice& device, std::uint32_t object) {
    return RoutingEngine::lanes(
        device, [object](const std::string& b) { return testProcessObjects(b, object); },
        [](const std::string& uid) { return uid == "Test-Mic-UID"; });
}

ParametricBand peak(double frequency, double gainDB, double q) {
    ParametricBand b;
    b.frequency = frequency;
    b.gainDB = gainDB;
    b.q = q;
    return b;
}

ExpertEQParams curve(double gainDB, double q, double preampDB) {
    ExpertEQParams p;
    p.bands = ExpertEQParams::clampedBands({peak(120, gainDB, q)});
    p.preampDB = preampDB;
    return p;
}

bool equalAsFloats(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace routingoffline
using namespace routingoffline;

// --- Plan -----------------------------------------------------------------------------

void RoutingSelfTest::testPlan(SelfCheckReport& report) {
    report.stepHeader("1. PLAN — a graph's sources become capture lanes");
    const VirtualDevice fixture = planFixture();
    const auto lanes = planLanes(fixture, 41);
    report.check(lanes.size() == 3,
                 fmt::format("3 lanes derived (pass-through laneless, unresolvables and disabled "
                             "skipped) — got {}",
                             lanes.size()));
    if (lanes.size() == 3) {
        using Kind = RoutingLane::Backing::Kind;
        if (lanes[0].backing.kind != Kind::hardwareInput) {
            report.fail("   [FAIL] first lane is not the hardware input");
        } else {
            report.check(lanes[0].backing.uid == "Test-Mic-UID",
                         "hardware-input lane comes FIRST (aggregate sub-device streams precede "
                         "taps)");
        }
        report.check(lanes[0].channelCount == 1 && lanes[0].routing == ChannelMatrix{{0, 1}},
                     "hardware lane keeps its channel count + fan-out matrix");
        if (lanes[1].backing.kind == Kind::processTap) {
            report.check(lanes[1].backing.objects == std::vector<std::uint32_t>{41},
                         "app lane resolved to its live process objects");
        } else {
            report.fail("   [FAIL] second lane is not the app tap");
        }
        report.check(lanes[2].backing.kind == Kind::globalExceptTap,
                     lanes[2].backing.kind == Kind::globalExceptTap
                         ? "System/Other global-except lane is LAST"
                         : "last lane is not the global-except tap");
        report.check(lanes[2].sourceID == fixture.sources[3].id,
                     "the MUTED System/Other source keeps its lane (mute is a gain, unmute is "
                     "rebuild-free)");
    }
    VirtualDevice twice = fixture;
    twice.sources.push_back(makeSource(RoutingSourceKind::systemOther(), 2, {{0}, {1}}));
    const auto again = planLanes(twice, 41);
    const auto global = std::count_if(again.begin(), again.end(), [](const RoutingLane& l) {
        return l.backing.kind == RoutingLane::Backing::Kind::globalExceptTap;
    });
    report.check(global == 1, "at most one global-except lane (no double-counted System/Other)");
}

// --- Matrix ---------------------------------------------------------------------------

void RoutingSelfTest::testMatrix(SelfCheckReport& report) {
    report.stepHeader("2. MATRIX — routing wiring is exact; out-of-width wiring is inert");
    constexpr int frames = 64;
    std::vector<float> input(frames * 2);
    for (int k = 0; k < frames; ++k) {
        input[std::size_t(2 * k)] = float(k) * 0.001f;
        input[std::size_t(2 * k + 1)] = float(k) * -0.002f;
    }
    // One sample of headroom on each side shows a write outside the bus.
    std::vector<float> guarded(frames * 2 + 2, 7.0f);
    float* output = guarded.data() + 1;
    const float* sources[] = {input.data()};

    RoutingMixer mixer;
    RoutingMixer::Matrix matrix;
    matrix.sampleRate = 48000;
    matrix.smoothing = 0.995842f;
    matrix.outputChannelCount = 2;
    matrix.activeLaneCount = 1;
    matrix.configureLane(0, 2, {{0}, {1}});
    mixer.setMatrix(matrix);
    mixer.setGain(1.0f, 0, true);
    mixer.mix(sources, 1, frames, output);
    const std::vector<float> first(output, output + frames * 2);
    report.check(equalAsFloats(first, input), "stereo identity lane is a bit-exact passthrough");

    matrix.configureLane(0, 2, {{5}, {1}});
    mixer.setMatrix(matrix);
    mixer.mix(sources, 1, frames, output);
    bool inert = guarded.front() == 7.0f && guarded.back() == 7.0f;
    for (int k = 0; k < frames; ++k) {
        const float left = output[2 * k];
        const float right = output[2 * k + 1];
        inert = inert && std::isfinite(left) && std::isfinite(right) && left == 0.0f &&
                right == input[std::size_t(2 * k + 1)];
    }
    report.check(
        inert, "wiring to a channel beyond the live bus is silent + safe (no out-of-frame write)");
}

// --- Gate and null --------------------------------------------------------------------

void RoutingSelfTest::testGateNull(SelfCheckReport& report) {
    report.stepHeader("3. GATE / NULL — an unarmed engine and a disabled graph are a perfect null");
    RoutingState gate;
    gate.isEnabled = true;
    gate.devices.push_back(
        makeDevice("V", 2, {makeSource(RoutingSourceKind::systemOther(), 2, {{0}, {1}})}));

    RoutingEngine unarmed;
    unarmed.lastState = gate;
    unarmed.reconcile(false);
    report.check(unarmed.mode().kind == RoutingEngine::Mode::Case::inactive,
                 "an unarmed engine stays inactive with an enabled graph (the launch path "
                 "before arming)");

    gate.isEnabled = false;
    RoutingEngine armed;
    armed.setArmed(true);
    armed.reconcile(false);
    armed.lastState = gate;
    armed.reconcile(false);
    report.check(armed.mode().kind == RoutingEngine::Mode::Case::inactive,
                 "disabled graph never engages");
    armed.disarm();
}

// --- Monitor curves -------------------------------------------------------------------

void RoutingSelfTest::testMonitorEQ(SelfCheckReport& report) {
    report.stepHeader("12. MONITOR EQ — each monitor carries its own correction");
    MonitorTap monitor;
    monitor.deviceUID = "spk";
    monitor.routing = {{0}, {1}};
    VirtualDevice device = makeDevice("V", 2, {});
    device.monitors.push_back(monitor);
    const auto before = RoutingEngine::monitorPlans(device, isTestMonitorDevice);
    device.updateMonitor(monitor.id, [](MonitorTap& m) { m.setEQ(curve(6, 0.8, -2)); });
    const auto after = RoutingEngine::monitorPlans(device, isTestMonitorDevice);
    report.check(!before.empty() && before == after,
                 "an EQ edit leaves the monitor plan identical (live push, no rebuild)");

    const ExpertEQParams flatCurve = ExpertEQParams::flat();
    report.check(equalAsFloats(renderThroughMonitorEQ(flatCurve, 4096, 48000),
                               monitorEQReference(4096, 48000)),
                 "a monitor with no curve is bit-for-bit unchanged (the perfect null)");

    const ExpertEQParams boostCurve = curve(9, 0.7, 0);
    const ExpertEQParams cutCurve = curve(-9, 0.7, 0);
    const float boost = tailRMS(renderThroughMonitorEQ(boostCurve, 4096, 48000));
    const float cut = tailRMS(renderThroughMonitorEQ(cutCurve, 4096, 48000));
    const float flat = tailRMS(renderThroughMonitorEQ(flatCurve, 4096, 48000));
    report.log(
        fmt::format("   100 Hz RMS — flat {:.5f} · +9 dB monitor {:.5f} · −9 dB monitor {:.5f}",
                    flat, boost, cut));
    report.check(boost > 1.5f * flat && 0.7f * flat > cut,
                 "one monitor boosts while another cuts, from the identical bus");
    const double d = 20.0 * std::log10(double(boost) / double(cut));
    report.check(d > 9, fmt::format("the two monitors differ by {:.1f} dB at 120 Hz", d));
    const float r44 = tailRMS(renderThroughMonitorEQ(boostCurve, 4096, 44100));
    const float r96 = tailRMS(renderThroughMonitorEQ(boostCurve, 4096, 96000));
    report.check(r44 > 1.4f * flat && r96 > 1.4f * flat,
                 fmt::format("the same curve boosts at both device rates (44.1 k {:.5f} · 96 k "
                             "{:.5f})",
                             r44, r96));

    MonitorTap withCurve = monitor;
    withCurve.id = QUuid::createUuid();
    withCurve.eq = boostCurve;
    std::optional<MonitorTap> decoded;
    try {
        decoded =
            json::decodeJson<MonitorTap>(json::Json::parse(json::encodeJson(withCurve).dump()));
    } catch (const std::exception&) {
        decoded.reset();
    }
    if (!decoded) {
        report.fail("   [FAIL] monitor curve failed to round-trip");
    } else {
        report.check(decoded->eq && decoded->eq->bands == boostCurve.bands &&
                         decoded->eq->preampDB == 0,
                     "a monitor curve round-trips through JSON");
    }

    const std::string older =
        "{\"id\":\"" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() +
        "\",\"deviceUID\":\"spk\",\"isEnabled\":true,\"volume\":1,\n \"isMuted\":false,"
        "\"routing\":[[0],[1]]}";
    std::optional<MonitorTap> old;
    try {
        old = json::decodeJson<MonitorTap>(json::Json::parse(older));
    } catch (const std::exception&) {
        old.reset();
    }
    report.check(old && !old->eq,
                 "a monitor written before curves existed decodes to no curve (additive, no "
                 "schema bump)");
}

// --- Quick send -----------------------------------------------------------------------

void RoutingSelfTest::testQuickSend(SelfCheckReport& report) {
    report.stepHeader(
        "13. QUICK SEND — one click puts an app on its own output, and nothing is heard twice");
    const auto fixture = makeRoutingTestState();
    AppState& app = fixture->state();
    RoutingController& routing = app.routing();
    const QString bundle = QStringLiteral("com.example.player");

    const std::optional<QUuid> kept = routing.addVirtualDevice(QStringLiteral("My Stream"));
    if (kept) {
        routing.updateVirtualDevice(
            *kept, [&](VirtualDevice& d) { d.addSourceIfMissing(RoutingSourceKind::app(bundle)); });
        routing.addMonitor(QStringLiteral("spk"), *kept);
    }
    std::optional<VirtualDevice> snapshot;
    for (const auto& d : routing.state().devices)
        if (kept && d.id == *kept) {
            snapshot = d;
            break;
        }

    routing.sendAppToOwnOutput(bundle, QStringLiteral("Player"), QStringLiteral("spk"));
    const auto send = routing.quickSendDevice(bundle);
    if (!send) {
        report.fail("   [FAIL] the send did not build a device");
        return;
    }
    const auto monitorUIDs = [](const VirtualDevice& d) {
        std::vector<QString> uids;
        for (const auto& m : d.monitors)
            uids.push_back(m.deviceUID);
        return uids;
    };
    std::vector<RoutingSourceKind> kinds;
    for (const auto& s : send->sources)
        kinds.push_back(s.kind);
    report.check(kinds == std::vector<RoutingSourceKind>{RoutingSourceKind::app(bundle)},
                 "the send's device carries exactly one source: that app");
    report.check(monitorUIDs(*send) == std::vector<QString>{"spk"},
                 "and exactly one monitor: the chosen output");
    const std::string slotText = send->driverSlot ? std::to_string(*send->driverSlot) : "none";
    report.check(send->driverSlot && *send->driverSlot > 0,
                 "it took slot " + slotText + " — never slot 0 (that is Tavrin Mix)");
    report.check(routing.state().isEnabled, "routing is switched on by the same gesture");
    const auto lanes = RoutingEngine::lanes(
        *send, [](const std::string& b) { return testProcessObjects(b, 77); },
        [](const std::string&) { return false; });
    report.check(lanes.size() == 1 &&
                     lanes[0].backing.kind == RoutingLane::Backing::Kind::processTap &&
                     lanes[0].backing.objects == std::vector<std::uint32_t>{77},
                 "the graph plans one process-tap lane for the sent app");
    const auto plans = RoutingEngine::monitorPlans(*send, isTestMonitorDevice);
    report.check(plans.size() == 1 && plans[0].deviceUID == "spk",
                 "and one monitor plan on the chosen output");
    const auto muted = [&] {
        const auto& levels = app.mixer().appMixer().levels;
        const auto it = levels.find(bundle);
        return it != levels.end() ? it->second.isMuted : AppLevel::defaultLevel().isMuted;
    };
    report.check(!muted(), "the app stays in the main mix until its own output plays it");
    report.check(platform::dispatch::waitUntil(
                     muted, platform::dispatch::Seconds(RoutingEngine::kPlayGiveUpSeconds + 1.0)),
                 "then its lane is muted in the main mix (here: once the send gives up waiting)");

    routing.sendAppToOwnOutput(bundle, QStringLiteral("Player"), QStringLiteral("hp"));
    const auto send2 = routing.quickSendDevice(bundle);
    const auto& devices = routing.state().devices;
    report.check(
        std::count_if(devices.begin(), devices.end(),
                      [](const VirtualDevice& d) { return d.quickSendBundleID.has_value(); }) == 1,
        "a second send replaces the first rather than piling up devices");
    report.check(send2 && monitorUIDs(*send2) == std::vector<QString>{"hp"},
                 "and it moved to the new output");
    const VirtualDevice* first = devices.empty() ? nullptr : &devices.front();
    const bool sameFirst =
        (first == nullptr && !kept) ||
        (first != nullptr && kept && first->id == *kept && snapshot && *first == *snapshot);
    report.check(sameFirst,
                 "the hand-built device that looks identical is never edited or reordered");

    routing.stopSendingApp(bundle);
    report.check(!routing.quickSendDevice(bundle), "\"Main mix\" removes the send's device");
    report.check(!muted(), "and returns the app to the main mix");
    std::vector<QUuid> ids;
    for (const auto& d : routing.state().devices)
        ids.push_back(d.id);
    report.check(ids == (kept ? std::vector<QUuid>{*kept} : std::vector<QUuid>{}),
                 "only the send's own device was removed");
}

} // namespace tavrin::selfcheck
