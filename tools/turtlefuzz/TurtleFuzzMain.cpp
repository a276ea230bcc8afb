// tavrin_turtle_fuzz check <file>: whether the check accepts the text and the reader
// crashes on it (exit 1: a miss), to shrink a miss by hand.
// tavrin_turtle_fuzz <seconds> <seed> <folder>: makes Turtle-like texts for `seconds`,
// hands each that TurtleCheck::problemIn() accepts to TavrinTurtleProbe (text mode, its
// own small stack and limits) and keeps in `folder` every text the probe crashed on, the
// check's misses. Prints how many texts were made, accepted and missed.
#include "features/pluginhost/TurtleCheck.h"

#include <QByteArray>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::mt19937_64 rng;

int pick(int n) {
    return int(std::uniform_int_distribution<int>(0, n - 1)(rng));
}

bool chance(int percent) {
    return pick(100) < percent;
}

/// A byte that is likely to matter: a stray continuation, a start byte, a character the
/// grammar refuses somewhere, a quote, a backslash, a bracket.
QByteArray oddByte() {
    static const char kOdd[] =
        "\x97\x80\xBF\xC0\xC3\xE2\xED\xF0\xF4\xF8\xFF\"'\\<>{}|^`[]()#;,.:_%@ \t\n\r";
    return QByteArray(1, kOdd[pick(int(sizeof kOdd) - 1)]);
}

QByteArray utf8() {
    static const char* const kChars[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5", "\xC2\xB7",
                                         "\xCC\x80", "\xE2\x80\xBF", "\xEF\xBF\xBD"};
    return kChars[pick(7)];
}

QByteArray escape() {
    static const char* const kEscapes[] = {
        "\\u00E9", "\\U0001F600", "\\u0020", "\\u003E", "\\U00110000", "\\u12", "\\x", "\\t",
        "\\n",     "\\\"",        "\\'",     "\\\\",    "\\#",         "\\)",   "\\~", "\\"};
    return kEscapes[pick(16)];
}

QByteArray word() {
    static const char* const kWords[] = {"a", "ex", "p", "lv2", "x1", "b-c", "d.e", "_f", "9"};
    return kWords[pick(9)];
}

/// Some characters of a term's inside: mostly plain, now and then odd.
QByteArray inside(int length) {
    QByteArray out;
    for (int i = 0; i < length; ++i) {
        const int kind = pick(100);
        if (kind == 0 && chance(20)) {
            // Nesting the check would take for the term's own bytes: deep enough to
            // overflow the library's stack should it read it as nesting.
            out += QByteArray(chance(50) ? "[a" : "(").repeated(2000 + pick(6000));
            continue;
        }
        if (kind < 70)
            out += char('a' + pick(26));
        else if (kind < 78)
            out += utf8();
        else if (kind < 88)
            out += escape();
        else
            out += oddByte();
    }
    return out;
}

QByteArray term(int depth);

QByteArray iri() {
    // Now and then a byte the library may stop at, then what it would read as nesting.
    if (chance(4))
        return "<urn:" + inside(pick(3)) + oddByte() + escape().left(pick(3)) +
               QByteArray(chance(50) ? "[a" : "(").repeated(2000 + pick(6000)) + inside(pick(3)) +
               ">";
    return "<urn:" + inside(pick(12)) + ">";
}

QByteArray name() {
    QByteArray n = chance(20) ? QByteArray("_:") + word() : word() + ":" + word();
    if (chance(30))
        n += inside(pick(4));
    return n;
}

QByteArray literal() {
    const int kind = pick(6);
    const QByteArray q = kind % 2 == 0 ? "\"" : "'";
    QByteArray text;
    if (kind < 2)
        text = q + inside(pick(10)) + q;
    else if (kind < 4)
        text = q + q + q + inside(pick(16)) + (chance(30) ? q + q : QByteArray()) +
               inside(pick(4)) + q + q + q;
    else
        text = QByteArray::number(pick(1000)) + (chance(30) ? ".5e+3" : "");
    if (chance(15))
        text += "@" + (chance(80) ? QByteArray("en-GB") : inside(2));
    else if (chance(15))
        text += "^^" + (chance(50) ? iri() : name());
    return text;
}

