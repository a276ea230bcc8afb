#include "selfcheck/SelfCheckSuites.h"

#include "platform/audio/SimulatedAudioServer.h"
#include "selfcheck/EngineSelfTest.h"

namespace tavrin::selfcheck {

namespace {
// Suites play in real time: a simulated machine that is still stepped starts running.
void ensureLiveMachine() {
    const auto server = std::dynamic_pointer_cast<platform::audio::SimulatedAudioServer>(
        platform::audio::AudioServer::currentShared());
    if (server && !server->isLive())
        server->startLive();
}
} // namespace

bool SelfCheckSuites::has(const QString& selfCheckSwitch) {
    return selfCheckSwitch == QLatin1String(EngineSelfTest::kSwitch);
}

std::optional<int> SelfCheckSuites::run(const QString& selfCheckSwitch,
                                        const QStringList& arguments) {
    if (!has(selfCheckSwitch))
        return std::nullopt;
    ensureLiveMachine();
    return EngineSelfTest::run(arguments);
}

} // namespace tavrin::selfcheck
