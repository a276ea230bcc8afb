#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

namespace tavrin {

/// Checks of Turtle text from outside (a bundle someone else wrote, plug-in state kept
/// in a preset or in state.json) before the LV2 libraries read it. Those libraries trust
/// what they read: they parse nested blank nodes and collections by recursion (a small
/// file nested thousands deep overflows the stack), size a port table by the largest
/// port index and open every file a description names. Each check here answers whether
/// the library may see the text; plug-in state, once it passed problemIn(), is read by
/// Lv2StateReader alone.
///
/// The nesting count follows the library's lexical rules (comments, IRIs with their
/// escapes, short and long strings with theirs, where the byte after a quote that does
/// not close a long string is a plain character even when it is a backslash, escaped
/// characters in prefixed names) and refuses text it cannot read as Turtle (a NUL, an
/// unterminated string or IRI), and every IRI, string or name holding what the library
/// stops at: a byte that is no UTF-8 (comments aside, which it does not decode), an
/// escape it does not know, a character no IRI or name holds. Past such a byte the library
/// drops the term and may read on from there (in a graph block it does), taking the rest
/// of the term's bytes for structure, so the check never follows it past one. Elsewhere
/// the library stops at its first syntax error, so counting past a place where it would
/// stop only ever errs towards refusing. This lexer is the
/// second line of defence: outside text is read whole by the library itself in a child
/// process first (TurtleProbe).
///
/// The library (serd 0.30) also misreads two things, and neither may reach it:
/// - an object whose first byte begins no term (not a letter, digit, non-ASCII byte or one
///   of `"'()+-.:<[_`), as in `(%` or `<a> <b> ;`: its reader then looks at the byte
///   before its buffer. The statements are followed just far enough to know where an
///   object is due (after a predicate, after a comma, at each item of a collection);
/// - a file IRI with a "%" not followed by two hexadecimal digits: its file-IRI reader
///   steps over the two bytes after such a "%", past the end of the IRI when it ends
///   there (percentEscapesWhole()).
///
/// Threading: pure functions of their arguments and the file system; any thread.
namespace TurtleCheck {

/// Larger files are no plug-in description.
inline constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
/// Deeper nesting is refused; real descriptions nest a few levels.
inline constexpr int kMaxDepth = 64;
/// The largest port index accepted: the library allocates a table as large as the
/// largest index.
inline constexpr int kMaxPortIndex = 4095;
/// The most files a bundle's descriptions may lead to (rdfs:seeAlso).
inline constexpr int kMaxDescriptionFiles = 256;

/// Why `text` must not reach the Turtle library, or nothing when it may.
std::optional<QString> problemIn(const QByteArray& text);
/// Whether every "%" in `iri` is followed by two hexadecimal digits: a file IRI is handed
/// to the library's file-IRI reader only then.
bool percentEscapesWhole(std::string_view iri);
/// The same for the file at `path`, read bounded (a regular file, no symlink, never
/// blocking on a FIFO, at most kMaxFileBytes).
std::optional<QString> problemInFile(const QString& path);

/// A bundle that must not be loaded, and why.
struct BundleProblem {
    enum class Kind {
        unsafeDescription, ///< a description file too large, nested too deeply, not a
                           ///< regular file, not Turtle or naming a file IRI the
                           ///< library misreads
        fileOutside,       ///< a file named by a description resolves outside the bundle
        portIndex,         ///< a port index that is not a small non-negative integer
    };
    Kind kind;
    /// The file concerned, relative to the bundle (or as named, when outside it).
    QString file;
    /// For logs.
    QString reason;
};

/// Reads the bundle's descriptions the way the library would reach them, without the
/// library: manifest.ttl, then every file an rdfs:seeAlso names, under any subject (plug-ins,
/// specifications, UIs, presets). Every file: IRI any of them names, under any predicate,
/// must resolve inside the bundle (symbolic links resolved) and escape whole bytes only
/// (percentEscapesWhole()); every description file must pass problemInFile(); every
/// lv2:index must be an integer from 0 to kMaxPortIndex.
/// `bundlePath` is the bundle folder, its symbolic links resolved.
std::optional<BundleProblem> problemInBundle(const QString& bundlePath);

} // namespace TurtleCheck
} // namespace tavrin