/// Nesting: blank nodes, collections and, now and then, very deep runs of them (past
/// the check's limit, where the library overflows its stack).
QByteArray nested(int depth) {
    if (chance(3)) {
        const int levels = 60 + pick(3000);
        const QByteArray open = chance(50) ? "[a " : "( ";
        return open.repeated(levels) + term(depth + 1) +
               (open == "( " ? QByteArray(") ") : QByteArray("] ")).repeated(levels);
    }
    if (chance(50))
        return "[ " + iri() + " " + term(depth + 1) +
               (chance(30) ? " ; a " + term(depth + 1) : "") + " ]";
    QByteArray list = "( ";
    for (int i = pick(4); i > 0; --i)
        list += term(depth + 1) + " ";
    return list + ")";
}

QByteArray term(int depth) {
    const int kind = pick(depth > 6 ? 3 : 4);
    switch (kind) {
    case 0:
        return iri();
    case 1:
        return name();
    case 2:
        return literal();
    default:
        return nested(depth);
    }
}

QByteArray statement() {
    QByteArray s;
    const int kind = pick(10);
    if (kind == 0)
        return "@prefix " + word() + ": " + iri() + " .\n";
    if (kind == 1)
        return "# " + inside(pick(20)) + "\n";
    if (kind == 2) {
        // A graph block, named or not.
        s = (chance(50) ? iri() : name()) + " { ";
        for (int i = pick(3); i > 0; --i)
            s += statement();
        return s + " }\n";
    }
    s = (chance(20) ? nested(1) : chance(50) ? iri() : name()) + " ";
    for (int p = 1 + pick(3); p > 0; --p) {
        s += (chance(20) ? QByteArray("a") : chance(50) ? iri() : name()) + " ";
        for (int o = 1 + pick(3); o > 0; --o)
            s += term(1) + (o > 1 ? " , " : " ");
        if (p > 1)
            s += "; ";
    }
    return s + ".\n";
}

QByteArray text() {
    QByteArray t;
    for (int i = 1 + pick(5); i > 0; --i)
        t += statement();
    // Broken at random: a byte put in, taken out or cut short.
    for (int i = pick(3); i > 0 && !t.isEmpty(); --i) {
        const int at = pick(int(t.size()));
        switch (pick(3)) {
        case 0:
            t.insert(at, oddByte());
            break;
        case 1:
            t.remove(at, 1);
            break;
        default:
            t.truncate(at);
        }
    }
    return t;
}

/// Whether the probe crashed reading `path`.
bool probeCrashes(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = TAVRIN_TURTLE_PROBE, mode = "text", file = path;
    char* args[] = {program.data(), mode.data(), file.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) != SIGXCPU && WTERMSIG(status) != SIGKILL;
}

} // namespace

int main(int argc, char** argv) {
    // "check <file>": whether the check accepts it (exit 0) and the reader crashes on it
    // (exit 1 when it does), for shrinking a miss by hand.
    if (argc == 3 && std::string(argv[1]) == "check") {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        const auto problem = tavrin::TurtleCheck::problemIn(file.readAll());
        std::printf("%s\n", problem ? qPrintable(*problem) : "accepted");
        return problem ? 3 : probeCrashes(argv[2]) ? 1 : 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "tavrin_turtle_fuzz <seconds> <seed> <folder>\n");
        return 2;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(argv[1]));
    rng.seed(std::strtoull(argv[2], nullptr, 10));
    const std::string folder = argv[3];
    const std::string scratch = folder + "/scratch-" + argv[2] + ".ttl";
    long made = 0, accepted = 0, missed = 0;
    while (std::chrono::steady_clock::now() < until) {
        const QByteArray t = text();
        ++made;
        if (tavrin::TurtleCheck::problemIn(t))
            continue;
        ++accepted;
        QFile file(QString::fromStdString(scratch));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write(t);
        file.close();
        if (probeCrashes(scratch)) {
            ++missed;
            QFile kept(QString::fromStdString(folder + "/miss-" + argv[2] + "-" +
                                              std::to_string(missed) + ".ttl"));
            if (kept.open(QIODevice::WriteOnly))
                kept.write(t);
        }
    }
    std::printf("made %ld, accepted %ld, missed %ld\n", made, accepted, missed);
    return missed == 0 ? 0 : 1;
}
