#include "features/pluginhost/TurtleProbe.h"

#include "features/pluginhost/detail/BundleTurtle.h"
#include "features/pluginhost/detail/TurtleProbeProtocol.h"
#include "platform/process/SpawnAttributes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavrin::TurtleProbe {

namespace {

namespace protocol = detail::turtleprobe;

/// What the probe said and how it ended.
/// A file's identity: another content has another one (short of forged times).
struct FileId {
    std::string path;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modified = 0;
    long long changed = 0;
    bool operator==(const FileId&) const = default;
};

struct Run {
    bool done = false;
    std::vector<FileId> filesRead;
    QString why;                     ///< when not done
    Failure failure = Failure::none; ///< when not done
};

/// A "read" line's identity and file.
std::optional<FileId> parseRead(const std::string& line) {
    FileId id;
    long long mtime = 0, ctime = 0;
    long mnsec = 0, cnsec = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "read %llu %llu %lld %lld %ld %lld %ld %n", &id.device, &id.inode,
                    &id.size, &mtime, &mnsec, &ctime, &cnsec, &used) != 7 ||
        used <= 0 || std::size_t(used) >= line.size())
        return std::nullopt;
    id.modified = mtime * 1000000000 + mnsec;
    id.changed = ctime * 1000000000 + cnsec;
    id.path = line.substr(std::size_t(used));
    return id;
}

std::optional<FileId> identify(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    const auto ns = [](const timespec& t) {
        return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
    };
    return FileId{path,
                  (unsigned long long)info.st_dev,
                  (unsigned long long)info.st_ino,
                  (long long)info.st_size,
                  ns(info.st_mtim),
                  ns(info.st_ctim)};
}

struct BundleVerdict {
    std::vector<FileId> files;
    std::optional<QString> problem;
    Failure failure = Failure::none;
    QString file; ///< the file read last, relative to the bundle
};

/// Verdicts on texts, by SHA-256, oldest first; a few are enough for the presets a user
/// switches between.
constexpr std::size_t kKeptTextVerdicts = 32;

struct Shared {
    std::mutex mutex;
    QString program;      ///< for tests; empty: the real one
    double timeLimit = 0; ///< for tests; 0: the usual ones
    std::map<std::string, BundleVerdict> bundles;
    std::deque<std::pair<QByteArray, Run>> texts;
    /// The probes under way, each until just before it is reaped (so that a Halt never
    /// signals a process id reused meanwhile).
    std::vector<pid_t> running;
    int halts = 0;
};

Shared& shared() {
    static Shared instance;
    return instance;
}

QString realProgram() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = self.parent_path() / TAVRIN_TURTLE_PROBE_FROM_BINDIR;
        if (::access(installed.c_str(), X_OK) == 0)
            return QFile::decodeName(installed.lexically_normal().c_str());
    }
    if (::access(TAVRIN_TURTLE_PROBE_BUILD_PATH, X_OK) == 0)
        return QStringLiteral(TAVRIN_TURTLE_PROBE_BUILD_PATH);
    return {};
}

/// The environment the probe gets: only what a sanitizer build reads.
std::vector<std::string> probeEnvironment() {
    std::vector<std::string> kept;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view e(*entry);
        for (const char* name :
             {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "TSAN_OPTIONS=", "UBSAN_OPTIONS="})
            if (e.rfind(name, 0) == 0)
                kept.emplace_back(e);
    }
    // The probe ends itself when it finds another parent (it outlived this thread).
    kept.push_back(std::string(protocol::kParentVariable) + "=" + std::to_string(::getpid()));
    return kept;
}

QString signalName(int signal) {
    const char* text = ::strsignal(signal);
    return QStringLiteral("signal %1%2")
        .arg(signal)
        .arg(text != nullptr ? QStringLiteral(", ") + QString::fromLocal8Bit(text) : QString());
}

