// A process that starts a session the way the application does and then ends it the
// way the crash-marker tests ask: tavrin_crash_child <store folder> <segv|abort|exception|unclean>.
#include "support/Telemetry.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: tavrin_crash_child <store folder> <segv|abort|exception|unclean>\n");
        return 2;
    }
    // No core files from the crashes these tests cause on purpose.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    QCoreApplication app(argc, argv);
    tavrin::Telemetry telemetry{tavrin::DiagnosticsStore(QString::fromLocal8Bit(argv[1]))};
    telemetry.setDiagnosticsConsent([] { return true; });
    telemetry.setCrashReportsConsent([] { return true; });
    telemetry.beginSession();
    telemetry.installCrashHandlers();
    telemetry.writeSessionMarker();

    const std::string mode = argv[2];
    if (mode == "segv") {
        // A real fault, on a page that allows no access (not a null pointer, which the
        // undefined-behaviour sanitizer would turn into an abort first).
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "exception") {
        throw std::runtime_error("cannot open " + qEnvironmentVariable("HOME").toStdString() +
                                 "/Music/song.flac");
    } else if (mode == "unclean") {
        std::_Exit(0);
    }
    return 3;
}
