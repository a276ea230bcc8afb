#include "selfcheck/SelfCheckSuites.h"

#include "platform/audio/SimulatedAudioServer.h"
#include "selfcheck/EngineSelfTest.h"
#include "selfcheck/RoutingSelfTest.h"

#include <cstdio>
#include <exception>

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
    return selfCheckSwitch == QLatin1String(EngineSelfTest::kSwitch) ||
           selfCheckSwitch == QLatin1String(RoutingSelfTest::kSwitch);
}

std::optional<int> SelfCheckSuites::run(const QString& selfCheckSwitch,
                                        const QStringList& arguments) {
    if (!has(selfCheckSwitch))
        return std::nullopt;
    ensureLiveMachine();
    try {
        if (selfCheckSwitch == QLatin1String(RoutingSelfTest::kSwitch))
            return RoutingSelfTest::run(arguments);
        return EngineSelfTest::run(arguments);
    } catch (const std::exception& error) {
        // A suite that could not finish has not passed.
        std::fprintf(stderr, "\nThe self-check stopped: %s\n", error.what());
        return 1;
    }
}

} // namespace tavrin::selfcheck