/// Whether the reader died of its own fault: a signal the kernel sends a process for
/// what it did (not one sent from outside, nor its limits' SIGXCPU and SIGKILL).
bool isFaultSignal(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

/// Runs the probe on `path` in `mode`, standard input from `input` (or nothing), and
/// waits for it at most `limit` seconds.
Run runProbe(const QString& program, const char* mode, const std::string& path, int input,
             double limit) {
    Run run;
    run.failure = Failure::interrupted;
    if (program.isEmpty()) {
        run.why = QStringLiteral("the Turtle probe program is missing");
        return run;
    }
    std::array<int, 2> out{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0) {
        run.why = QStringLiteral("no pipe for the Turtle probe: %1").arg(std::strerror(errno));
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Standard error stays: a sanitizer's report of a probe build lands where ours do.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Default signals, a group of its own.
    const platform::process::SpawnAttributes attributes;
    const QByteArray file = QFile::encodeName(program);
    std::string modeArg = mode;
    std::string pathArg = path;
    std::string secondsArg = std::to_string(int(std::ceil(limit)));
    std::array<char*, 5> args{const_cast<char*>(file.constData()), modeArg.data(), pathArg.data(),
                              secondsArg.data(), nullptr};
    std::vector<std::string> environment = probeEnvironment();
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int spawned = EINTR;
    {
        // Under the lock: a Halt either finds it listed or is seen before it starts.
        const std::lock_guard lock(shared().mutex);
        if (shared().halts == 0) {
            spawned = posix_spawn(&pid, file.constData(), &actions, attributes.get(), args.data(),
                                  envp.data());
            if (spawned == 0)
                shared().running.push_back(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned == EINTR && pid < 0) {
        ::close(out[0]);
        run.why = QStringLiteral("Tavrin is quitting");
        return run;
    }
    if (spawned != 0) {
        ::close(out[0]);
        run.why = QStringLiteral("the Turtle probe could not be started: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(spawned)));
        return run;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(limit));
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    std::string said;
    // Its answer is a line per file read: a bundle of a few hundred files says a few
    // hundred kilobytes at most.
    constexpr std::size_t kMaxAnswer = 2 * 1024 * 1024;
    bool open = true, ended = false, timedOut = false, tooLong = false;
    while (open || !ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        std::array<pollfd, 2> waits{pollfd{open ? out[0] : -1, POLLIN, 0},
                                    pollfd{pidfd, POLLIN, 0}};
        if (pidfd < 0 && !open) {
            // No process descriptor (an old kernel): look every few milliseconds.
            // Looked at, not reaped: it is reaped below, once off the list.
            siginfo_t info{};
            if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const int ready = ::poll(waits.data(), pidfd >= 0 ? 2 : 1,
                                 int(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (open && (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[16384];
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n > 0) {
                said.append(chunk, std::size_t(n));
                if (said.size() > kMaxAnswer) {
                    tooLong = true;
                    break;
                }
            } else if (n == 0 || errno != EINTR) {
                open = false;
            }
        }
        if (pidfd >= 0 && (waits[1].revents & POLLIN) != 0)
            ended = true;
    }
    ::close(out[0]);
    if (pidfd >= 0)
        ::close(pidfd);
    if (timedOut || tooLong)
        ::kill(pid, SIGKILL);
    {
        const std::lock_guard lock(shared().mutex);
        std::erase(shared().running, pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        run.why = QStringLiteral("reading it took longer than %1 s").arg(limit);
        run.failure = Failure::timedOut;
    } else if (tooLong) {
        run.why = QStringLiteral("the reader said too much");
        run.failure = Failure::refused;
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU) {
            run.why = QStringLiteral("reading it took too much processor time");
            run.failure = Failure::timedOut;
        } else if (isFaultSignal(signal)) {
            run.why = QStringLiteral("the reader crashed on it (%1)").arg(signalName(signal));
            run.failure = Failure::crashed;
        } else {
            run.why = QStringLiteral("the reader was ended (%1)").arg(signalName(signal));
            run.failure = Failure::interrupted;
        }
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const int code = WEXITSTATUS(status);
        run.why = QStringLiteral("the reader failed on it (status %1)").arg(code);
        // Its own statuses say what it refused; any other is a sanitizer's report of a
        // fault in the libraries.
        run.failure = code == protocol::kUsageStatus || code == protocol::kUnreadableStatus
                          ? Failure::refused
                          : Failure::crashed;
    } else {
        run.done = true;
    }
    // Its lines: "read <file>" for each file, "done" last. What it read before it failed
    // names the file it failed on.
    const bool exitedWell = run.done;
    run.done = false;
    std::size_t start = 0;
    while (start < said.size()) {
        const std::size_t end = said.find('\n', start);
        if (end == std::string::npos)
            break;
        const std::string line = said.substr(start, end - start);
        start = end + 1;
        if (line == protocol::kDone) {
            run.done = exitedWell && start == said.size();
            break;
        }
        if (auto id = parseRead(line))
            run.filesRead.push_back(std::move(*id));
    }
    if (exitedWell && !run.done) {
        run.why = QStringLiteral("the reader's answer is incomplete");
        run.failure = Failure::refused;
    }
    if (run.done)
        run.failure = Failure::none;
    return run;
}

/// A verdict on the text itself: kept, where a time-out or an interruption is not.
bool isTheTexts(Failure failure) {
    return failure == Failure::none || failure == Failure::crashed || failure == Failure::refused;
}

/// Runs the probe up to kTries times while it runs out of time.
template <typename Start>
Run tryProbe(Start&& start) {
    Run run;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        run = start();
        if (run.done || run.failure != Failure::timedOut)
            break;
    }
    return run;
}

QString refusal(const QString& name, const Run& run) {
    switch (run.failure) {
    case Failure::timedOut:
        return QStringLiteral("%1 took too long to read (%2, %3 tries); it is read again at its "
                              "next use")
            .arg(name, run.why)
            .arg(kTries);
    case Failure::interrupted:
        return QStringLiteral("%1 could not be read this time (%2)").arg(name, run.why);
    default:
        return QStringLiteral("%1 could not be read safely (%2)").arg(name, run.why);
    }
}

} // namespace

std::size_t parserThreadStackBytes() {
    return protocol::kParserThreadStackBytes;
}

QString program() {
    {
        const std::lock_guard lock(shared().mutex);
        if (!shared().program.isEmpty())
            return shared().program;
    }
    static const QString found = realProgram();
    return found;
}

void setForTests(const QString& program, double timeLimit) {
    Shared& s = shared();
    const std::lock_guard lock(s.mutex);
    s.program = program;
    s.timeLimit = timeLimit;
    s.bundles.clear();
    s.texts.clear();
}

std::optional<QString> problemInText(const QByteArray& text, const QString& name,
                                     Failure* failure) {
    const auto answer = [&](const Run& run) -> std::optional<QString> {
        if (failure != nullptr)
            *failure = run.failure;
        return run.done ? std::nullopt : std::optional(refusal(name, run));
    };
    // Larger texts are refused by size before any library reads them.
    if (std::size_t(text.size()) > protocol::kMaxFileBytes)
        return answer(Run{true, {}, {}, Failure::none});
    Shared& s = shared();
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256);
    double limit;
    {
        const std::lock_guard lock(s.mutex);
        for (const auto& [known, verdict] : s.texts)
            if (known == digest)
                return answer(verdict);
        limit = s.timeLimit > 0 ? s.timeLimit : limitFor(kTextTimeLimit, text.size());
    }
    const Run run = tryProbe([&] {
        Run failed;
        failed.failure = Failure::interrupted;
        // The text reaches the probe as a file of its own that it reads from the start.
        const int input = ::memfd_create("tavrin-turtle", MFD_CLOEXEC);
        if (input < 0) {
            failed.why = QStringLiteral("no memory file: %1").arg(std::strerror(errno));
            return failed;
        }
        qsizetype written = 0;
        while (written < text.size()) {
            const ssize_t n =
                ::write(input, text.constData() + written, std::size_t(text.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed.why = QStringLiteral("no memory file: %1").arg(std::strerror(errno));
                ::close(input);
                return failed;
            }
            written += n;
        }
        ::lseek(input, 0, SEEK_SET);
        Run probed = runProbe(program(), protocol::kTextMode, "-", input, limit);
        ::close(input);
        return probed;
    });
    // A time-out or an interruption is no verdict on the text: it is probed again at its
    // next use.
    if (isTheTexts(run.failure)) {
        const std::lock_guard lock(s.mutex);
        s.texts.emplace_back(digest, run);
        if (s.texts.size() > kKeptTextVerdicts)
            s.texts.pop_front();
    }
    return answer(run);
}

namespace {

std::optional<BundleRefusal> refusalOf(const BundleVerdict& verdict) {
    if (!verdict.problem)
        return std::nullopt;
    return BundleRefusal{verdict.file, *verdict.problem, verdict.failure};
}

} // namespace

std::optional<BundleRefusal> problemInBundle(const QString& bundlePath) {
    Shared& s = shared();
    const std::string bundle = QFile::encodeName(bundlePath).toStdString();
    double limit;
    {
        const std::lock_guard lock(s.mutex);
        const auto known = s.bundles.find(bundle);
        if (known != s.bundles.end()) {
            const bool unchanged =
                std::all_of(known->second.files.begin(), known->second.files.end(),
                            [](const FileId& id) { return identify(id.path) == id; });
            if (unchanged)
                return refusalOf(known->second);
            s.bundles.erase(known);
        }
        limit = s.timeLimit;
    }
    if (limit <= 0)
        limit = limitFor(kBundleTimeLimit, detail::BundleTurtle::measure(bundlePath).bytes);
    // The folder's identity before the probe reads, the files' as the probe found them
    // before it read each one: whatever changes meanwhile is probed again.
    BundleVerdict verdict;
    const auto folder = identify(bundle);
    if (folder)
        verdict.files.push_back(*folder);
    const Run run =
        tryProbe([&] { return runProbe(program(), protocol::kBundleMode, bundle, -1, limit); });
    verdict.files.insert(verdict.files.end(), run.filesRead.begin(), run.filesRead.end());
    if (!run.done) {
        verdict.failure = run.failure;
        if (!run.filesRead.empty())
            verdict.file =
                QDir(bundlePath)
                    .relativeFilePath(QFile::decodeName(run.filesRead.back().path.c_str()));
        const QString name =
            verdict.file.isEmpty()
                ? QStringLiteral("The LV2 bundle %1").arg(bundlePath)
                : QStringLiteral("%1 of the LV2 bundle %2").arg(verdict.file, bundlePath);
        verdict.problem = refusal(name, run);
    }
    auto problem = refusalOf(verdict);
    // Kept only when something identifies it (a crash before the manifest was read
    // leaves the folder, whose time changes with every file added or removed), and only
    // a verdict on the files: a time-out or an interruption is read again at the next use.
    if (folder.has_value() && isTheTexts(run.failure)) {
        const std::lock_guard lock(s.mutex);
        s.bundles[bundle] = std::move(verdict);
    }
    return problem;
}

Halt::Halt() {
    const std::lock_guard lock(shared().mutex);
    ++shared().halts;
    for (const pid_t pid : shared().running)
        ::kill(pid, SIGKILL);
}

Halt::~Halt() {
    const std::lock_guard lock(shared().mutex);
    --shared().halts;
}

double limitFor(double base, std::int64_t bytes) {
    return std::min(kMaxTimeLimit, base + kSecondsPerMiB * double(bytes) / (1024.0 * 1024.0));
}

} // namespace tavrin::TurtleProbe
