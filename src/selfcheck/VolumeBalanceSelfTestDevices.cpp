// The volume suite's device and state steps: fixed-volume outputs, persistence and
// transient mute, loudness compensation, and the live route.
#include "appstate/AppState.h"
#include "appstate/OutputController.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceManager.h"
#include "devices/TransportType.h"
#include "engine/dsp/LoudnessCompensation.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/VolumeBalanceSelfTest.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/Persistence.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <cmath>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
using eqcheck::format;
using namespace volumecheck;

namespace {

// The process id in the name keeps two runs at the same time from sharing a file. Each step passes
// its own prefix, so the steps do not read each other's state either.
QString pidFile(const char* prefix) {
    return eqcheck::temporaryPath(QStringLiteral("%1%2.json")
                                      .arg(QLatin1String(prefix))
                                      .arg(QCoreApplication::applicationPid()));
}

/// Keeps an output's hardware volume and mute while it lives and puts them back after.
class RestoredHardwareVolume {
public:
    // Reads both values on construction, so an instance has to exist before the first command that
    // may move the hardware. On a device without a settable volume `volume_` stays empty.
    explicit RestoredHardwareVolume(audio::AudioObjectID device)
        : device_(device)
        , volume_(hasSettableVolume(device) ? outputVolume(device) : std::nullopt)
        , muted_(isOutputMuted(device)) {}
    // Writes back just what was read: an empty optional means there is nothing to restore, and
    // that property is left alone. The results are dropped because a destructor has no one to
    // report them to.
    ~RestoredHardwareVolume() {
        if (volume_)
            (void)setOutputVolume(device_, *volume_);
        if (muted_)
            (void)setOutputMuted(device_, *muted_);
    }
    // Copying is off because each copy would write the old values back when it goes, the first of
    // them while the test is still using the device.
    RestoredHardwareVolume(const RestoredHardwareVolume&) = delete;
    RestoredHardwareVolume& operator=(const RestoredHardwareVolume&) = delete;

private:
    audio::AudioObjectID device_;
    std::optional<float> volume_;
    std::optional<bool> muted_;
};

} // namespace

// --- Step 6 ------------------------------------------------------------------------------

void VolumeBalanceSelfTest::testDevicesAndPersistence(SelfCheckReport& report) {
    report.stepHeader("6. DEVICES & PERSISTENCE — fixed-volume outputs, boost persistence, "
                      "transient mute");
    {
        // The manager lives in this inner block only, so it is gone before the persistence and
        // application-state parts begin.
        DeviceManager devices;
        devices.start();
        int fixed = 0;
        // This loop logs and counts without any check, because the result depends on the machine:
        // a computer with no fixed-volume output is not a failure.
        for (const AudioOutputDevice& device : devices.outputDevices()) {
            if (!device.hasHardwareVolume)
                ++fixed;
            report.log("   • " + device.name + " — " + displayName(device.transport).toStdString() +
                       " — " +
                       (device.hasHardwareVolume ? "hardware-volume"
                                                 : "FIXED-volume → software volume (FR-VOL-1)"));
        }
        // What was found, not a verdict.
        report.log(format("   (enumerated %d output(s); %d fixed-volume (HDMI/DP/optical-class))",
                          int(devices.outputDevices().size()), fixed));
    }

    // Shared by the two blocks below: the first writes the file, the second starts an application
    // state from it. It is removed after both have closed.
    const QString stateFile = pidFile("tavrin-voltest-");
    const QString boostKey = QStringLiteral("UID-boost");
    {
        Persistence persistence(stateFile);
        PersistedState state;
        // 1.8 lies above unity on purpose (20·log10(1.8) ≈ +5.1 dB). A save or load that clamped
        // volumes to 1.0 would pass with an ordinary value but is caught with this one.
        state.perDeviceSettings[boostKey] = PerDeviceSettings{1.8, -0.2, {}, {}, {}};
        if (const auto error = persistence.save(state)) {
            report.fail("   [FAIL] persistence round-trip threw: " + error->toStdString());
        } else {
            const auto loaded = persistence.load();
            // When loading gave nothing, `entry` is an empty placeholder iterator. The check tests
            // `loaded` first and stops there, so the placeholder is not compared or dereferenced.
            const auto entry = loaded ? loaded->perDeviceSettings.find(boostKey)
                                      : decltype(state.perDeviceSettings.end()){};
            // The comparison is exact, without a tolerance: the file has to carry a double so that
            // it reads back as the same value, for the negative balance as well.
            report.check(loaded && entry != loaded->perDeviceSettings.end() &&
                             entry->second.volume == 1.8 && entry->second.balance == -0.2,
                         "a boosted per-device volume (1.8 / +5.1 dB) round-trips through disk");
        }
    }

    {
        // The state starts from the file written above.
        auto isolated = makeSelfTestAppState(stateFile, eqcheck::isolatedPresetsFolder("volume"));
        OutputController& output = isolated->state().output();
        const QString clampKey = QStringLiteral("UID-clamp");
        // A made-up UID is enough here: the setting is stored per device key, so the clamp can be
        // tested without a matching output. 5.0 has to come back as 2.0.
        output.setVolume(5.0, clampKey);
        const PerDeviceSettings* clamped = output.deviceEntry(clampKey);
        // The second half pins the constant itself. Changing `maxVolume` breaks this check even if
        // the clamp still follows it, so a new cap needs an edit here too.
        report.check(clamped != nullptr && clamped->volume == PerDeviceSettings::maxVolume &&
                         PerDeviceSettings::maxVolume == 2.0,
                     "over-range volume clamps to the 2.0 boost cap");

        const QString muteKey = QStringLiteral("UID-mute");
        output.setVolume(0.7, muteKey);
        // The argument works out to true while the key is not muted, so this call mutes. It comes
        // after the volume is set because setting a volume can itself lift the mute, as the last
        // check of this block shows.
        output.setMuted(!output.mutedDeviceUIDs().contains(muteKey), muteKey);
        const PerDeviceSettings* stored = output.deviceEntry(muteKey);
        // The snapshot is taken while the mute is on. A mute implemented by storing volume 0 would
        // show up here as 0 instead of 0.7, in the live entry or in the saved one.
        const PersistedState snapshot = isolated->state().makePersistedState();
        const auto saved = snapshot.perDeviceSettings.find(muteKey);
        report.check(output.mutedDeviceUIDs().contains(muteKey) && stored != nullptr &&
                         stored->volume == 0.7 && saved != snapshot.perDeviceSettings.end() &&
                         saved->second.volume == 0.7,
                     "mute is transient: stored volume preserved (0.7) and not represented in "
                     "the snapshot");
        // Goes up from the stored 0.7 with the mute still on; nothing else between the two checks
        // touches the mute, so its end can only come from this call.
        output.setVolume(0.9, muteKey);
        report.check(!output.mutedDeviceUIDs().contains(muteKey), "raising the volume unmutes");
    }
    (void)QFile::remove(stateFile);
}

