// The settings suite's last two steps: the settings section through the state file and
// tolerant decoding, and the route marker with a live wake recovery.
#include "appstate/PreferencesController.h"
#include "audioengine/AudioEngine.h"
#include "audioengine/EngineWatchdog.h"
#include "devices/AudioProperties.h"
#include "devices/RouteMarker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/paths/Paths.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/SettingsLifecycleSelfTest.h"
#include "selfcheck/ToneInputSource.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/AppSettingsStateJson.h"
#include "state/PersistedStateJson.h"
#include "state/json/JsonText.h"
#include "support/Telemetry.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
using namespace settingscheck;

// --- Step 4 ------------------------------------------------------------------------------

void SettingsLifecycleSelfTest::checkPersistence(SelfCheckReport& report) {
    report.stepHeader("4. PERSISTENCE — settings round-trip + tolerant decode", true);
    // These are names only, and nothing exists on disk yet. The first two models share the state
    // file but no other path; the third model has a file of its own, so it inherits nothing from
    // them.
    const QString stateFile = temporaryPath(QStringLiteral("state.json"));
    const QString presets = temporaryPath(QStringLiteral("presets"));
    const QString presets2 = temporaryPath(QStringLiteral("p2"));
    const QString stateFile3 = temporaryPath(QStringLiteral("s3"));
    const QString presets3 = temporaryPath(QStringLiteral("p3"));
    // Each model counts into a metrics folder of its own, never the shared one.
    const QString metrics = temporaryPath(QStringLiteral("diag-store"));
    const QString metrics2 = temporaryPath(QStringLiteral("d2"));
    const QString metrics3 = temporaryPath(QStringLiteral("d3"));

    {
        // The block ends this model's life before the next one opens the same file, so the two
        // never hold it together.
        auto first = makeSelfTestAppState(stateFile, presets, metrics);
        PreferencesController& preferences = first->state().preferences();
        // Beta and "off" are both the opposite of the defaults checked further down, so finding
        // them in the second model shows that they came through the file.
        preferences.setUpdateChannel(UpdateChannel::beta);
        preferences.setAutomaticUpdateChecks(false);
        preferences.setDiagnosticsSharing(true);
        preferences.setCrashReportsEnabled(true);
        // The flush has to follow the last setter, so that the file read by the second model holds
        // all four changes.
        first->state().flushOnTerminate();
    }
    {
        auto second = makeSelfTestAppState(stateFile, presets2, metrics2);
        // This is a reference into the second model, so it must not outlive this block.
        const AppSettingsState& settings = second->state().preferences().settings();
        report.check("update channel persisted", settings.updateChannel == UpdateChannel::beta, "");
        report.check("auto-check toggle persisted", !settings.automaticUpdateChecks, "");
        report.check("diagnostics consent persisted", settings.diagnosticsEnabled, "");
        report.check("crash consent persisted", settings.crashReportsEnabled, "");
    }

    const json::CodingOptions options{json::DateEpoch::reference2001};
    const auto root = json::parseJsonText(R"({"schemaVersion":1,"isEnabled":false})");
    // Text that fails to parse and JSON that fails to decode both end as an empty optional, so one
    // branch below reports either. The parsed value is dereferenced only after ok().
    const auto state =
        root.ok() ? json::JsonValue<PersistedState>::decode(*root.value, options) : std::nullopt;
    if (!state) {
        report.check("PersistedState without `settings` decodes", false, "");
    } else {
        // The comparison covers the whole record, but it would still hold if the defaults
        // themselves changed. The two consent flags are therefore named as well, which pins them
        // to on.
        report.check("missing `settings` decodes to defaults (stable + consent ON)",
                     state->settings == AppSettingsState::defaults() &&
                         state->settings.diagnosticsEnabled && state->settings.crashReportsEnabled,
                     "");
    }

    // A settings record is migrated where the product reads it: inside the state file.
    const auto partialJson = json::parseJsonText(R"({"settings":{"updateChannel":"beta"}})");
    const auto partial = partialJson.ok()
                             ? json::JsonValue<PersistedState>::decode(*partialJson.value, options)
                             : std::nullopt;
    if (!partial) {
        report.check("partial settings decodes", false, "");
    } else {
        const AppSettingsState& settings = partial->settings;
        // The text supplies the channel alone, so the other two values can only be filled in by
        // decoding. A decoder that dropped the whole record because of missing keys would lose
        // beta and fail here.
        report.check("partial settings keeps known field, defaults the rest",
                     settings.updateChannel == UpdateChannel::beta &&
                         settings.automaticUpdateChecks && settings.diagnosticsEnabled,
                     "");
        // The text carries no schema version at either level, so the number found here was put
        // there while decoding.
        report.check("migration stamps current schema version",
                     settings.schemaVersion == AppSettingsState::currentSchemaVersion, "");
    }

    {
        auto third = makeSelfTestAppState(stateFile3, presets3, metrics3);
        PreferencesController& preferences = third->state().preferences();
        // The default "on" is no consent until the user has reviewed it: off, then on,
        // is the user's own yes.
        preferences.setDiagnosticsSharing(false);
        preferences.setDiagnosticsSharing(true);
        // The metrics folder is new, so this single incident must bring the count to exactly 1.
        third->state().telemetry().recordSilenceIncident();
        // The count is kept in a local because switching sharing off on the next line is expected
        // to reset the metrics.
        const bool counted = third->state().telemetry().metrics().silenceIncidents == 1;
        preferences.setDiagnosticsSharing(false);
        // Counted first, so a recorder that never counts cannot pass as one that clears.
        report.check("turning diagnostics OFF clears collected metrics",
                     counted && third->state().telemetry().metrics() == ReliabilityMetrics{}, "");
    }
    // All three models have gone out of scope by now, so no folder is removed under a live model.
    // A path that was never created does no harm, since failed removals are ignored.
    removeTemporaryItems(
        {stateFile, presets, presets2, stateFile3, presets3, metrics, metrics2, metrics3});
}

