/*
 * Turns the Turtle text of a saved plug-in state into a State: the plug-in's URI, port values,
 * state properties and the file paths its atoms name. The text is checked by TurtleCheck, parsed
 * whole into a sord Model, and then walked by a Reader, which forges each value into a growing
 * Sink and checks the finished bytes before handing them out as an Atom. One Reader serves one
 * text, because its step budget, byte count, collected paths and first problem run on from atom to
 * atom. Each failure ends the reading with a reason, so a caller gets either the whole state or a
 * sentence, never a part of a state.
 */
#include "features/pluginhost/Lv2StateReader.h"

#include "features/pluginhost/TurtleCheck.h"
#include "features/pluginhost/detail/TurtleProbeProtocol.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <memory>
#include <serd/serd.h>
#include <set>
#include <sord/sord.h>
#include <unordered_set>

namespace tavrin::Lv2StateReader {

namespace {

constexpr const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kXsd = "http://www.w3.org/2001/XMLSchema#";

const uint8_t* u8(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

// Gives a new string at each call. A C string taken from it holds only to the end of the full
// expression, and a comparison must finish within that expression too.
std::string rdf(const char* name) {
    return std::string(kRdf) + name;
}

std::string xsd(const char* name) {
    return std::string(kXsd) + name;
}

/// The model one text was parsed into, and the nodes the reading looks things up by.
struct Model {
    // Members are initialised in the order they are declared, so the world has to stand before the
    // model that is made in it.
    SordWorld* world = sord_world_new();
    // Both indexes: a search by subject and one by object (the preset subject) each
    // walk an index of their own.
    SordModel* model = sord_new(world, SORD_SPO | SORD_OPS, false);
    // One reference for each call of uri(), released in the destructor.
    std::vector<SordNode*> owned;
    /// The model's own complaints while the text was read into it (an IRI it cannot
    /// make absolute drops its statement): the world keeps the counter's address.
    int complaints = 0;

    // Nodes and model both belong to the world, so the world goes last.
    ~Model() {
        for (SordNode* node : owned)
            sord_node_free(world, node);
        sord_free(model);
        sord_world_free(world);
    }
    Model() = default;
    // A copy would free the same world, model and nodes a second time.
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // The pointer is borrowed and lasts as long as this Model. sord keeps one node per IRI in a
    // world, so the result can be used directly to search the model.
    const SordNode* uri(const std::string& text) {
        owned.push_back(sord_new_uri(world, u8(text.c_str())));
        return owned.back();
    }
};

// Without a sink serd prints its errors to stderr. Nothing is lost by dropping them, as parse()
// goes by the status the reader returns.
SerdStatus quiet(void*, const SerdError*) {
    return SERD_SUCCESS;
}

/// The model's own complaints (an IRI it cannot make absolute drops its statement):
/// any one of them means the model is not the text.
SerdStatus noted(void* handle, const SerdError*) {
    // The handle is the address of Model::complaints, set in parse().
    ++*static_cast<int*>(handle);
    return SERD_SUCCESS;
}

/// Parses `text` into `m` with the prefixes a state save leaves undeclared; false when
/// it does not parse whole, or a statement of it did not reach the model.
bool parse(const QByteArray& text, Model& m) {
    // Set before the reading starts, so that complaints raised while statements are being added
    // are counted.
    sord_world_set_error_sink(m.world, noted, &m.complaints);
    SerdEnv* env = serd_env_new(nullptr);
    // These serve as defaults: a prefix the text declares itself replaces the one of the same name
    // set here.
    for (const auto& [name, uri] : detail::turtleprobe::kStatePrefixes)
        serd_env_set_prefix_from_strings(env, u8(name), u8(uri));
    SerdReader* reader = sord_new_reader(m.model, env, SERD_TURTLE, nullptr);
    // serd is lax by default and tolerates IRIs with invalid characters; strict reading makes them
    // a parse error.
    serd_reader_set_strict(reader, true);
    serd_reader_set_error_sink(reader, quiet, nullptr);
    const SerdStatus status = serd_reader_read_string(reader, u8(text.constData()));
    serd_reader_free(reader);
    serd_env_free(env);
    // Both tests are needed: a statement dropped by the model leaves the reader's status at
    // success and shows only in the counter.
    return status == SERD_SUCCESS && m.complaints == 0;
}

// The view points into the node's own text, so it must not outlive the Model. The length is in
// bytes.
std::string_view textOf(const SordNode* node) {
    std::size_t length = 0;
    const uint8_t* text = sord_node_get_string_counted(node, &length);
    return {reinterpret_cast<const char*>(text), length};
}

// Accepts a null node, and tells an IRI from a literal that happens to have the same text.
bool isUri(const SordNode* node, const char* uri) {
    return node != nullptr && sord_node_get_type(node) == SORD_URI && textOf(node) == uri;
}

/// Atoms grow in a vector: the forge asks for its frames by offset, so the buffer may
/// move. Writing stops at `limit`.
struct Sink {
    std::vector<std::uint8_t> bytes;
    // The default is the bound for a whole state; atom() lowers it to what earlier atoms have
    // left.
    std::size_t limit = kMaxAtomBytes;
    // Stays set once a write was refused. Otherwise a later, smaller write could still fit and
    // leave an atom with a gap in its middle.
    bool full = false;

    // Appends all of the data or none of it. The reference returned is the offset plus one,
    // because the forge takes 0 for a failed write: with 16 bytes in the buffer the next write
    // returns 17, and deref() turns 17 back into data() + 16.
    static LV2_Atom_Forge_Ref write(LV2_Atom_Forge_Sink_Handle handle, const void* data,
                                    std::uint32_t size) {
        auto* self = static_cast<Sink*>(handle);
        if (self->full || self->bytes.size() + size > self->limit) {
            self->full = true;
            return 0;
        }
        const auto ref = LV2_Atom_Forge_Ref(self->bytes.size() + 1);
        const auto* from = static_cast<const std::uint8_t*>(data);
        self->bytes.insert(self->bytes.end(), from, from + size);
        return ref;
    }

    // The pointer is good only until the next write, which may move the buffer. The forge comes
    // here for every open frame at each write, to add the written bytes to that frame's size.
    static LV2_Atom* deref(LV2_Atom_Forge_Sink_Handle handle, LV2_Atom_Forge_Ref ref) {
        auto* self = static_cast<Sink*>(handle);
        // A frame whose header could not be written has no place to patch.
        static LV2_Atom nowhere;
        if (ref <= 0 || std::size_t(ref) > self->bytes.size())
            return &nowhere;
        return reinterpret_cast<LV2_Atom*>(self->bytes.data() + ref - 1);
    }
};

// How read() takes a node: `body` as a value of any kind, `event` as an item of a sequence, which
// must be a blank node with a time and a value.
enum class Mode { body, event };

// Walks the nodes of one Model and writes them as atoms. The calls recurse from read() to
// object(), from there through list() or event() back to read(), and all write through the one
// forge into the sink of the atom under way.
class Reader {
public:
    Reader(Model& m, LV2_URID_Map& map)
        : m_(m)
        , map_(map)
        , rdfType_(m.uri(rdf("type")))
        , rdfValue_(m.uri(rdf("value")))
        , rdfFirst_(m.uri(rdf("first")))
        , rdfRest_(m.uri(rdf("rest")))
        , childType_(m.uri(LV2_ATOM__childType))
        , frameTime_(m.uri(LV2_ATOM__frameTime))
        , beatTime_(m.uri(LV2_ATOM__beatTime)) {
        // Fills in the forge's type ids through the host's map. All type comparisons in this class
        // are made against these ids, so this comes before any node is read.
        lv2_atom_forge_init(&forge_, &map_);
        // Older names of an object, still known types.
        blank_ = this->map(LV2_ATOM__Blank);
        resource_ = this->map(LV2_ATOM__Resource);
        // Every edge of the model once, and some slack: a tree of atoms is read in as
        // many steps as it has edges; only nodes shared many times over need more.
        budget_ = 2 * sord_num_quads(m.model) + 64;
    }

    const QString& problem() const { return problem_; }

    /// `node` as one atom; false (with problem()) when it is not one plain atom. The
    /// atoms of one state share one bound: a node the text shares between many keys is
    /// copied for each, and every copy counts.
    std::optional<Atom> atom(const SordNode* node) {
        // Every atom starts in an empty buffer, so its header is found at offset 0 afterwards.
        sink_ = Sink{};
        // Cannot wrap below zero: each atom was held to the remainder at its time, so the sum of
        // them stays within kMaxAtomBytes.
        sink_.limit = kMaxAtomBytes - spent_;
        lv2_atom_forge_set_sink(&forge_, &Sink::write, &Sink::deref, &sink_);
        if (!read(node, 0, Mode::body))
            return std::nullopt;
        // The results of the forge calls are not looked at one by one, so a refused write shows
        // here. step() alone would miss it when the last write of the atom is the one that did not
        // fit.
        if (sink_.full)
            return fail(tooLarge());
        if (sink_.bytes.size() < sizeof(LV2_Atom))
            return fail("a value that is no atom");
        LV2_Atom header;
        std::memcpy(&header, sink_.bytes.data(), sizeof header);
        // The buffer may be longer than header and body because of padding, but not shorter. An
        // Int takes 16 bytes here: 8 of header, 4 of body and 4 of padding, and the body handed
        // out is the 4.
        if (sizeof(LV2_Atom) + header.size > sink_.bytes.size())
            return fail("a value that is no atom");
        Atom out;
        out.type = header.type;
        const auto* body = sink_.bytes.data() + sizeof(LV2_Atom);
        out.body.assign(body, body + header.size);
        // Headers and padding count as well, so an Int uses up 16 bytes of the state's bound.
        spent_ += sink_.bytes.size();
        // Every file it names, however deep, for the host to look at first.
        if (!bodyFits(out.type, out.body.data(), out.body.size(), 0, &paths_))
            return fail("a value that is no atom");
        return out;
    }

    /// The only object of (s, p), nullptr when there is none; fails on two or more.
    bool only(const SordNode* s, const SordNode* p, const SordNode*& object, const char* what) {
        // Cleared first, so that a caller sees nullptr both when nothing matches and when the call
        // fails.
        object = nullptr;
        SordIter* it = sord_search(m_.model, s, p, nullptr, nullptr);
        // The model is a set of statements: one that the text writes twice with the same object
        // counts once, and only differing objects bring this to two.
        int count = 0;
        // sord_search() may return a null iterator when nothing matches; sord_iter_free() accepts
        // it.
        for (; it != nullptr && !sord_iter_end(it); sord_iter_next(it)) {
            if (++count > 1)
                break;
            object = sord_iter_get_node(it, SORD_OBJECT);
        }
        sord_iter_free(it);
        if (count > 1) {
            object = nullptr;
            fail(QStringLiteral("a node with more than one %1").arg(QLatin1String(what)));
            return false;
        }
        return true;
    }

    // Keeps the first reason and ignores later ones, as the innermost is the most exact. When
    // decimal() refuses an event's time, for instance, its message stays although event() then
    // calls this too. The result converts to an empty optional, so atom() can return it directly.
    std::nullopt_t fail(const QString& why) {
        if (problem_.isEmpty())
            problem_ = why;
        return std::nullopt;
    }
    std::nullopt_t fail(const char* why) { return fail(QString::fromUtf8(why)); }

    // Copies the view because the LV2 map callback takes a NUL-terminated string. An id of 0 does
    // not stop the reading here; it is remembered until read() asks unmapped().
    LV2_URID map(std::string_view uri) {
        const std::string text(uri);
        const LV2_URID id = map_.map(map_.handle, text.c_str());
        // The host's table is full: the state cannot be read whole.
        unmapped_ = unmapped_ || id == 0;
        return id;
    }
    bool unmapped() const { return unmapped_; }
    /// The paths of the atoms read so far.
    std::vector<std::string> takePaths() { return std::move(paths_); }

private:
    static QString tooLarge() {
        return QStringLiteral("its atoms hold more than the %1 bytes a state may hold")
            .arg(kMaxAtomBytes);
    }

    // Takes one unit of work from the budget, for each node read, list cell passed and byte body
    // decoded. This stops texts that are small but unfold hugely: ten nodes, each naming the next
    // under two keys, make 20 edges and a budget of 104, while writing them out would visit the
    // last one 1024 times.
    bool step() {
        if (budget_ == 0) {
            fail("it refers to its nodes more often than a state can");
            return false;
        }
        // Past the bound nothing more is written: reading on would be work for nothing.
        if (sink_.full) {
            fail(tooLarge());
            return false;
        }
        --budget_;
        return true;
    }

    // Reads one node and what hangs below it. The depth bound limits the recursion, and with the
    // step budget it also ends a walk through nodes that refer back to each other, for which there
    // is no other check outside of lists.
    bool read(const SordNode* node, int depth, Mode mode) {
        if (depth > kMaxDepth) {
            fail(QStringLiteral("its atoms nest more than %1 levels deep").arg(kMaxDepth));
            return false;
        }
        if (!step())
            return false;
        switch (sord_node_get_type(node)) {
        case SORD_LITERAL:
            if (mode == Mode::event) {
                fail("a sequence item that is no event");
                return false;
            }
            return literal(node);
        case SORD_URI:
            if (mode == Mode::event) {
                fail("a sequence item that is no event");
                return false;
            }
            return uriAtom(node);
        case SORD_BLANK:
            // Only blank nodes can carry properties here, so this is the one kind that is also
            // accepted as an event.
            return object(node, depth, mode);
        }
        fail("a node of no known kind");
        return false;
    }

    // An IRI becomes one of three atoms: rdf:nil the null atom (type and size 0), a file IRI a
    // path, and any other a URID.
    bool uriAtom(const SordNode* node) {
        const std::string_view text = textOf(node);
        if (text == rdf("nil")) {
            lv2_atom_forge_atom(&forge_, 0, 0);
        } else if (text.starts_with("file://")) {
            // Checked before decoding, so that serd only sees escapes that each stand for a byte.
            if (!TurtleCheck::percentEscapesWhole(text)) {
                fail("a file IRI with a “%” that escapes no byte");
                return false;
            }
            uint8_t* path = serd_file_uri_parse(sord_node_get_string(node), nullptr);
            if (path == nullptr) {
                fail("a file IRI that names no path");
                return false;
            }
            const std::string_view p(reinterpret_cast<const char*>(path));
            // The size goes in without the terminating NUL, which the forge adds: a path of 4
            // bytes makes a body of 5.
            lv2_atom_forge_path(&forge_, p.data(), std::uint32_t(p.size()));
            serd_free(path);
        } else {
            lv2_atom_forge_urid(&forge_, map(text));
        }
        return true;
    }

    /// A literal's atom type, as literal() writes it.
    LV2_URID literalType(const SordNode* node) {
        // Without a datatype the text is a String, or a Literal when it has a language tag, since
        // only the Literal atom has room for the language.
        const SordNode* datatype = sord_node_get_datatype(node);
        if (datatype == nullptr)
            return sord_node_get_language(node) != nullptr ? forge_.Literal : forge_.String;
        const std::string_view type = textOf(datatype);
        // A bare 42 in Turtle is an xsd:integer and so becomes an Int of 32 bits; 64 bits need an
        // explicit xsd:long.
        if (type == xsd("int") || type == xsd("integer"))
            return forge_.Int;
        if (type == xsd("long"))
            return forge_.Long;
        // A bare 0.5 is an xsd:decimal and becomes a Float, whereas a bare 5e-1 is an xsd:double
        // and becomes a Double.
        if (type == xsd("float") || type == xsd("decimal"))
            return forge_.Float;
        if (type == xsd("double"))
            return forge_.Double;
        if (type == xsd("boolean"))
            return forge_.Bool;
        if (type == xsd("base64Binary"))
            return forge_.Chunk;
        if (type == LV2_ATOM__Path)
            return forge_.Path;
        if (type == LV2_MIDI__MidiEvent)
            return map(LV2_MIDI__MidiEvent);
        // A datatype not listed above is not lost: literal() stores its URID in the Literal atom.
        return forge_.Literal;
    }

    // std::from_chars() takes no leading plus sign, so it is removed first. A value out of range
    // is an error and is not wrapped: 2147483648 is refused for an Int and read for a Long.
    template <class T>
    bool integer(std::string_view text, T& value) {
        if (text.starts_with('+'))
            text.remove_prefix(1);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            fail("a number that does not read whole");
            return false;
        }
        return true;
    }

    bool decimal(const SordNode* node, double& value) {
        const char* text = reinterpret_cast<const char*>(sord_node_get_string(node));
        char* end = nullptr;
        // serd's own reading: the same in every locale.
        value = serd_strtod(text, &end);
        // Refuses empty text, anything left over after the number (“1.5x”) and results that are
        // not finite.
        if (end == text || *end != '\0' || !std::isfinite(value)) {
            fail("a number that does not read whole");
            return false;
        }
        return true;
    }

    // Writes the atom that literalType() names for the node. The two must agree on every type, as
    // the check of vector items looks at literalType() alone.
    bool literal(const SordNode* node) {
        const std::string_view text = textOf(node);
        const auto length = std::uint32_t(text.size());
        const LV2_URID type = literalType(node);
        if (type == forge_.Int) {
            std::int32_t v = 0;
            if (!integer(text, v))
                return false;
            lv2_atom_forge_int(&forge_, v);
        } else if (type == forge_.Long) {
            std::int64_t v = 0;
            if (!integer(text, v))
                return false;
            lv2_atom_forge_long(&forge_, v);
        } else if (type == forge_.Float || type == forge_.Double) {
            double v = 0;
            if (!decimal(node, v))
                return false;
            if (type == forge_.Float) {
                // Tested before the cast, because converting a double beyond float's range is
                // undefined. 1e39 typed as xsd:float is refused, as float ends near 3.4e38.
                if (std::abs(v) > double(std::numeric_limits<float>::max())) {
                    fail("a number that does not read whole");
                    return false;
                }
                lv2_atom_forge_float(&forge_, float(v));
            } else {
                lv2_atom_forge_double(&forge_, v);
            }
        } else if (type == forge_.Bool) {
            if (text != "true" && text != "false" && text != "1" && text != "0") {
                fail("a boolean that is neither true nor false");
                return false;
            }
            lv2_atom_forge_bool(&forge_, text == "true" || text == "1");
        } else if (type == forge_.Chunk) {
            std::size_t size = 0;
            void* body = serd_base64_decode(u8(text.data()), text.size(), &size);
            // The header carries the size without padding; lv2_atom_forge_write() then pads the
            // body to 8 bytes. Five decoded bytes take 8 + 5 + 3 = 16 in the sink.
            lv2_atom_forge_atom(&forge_, std::uint32_t(size), forge_.Chunk);
            lv2_atom_forge_write(&forge_, body, std::uint32_t(size));
            serd_free(body);
        } else if (type == forge_.Path) {
            lv2_atom_forge_path(&forge_, text.data(), length);
        } else if (type == forge_.String) {
            lv2_atom_forge_string(&forge_, text.data(), length);
        } else if (type == forge_.Literal) {
            const char* language = sord_node_get_language(node);
            const SordNode* datatype = sord_node_get_datatype(node);
            // A Literal has a datatype or a language; the field for the one that is absent holds
            // 0.
            const LV2_URID lang = language != nullptr
                                      ? map(std::string("http://lexvo.org/id/iso639-3/") + language)
                                      : 0;
            lv2_atom_forge_literal(&forge_, text.data(), length,
                                   datatype != nullptr ? map(textOf(datatype)) : 0, lang);
        } else { // a MIDI event, two hexadecimal digits a byte
            // Checked up front, so the loop below can take two digits at a time without looking at
            // errors. “903C40” has 6 digits and gives the 3 bytes 90, 3C and 40.
            if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                })) {
                fail("a MIDI event that is not hexadecimal bytes");
                return false;
            }
            lv2_atom_forge_atom(&forge_, length / 2, type);
            for (std::size_t i = 0; i < text.size(); i += 2) {
                std::uint8_t byte = 0;
                std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
                // The raw call adds no padding, which would otherwise follow every single byte.
                // The whole body is padded once after the loop: 3 bytes by 5 more.
                lv2_atom_forge_raw(&forge_, &byte, 1);
            }
            lv2_atom_forge_pad(&forge_, length / 2);
        }
        return true;
    }

    /// Whether `node` reads as an atom of exactly `type` (a vector holds bodies only).
    bool isVectorItem(const SordNode* node, LV2_URID type) {
        // rdf:nil and file IRIs are left out because uriAtom() writes them as a null atom and a
        // path, and neither is a URID body of 4 bytes.
        if (type == forge_.URID) {
            const std::string_view text = textOf(node);
            return sord_node_get_type(node) == SORD_URI && text != rdf("nil") &&
                   !text.starts_with("file://");
        }
        return sord_node_get_type(node) == SORD_LITERAL && literalType(node) == type;
    }

    /// Each item of the list at `head` (rdf:nil ends it), read in `mode`; a vector's
    /// items must each be a literal of `childType`.
    bool list(const SordNode* head, int depth, Mode mode, LV2_URID childType = 0) {
        // Cells are known by their node pointers, which are unique per node in a world. Without
        // this set a list whose rest leads back would run until the budget is spent.
        std::set<const SordNode*> seen;
        for (const SordNode* item = head; !isUri(item, rdf("nil").c_str());) {
            if (sord_node_get_type(item) == SORD_LITERAL) {
                fail("a list that is a literal");
                return false;
            }
            // One step for the cell, besides the one read() takes for its value; a cell has two
            // edges, so a plain list stays within the budget.
            if (!step())
                return false;
            if (!seen.insert(item).second) {
                fail("a list that returns to itself");
                return false;
            }
            const SordNode* first = nullptr;
            const SordNode* rest = nullptr;
            if (!only(item, rdfFirst_, first, "rdf:first") ||
                !only(item, rdfRest_, rest, "rdf:rest"))
                return false;
            if (first == nullptr || rest == nullptr) {
                fail("a list item without rdf:first or rdf:rest");
                return false;
            }
            // A childType of 0 means no vector, and items of any type pass.
            if (childType != 0 && !isVectorItem(first, childType)) {
                fail("a vector item of another type than the vector's");
                return false;
            }
            // The depth stays the same from item to item: a long list is walked in a loop and
            // counts as one level.
            if (!read(first, depth, mode))
                return false;
            item = rest;
        }
        return true;
    }

    // Reads a blank node as an event, a container, an atom given by its bytes or, when nothing
    // else applies, an object with one property for each statement.
    bool object(const SordNode* node, int depth, Mode mode) {
        const SordNode* type = nullptr;
        const SordNode* value = nullptr;
        if (!only(node, rdfType_, type, "rdf:type") || !only(node, rdfValue_, value, "rdf:value"))
            return false;
        if (type != nullptr && sord_node_get_type(type) != SORD_URI) {
            fail("an atom type that is not an IRI");
            return false;
        }
        // An object without rdf:type gets 0 as its type.
        const LV2_URID typeID = type != nullptr ? map(textOf(type)) : 0;
        LV2_Atom_Forge_Frame frame{};
        // An event's own rdf:type has no part in how it is read; only its time and value count.
        if (mode == Mode::event)
            return event(node, value, depth);
        // list() needs a node to start from, so a container without a value is refused here. An
        // empty container is written with rdf:nil as its value.
        if (typeID == forge_.Tuple || typeID == forge_.Sequence || typeID == forge_.Vector) {
            if (value == nullptr) {
                fail("an atom container without rdf:value");
                return false;
            }
        }
        if (typeID == forge_.Tuple) {
            lv2_atom_forge_tuple(&forge_, &frame);
            if (!list(value, depth + 1, Mode::body))
                return false;
        } else if (typeID == forge_.Sequence) {
            // The head is written with unit 0 (frames), since the unit is known only once the
            // events have been read, and is corrected below.
            const LV2_Atom_Forge_Ref ref = lv2_atom_forge_sequence_head(&forge_, &frame, 0);
            sequenceUnit_ = std::nullopt;
            if (!list(value, depth + 1, Mode::event))
                return false;
            // Looked up again from the reference after the events, as the buffer may have moved
            // while they were written. When the head did not fit, deref() gives a bare LV2_Atom
            // without a sequence body, hence the test of `ref` before the unit is written.
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(Sink::deref(&sink_, ref));
            if (ref != 0 && sequenceUnit_.value_or(0) != 0)
                sequence->body.unit = *sequenceUnit_;
        } else if (typeID == forge_.Vector) {
            const SordNode* child = nullptr;
            if (!only(node, childType_, child, "atom:childType"))
                return false;
            const LV2_URID childID =
                child != nullptr && sord_node_get_type(child) == SORD_URI ? map(textOf(child)) : 0;
            // Items lie in a vector without headers, so only child types with a fixed body size
            // can be written; 0 marks the others.
            const std::uint32_t childSize = childID == forge_.Int || childID == forge_.Float ||
                                                    childID == forge_.Bool || childID == forge_.URID
                                                ? 4
                                            : childID == forge_.Long || childID == forge_.Double
                                                ? 8
                                                : 0;
            if (childSize == 0) {
                fail("an atom vector without a known child type");
                return false;
            }
            const LV2_Atom_Forge_Ref ref =
                lv2_atom_forge_vector_head(&forge_, &frame, childSize, childID);
            if (!list(value, depth + 1, Mode::body, childID))
                return false;
            // The frame is closed before padding, so the padding counts for the containers around
            // the vector but not for the vector itself. Three Int items give a size of 8 + 12 =
            // 20, then 4 bytes of padding follow.
            lv2_atom_forge_pop(&forge_, &frame);
            lv2_atom_forge_pad(&forge_, Sink::deref(&sink_, ref)->size);
            return true;
        } else if (value != nullptr && sord_node_get_type(value) == SORD_LITERAL &&
                   literalType(value) == forge_.Chunk && typeID != 0) {
            // An atom given as its bytes: kept as they are for a type the forge has no
            // words for; for one it has, only a body of that type's size and form (a
            // plug-in trusts the type it is handed).
            if (!step())
                return false;
            std::size_t size = 0;
            const std::string_view text = textOf(value);
            void* body = serd_base64_decode(u8(text.data()), text.size(), &size);
            // No paths are collected here: atom() goes over the finished atom once more, with
            // these bytes inside it, and would otherwise list them twice.
            const bool fits = bodyFits(typeID, static_cast<const std::uint8_t*>(body), size, 0);
            if (fits) {
                lv2_atom_forge_atom(&forge_, std::uint32_t(size), typeID);
                lv2_atom_forge_write(&forge_, body, std::uint32_t(size));
            }
            serd_free(body);
            if (!fits)
                fail("an atom whose bytes are no body of its type");
            return fits;
        } else {
            lv2_atom_forge_object(&forge_, &frame, 0, typeID);
            SordIter* it = sord_search(m_.model, node, nullptr, nullptr, nullptr);
            bool ok = true;
            // `ok` is part of the loop's condition so that a failed property still reaches the
            // line that frees the iterator.
            for (; ok && it != nullptr && !sord_iter_end(it); sord_iter_next(it)) {
                const SordNode* p = sord_iter_get_node(it, SORD_PREDICATE);
                const SordNode* o = sord_iter_get_node(it, SORD_OBJECT);
                // The type already stands in the object's head and is not repeated as a property.
                if (sord_node_equals(p, rdfType_))
                    continue;
                lv2_atom_forge_key(&forge_, map(textOf(p)));
                ok = read(o, depth + 1, Mode::body);
            }
            sord_iter_free(it);
            if (!ok)
                return false;
        }
        // Closes the tuple, sequence or object begun above; the vector and the byte body have
        // returned by then.
        lv2_atom_forge_pop(&forge_, &frame);
        return true;
    }

    /// One event of a sequence: its time (in frames or in beats, one unit for the whole
    /// sequence) and its value.
    bool event(const SordNode* node, const SordNode* value, int depth) {
        // An event with neither time is taken to be at frame 0.
        const SordNode* beats = nullptr;
        const SordNode* frames = nullptr;
        if (!only(node, beatTime_, beats, "atom:beatTime") ||
            !only(node, frameTime_, frames, "atom:frameTime"))
            return false;
        if (value == nullptr) {
            fail("a sequence event without rdf:value");
            return false;
        }
        if (beats != nullptr && frames != nullptr) {
            fail("a sequence event timed twice");
            return false;
        }
        const SordNode* time = beats != nullptr ? beats : frames;
        double t = 0;
        if (time != nullptr && (sord_node_get_type(time) != SORD_LITERAL || !decimal(time, t))) {
            fail("a sequence event whose time is no number");
            return false;
        }
        const LV2_URID unit = beats != nullptr ? map(LV2_ATOM__beatTime) : 0;
        // The first event sets the unit, 0 for frames or the URID of atom:beatTime, and all later
        // ones must match it, since a sequence has a single unit field in its head.
        if (sequenceUnit_ && *sequenceUnit_ != unit) {
            fail("a sequence timed in frames and in beats");
            return false;
        }
        sequenceUnit_ = unit;
        if (beats != nullptr) {
            lv2_atom_forge_beat_time(&forge_, t);
        } else {
            // Keeps the cast defined, as an int64 ends near 9.22e18. A fraction of a frame is cut
            // off: 12.7 becomes 12.
            if (std::abs(t) > 9.0e18) {
                fail("a sequence event whose time is no number");
                return false;
            }
            lv2_atom_forge_frame_time(&forge_, std::int64_t(t));
        }
        const auto outer = sequenceUnit_;
        const bool ok = read(value, depth + 1, Mode::body);
        sequenceUnit_ = outer; // a sequence inside the event has its own unit
        return ok;
    }

    /// The fixed body size of an atom of `type`; 0 for a type whose bodies vary in size,
    /// none for a type the forge has no words for.
    std::optional<std::size_t> fixedSize(LV2_URID type) const {
        if (type == forge_.Int || type == forge_.Float || type == forge_.Bool ||
            type == forge_.URID)
            return 4;
        if (type == forge_.Long || type == forge_.Double)
            return 8;
        const LV2_URID varying[] = {forge_.String, forge_.Path,  forge_.URI,      forge_.Literal,
                                    forge_.Chunk,  forge_.Tuple, forge_.Vector,   forge_.Object,
                                    blank_,        resource_,    forge_.Property, forge_.Sequence};
        if (std::find(std::begin(varying), std::end(varying), type) != std::end(varying))
            return 0;
        // No value means that the size cannot be judged, as for a MIDI event; bodyFits() then
        // accepts the bytes as they are. That differs from 0, which sends it on to the checks of
        // each varying type.
        return std::nullopt;
    }

    /// Whether the atoms laid end to end in `size` bytes at `at` (each after a header of
    /// `before` bytes, each padded to 8 bytes but the last) are each whole.
    bool atomsFit(const std::uint8_t* at, std::size_t size, std::size_t before, int depth,
                  std::vector<std::string>* paths) const {
        // Padding may carry the offset past `size`, which simply ends the loop, so a last atom
        // without padding is accepted. Two Ints lie at 0 and 16, and both 28 and 32 bytes are a
        // whole tuple. No bytes at all count as whole.
        for (std::size_t offset = 0; offset < size;) {
            if (size - offset < before + sizeof(LV2_Atom))
                return false;
            LV2_Atom atom;
            // Copied out because the bytes need not be aligned for an LV2_Atom.
            std::memcpy(&atom, at + offset + before, sizeof atom);
            const std::size_t whole = before + sizeof(LV2_Atom) + atom.size;
            // The size an atom claims is compared with what is left before its body is looked
            // into, so bodyFits() never reads past the end.
            if (atom.size > size - offset - before - sizeof(LV2_Atom) ||
                !bodyFits(atom.type, at + offset + before + sizeof(LV2_Atom), atom.size, depth + 1,
                          paths))
                return false;
            offset += lv2_atom_pad_size(std::uint32_t(whole));
        }
        return true;
    }

    /// Whether `size` bytes at `body` are a body of an atom of `type` as the forge writes
    /// one: a number's size, a string's terminating NUL, containers whose items are each
    /// whole. The bytes of a type the forge has no words for are the plug-in's own. With
    /// `paths`, the body of every path atom in it is added there.
    bool bodyFits(LV2_URID type, const std::uint8_t* body, std::size_t size, int depth,
                  std::vector<std::string>* paths = nullptr) const {
        if (depth > kMaxDepth)
            return false;
        // Settles two kinds at once: a type of fixed size must match it exactly, and a type
        // without a known size passes.
        if (const auto fixed = fixedSize(type); !fixed || *fixed != 0)
            return !fixed || size == *fixed;
        // The path is kept without its NUL. A path body that does not end in one is not recorded;
        // the next test refuses it.
        if (type == forge_.Path && paths != nullptr && size >= 1 && body[size - 1] == 0)
            paths->emplace_back(reinterpret_cast<const char*>(body), size - 1);
        // Even an empty string has one byte, its NUL.
        if (type == forge_.String || type == forge_.Path || type == forge_.URI)
            return size >= 1 && body[size - 1] == 0;
        // More than the head of 8 bytes, as the text has at least its NUL.
        if (type == forge_.Literal)
            return size > sizeof(LV2_Atom_Literal_Body) && body[size - 1] == 0;
        if (type == forge_.Vector) {
            LV2_Atom_Vector_Body head;
            if (size < sizeof head)
                return false;
            std::memcpy(&head, body, sizeof head);
            // A child type whose bodies vary gives 0 here, which never equals the nonzero
            // child_size, so such a vector is refused. For a type the forge does not know, any
            // item size but 0 will do.
            const auto child = fixedSize(head.child_type);
            // Items of one size: that of their type, when the forge knows it.
            if (head.child_size == 0 || (child && *child != head.child_size))
                return false;
            return (size - sizeof head) % head.child_size == 0;
        }
        if (type == forge_.Tuple)
            return atomsFit(body, size, 0, depth, paths);
        // Each property has its key and context, 8 bytes together, before the value's header; the
        // last size passed on is that distance.
        if (type == forge_.Object || type == blank_ || type == resource_)
            return size >= sizeof(LV2_Atom_Object_Body) &&
                   atomsFit(body + sizeof(LV2_Atom_Object_Body),
                            size - sizeof(LV2_Atom_Object_Body),
                            sizeof(LV2_Atom_Property_Body) - sizeof(LV2_Atom), depth, paths);
        if (type == forge_.Property) {
            constexpr std::size_t head = sizeof(LV2_Atom_Property_Body) - sizeof(LV2_Atom);
            if (size < sizeof(LV2_Atom_Property_Body))
                return false;
            LV2_Atom value;
            std::memcpy(&value, body + head, sizeof value);
            // A property standing alone must be filled exactly by its value, with no padding after
            // it.
            return value.size == size - sizeof(LV2_Atom_Property_Body) &&
                   bodyFits(value.type, body + sizeof(LV2_Atom_Property_Body), value.size,
                            depth + 1, paths);
        }
        // Each event has its time stamp of 8 bytes before the atom; the stamp itself is skipped.
        if (type == forge_.Sequence)
            return size >= sizeof(LV2_Atom_Sequence_Body) &&
                   atomsFit(body + sizeof(LV2_Atom_Sequence_Body),
                            size - sizeof(LV2_Atom_Sequence_Body),
                            sizeof(LV2_Atom_Event) - sizeof(LV2_Atom), depth, paths);
        return true; // a chunk: bytes
    }

    Model& m_;
    LV2_URID_Map& map_;
    // These nodes are borrowed from the Model, which must outlive the Reader.
    const SordNode* rdfType_;
    const SordNode* rdfValue_;
    const SordNode* rdfFirst_;
    const SordNode* rdfRest_;
    const SordNode* childType_;
    const SordNode* frameTime_;
    const SordNode* beatTime_;
    LV2_Atom_Forge forge_{};
    LV2_URID blank_ = 0;
    LV2_URID resource_ = 0;
    // The forge holds this member's address as its handle while an atom is read.
    Sink sink_;
    /// Bytes of atoms already read for this state.
    std::size_t spent_ = 0;
    // Steps left for the whole state, not for each atom: a model of 10 statements starts with 84.
    std::size_t budget_ = 0;
    // Unit of the sequence being read: none until its first event, then 0 for frames or the URID
    // for beats.
    std::optional<LV2_URID> sequenceUnit_;
    std::vector<std::string> paths_;
    QString problem_;
    bool unmapped_ = false;
};

} // namespace

