// TavrinHelper: the privileged helper that installs and removes the audio-server
// plug-in, started by the service manager on the first connection to its socket.
#include "helper/HelperListener.h"
#include "helper/HelperLog.h"
#include "helper/HelperSettings.h"

#include <csignal>
#include <cstdio>
#include <sodium.h>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace tavrin::helper;
#ifdef TAVRIN_HELPER_TEST_HOOKS
    const auto parsed = parseHelperArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "TavrinHelper: %s\n", problem->c_str());
        return 2;
    }
    const auto& settings = std::get<HelperSettings>(parsed);
#else
    // Whoever could pass arguments to a root process would choose its trust anchors.
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "TavrinHelper: takes no arguments\n");
        return 2;
    }
    const HelperSettings settings = installedHelperSettings();
#endif
    if (sodium_init() < 0) {
        std::fprintf(stderr, "TavrinHelper: the crypto library cannot start\n");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::string problem;
    UniqueFd listenFd = settings.socketPath
                            ? HelperListener::bindSocket(*settings.socketPath, problem)
                            : HelperListener::socketFromServiceManager(problem);
    if (!listenFd) {
        helperLog("listener").info("Cannot listen: {}", problem);
        return 1;
    }
    if (!settings.peers.group)
        helperLog("listener")
            .info("No Tavrin group on this system: only the privileged user may connect");
    static HelperListener listener(std::move(listenFd), PeerVerifier(settings.peers),
                                   HelperService(settings.install));
    helperLog("listener").info("Listening");
    listener.run();
}
