#pragma once

#include <cstddef>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <utility>

/// What Tavrin and its Turtle probe (TavrinTurtleProbe) share: how it is asked, what it
/// answers and the limits it reads under. Header only, without Qt: the probe links the
/// RDF libraries and nothing else of Tavrin's.
namespace tavrin::detail::turtleprobe {

/// The probe parses on a thread of this stack. Every thread of Tavrin's that hands
/// outside Turtle to the libraries has at least kParserThreadStackBytes, so a text the
/// probe read whole is read whole there: parsing is deterministic and the frames are
/// the same library's.
inline constexpr std::size_t kStackBytes = 1024 * 1024;
inline constexpr std::size_t kParserThreadStackBytes = 8 * 1024 * 1024;
static_assert(kStackBytes <= kParserThreadStackBytes);

/// Seconds the probe may take at the least, of processor time (the kernel ends it past
/// them) and of wall time (Tavrin ends it); Tavrin gives a larger text more
/// (TurtleProbe::kSecondsPerMiB) as argv[3]. A state is a few megabytes at most and reads
/// in a fraction of a second; lilv takes about two seconds for a bundle of 130 plug-ins
/// here.
inline constexpr int kTextSeconds = 5;
inline constexpr int kBundleSeconds = 20;
inline constexpr int kMaxSeconds = 60;
/// Address space the probe may map (not under a sanitizer, which maps terabytes of
/// shadow memory).
inline constexpr std::size_t kAddressSpaceBytes = std::size_t(1) << 30;
/// The largest text or description file it reads (TurtleCheck::kMaxFileBytes).
inline constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;
/// The most description files a bundle leads to (TurtleCheck::kMaxDescriptionFiles).
inline constexpr int kMaxDescriptionFiles = 256;

/// Its modes: argv[1], then the path (argv[2]); "-" reads standard input; then, when
/// given, the seconds it may take (argv[3]).
inline constexpr const char* kTextMode = "text";
inline constexpr const char* kBundleMode = "bundle";
/// Its answer on standard output: a "read <file>" line for each file it read, then this
/// line; it exits 0 only then. A fault signal, or another exit status than these, means
/// the libraries crashed on the input; kUsageStatus and kUnreadableStatus mean the probe
/// refused it (a FIFO, a giant, a call it does not know).
inline constexpr const char* kDone = "done";
inline constexpr int kUsageStatus = 2;
inline constexpr int kUnreadableStatus = 3;
/// Tavrin's process id, in the probe's environment: the probe ends at once when its
/// parent is another (Tavrin went before the probe could ask to die with it).
inline constexpr const char* kParentVariable = "TAVRIN_TURTLE_PROBE_PARENT";

/// The prefixes a state save leaves undeclared: the state reader and the probe both
/// parse state with them, so both read the same statements.
inline constexpr std::pair<const char*, const char*> kStatePrefixes[] = {
    {"atom", LV2_ATOM_PREFIX},
    {"lv2", LV2_CORE_PREFIX},
    {"pset", LV2_PRESETS_PREFIX},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"rdfs", "http://www.w3.org/2000/01/rdf-schema#"},
    {"state", LV2_STATE_PREFIX},
    {"xsd", "http://www.w3.org/2001/XMLSchema#"},
};

} // namespace tavrin::detail::turtleprobe
