#include "features/pluginhost/TurtleCheck.h"

#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <functional>
#include <serd/serd.h>
#include <string>

namespace tavrin::TurtleCheck {

namespace {

QString notTurtle(const char* what) {
    return QStringLiteral("it is not Turtle (%1)").arg(QLatin1String(what));
}

bool lineEnd(char c) {
    return c == '\n' || c == '\r';
}

// Parses Turtle that passed problemIn() (so the parser's recursion is bounded) with
// serd alone, handing each statement's expanded nodes to `onStatement`.
struct Parse {
    SerdEnv* env = nullptr;
    std::function<void(const SerdNode& subject, const SerdNode& predicate, const SerdNode& object)>
        onStatement;
};

SerdNode expanded(const SerdEnv* env, const SerdNode* node) {
    if (node->type == SERD_URI || node->type == SERD_CURIE)
        return serd_env_expand_node(env, node);
    return serd_node_copy(node);
}

SerdStatus onBase(void* handle, const SerdNode* uri) {
    return serd_env_set_base_uri(static_cast<Parse*>(handle)->env, uri);
}

SerdStatus onPrefix(void* handle, const SerdNode* name, const SerdNode* uri) {
    return serd_env_set_prefix(static_cast<Parse*>(handle)->env, name, uri);
}

SerdStatus onStatement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                       const SerdNode* predicate, const SerdNode* object, const SerdNode*,
                       const SerdNode*) {
    auto* parse = static_cast<Parse*>(handle);
    SerdNode s = expanded(parse->env, subject);
    SerdNode p = expanded(parse->env, predicate);
    SerdNode o = expanded(parse->env, object);
    parse->onStatement(s, p, o);
    serd_node_free(&s);
    serd_node_free(&p);
    serd_node_free(&o);
    return SERD_SUCCESS;
}

SerdStatus quiet(void*, const SerdError*) {
    return SERD_SUCCESS;
}

// False when the text does not parse whole.
bool parseTurtle(const QByteArray& text, const QByteArray& baseUri,
                 decltype(Parse::onStatement) onStatementDo) {
    const SerdNode base =
        baseUri.isEmpty() ? SERD_NODE_NULL
                          : serd_node_from_string(
                                SERD_URI, reinterpret_cast<const uint8_t*>(baseUri.constData()));
    Parse parse;
    parse.env = serd_env_new(&base);
    parse.onStatement = std::move(onStatementDo);
    SerdReader* reader =
        serd_reader_new(SERD_TURTLE, &parse, nullptr, onBase, onPrefix, onStatement, nullptr);
    serd_reader_set_strict(reader, true);
    serd_reader_set_error_sink(reader, quiet, nullptr);
    const SerdStatus status =
        serd_reader_read_string(reader, reinterpret_cast<const uint8_t*>(text.constData()));
    serd_reader_free(reader);
    serd_env_free(parse.env);
    return status == SERD_SUCCESS;
}

bool isUri(const SerdNode& node, const char* uri) {
    return node.type == SERD_URI && node.buf != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node.buf), uri) == 0;
}

QString text(const SerdNode& node) {
    return node.buf != nullptr
               ? QString::fromUtf8(reinterpret_cast<const char*>(node.buf), qsizetype(node.n_bytes))
               : QString();
}

constexpr const char* kSeeAlso = "http://www.w3.org/2000/01/rdf-schema#seeAlso";
constexpr const char* kPortIndex = "http://lv2plug.in/ns/lv2core#index";

} // namespace

std::optional<QString> problemIn(const QByteArray& bytes) {
    if (bytes.size() > kMaxFileBytes)
        return QStringLiteral("it is larger than %1 bytes").arg(kMaxFileBytes);
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    int depth = 0;
    while (p < end) {
        const char c = *p;
        if (c == '\0') {
            return notTurtle("a NUL byte");
        } else if (c == '#') { // a comment, to the end of the line
            while (p < end && !lineEnd(*p) && *p != '\0')
                ++p;
        } else if (c == '<') { // an IRI: \u and \U escapes; no space or line end
            for (++p;; ++p) {
                if (p >= end || static_cast<unsigned char>(*p) <= 0x20)
                    return notTurtle("an unterminated IRI");
                if (*p == '\\')
                    ++p; // the escape's letter cannot end the IRI
                else if (*p == '>')
                    break;
            }
            ++p;
        } else if (c == '"' || c == '\'') {
            const bool longString = end - p >= 3 && p[1] == c && p[2] == c;
            p += longString ? 3 : 1;
            for (;; ++p) {
                if (p >= end || *p == '\0')
                    return notTurtle("an unterminated string");
                if (*p == '\\') {
                    ++p; // an escaped quote does not end the string
                } else if (!longString && lineEnd(*p)) {
                    return notTurtle("a line end in a short string");
                } else if (*p == c && (!longString || (end - p >= 3 && p[1] == c && p[2] == c))) {
                    p += longString ? 3 : 1;
                    break;
                }
            }
        } else if (c == '\\') {
            // Outside strings and IRIs only a prefixed name holds an escape (ex:a\#b,
            // ex:p\)): the escaped character belongs to the name, it opens no comment and
            // closes nothing.
            p += 2;
        } else {
            if (c == '[' || c == '(') {
                if (++depth > kMaxDepth)
                    return QStringLiteral("it nests more than %1 levels deep").arg(kMaxDepth);
            } else if ((c == ']' || c == ')') && depth > 0) {
                --depth;
            }
            ++p;
        }
    }
    return std::nullopt;
}

