#include "platform/workspace/ProgramFile.h"

#include "platform/audio/pipewire/PipeWireProcesses.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrin::platform::workspace {

namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isRunnableFile(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

/// The file a command runs, as execvp finds it; empty when none.
std::string findCommand(const std::string& command, const char* searchPath) {
    if (command.empty())
        return {};
    if (command.find('/') != std::string::npos)
        return command.front() == '/' && isRunnableFile(command) ? command : std::string();
    const char* path = searchPath != nullptr ? searchPath : std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const auto end = dirs.find(':', start);
        const auto dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty() && dir.front() == '/' && isRunnableFile(dir + '/' + command))
            return dir + '/' + command;
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

/// An Exec line's arguments, unquoted as the desktop-entry format quotes them.
std::vector<std::string> execArguments(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string current;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                arguments.push_back(current);
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord)
        arguments.push_back(current);
    return arguments;
}

/// A string value of the desktop-entry format with its escapes resolved.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

/// At most `limit` bytes from the start of the regular file at `path`, never blocking
/// (a FIFO, a device or a socket is refused, whatever a link to it is called); with
/// `wholeOnly`, a file larger than `limit` is refused. False, with `problem` set, when
/// the file cannot be read so.
bool readStart(const std::string& path, std::size_t limit, bool wholeOnly, std::string& out,
               std::string* problem) {
    const auto refuse = [&](const std::string& why) {
        if (problem != nullptr)
            *problem = why;
        return false;
    };
    // Looked at before it is opened: opening a device or a FIFO already acts on it.
    struct stat named{};
    if (::stat(path.c_str(), &named) != 0)
        return refuse("it cannot be opened");
    if (!S_ISREG(named.st_mode))
        return refuse("it is not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse("it cannot be opened");
    // And again once open: the name may have been pointed elsewhere meanwhile.
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != named.st_dev ||
        info.st_ino != named.st_ino) {
        ::close(fd);
        return refuse("it is not a regular file");
    }
    if (wholeOnly && std::size_t(info.st_size) > limit) {
        ::close(fd);
        return refuse("it is larger than " + std::to_string(limit / 1024) + " KB");
    }
    out.assign(std::min(limit, std::size_t(info.st_size)), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

/// The command of a desktop entry's Exec line, as the desktop starts it: without a
/// leading `env` and its assignments; empty when the entry starts no program.
std::string desktopEntryCommand(const std::string& path, std::string* problem) {
    std::string text;
    if (!readStart(path, kMaxDesktopEntryBytes, true, text, problem))
        return {};
    std::istringstream file(text);
    std::string line, exec, type;
    bool inEntry = false, sandboxed = false;
    for (int lines = 0; lines < 4096 && std::getline(file, line); ++lines) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        if (line.rfind("Exec=", 0) == 0 && exec.empty())
            exec = unescapeValue(line.substr(5));
        else if (line.rfind("Type=", 0) == 0)
            type = line.substr(5);
        else if (line.rfind("X-Flatpak=", 0) == 0)
            sandboxed = true;
    }
    // A sandboxed application runs out of sight of the path its entry names.
    if (type != "Application" || sandboxed)
        return {};
    auto arguments = execArguments(exec);
    std::size_t first = 0;
    if (!arguments.empty() && baseName(arguments[0]) == "env") {
        first = 1;
        while (first < arguments.size() && (arguments[first].find('=') != std::string::npos ||
                                            arguments[first].rfind('-', 0) == 0))
            ++first;
    }
    return first < arguments.size() && arguments[first].rfind('%', 0) != 0 ? arguments[first]
                                                                           : std::string();
}

/// The interpreter line of a script: its words (none for a "#!" that names nothing);
/// nothing when the file is no script. Only what the kernel reads of it (its first
/// kMaxInterpreterLineBytes) is read.
std::optional<std::vector<std::string>> interpreterLine(const std::string& path) {
    std::string start;
    if (!readStart(path, kMaxInterpreterLineBytes, false, start, nullptr) ||
        start.rfind("#!", 0) != 0)
        return std::nullopt;
    return splitWords(start.substr(2, start.find('\n') - 2));
}

/// The key of a program started as `file` (a runnable file): what the kernel reports of
/// the process that runs it.
std::string keyOfRunnable(const std::string& file, const char* searchPath) {
    std::string executable = realPath(file);
    // The kernel keeps the name the program was started by, cut to 15 bytes.
    std::string command = baseName(file);
    if (const auto line = interpreterLine(executable)) {
        const std::vector<std::string>& interpreter = *line;
        if (interpreter.empty()) {
            // The kernel runs no script whose "#!" names nothing; launchers (execvp) then
            // run it with the shell, started as /bin/sh.
            executable = realPath("/bin/sh");
            command = "sh";
        } else if (baseName(interpreter[0]) == "env") {
            // env starts the named program by its name.
            std::size_t i = 1;
            while (i < interpreter.size() && (interpreter[i].rfind('-', 0) == 0 ||
                                              interpreter[i].find('=') != std::string::npos))
                ++i;
            if (i == interpreter.size())
                return {};
            const auto found = findCommand(interpreter[i], searchPath);
            if (found.empty())
                return {};
            executable = realPath(found);
            command = baseName(interpreter[i]);
        } else {
            executable = isRunnableFile(interpreter[0]) ? realPath(interpreter[0]) : std::string();
        }
        // An interpreter that is itself a script is not run by the kernel.
        if (executable.empty() || interpreterLine(executable))
            return {};
    }
    return audio::pipewire::programKey(executable, command.substr(0, 15));
}

} // namespace

std::string programKeyOfFile(const std::string& path, const char* searchPath,
                             std::string* problem) {
    if (path.empty() || path.front() != '/')
        return {};
    std::string runnable = path;
    if (path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0) {
        runnable = findCommand(desktopEntryCommand(path, problem), searchPath);
    } else if (!isRunnableFile(path)) {
        struct stat info{};
        if (problem != nullptr && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
            !S_ISDIR(info.st_mode))
            *problem = "it is not a regular file";
        return {};
    }
    return runnable.empty() ? std::string() : keyOfRunnable(runnable, searchPath);
}

} // namespace tavrin::platform::workspace