// --- Step 8 ------------------------------------------------------------------------------

namespace {
// Re-preparing recomputes both shelves from their boosts and ends any glide.
void settle(LoudnessEffect& stage) {
    // The two channels and 9600 frames match the block that `shelfResponseDB` sends through the
    // stage. Call this after each change of volume or switch, or a measurement may catch the
    // shelves on their way.
    stage.prepare(2, kRate, 9600);
}

// Asks the stage for its shelf state instead of measuring sound, and needs both shelves neutral:
// one left slightly active is enough for false.
bool settledIdentity(const LoudnessEffect& stage) {
    return stage.bass().isNeutral() && stage.treble().isNeutral();
}

// Sends a sine of amplitude 0.25 through the stage and gives its level in dB relative to the
// untouched sine. It runs the stage's real processing, so the filter state moves on with each
// call.
double shelfResponseDB(LoudnessEffect& stage, double hz) {
    std::vector<float> tone = eqcheck::makeStereoTone(9600, 0.25f, hz);
    stage.process(tone.data(), 9600, 2);
    const double r =
        eqcheck::channelRMS(std::span<const float>(tone).subspan(0, 2 * 9600), 0, 4800);
    // The divisor is 0.25/√2, the RMS of the input sine, so an unchanged tone gives 0 dB and one
    // of twice the amplitude about +6.02 dB. The 1e-12 floor avoids the logarithm of zero, while a
    // NaN passes through `std::max` in this argument order and is dealt with by the caller.
    return 20.0 * std::log10(std::max(r, 1e-12) / 0.17677669529663687);
}
} // namespace

