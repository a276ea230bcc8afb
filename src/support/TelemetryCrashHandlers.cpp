// The crash path of Telemetry: process-wide state the handlers read, the handlers
// themselves, and their installation.
#include "platform/paths/Paths.h"
#include "support/Redaction.h"
#include "support/Telemetry.h"
#include "support/detail/TelemetryLog.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

// Set on the main thread before the handlers are installed; the handlers only read.
std::atomic<int> crashMarkerFd{-1};
std::atomic<const std::string*> crashDetailPath{nullptr};
std::terminate_handler previousTerminateHandler = nullptr;
bool handlersInstalled = false;

// Large enough for the handler and the kernel's frame whatever SIGSTKSZ is.
constexpr std::size_t kAlternateStackBytes = 64 * 1024;
alignas(16) char alternateStack[kAlternateStackBytes];

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGILL, SIGFPE, SIGBUS, SIGTRAP};

extern "C" void crashSignalHandler(int signalNumber) {
    // Async-signal-safe calls only: write, sigaction, raise.
    const int savedErrno = errno;
    const int fd = crashMarkerFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber & 0xff);
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    struct sigaction defaultAction{};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
    errno = savedErrno;
    // Delivered when the handler returns, so the process ends with this very signal.
    raise(signalNumber);
}

QString currentExceptionName() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown exception");
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type->name());
}

void recordUncaughtException() {
    const std::string* path = crashDetailPath.load();
    if (path) {
        try {
            if (const auto exception = std::current_exception()) {
                QString reason;
                try {
                    std::rethrow_exception(exception);
                } catch (const std::exception& e) {
                    reason = QString::fromUtf8(e.what());
                } catch (...) {
                }
                const QString text =
                    redactPersonalData(currentExceptionName() + QStringLiteral(": ") + reason);
                platform::paths::writeFileAtomically(QString::fromStdString(*path), text.toUtf8(),
                                                     0600);
            }
        } catch (...) {
            // Whatever fails here, the previous handler still runs.
        }
    }
    if (previousTerminateHandler)
        previousTerminateHandler();
    std::abort();
}

void installAlternateStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp)
        return;
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    stack.ss_flags = 0;
    sigaltstack(&stack, nullptr);
}

/// crash.signal write-only, created, truncated, 0600, never through a symlink, not
/// inherited by child processes.
int openCrashMarker(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::fchmod(fd, 0600); // an older file keeps its mode otherwise
    return fd;
}

} // namespace

int detail::crashMarkerDescriptor() {
    return crashMarkerFd.load();
}

void Telemetry::installCrashHandlers() {
    if (headless_)
        return;
    QDir().mkpath(store_.directory());

    const int fd = openCrashMarker(store_.filePath(DiagnosticsStore::kCrashSignalFileName));
    if (fd < 0)
        detail::telemetryLog().error("Could not open crash marker fd (errno {})", errno);
    const int old = crashMarkerFd.exchange(fd);
    if (old >= 0)
        ::close(old);

    // Kept for the life of the process: the terminate handler may read it at any time.
    static std::string detailPath;
    crashDetailPath.store(nullptr);
    detailPath = store_.filePath(DiagnosticsStore::kCrashDetailFileName).toStdString();
    crashDetailPath.store(&detailPath);

    if (!handlersInstalled) {
        previousTerminateHandler = std::set_terminate(recordUncaughtException);
        installAlternateStack();
        struct sigaction action{};
        action.sa_handler = crashSignalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        for (const int signalNumber : kFatalSignals)
            sigaction(signalNumber, &action, nullptr);
        handlersInstalled = true;
    }
    detail::telemetryLog().info("Crash handlers installed.");
}

void Telemetry::withdrawDiagnosticsConsent() {
    store_.clear();
    setMetrics(ReliabilityMetrics::defaultValue());
    if (crashMarkerFd.load() >= 0) {
        const int fresh = openCrashMarker(store_.filePath(DiagnosticsStore::kCrashSignalFileName));
        if (fresh >= 0) {
            // The handler must always see an open descriptor: swap first, close after.
            const int old = crashMarkerFd.exchange(fresh);
            ::close(old);
        }
    }
}

} // namespace tavrin
