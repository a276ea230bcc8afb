#include "features/pluginhost/TurtleCheck.h"

#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <serd/serd.h>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::TurtleCheck {

namespace {

QString notTurtle(const char* what) {
    return QStringLiteral("it is not Turtle (%1)").arg(QLatin1String(what));
}

bool lineEnd(char c) {
    return c == '\n' || c == '\r';
}

bool isAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool isHex(unsigned char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/// The library's white space: nothing else separates terms.
bool isSpace(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

/// A character of a name (as far as a byte tells: every non-ASCII byte may be one).
bool isNameChar(unsigned char c) {
    return isAlpha(c) || isDigit(c) || c == '_' || c == '-' || c >= 0x80;
}

/// Whether the library's object reader has a reading for a term beginning with `c`.
/// With any other byte it reads a name of no characters and then looks at the byte
/// before that name's buffer (serd 0.30, read_PN_PREFIX_tail() from read_object()).
bool beginsAnObject(unsigned char c) {
    if (isAlpha(c) || isDigit(c) || c >= 0x80)
        return true;
    switch (c) {
    case '"':
    case '\'':
    case '(':
    case ')':
    case '+':
    case '-':
    case '.':
    case ':':
    case '<':
    case '[':
    case '_':
        return true;
    default:
        return false;
    }
}

/// Follows the statements of a text just far enough to know where the library takes the
/// next term as an object: after a predicate, after a comma and at each item of a
/// collection. Exact for Turtle; past a syntax error (where the library stops reading)
/// it may place objects where there are none, which only ever errs towards refusing.
class Statements {
public:
    bool objectDue() const {
        const Frame& f = frames_.back();
        return f.kind == Kind::list || f.due == Due::object;
    }
    /// An IRI, a name, a literal, a number or a blank node label.
    void term(bool iri = false) {
        Frame& f = frames_.back();
        if (f.kind == Kind::list)
            return;
        switch (f.due) {
        case Due::subject:
            f.due = Due::predicate;
            break;
        case Due::predicate:
            f.due = Due::object;
            break;
        case Due::object:
            f.due = Due::afterObject;
            break;
        case Due::directive:
            if (iri && f.sparql)
                f.due = Due::subject; // PREFIX and BASE end with their IRI
            break;
        case Due::afterObject:
        case Due::other:
            break;
        }
    }
    /// A name where a subject is due may be a keyword of its own.
    void name(std::string_view word) {
        Frame& f = frames_.back();
        if (f.kind == Kind::top && f.due == Due::subject) {
            if (caseless(word, "prefix") || caseless(word, "base")) {
                f.due = Due::directive;
                f.sparql = true;
                return;
            }
            if (caseless(word, "graph")) {
                f.due = Due::other; // up to its "{"
                return;
            }
        }
        term();
    }
    /// "@prefix" and "@base".
    void directive() {
        Frame& f = frames_.back();
        if (f.kind == Kind::top && f.due == Due::subject) {
            f.due = Due::directive;
            f.sparql = false;
        }
    }
    void open(bool list) {
        frames_.push_back({list ? Kind::list : Kind::blank, list ? Due::object : Due::predicate});
    }
    /// A "]" or ")": the node it closes is a term of the frame around it.
    void close(bool list) {
        if (frames_.size() > 1 && frames_.back().kind == (list ? Kind::list : Kind::blank)) {
            frames_.pop_back();
            term();
        }
    }
    void punctuation(char c) {
        Frame& f = frames_.back();
        if (f.kind == Kind::list)
            return;
        switch (c) {
        case ',':
            if (f.due == Due::afterObject)
                f.due = Due::object;
            break;
        case ';':
            if (f.due != Due::directive)
                f.due = Due::predicate;
            break;
        case '.':
            f.due = f.kind == Kind::top ? Due::subject : Due::other;
            break;
        case '{':
        case '}': // a graph's statements
            f.due = Due::subject;
            break;
        case '=': // [ = name ; ... ]
            if (f.kind == Kind::blank && f.due == Due::predicate)
                f.due = Due::other;
            break;
        default:
            break;
        }
    }

private:
    enum class Kind { top, blank, list };
    enum class Due { subject, predicate, object, afterObject, directive, other };
    struct Frame {
        Kind kind;
        Due due;
        bool sparql = false;
    };

    static bool caseless(std::string_view word, std::string_view keyword) {
        return word.size() == keyword.size() &&
               std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
                   return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
               });
    }

    std::vector<Frame> frames_{{Kind::top, Due::subject}};
};

/// The length of the UTF-8 character at `p` (a byte of 0x80 or more), or 0 when the bytes
/// there are none: a stray or missing continuation byte, an overlong form, a surrogate,
/// a code point past U+10FFFF. `code` receives the character.
std::size_t utf8Length(const char* p, const char* end, std::uint32_t& code) {
    const auto at = [&](std::ptrdiff_t i) {
        return static_cast<unsigned char>(p[i]);
    };
    const unsigned char c = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0Fu;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07u;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (end - p < std::ptrdiff_t(length) || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(std::ptrdiff_t(i)) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (at(std::ptrdiff_t(i)) & 0x3Fu);
    }
    return length;
}

/// Turtle's PN_CHARS_BASE beyond ASCII: the only characters past ASCII taken in a name
/// here (the library refuses others, and the few more it takes inside a name are not
/// worth telling apart).
bool isNameCharBeyondAscii(std::uint32_t c) {
    return (c >= 0x00C0 && c <= 0x00D6) || (c >= 0x00D8 && c <= 0x00F6) ||
           (c >= 0x00F8 && c <= 0x02FF) || (c >= 0x0370 && c <= 0x037D) ||
           (c >= 0x037F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
           (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

/// The \u or \U escape at `p` (the backslash): its length, or 0 when it is none (too
/// few hexadecimal digits, a code point past U+10FFFF).
std::size_t ucharLength(const char* p, const char* end, std::uint32_t& code) {
    if (end - p < 2 || (p[1] != 'u' && p[1] != 'U'))
        return 0;
    const std::ptrdiff_t digits = p[1] == 'u' ? 4 : 8;
    if (end - p < 2 + digits)
        return 0;
    code = 0;
    for (std::ptrdiff_t i = 0; i < digits; ++i) {
        const auto h = static_cast<unsigned char>(p[2 + i]);
        if (!isHex(h))
            return 0;
        code = code * 16 + std::uint32_t(isDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
        if (code > 0x10FFFF)
            return 0;
    }
    return std::size_t(2 + digits);
}

/// Skips the IRI at `p` ("<") as Turtle writes one; why it is not, otherwise. Every byte
/// the library would stop at is refused here rather than followed: past such a byte the
/// library drops the IRI and reads on from where it stopped, so what follows is read
/// otherwise than as the IRI's bytes (a bad UTF-8 byte in a graph block once led it into
/// nesting no count saw).
std::optional<QString> skipIri(const char*& p, const char* end) {
    for (++p;;) {
        if (p >= end)
            return notTurtle("an unterminated IRI");
        const auto c = static_cast<unsigned char>(*p);
        if (c == '>')
            break;
        if (c <= 0x20 || c == '"' || c == '<' || c == '^' || c == '`' || c == '{' || c == '|' ||
            c == '}')
            return notTurtle("an IRI holding a character no IRI holds");
        if (c == '\\') {
            std::uint32_t code = 0;
            const std::size_t length = ucharLength(p, end, code);
            if (length == 0 || code <= 0x20 || code == '<' || code == '>')
                return notTurtle("an IRI with an escape the library refuses");
            p += length;
        } else if (c >= 0x80) {
            std::uint32_t code = 0;
            const std::size_t length = utf8Length(p, end, code);
            if (length == 0)
                return notTurtle("an IRI that is not UTF-8");
            p += length;
        } else {
            ++p;
        }
    }
    ++p;
    return std::nullopt;
}

/// Skips the name at `p` as the library reads one: a blank node label (_:), or a prefix
/// and, after a colon, a local part with its %-escapes and \-escapes. A dot belongs to
/// the name only when more of it follows; an escape at its start belongs to it too.
/// Returns the name; sets `bad` when it holds what the library stops at (an escape of a
/// character no name escapes, a byte past ASCII that is no character of a name).
std::string_view skipName(const char*& p, const char* end, bool& bad) {
    const char* const start = p;
    const bool label = end - p >= 2 && p[0] == '_' && p[1] == ':';
    bool local = false;
    if (label)
        p += 2;
    const auto continues = [&](unsigned char c) {
        return isNameChar(c) || (!label && c == ':') || (local && (c == '%' || c == '\\'));
    };
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\' && (local || p == start)) {
            // Only what the grammar lets a name escape: the library stops at any other.
            static constexpr std::string_view kEscapable = "_~.-!$&'()*+,;=/?#@%";
            if (end - p < 2 || kEscapable.find(p[1]) == std::string_view::npos)
                bad = true;
            local = true;
            p = std::min(p + 2, end);
        } else if (c >= 0x80) {
            // A character of the name only when it is one the grammar allows.
            std::uint32_t code = 0;
            const std::size_t length = utf8Length(p, end, code);
            if (length == 0 || !isNameCharBeyondAscii(code)) {
                bad = true;
                ++p;
            } else {
                p += length;
            }
        } else if (c == '.') {
            const char* after = p + 1;
            while (after < end && *after == '.')
                ++after;
            if (after >= end || !continues(static_cast<unsigned char>(*after)))
                break;
            p = after;
        } else if (continues(c)) {
            local = local || c == ':';
            ++p;
        } else {
            break;
        }
    }
    return {start, std::size_t(p - start)};
}

/// Skips the number at `p` as the library reads one: a sign, digits, a fraction (a dot
/// followed by neither digit nor exponent ends the statement instead) and an exponent.
void skipNumber(const char*& p, const char* end) {
    const auto digits = [&] {
        while (p < end && isDigit(static_cast<unsigned char>(*p)))
            ++p;
    };
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    digits();
    if (end - p >= 2 && *p == '.' &&
        (isDigit(static_cast<unsigned char>(p[1])) || p[1] == 'e' || p[1] == 'E')) {
        ++p;
        digits();
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        digits();
    }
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
    Statements statements;
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\0')
            return notTurtle("a NUL byte");
        if (isSpace(c)) {
            ++p;
            continue;
        }
        if (c == '#') { // a comment, to the end of the line
            while (p < end && !lineEnd(*p) && *p != '\0')
                ++p;
            continue;
        }
        if (statements.objectDue() && !beginsAnObject(c))
            return notTurtle("a value that begins with a character no value begins with");
        if (c == '<') {
            if (auto problem = skipIri(p, end))
                return problem;
            statements.term(true);
        } else if (c == '"' || c == '\'') {
            const bool longString = end - p >= 3 && p[1] == char(c) && p[2] == char(c);
            p += longString ? 3 : 1;
            // Past a byte of a multi-byte character, onto its last byte; false where the
            // bytes are not UTF-8.
            const auto skipCharacter = [&] {
                std::uint32_t code = 0;
                const std::size_t length = utf8Length(p, end, code);
                p += length == 0 ? 0 : length - 1;
                return length != 0;
            };
            for (;; ++p) {
                if (p >= end || *p == '\0')
                    return notTurtle("an unterminated string");
                if (static_cast<unsigned char>(*p) >= 0x80) {
                    if (!skipCharacter())
                        return notTurtle("a string that is not UTF-8");
                } else if (*p == '\\') {
                    // An escaped quote does not end the string; an escape the library
                    // does not know stops it there.
                    std::uint32_t code = 0;
                    static constexpr std::string_view kEscaped = "tbnrf\\\"'";
                    if (end - p >= 2 && kEscaped.find(p[1]) != std::string_view::npos) {
                        ++p;
                    } else if (const std::size_t length = ucharLength(p, end, code)) {
                        p += length - 1;
                    } else {
                        return notTurtle("a string with an escape the library refuses");
                    }
                } else if (!longString && lineEnd(*p)) {
                    return notTurtle("a line end in a short string");
                } else if (*p == char(c) &&
                           (!longString || (end - p >= 3 && p[1] == char(c) && p[2] == char(c)))) {
                    p += longString ? 3 : 1;
                    break;
                } else if (*p == char(c)) {
                    // In a long string the library takes the byte after a quote that does
                    // not close it as a plain character, whatever it is: a backslash
                    // there escapes nothing.
                    ++p;
                    if (p >= end || *p == '\0')
                        return notTurtle("an unterminated string");
                    if (static_cast<unsigned char>(*p) >= 0x80 && !skipCharacter())
                        return notTurtle("a string that is not UTF-8");
                }
            }
            // A language tag or a datatype, written right after the closing quote, is
            // part of the literal.
            if (p < end && *p == '@') {
                // A language tag is ASCII letters, digits and dashes.
                ++p;
                while (p < end && (isAlpha(static_cast<unsigned char>(*p)) ||
                                   isDigit(static_cast<unsigned char>(*p)) || *p == '-'))
                    ++p;
                if (p < end && static_cast<unsigned char>(*p) >= 0x80)
                    return notTurtle("a language tag that is not ASCII");
            } else if (end - p >= 2 && p[0] == '^' && p[1] == '^') {
                p += 2;
                if (p < end && *p == '<') {
                    if (auto problem = skipIri(p, end))
                        return problem;
                } else {
                    bool bad = false;
                    skipName(p, end, bad);
                    if (bad)
                        return notTurtle("a name the library refuses");
                }
            }
            statements.term();
        } else if (c == '[' || c == '(') {
            if (++depth > kMaxDepth)
                return QStringLiteral("it nests more than %1 levels deep").arg(kMaxDepth);
            statements.open(c == '(');
            ++p;
        } else if (c == ']' || c == ')') {
            if (depth > 0)
                --depth;
            statements.close(c == ')');
            ++p;
        } else if (isDigit(c) || c == '+' || c == '-' ||
                   (c == '.' && end - p >= 2 && isDigit(static_cast<unsigned char>(p[1])))) {
            skipNumber(p, end);
            statements.term();
        } else if (c == '@') {
            ++p;
            while (p < end && isAlpha(static_cast<unsigned char>(*p)))
                ++p;
            statements.directive();
        } else if (isNameChar(c) || c == ':' || c == '\\') {
            // Outside strings and IRIs only a prefixed name holds an escape (ex:a\#b,
            // ex:p\)): the escaped character belongs to the name, it opens no comment and
            // closes nothing.
            bool bad = false;
            statements.name(skipName(p, end, bad));
            if (bad)
                return notTurtle("a name the library refuses");
        } else {
            // Punctuation, or a byte that begins nothing (where the library stops).
            statements.punctuation(char(c));
            ++p;
        }
    }
    return std::nullopt;
}

bool percentEscapesWhole(std::string_view iri) {
    for (std::size_t i = 0; i < iri.size(); ++i) {
        if (iri[i] != '%')
            continue;
        if (i + 2 >= iri.size() || !isHex(static_cast<unsigned char>(iri[i + 1])) ||
            !isHex(static_cast<unsigned char>(iri[i + 2])))
            return false;
        i += 2;
    }
    return true;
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
                if (!percentEscapesWhole(
                        {reinterpret_cast<const char*>(o.buf), std::size_t(o.n_bytes)})) {
                    found = BundleProblem{Kind::unsafeDescription, shown,
                                          QStringLiteral("a file IRI with a “%” that escapes "
                                                         "no byte")};
                    return;
                }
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