void VolumeBalanceSelfTest::testLoudness(SelfCheckReport& report) {
    report.stepHeader("8. LOUDNESS COMPENSATION — ISO 226 shelves tracking the volume");
    const QString stateFile = pidFile("tavrin-loudtest-");
    (void)QFile::remove(stateFile);
    {
        auto isolated = makeSelfTestAppState(stateFile, eqcheck::isolatedPresetsFolder("volume"));
        OutputController& output = isolated->state().output();
        LoudnessEffect& stage = *isolated->state().engine().loudness();
        // The loudness stage follows the active output, so its UID is used where there is one. The
        // made-up key lets the step go on when no output is active.
        const QString key = output.activeOutputUID().value_or(QStringLiteral("UID-loudness"));

        settle(stage);
        output.setLoudnessEnabled(true);
        output.setVolume(1.0, key);
        // Takes the volume just set as the reference, so the order matters: after 1.0 the
        // attenuation is 0 dB, and the volumes set later read directly as 20·log10 of themselves.
        output.setLoudnessReferenceToCurrentVolume();
        settle(stage);
        const std::vector<float> tone = eqcheck::makeStereoTone(2048, 0.9f, 220.0);
        std::vector<float> out = tone;
        stage.process(out.data(), 2048, 2);
        // Equality with 0.0f asks for identical samples, not for an inaudible difference. The
        // shelf state is checked as well, so a filter that happened to leave this one tone alone
        // would not pass.
        report.check(eqcheck::maxAbsDifference(tone, out) == 0.0f && settledIdentity(stage),
                     "at the calibrated reference the stage is a bit-exact null (perfect-null "
                     "rule)");

        constexpr double kFrequencies[] = {20, 50, 100, 200, 500, 1000, 4000, 10000};
        // The pairs follow from −20·log10(volume): 0.316 gives about 10.006 dB and 0.1 gives 20
        // dB. The 0.2 dB tolerance below covers the rounding of 0.316.
        for (const auto& [volume, expected] : {std::pair{0.316, 10.0}, std::pair{0.1, 20.0}}) {
            output.setVolume(volume, key);
            settle(stage);
            const double attenuation = output.loudnessAttenuationDB();
            report.check(std::fabs(attenuation - expected) < 0.2,
                         "volume " + shortest(volume) + " reads as " + format("%.2f", attenuation) +
                             " dB below the reference (expected ≈" + shortest(expected) + ")");
            const bool enabled = output.loudness().isEnabled;
            // Works out the boosts from the attenuation a second time, beside the stage, for the
            // log and the headroom check. The response check below does not use them: it measures
            // the stage itself.
            const LoudnessCompensation boost =
                enabled ? equalLoudnessCompensation(attenuation, output.loudness().strength)
                        : LoudnessCompensation{};
            report.log(
                format("   shelves: bass %+.2f dB, treble %+.2f dB", boost.bassDB, boost.trebleDB));
            double worst = 0.0;
            for (const double hz : kFrequencies) {
                const double target = isoTargetDB(attenuation, hz);
                const double measured = shelfResponseDB(stage, hz);
                report.log(format("   %d Hz: measured %+.2f dB vs ISO target %+.2f dB", int(hz),
                                  measured, target));
                const double error = std::fabs(measured - target);
                // A NaN has to be turned into infinity: `std::max(worst, NaN)` would return
                // `worst` and lose the bad reading. Infinity then stays the maximum through the
                // remaining frequencies and fails the 2.0 dB limit.
                worst = std::isnan(error) ? std::numeric_limits<double>::infinity()
                                          : std::max(worst, error);
            }
            report.check(worst < 2.0, "measured response tracks the ISO 226 target within 2.0 dB "
                                      "at −" +
                                          shortest(expected) +
                                          format(" dB (worst %.2f dB)", worst));
            // With 10 dB of attenuation, both boosts must stay under 10 dB, so volume and shelf
            // together end below the reference level. With the compensation off there are no
            // boosts to compare, and only a positive attenuation is asked for.
            report.check(enabled ? attenuation > boost.bassDB && attenuation > boost.trebleDB
                                 : attenuation > 0.0,
                         "the boost stays under the attenuation that provoked it (headroom by "
                         "construction)");
        }

        output.setLoudnessEnabled(false);
        settle(stage);
        report.check(settledIdentity(stage),
                     "disabling returns the stage to a settled bit-exact identity");
    }
    (void)QFile::remove(stateFile);
}

// --- Step 7 ------------------------------------------------------------------------------