// --- Step 5 ------------------------------------------------------------------------------

namespace {
// The marker file's bytes before the step, put back afterwards: a recovery record the
// application left after an unclean exit is the user's, not the suite's.
struct MarkerKeeper {
    QString path = RouteMarker::fileURL();
    // Empty means that no marker could be read, and then nothing is written back. A marker file of
    // zero bytes is still a saved value and is restored as an empty file.
    std::optional<QByteArray> saved;

    MarkerKeeper() {
        QFile file(path);
        if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
            saved = file.readAll();
    }
    // Runs on leaving the block, after the step's own marker has been removed. The result of the
    // write is dropped, as a destructor has no caller to tell.
    ~MarkerKeeper() {
        if (saved)
            (void)platform::paths::writeFileAtomically(path, *saved, 0600);
    }
};

} // namespace

void SettingsLifecycleSelfTest::checkLifecycle(SelfCheckReport& report) {
    report.stepHeader("5. LIFECYCLE — clean teardown + LIVE sleep/wake recovery", true);
    {
        // Must stay the first declaration in the block: it copies the user's marker before write()
        // replaces it, and puts it back only after the last read below.
        const MarkerKeeper keeper;
        const RouteMarker marker{"prevUID", "TavrinDevice_UID", std::string("prevSysUID")};
        marker.write();
        const auto read = RouteMarker::read();
        RouteMarker::remove();
        const auto after = RouteMarker::read();
        report.check("route marker write→read→clear round-trips", read && *read == marker && !after,
                     "");
    }
    // The text lacks the third field, which must come out as an empty optional and not make the
    // whole record fail.
    const auto legacy =
        RouteMarker::decoded(R"({"previousDefaultUID":"prevUID","routedToUID":"routedUID"})");
    report.check(
        "legacy route marker (pre system-default field) decodes with nil",
        legacy && legacy->previousDefaultUID == "prevUID" && !legacy->previousSystemDefaultUID, "");

    const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice);
    // An id of 0 counts as no device, just like an empty answer. The live part is then skipped
    // without a failed check, and only the wake call on a stopped engine is tested.
    if (!device || *device == 0) {
        report.log("   (no output device — skipping LIVE wake-recovery)");
        AudioEngine engine;
        engine.handleSystemWake();
        report.check("handleSystemWake() is a safe no-op when stopped", !engine.isRunning(), "");
        return;
    }
    const std::optional<double> deviceRate = nominalSampleRate(*device);
    // An unknown rate becomes 48000 here, while the optional itself is kept for the underrun
    // limit, which has its own fallback.
    const double rate = bridgeRate(deviceRate);
    report.log(fmt::format("   output = {} @ {} Hz", deviceName(*device).value_or("?"),
                           std::int64_t(rate)));

    AudioEngine engine;
    engine.handleSystemWake();
    report.check("handleSystemWake() no-op before start", !engine.isRunning(), "");

    // Three states: empty for no answer yet, false for a refused start, true for a started one. It
    // is shared with the callback because an answer may arrive after the wait has given up and
    // this function has returned.
    const auto answer = std::make_shared<std::optional<bool>>();
    engine.startDirectBridge(
        *device, [] { return std::make_shared<ToneInputSource>(440.0, 0.08f); }, 2, false, rate,
        [answer](bool started) { *answer = started; });
    dispatch::waitUntil([answer] { return answer->has_value(); }, dispatch::Seconds(10));
    // A refusal and a timeout both land here, and the detail text tells them apart. The bridge is
    // stopped in either case, since after a timeout the start may still be under way.
    if (answer->value_or(false) == false) {
        report.check("LIVE tone route started on real hardware", false,
                     answer->has_value() ? "" : "no answer within 10 s");
        engine.stopDirectBridge();
        return;
    }
    // The step watches the ring itself; the engine's own watchdog stays out of it.
    engine.watchdog().stop();
    report.check("LIVE tone route started on real hardware", engine.isRunning(), "");

    waitSeconds(0.4);
    const std::uint64_t beforeWake = framesRead(engine);
    report.check("audio flowing before wake", beforeWake > 0,
                 fmt::format("framesRead={}", beforeWake));

    engine.reroute(AudioEngine::RerouteReason::systemWake);
    waitSeconds(0.2);
    report.check("engine still running after wake reroute", engine.isRunning(), "");
    // A new baseline is taken after the reroute instead of reusing beforeWake. If the counter
    // restarted with the bridge, it could be below beforeWake and still be advancing, which is
    // what the next check asks.
    const std::uint64_t postWake = framesRead(engine);
    waitSeconds(0.4);
    const std::uint64_t resumed = framesRead(engine);
    report.check("audio RESUMED after wake (frames advanced)", resumed > postWake,
                 fmt::format("before-wake {}, post-wake {} → {}", beforeWake, postWake, resumed));
    const std::uint64_t underruns = engine.bridge().underrunFrames();
    // The limit is a fifth of a second of frames: 8820 at 44100 Hz, 9600 at 48000 Hz or an unknown
    // rate. The comparison is strict, so 8820 underrun frames at 44100 Hz already fail.
    report.check("wake recovery stayed glitch-light", underruns < underrunLimit(deviceRate),
                 fmt::format("underruns={}", underruns));

    // Stopped by hand and not left to the engine's destructor, so that the stopped state can still
    // be checked.
    engine.stopDirectBridge();
    report.check("clean teardown → engine stopped", !engine.isRunning(), "");
}

} // namespace tavrin::selfcheck
