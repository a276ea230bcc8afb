#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <lv2/urid/urid.h>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin {

/// Reads plug-in state text (as a state save writes it: a pset:Preset subject with
/// lv2:appliesTo, lv2:port values and a state:state node of atoms) into what a restore
/// hands the plug-in. State comes from presets and state.json, which anyone can write,
/// so this is the only reader of it: the text is parsed once, by the RDF library's own
/// reader (after TurtleCheck::problemIn() has bounded its size and nesting), and the
/// model it built is read here, bounded in depth and in work, refusing whatever is not
/// one plain reading of an atom (a node with two types, two values or two list heads, a
/// type written as a literal, a vector element of another type, an event without a
/// value, a list that never ends, a file IRI the RDF library would misread, an atom given
/// as bytes that are no body of its type). Nothing read here reaches the plug-in unless
/// the whole text was read.
///
/// Time and memory follow the text's size: each node is visited within a budget of
/// steps proportional to the statements, keys and port symbols are told apart in
/// constant time each, and the atoms of the whole state (a node that many keys share is
/// copied for each of them) stop at kMaxAtomBytes.
///
/// Atoms are written as the LV2 atom forge writes them: int, long, float, double, bool,
/// URID, string, path, literal, chunk, MIDI event, tuple, vector, object and sequence.
///
/// Threading: a pure function of its arguments; `map` must be usable from the caller's
/// thread.
namespace Lv2StateReader {

/// Deeper atoms are refused (the reading recurses once per level).
inline constexpr int kMaxDepth = 64;
/// The most bytes of atoms one state may hold, all its ports and properties together.
inline constexpr std::size_t kMaxAtomBytes = 16u * 1024 * 1024;

/// One atom as the plug-in's retrieve call hands it over: its type and its body.
struct Atom {
    LV2_URID type = 0;
    std::vector<std::uint8_t> body;

    bool operator==(const Atom&) const = default;
};

struct PortValue {
    std::string symbol;
    Atom value;

    bool operator==(const PortValue&) const = default;
};

struct Property {
    LV2_URID key = 0;
    Atom value;

    bool operator==(const Property&) const = default;
};

/// A state that can be restored.
struct State {
    std::string pluginUri;
    std::vector<PortValue> ports;
    /// By key, each key once.
    std::vector<Property> properties;
    /// Every file the state names: the bodies of its path atoms, in ports and properties,
    /// at any depth (the host looks at each before the plug-in is handed any).
    std::vector<std::string> paths;
};

/// The state in `text`, or why it cannot be restored (for logs).
std::variant<State, QString> read(const QByteArray& text, LV2_URID_Map& map);

} // namespace Lv2StateReader
} // namespace tavrin
