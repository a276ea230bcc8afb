#include "selfcheck/DeviceManagementSelfTest.h"

#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceChangeEvent.h"
#include "devices/DeviceManager.h"
#include "devices/TransportType.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/log/Log.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "state/PerDeviceSettingsJson.h"
#include "state/PersistedState.h"
#include "state/PersistedStateJson.h"
#include "state/Persistence.h"
#include "state/json/JsonText.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace tavrin::selfcheck {

namespace audio = platform::audio;

namespace {

constexpr const char* kTestDeviceA = "TestDevice-A-UID";
constexpr const char* kTestDeviceB = "TestDevice-B-UID";

void startLikeTheApplication(DeviceManager& manager) {
    if (manager.started())
        return;
    manager.refresh();
    manager.start();
}

std::uint32_t readTransportCode(AudioObjectID device) {
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(
            device, {audio::kPropertyTransportType, audio::kScopeGlobal, audio::kElementMain},
            value) != audio::kStatusOK)
        return 0;
    return value.asU32().value_or(0);
}

std::string rateText(double hz) {
    const double k = hz / 1000.0;
    if (std::isfinite(k) && k == std::floor(k))
        return fmt::format("{}", std::int64_t(k));
    return fmt::format("{:.1f}", k);
}

} // namespace

std::string DeviceManagementSelfTest::rateTableText(const std::vector<double>& rates) {
    std::string text = "[";
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += rateText(rates[i]) + " kHz";
    }
    return text + "]";
}

bool DeviceManagementSelfTest::isSortedAscending(const std::vector<double>& rates) {
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    return sorted == rates;
}

bool DeviceManagementSelfTest::rateIsListed(double rate, const std::vector<double>& rates) {
    if (rates.empty())
        return true;
    return std::any_of(rates.begin(), rates.end(),
                       [rate](double entry) { return std::fabs(entry - rate) < 0.5; });
}

void DeviceManagementSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Device Management self-test", kRuleLength);
    stepEnumeration(report);
    stepSampleRates(report);
    stepPerDeviceSettings(report);
    stepVolumeBalance(report);
    stepChangeEvents(report);
    stepLiveSwitch(report);
    report.result(kRuleLength);
}

// --- Step 1 ---------------------------------------------------------------------------

void DeviceManagementSelfTest::stepEnumeration(SelfCheckReport& report) {
    report.stepHeader("1. ENUMERATION — labelled output devices with capabilities (FR-DEV-1/2)");
    // Kept until the process ends, as the application keeps its own.
    auto* manager = new DeviceManager(QCoreApplication::instance());
    startLikeTheApplication(*manager);
    const auto& devices = manager->outputDevices();
    for (const AudioOutputDevice& device : devices)
        report.log("   • " + device.name + " — " + displayName(device.transport).toStdString() +
                   " — " +
                   (device.hasHardwareVolume ? "hardware-volume" : "FIXED-volume (software)") +
                   " — uid=" + device.uid);
    report.check(!devices.empty(), "DeviceManager lists " + std::to_string(devices.size()) +
                                       " routable output device(s)");
    report.check(std::none_of(devices.begin(), devices.end(),
                              [](const AudioOutputDevice& d) { return d.uid.empty(); }),
                 "every device has a stable UID key (per-device-settings key)");
    report.check(
        std::none_of(devices.begin(), devices.end(),
                     [](const AudioOutputDevice& d) { return d.uid == audio::kPluginDeviceUID; }),
        "Tavrin's own loopback device is excluded from the routable list");
    const auto& defaultUID = manager->systemDefaultUID();
    report.check(defaultUID.has_value() || devices.empty(),
                 "system default output UID resolved: " + defaultUID.value_or("nil"));

    if (const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice)) {
        const std::uint32_t code = readTransportCode(*device);
        const bool stacked = code == audio::kTransportAggregate && isStackedAggregate(*device);
        const TransportType transport = transportType(code, stacked);
        report.log(
            "   default device transport → " + displayName(transport).toStdString() +
            "; settable hardware volume = " + (hasSettableVolume(*device) ? "true" : "false"));
        report.note("transport-type + hardware-volume detection ran on the real default device");
    }
    checkHotPlug(report, *manager);
}