namespace {
// An output without hardware volume proves the software volume; else the default, else
// the first that is not the product's own device.
std::optional<eqcheck::LiveOutput> pickVolumeOutput() {
    std::vector<audio::AudioObjectID> candidates;
    // An output whose UID cannot be read counts as an empty string, which differs from the
    // product's own UID, so it stays a candidate.
    for (const DeviceListEntry& entry : outputDeviceList())
        if (deviceUID(entry.id).value_or("") != audio::kPluginDeviceUID)
            candidates.push_back(entry.id);
    if (candidates.empty())
        return std::nullopt;
    std::optional<audio::AudioObjectID> chosen;
    // The first match in list order wins, so with several fixed-volume outputs the choice depends
    // on the order of the device list.
    for (const audio::AudioObjectID id : candidates)
        if (!hasSettableVolume(id)) {
            chosen = id;
            break;
        }
    if (!chosen) {
        // Reached when every candidate has hardware volume. A device id of 0 counts as no default,
        // and then the first candidate is taken.
        const auto fallback = defaultDevice(audio::kPropertyDefaultOutputDevice);
        chosen = fallback && *fallback != 0 ? *fallback : candidates.front();
    }
    eqcheck::LiveOutput output;
    output.device = *chosen;
    output.name = deviceName(*chosen).value_or("?");
    const auto rate = nominalSampleRate(*chosen);
    // A missing, infinite, NaN or non-positive rate leaves the defaults of `LiveOutput` in place.
    // Otherwise the budget is a fifth of a second of frames: 9600 at 48000 Hz.
    if (rate && std::isfinite(*rate) && *rate > 0) {
        output.rate = *rate;
        output.glitchBudget = std::uint64_t(*rate / 5.0);
    }
    return output;
}
} // namespace

void VolumeBalanceSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader("7. LIVE ROUTE — volume/balance/boost on real hardware (FR-VOL-1/3/4)");
    const auto output = pickVolumeOutput();
    if (!output) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    const bool hardware = hasSettableVolume(output->device);
    report.log("   routing through: " + output->name + " @ " +
               std::to_string(std::int64_t(output->rate)) + " Hz — " +
               (hardware ? "has hardware volume"
                         : "FIXED-volume output (proves FR-VOL-1 software volume)"));

    // The speakers are listened to: the machine's other players wait meanwhile.
    const eqcheck::QuietPlayers quiet;
    // The user's own volume commands act on the output their state's engine plays to,
    // whose hardware volume they may move: it is put back as it was.
    const RestoredHardwareVolume restored(output->device);
    const QString stateFile = pidFile("tavrin-vollive-");
    (void)QFile::remove(stateFile);
    // Declared after `restored`, so on the early return below the state and its engine are
    // destroyed first and the hardware volume is written back last. Keep this order.
    auto isolated = makeSelfTestAppState(stateFile, eqcheck::isolatedPresetsFolder("volume"));
    AppState& state = isolated->state();
    AudioEngine& engine = state.engine();
    OutputController& user = state.output();
    const bool started = eqcheck::startToneBridge(engine, *output, 440.0, 0.2f);
    report.check(started && engine.isRunning(), "engine routing a tone to " + output->name);
    if (!started) {
        (void)QFile::remove(stateFile);
        return;
    }
    // The command the toolbar, the tray panel and the volume keys give: the volume, the
    // balance and the mute of the output the engine plays to.
    const QString uid = user.activeOutputUID().value_or(QString());
    // Everything below addresses `uid`. If it named another device than the one being listened to,
    // the level checks would measure an output that the commands do not touch.
    report.check(!uid.isEmpty() && uid.toStdString() == deviceUID(output->device).value_or(""),
                 "the user's volume controls act on " + output->name + " (active output " +
                     (uid.isEmpty() ? std::string("none") : uid.toStdString()) + ")");
    // Unity first, as the user sets it: the output may have adopted another level.
    user.setVolume(1.0, uid);
    const double reference = eqcheck::toneReferenceRMS(0.2f);
    // Each setting is followed into what the speakers hear, against the tone at unity.
    const eqcheck::HeardLevel unity = eqcheck::listen(engine, *output, reference);
    // Measures the present level and subtracts the unity reading per channel, which cancels any
    // fixed gain of the listening path. If unity reads −0.5 dB and the present level −8.46 dB, the
    // result is −7.96 dB. With no monitor it fails the named check itself and returns nothing, so
    // callers must not report again.
    const auto heardChange = [&](const std::string& text) -> std::optional<eqcheck::HeardLevel> {
        if (unity.outcome == eqcheck::HeardLevel::Outcome::noMonitor) {
            report.check(false, text + " — " + eqcheck::kCannotListenLine);
            return std::nullopt;
        }
        eqcheck::HeardLevel heard = eqcheck::listen(engine, *output, reference);
        heard.leftDB -= unity.leftDB;
        heard.rightDB -= unity.rightDB;
        return heard;
    };
    const auto checkChange = [&](double leftDB, double rightDB, double toleranceDB,
                                 const std::string& text) {
        const auto heard = heardChange(text);
        if (!heard)
            return;
        // Both readings must count as heard before the numbers are compared, since a difference
        // built on a failed measurement would mean nothing.
        report.check(unity.heard() && heard->heard() &&
                         std::fabs(heard->leftDB - leftDB) < toleranceDB &&
                         std::fabs(heard->rightDB - rightDB) < toleranceDB,
                     text + format(" (heard L %+.2f dB, R %+.2f dB, expected L %+.2f, R %+.2f)",
                                   heard->leftDB, heard->rightDB, leftDB, rightDB));
    };

    eqcheck::pace(0.3);
    // The mark is read before the volume changes, so the frames counted after it include the
    // transition to 40% and not just the settled state.
    const std::uint64_t mark1 = framesRead(engine);
    user.setVolume(0.4, uid);
    eqcheck::pace(0.25);
    report.check(eqcheck::waitForFlow(engine, mark1) && eqcheck::flowing(engine, mark1),
                 "audio keeps flowing while attenuating to 40%");
    // About −7.96 dB, relative to the unity level that `heardChange` subtracts.
    const double fortyPercentDB = 20.0 * std::log10(0.4);
    checkChange(fortyPercentDB, fortyPercentDB, 0.25, "the speakers hear the volume at 40%");
    user.setBalance(-0.6, uid);
    eqcheck::pace(0.2);
    // Balance −0.6 leaves the right channel a gain of 1 − 0.6 = 0.4. With the volume at 0.4 as
    // well, the right side is expected at about −15.92 dB, while the left stays at −7.96 dB.
    checkChange(fortyPercentDB, fortyPercentDB + 20.0 * std::log10(0.4), 0.25,
                "the speakers hear balance −0.6 attenuate the right channel only");
    // Back to the centre before the mute, because the check after unmuting expects the same level
    // on both channels.
    user.setBalance(0.0, uid);

    user.setMuted(true, uid);
    if (const auto muted = heardChange("the speakers hear the mute silence both channels")) {
        // The present reading must still have the outcome `heard`, so that a measurement that went
        // wrong is not taken for silence. Unity must have been heard too, or a dead route would
        // pass as muted.
        const bool silent =
            unity.heard() && muted->outcome == eqcheck::HeardLevel::Outcome::heard &&
            muted->leftDB < eqcheck::kSilenceDB && muted->rightDB < eqcheck::kSilenceDB;
        report.check(silent, "the speakers hear the mute silence both channels" +
                                 format(" (heard L %+.2f dB, R %+.2f dB, expected below %+.0f)",
                                        muted->leftDB, muted->rightDB, eqcheck::kSilenceDB));
    }
    user.setMuted(false, uid);
    checkChange(fortyPercentDB, fortyPercentDB, 0.25,
                "unmuting brings the volume at 40% back on both channels");

    // The most the user can give: 200 %, the boost cap, carried by the engine's stage
    // whatever the hardware has.
    user.setVolume(PerDeviceSettings::maxVolume, uid);
    eqcheck::pace(0.3);
    // Unlike the first mark, this one is read after a pause, so the frames counted lie under the
    // boost that is already in place.
    const std::uint64_t mark2 = framesRead(engine);
    eqcheck::pace(0.25);
    report.check(eqcheck::waitForFlow(engine, mark2) && eqcheck::flowing(engine, mark2),
                 "audio keeps flowing under the +6 dB boost (limiter runs glitch-free on "
                 "hardware)");
    const double boostDB = 20.0 * std::log10(PerDeviceSettings::maxVolume);
    checkChange(boostDB, boostDB, 0.25, "the speakers hear the +6 dB boost");
    const std::uint64_t underruns = underrunFrames(engine);
    report.log(format("   under boost: underrunFrames=%llu droppedFrames=%llu",
                      static_cast<unsigned long long>(underruns),
                      static_cast<unsigned long long>(overrunFrames(engine))));
    // The budget allows some lost frames, since a real device on a busy machine may miss a few:
    // fewer than 9600 pass at 48000 Hz.
    report.check(underruns < output->glitchBudget,
                 format("boosted route stayed essentially glitch-free (%llu underrun frames)",
                        static_cast<unsigned long long>(underruns)));
    // Jumps up and down across unity, 0.04 s apart, which is far shorter than the waits used
    // above. What counts is that the engine survives it; no level is measured here.
    for (const double level : {0.1, 1.7, 0.3, 2.0, 0.6, 1.0}) {
        user.setVolume(level, uid);
        eqcheck::pace(0.04);
    }
    report.check(engine.isRunning(), "engine still running after a rapid volume sweep");
    user.setVolume(1.0, uid);
    eqcheck::stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
    // Destroys the state before its file is removed, so nothing it might write while closing is
    // left behind. `state`, `engine` and `user` refer into it and must not be used after this
    // line.
    isolated.reset();
    (void)QFile::remove(stateFile);
}

} // namespace tavrin::selfcheck
