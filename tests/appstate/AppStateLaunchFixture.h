#pragma once

#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "support/TelemetrySink.h"

#include <QNetworkRequest>
#include <QUrlQuery>

namespace tavrin::test {

/// Keeps the pings and reports that would have left the machine.
class KeptTelemetrySink : public TelemetrySink {
public:
    void send(const QNetworkRequest& request, const QByteArray&) override {
        const QUrlQuery query(request.url());
        if (query.hasQueryItem("e"))
            events.push_back(query.queryItemValue("e"));
    }
    std::vector<QString> events;
};

/// The AppState fixture on a machine with speakers, a USB headset and the audio
/// plug-in, the speakers being the default output, so the engine can run.
class LaunchTest : public AppStateTest {
protected:
    LaunchTest() {
        using namespace platform::audio;
        speakers = server->addDevice(device("BuiltInSpeakers_UID", "Speakers", kTransportBuiltIn));
        server->addDevice(device("USBHeadset_UID", "USB Headset", kTransportUSB));
        server->installPlugin();
        server->forcePropertyValue(kSystemObject,
                                   {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain},
                                   PropertyValue::u32(speakers));
        sink = std::make_shared<KeptTelemetrySink>();
        setTelemetrySink(sink);
    }
    ~LaunchTest() override {
        if (state && state->engine().isRunning())
            state->engine().disable();
        setTelemetrySink(std::make_shared<NullTelemetrySink>());
    }

    static platform::audio::DeviceDescription device(const char* uid, const char* name,
                                                     std::uint32_t transport) {
        platform::audio::DeviceDescription d;
        d.uid = uid;
        d.name = name;
        d.transport = transport;
        d.outputChannels = 2;
        d.sampleRate = 48000;
        d.sampleRateRanges = {{8000, 192000}};
        d.bufferFrames = 512;
        return d;
    }
    /// Settings that allow counting and pings (the user reviewed the consent).
    static PersistedState consented() {
        PersistedState saved;
        saved.settings.hasReviewedDiagnosticsConsent = true;
        saved.settings.diagnosticsEnabled = true;
        saved.settings.crashReportsEnabled = true;
        return saved;
    }
    void startEngine(AppState& app) {
        app.engine().enable();
        ASSERT_TRUE(app.engine().isRunning()) << app.engine().status().message();
    }
    QString diagnosticsFolder() const { return home.filePath("tavrin"); }

    platform::audio::AudioObjectID speakers = 0;
    std::shared_ptr<KeptTelemetrySink> sink;
};

} // namespace tavrin::test