std::variant<State, QString> read(const QByteArray& text, LV2_URID_Map& map) {
    // Comes before the parse, so serd is never given a text that this check refuses.
    if (auto problem = TurtleCheck::problemIn(text))
        return *problem;
    // Declared before the Reader, so it is destroyed after it.
    Model m;
    if (!parse(text, m))
        return QStringLiteral("it does not parse as Turtle");
    Reader reader(m, map);
    const auto failed = [&] {
        return reader.problem().isEmpty() ? QStringLiteral("it cannot be read") : reader.problem();
    };

    // The one subject of type pset:Preset.
    const SordNode* subject = nullptr;
    {
        SordIter* it =
            sord_search(m.model, nullptr, m.uri(rdf("type")), m.uri(LV2_PRESETS__Preset), nullptr);
        int count = 0;
        for (; it != nullptr && !sord_iter_end(it); sord_iter_next(it)) {
            // The node belongs to the model, so it stays valid after the iterator is freed.
            subject = sord_iter_get_node(it, SORD_SUBJECT);
            ++count;
        }
        sord_iter_free(it);
        if (count == 0)
            return QStringLiteral("it describes no preset");
        if (count > 1)
            return QStringLiteral("it describes more than one preset");
    }

    State state;
    const SordNode* appliesTo = nullptr;
    if (!reader.only(subject, m.uri(LV2_CORE__appliesTo), appliesTo, "lv2:appliesTo"))
        return failed();
    if (appliesTo == nullptr || sord_node_get_type(appliesTo) != SORD_URI)
        return QStringLiteral("it names no plug-in");
    state.pluginUri = std::string(textOf(appliesTo));

    SordIter* ports = sord_search(m.model, subject, m.uri(LV2_CORE__port), nullptr, nullptr);
    // Gathered first, so that the iterator is already freed when the loop below returns early.
    std::vector<const SordNode*> portNodes;
    for (; ports != nullptr && !sord_iter_end(ports); sord_iter_next(ports))
        portNodes.push_back(sord_iter_get_node(ports, SORD_OBJECT));
    sord_iter_free(ports);
    std::unordered_set<std::string> symbols;
    for (const SordNode* port : portNodes) {
        const SordNode* symbol = nullptr;
        const SordNode* value = nullptr;
        if (sord_node_get_type(port) == SORD_LITERAL)
            return QStringLiteral("a port that is a literal");
        if (!reader.only(port, m.uri(LV2_CORE__symbol), symbol, "lv2:symbol") ||
            !reader.only(port, m.uri(LV2_PRESETS__value), value, "pset:value"))
            return failed();
        // The default counts only where the port has no pset:value.
        if (value == nullptr && !reader.only(port, m.uri(LV2_CORE__default), value, "lv2:default"))
            return failed();
        if (symbol == nullptr || sord_node_get_type(symbol) != SORD_LITERAL)
            return QStringLiteral("a port without a symbol");
        // Skipped before its symbol is recorded, so a port without a value does not clash with
        // another entry that sets the same symbol.
        if (value == nullptr)
            continue; // a port the state does not set
        std::string name(textOf(symbol));
        if (!symbols.insert(name).second)
            return QStringLiteral("a port set twice");
        auto atom = reader.atom(value);
        if (!atom)
            return failed();
        state.ports.push_back({name, std::move(*atom)});
    }

    const SordNode* stateNode = nullptr;
    if (!reader.only(subject, m.uri(LV2_STATE__state), stateNode, "state:state"))
        return failed();
    // The state node may be absent, as for a plug-in with control values only; the properties then
    // stay empty.
    if (stateNode != nullptr) {
        if (sord_node_get_type(stateNode) == SORD_LITERAL)
            return QStringLiteral("a plug-in state that is a literal");
        std::vector<std::pair<const SordNode*, const SordNode*>> entries;
        SordIter* it = sord_search(m.model, stateNode, nullptr, nullptr, nullptr);
        for (; it != nullptr && !sord_iter_end(it); sord_iter_next(it))
            entries.emplace_back(sord_iter_get_node(it, SORD_PREDICATE),
                                 sord_iter_get_node(it, SORD_OBJECT));
        sord_iter_free(it);
        // Two statements with the same predicate arrive as two entries, and the second is refused
        // here.
        std::unordered_set<LV2_URID> keys;
        for (const auto& [key, value] : entries) {
            Property property;
            property.key = reader.map(textOf(key));
            // Tested at once, because 0 is no key and the next failed one would look like a
            // duplicate of it.
            if (property.key == 0)
                return QStringLiteral("it names more URIs than the host keeps for one state");
            if (!keys.insert(property.key).second)
                return QStringLiteral("a state property set twice");
            auto atom = reader.atom(value);
            if (!atom)
                return failed();
            property.value = std::move(*atom);
            state.properties.push_back(std::move(property));
        }
    }
    // Catches ids that failed deep inside an atom, where the atom was still written, with 0 in
    // place of the URI's id.
    if (reader.unmapped())
        return QStringLiteral("it names more URIs than the host keeps for one state");
    // Taken after the last atom, when the paths of ports and properties are both in the list.
    state.paths = reader.takePaths();
    // The keys are unique by now, so the order depends on the host's ids alone and not on the
    // order in the text.
    std::sort(state.properties.begin(), state.properties.end(),
              [](const Property& a, const Property& b) { return a.key < b.key; });
    return state;
}

} // namespace tavrin::Lv2StateReader
