#pragma once

#include <QByteArray>
#include <QString>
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
/// here. A probe that crashes, hangs past the time limit, runs out of its limits or
/// cannot be started means the text is refused ("… could not be read safely").
///
/// A bundle's verdict is kept for the process's life, with the identity of every file
/// the probe read (device, inode, size, change and modification times): unchanged
/// files are not probed again.
///
/// The program is found beside the running program's libexec folder when installed,
/// else in the build tree.
///
/// Threading: any thread; each call blocks until the probe has answered or was ended.
namespace TurtleProbe {

/// Seconds of wall time a probe of a state and of a bundle may take before it is killed
/// (its processor time is limited as much).
inline constexpr double kTextTimeLimit = 5.0;
inline constexpr double kBundleTimeLimit = 20.0;
/// The stack size of every thread of Tavrin's that parses outside Turtle (the plug-in
/// thread, discovery, the installer): at least the probe's.
std::size_t parserThreadStackBytes();

/// Why `text` (a plug-in's saved state) must not reach the libraries, or nothing when
/// the probe read it whole. `name` names it in the sentence ("the saved state of “Gate”").
std::optional<QString> problemInText(const QByteArray& text, const QString& name);
/// A bundle the probe could not read whole.
struct BundleRefusal {
    /// The description file it was reading, relative to the bundle; empty when none.
    QString file;
    /// "manifest.ttl of the LV2 bundle … could not be read safely (…)", for logs.
    QString message;
};
/// The same for the bundle folder `bundlePath` (its real path): its description files as
/// TurtleCheck::problemInBundle() follows them, then, when that check would let them
/// through, lilv's loading of the bundle.
std::optional<BundleRefusal> problemInBundle(const QString& bundlePath);

/// The probe's path; empty when it cannot be found.
QString program();

/// For tests: another program in its place (empty: the real one again), another wall
/// time limit for both (0: the usual ones), and every cached verdict forgotten.
void setForTests(const QString& program, double timeLimit);

} // namespace TurtleProbe
} // namespace tavrin