// --- Step 1b --------------------------------------------------------------------------

void DeviceManagementSelfTest::stepSampleRates(SelfCheckReport& report) {
    report.stepHeader(
        "1b. SAMPLE RATES — live rate + supported table per device (honesty surface)");
    auto* manager = new DeviceManager(QCoreApplication::instance());
    startLikeTheApplication(*manager);
    const auto& devices = manager->outputDevices();
    bool allRated = true;
    bool allSorted = true;
    bool allListed = true;
    for (const AudioOutputDevice& device : devices) {
        report.log("   • " + device.name + ": now " + formatKilohertz(device.sampleRate) +
                   " — supports " + rateTableText(device.availableSampleRates));
        // A NaN rate is not above 0 and fails.
        allRated = allRated && device.sampleRate > 0;
        allSorted = allSorted && isSortedAscending(device.availableSampleRates);
        allListed = allListed && rateIsListed(device.sampleRate, device.availableSampleRates);
    }
    report.check(allRated, "every cataloged device reports a live nominal rate");
    report.check(allSorted, "supported-rate tables are sorted ascending");
    report.check(allListed, "each device's current rate is a member of its supported table");

    if (const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice)) {
        const auto rate = nominalSampleRate(*device);
        if (rate && *rate > 0)
            report.check(setNominalSampleRate(*device, *rate),
                         "no-op rate set on the default device reports success (early-out path)");
    }
}

// --- Step 2 ---------------------------------------------------------------------------

void DeviceManagementSelfTest::stepPerDeviceSettings(SelfCheckReport& report) {
    report.stepHeader("2. PER-DEVICE SETTINGS — UID-keyed persistence & restore (FR-DEV-4)");
    const QString file =
        SelfCheckSandbox::suiteTemporaryFolder() +
        QStringLiteral("tavrin-devtest-%1.json").arg(QCoreApplication::applicationPid());
    {
        Persistence persistence(file);
        PersistedState state;
        PerDeviceSettings a;
        a.volume = 0.42;
        a.balance = -0.5;
        a.lastPresetID = QStringLiteral("vocal-boost");
        state.perDeviceSettings[QString::fromLatin1(kTestDeviceA)] = a;
        state.perDeviceSettings[QString::fromLatin1(kTestDeviceB)] = PerDeviceSettings{};
        if (const auto error = persistence.save(state)) {
            report.check(false, "persistence round-trip threw: " + error->toStdString());
        } else {
            const auto loaded = persistence.load();
            const auto entry = [&loaded](const char* uid) -> const PerDeviceSettings* {
                if (!loaded)
                    return nullptr;
                const auto it = loaded->perDeviceSettings.find(QString::fromLatin1(uid));
                return it == loaded->perDeviceSettings.end() ? nullptr : &it->second;
            };
            const PerDeviceSettings* readA = entry(kTestDeviceA);
            report.check(readA && readA->volume == 0.42 && readA->balance == -0.5 &&
                             readA->lastPresetID == QStringLiteral("vocal-boost"),
                         "per-device settings for A round-trip exactly through disk");
            const PerDeviceSettings* readB = entry(kTestDeviceB);
            report.check(readB && readB->volume == 1.0 && readB->balance == 0.0 &&
                             !readB->lastPresetID,
                         "per-device settings for B round-trip exactly through disk");
        }
    }

    const auto partialText = json::parseJsonText(R"({"volume": 5.0})");
    const auto partial = partialText.ok() ? json::decodeJson<PerDeviceSettings>(*partialText.value)
                                          : std::optional<PerDeviceSettings>{};
    if (!partial)
        report.fail("   [FAIL] partial per-device entry failed to decode");
    else
        report.check(partial->volume == 2.0 && partial->balance == 0.0 && !partial->lastPresetID,
                     "partial/over-range per-device entry decodes tolerantly (volume clamped to "
                     "2.0 boost cap, balance centered)");

    const auto legacyText = json::parseJsonText(
        R"({"schemaVersion": 1, "isEnabled": false, "launchAtLogin": false, "showInDock": false, "appearance": "system"})");
    const auto legacy = legacyText.ok() ? json::decodeJson<PersistedState>(*legacyText.value)
                                        : std::optional<PersistedState>{};
    if (!legacy)
        report.fail("   [FAIL] legacy state file failed to decode");
    else
        report.check(legacy->perDeviceSettings.empty(),
                     "older state file with no per-device map migrates safely to an empty map");
    QFile::remove(file);
}