std::optional<QString> problemInFile(const QString& path) {
    const auto read = platform::paths::readFileBounded(path, kMaxFileBytes);
    if (!read.ok())
        return read.message;
    return problemIn(read.bytes);
}

std::optional<BundleProblem> problemInBundle(const QString& bundlePath) {
    using Kind = BundleProblem::Kind;
    const QString bundle = QDir::cleanPath(bundlePath);
    const QDir bundleDir(bundle);
    const auto inside = [&](const QString& path) {
        return path == bundle || path.startsWith(bundle + '/');
    };
    QStringList queue{bundle + "/manifest.ttl"};
    QSet<QString> seen{queue.front()};
    std::optional<BundleProblem> found;
    for (qsizetype next = 0; next < queue.size() && !found; ++next) {
        const QString file = queue[next];
        const QString shown = bundleDir.relativeFilePath(file);
        const auto read = platform::paths::readFileBounded(file, kMaxFileBytes);
        if (!read.ok()) {
            // A description that is missing is read by nobody; anything else unreadable
            // (a FIFO, a link, a giant) is refused before the library opens it.
            if (read.failure == platform::paths::ReadFailure::missing && next > 0)
                continue;
            return BundleProblem{Kind::unsafeDescription, shown, read.message};
        }
        if (auto problem = problemIn(read.bytes))
            return BundleProblem{Kind::unsafeDescription, shown, *problem};
        SerdNode fileUri = serd_node_new_file_uri(
            reinterpret_cast<const uint8_t*>(QFile::encodeName(file).constData()), nullptr, nullptr,
            true);
        const QByteArray base(reinterpret_cast<const char*>(fileUri.buf), int(fileUri.n_bytes));
        serd_node_free(&fileUri);
        const bool parsed = parseTurtle(
            read.bytes, base, [&](const SerdNode&, const SerdNode& p, const SerdNode& o) {
                if (found)
                    return;
                if (isUri(p, kPortIndex)) {
                    // Digits only: no sign, no exponent, no fraction, no leading noise.
                    const QString value = text(o);
                    bool ok = o.type == SERD_LITERAL && !value.isEmpty() && value.size() <= 5 &&
                              std::all_of(value.begin(), value.end(), [](QChar ch) {
                                  return ch.isDigit() && ch.unicode() < 128;
                              });
                    ok = ok && value.toInt() <= kMaxPortIndex;
                    if (!ok)
                        found = BundleProblem{Kind::portIndex, shown,
                                              QStringLiteral("port index “%1”").arg(value)};
                    return;
                }
                if (o.type != SERD_URI || o.buf == nullptr ||
                    std::strncmp(reinterpret_cast<const char*>(o.buf), "file:", 5) != 0)
                    return;
                uint8_t* local = serd_file_uri_parse(o.buf, nullptr);
                const QString named =
                    local != nullptr
                        ? QDir::cleanPath(QFile::decodeName(reinterpret_cast<const char*>(local)))
                        : QString();
                serd_free(local);
                const QString real = QFileInfo(named).canonicalFilePath();
                if (named.isEmpty() || !inside(named) || (!real.isEmpty() && !inside(real))) {
                    found =
                        BundleProblem{Kind::fileOutside,
                                      named.isEmpty() ? text(o) : bundleDir.relativeFilePath(named),
                                      QStringLiteral("names a file outside the bundle")};
                    return;
                }
                // The library reads only what ends in ".ttl" (specifications also name
                // their C headers).
                const bool turtle =
                    o.n_bytes >= 4 &&
                    std::strcmp(reinterpret_cast<const char*>(o.buf + o.n_bytes - 4), ".ttl") == 0;
                if (isUri(p, kSeeAlso) && turtle && !real.isEmpty() && !seen.contains(real)) {
                    if (queue.size() >= kMaxDescriptionFiles) {
                        found = BundleProblem{Kind::unsafeDescription, shown,
                                              QStringLiteral("it leads to more than %1 files")
                                                  .arg(kMaxDescriptionFiles)};
                        return;
                    }
                    seen.insert(real);
                    queue.push_back(real);
                }
            });
        if (!found && !parsed)
            return BundleProblem{Kind::unsafeDescription, shown,
                                 QStringLiteral("it does not parse as Turtle")};
    }
    return found;
}

} // namespace tavrin::TurtleCheck
