#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin {

/// Outside Turtle read first by the RDF libraries themselves in a process of their own.
///
/// TurtleCheck predicts where the libraries (serd, sord, lilv) would crash; a prediction
/// misses a case sooner or later. So every Turtle text Tavrin did not write (a bundle's
/// descriptions at discovery and at install, a plug-in's saved state when it is
/// restored) is first read by TavrinTurtleProbe, a small program of Tavrin's that runs
/// the same libraries the same way, limited in CPU time and memory and on a stack no
/// larger than the threads that read the text here (every one of them has at least
/// kParserThreadStackBytes). Only what the probe read whole goes on to Tavrin's own
/// checks and libraries: parsing is deterministic, so a text it survived is survived
/// here. Any other ending refuses the text for that use, and says whose it is:
/// - the reader crashed on it (a fault signal, or a sanitizer's report): the text's own
///   fault, the same at every reading; "… could not be read safely (…)";
/// - it ran past its time limit (wall or processor time), at every one of kTries tries:
///   the machine may have been slow; "… took too long to read (…)", and the text is
///   read again at its next use. A limit grows with the text's size;
/// - it was not started, or was ended from outside or by a quit (Halt): nothing is
///   said of the text, which is read again at its next use.
///
/// Verdicts on the text itself (read whole, crashed, refused by the reader) are kept
/// for the process's life, a bundle's with the identity of every file the probe read
/// (device, inode, size, change and modification times): unchanged files are not probed
/// again. A crash on a bundle is also kept across starts by the caller
/// (Lv2DiscoveryGuard).
///
/// The probe dies with the thread that started it (it asks the kernel so), and a Halt
/// ends every probe under way: none outlives Tavrin, and a quit waits for none.
///
/// The program is found beside the running program's libexec folder when installed,
/// else in the build tree.
///
/// Threading: any thread; each call blocks until the probe has answered or was ended.
namespace TurtleProbe {

/// Seconds of wall time a probe of a state and of a bundle may take before it is ended,
/// and seconds more for each mebibyte of Turtle it reads, up to kMaxTimeLimit (its
/// processor time is limited as much).
inline constexpr double kTextTimeLimit = 5.0;
inline constexpr double kBundleTimeLimit = 20.0;
inline constexpr double kSecondsPerMiB = 2.0;
inline constexpr double kMaxTimeLimit = 60.0;
/// The wall time limit, in seconds, for `bytes` of Turtle read against `base`.
double limitFor(double base, std::int64_t bytes);
/// Tries at one use before a text that runs out of time is refused for that use.
inline constexpr int kTries = 2;
/// The stack size of every thread of Tavrin's that parses outside Turtle (the plug-in
/// thread, discovery, the installer): at least the probe's.
std::size_t parserThreadStackBytes();

/// Why the probe did not read a text whole.
enum class Failure {
    none,
    crashed,     ///< the reader crashed on it: the text's own fault
    refused,     ///< the reader could not read it (not a regular file, past its memory)
    timedOut,    ///< past the time limit at every try: the machine's, until it repeats
    interrupted, ///< not started, or ended from outside or by a Halt: nothing of the text
};

/// Why `text` (a plug-in's saved state) must not reach the libraries, or nothing when
/// the probe read it whole. `name` names it in the sentence ("the saved state of “Gate”");
/// `failure`, when given, says whose fault it is.
std::optional<QString> problemInText(const QByteArray& text, const QString& name,
                                     Failure* failure = nullptr);
/// A bundle the probe could not read whole.
struct BundleRefusal {
    /// The description file it was reading, relative to the bundle; empty when none.
    QString file;
    /// "manifest.ttl of the LV2 bundle … could not be read safely (…)", for logs.
    QString message;
    Failure failure = Failure::crashed;
};
/// The same for the bundle folder `bundlePath` (its real path): its description files as
/// TurtleCheck::problemInBundle() follows them, then, when that check would let them
/// through, lilv's loading of the bundle.
std::optional<BundleRefusal> problemInBundle(const QString& bundlePath);

/// While one lives, no probe starts and every probe under way is ended (its text is
/// refused as interrupted, and nothing is kept of it). The plug-in host holds one while
/// it goes: quitting waits for no probe and leaves none behind.
class Halt {
public:
    Halt();
    ~Halt();
    Halt(const Halt&) = delete;
    Halt& operator=(const Halt&) = delete;
};

/// The probe's path; empty when it cannot be found.
QString program();

/// For tests: another program in its place (empty: the real one again), another wall
/// time limit for both, not scaled (0: the usual ones), and every cached verdict
/// forgotten.
void setForTests(const QString& program, double timeLimit);

} // namespace TurtleProbe
} // namespace tavrin