// --- Step 3 ---------------------------------------------------------------------------

void DeviceManagementSelfTest::stepVolumeBalance(SelfCheckReport& report) {
    report.stepHeader("3. VOLUME/BALANCE — software volume & balance law (FR-DEV-3)");
    struct Expectation {
        float value;
        bool exact;
    };
    struct Case {
        float volume;
        float balance;
        Expectation left;
        Expectation right;
        const char* text;
    };
    static constexpr Case kCases[] = {
        {0.5f,
         0.0f,
         {0.5f, false},
         {0.5f, false},
         "volume 0.5 scales both channels to exactly 0.5"},
        {1.0f,
         1.0f,
         {0.0f, true},
         {1.0f, false},
         "balance +1 (full right): left silenced, right at unity"},
        {1.0f,
         -1.0f,
         {1.0f, false},
         {0.0f, true},
         "balance -1 (full left): right silenced, left at unity"},
        {0.8f,
         0.5f,
         {0.4f, false},
         {0.8f, false},
         "volume 0.8 + balance +0.5: left 0.4, right 0.8 (pan-by-attenuation law)"},
        {1.0f,
         0.0f,
         {1.0f, true},
         {1.0f, true},
         "unity volume + centered balance is bit-transparent"},
    };
    constexpr std::int64_t kFrames = 1024;
    const auto meets = [](float sample, Expectation e) {
        return e.exact ? sample == e.value : std::fabs(sample - e.value) < 1e-6f;
    };
    for (const Case& c : kCases) {
        std::vector<float> buffer(std::size_t(2 * kFrames), 1.0f);
        VolumeEffect stage(c.volume, c.balance);
        stage.prepare(2, 48000.0, kFrames);
        stage.reset(); // no ramp in progress: the law itself is measured
        stage.process(buffer.data(), kFrames, 2);
        bool ok = true;
        for (std::int64_t i = 0; i < kFrames && ok; ++i)
            ok = meets(buffer[std::size_t(2 * i)], c.left) &&
                 meets(buffer[std::size_t(2 * i + 1)], c.right);
        report.check(ok, c.text);
    }
}

// --- Step 4 ---------------------------------------------------------------------------

void DeviceManagementSelfTest::stepChangeEvents(SelfCheckReport& report) {
    report.stepHeader("4. EVENT — output-device-change publisher (FR-DEV-5)");
    DeviceChangePublisher publisher;
    std::vector<DeviceChangeEvent> received;
    const auto logger = platform::log::makeLogger("device-selftest");
    const auto token = publisher.subscribe([&received, &logger](const DeviceChangeEvent& event) {
        received.push_back(event);
        logger.info("subscriber saw device change → {}", event.deviceName);
    });
    report.check(publisher.handlers().size() == 1, "a log subscriber registered");
    const DeviceChangeEvent first{"UID-1", "Test Speakers"};
    publisher.publish(first);
    report.check(received == std::vector<DeviceChangeEvent>{first},
                 "subscriber received the published device-change event");
    token->cancel();
    publisher.publish({"UID-2", "Other"});
    report.check(received == std::vector<DeviceChangeEvent>{first} && publisher.handlers().empty(),
                 "no delivery after cancel");
}

} // namespace tavrin::selfcheck
