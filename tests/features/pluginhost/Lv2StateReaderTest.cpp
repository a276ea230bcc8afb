/*
 * Feeds Turtle texts to Lv2StateReader::read and checks which ones it refuses, and which atoms and
 * file paths it makes of the rest. The helpers in the unnamed namespaces put together either state
 * text or raw atom bodies, and the tests wrap the latter as base64 inside such text. What comes
 * back is a variant: a QString with the reason for a refusal, or a State with its ports,
 * properties and paths. Each test owns one Lv2UridMap and hands its feature to every read, because
 * the numeric type and key ids it compares have meaning only within that map.
 */
#include "features/pluginhost/Lv2StateReader.h"

#include "features/pluginhost/TurtleCheck.h"
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <sord/sord.h>
#include <sratom/sratom.h>

using namespace tavrin;

namespace {

// pset:, lv2:, state: and rdf: are used in the texts below but not declared here, because the
// reader brings those itself. A prefix declared here that is missing from a text would make that
// text fail for a reason other than the one its case names.
const QByteArray kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                             "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";

/// A state of plug-in urn:p whose state node holds `body` (predicate-object pairs).
QByteArray stateWith(const QByteArray& body, const QByteArray& after = {}) {
    // `body` goes inside the brackets of an unnamed state node, so an empty one still gives a
    // state node, just without properties. `after` follows the closing full stop and must be whole
    // statements of its own; that is where labelled nodes such as _:l, which `body` only points
    // at, get their contents.
    return kPrefixes +
           "<urn:s> a pset:Preset ; lv2:appliesTo <urn:p> ;\n"
           "    state:state [ " +
           body + " ] .\n" + after;
}

// Plain repetition, so it serves for closing brackets and list items as well: nestedIn("] ", 3)
// gives "] ] ] ".
QByteArray nestedIn(const char* open, int levels) {
    return QByteArray(open).repeated(levels);
}

/// A state whose value leads through `levels` blank nodes, one statement each.
QByteArray chainOf(int levels) {
    // With levels = 2 this is "_:n0 <x:b> _:n1 ." and "_:n1 <x:b> 1 ."; the last node holds the
    // number 1, so the chain ends in a plain value. The text itself never nests, however large
    // `levels` is, which leaves the depth of the atoms as the thing tested.
    QByteArray chain;
    for (int i = 0; i < levels; ++i)
        chain += "_:n" + QByteArray::number(i) + " <x:b> " +
                 (i + 1 < levels ? "_:n" + QByteArray::number(i + 1) : QByteArray("1")) + " .\n";
    // The key leads to _:n0, so the whole chain hangs below one property.
    return stateWith("<urn:k> _:n0", chain);
}

// Turns the reader's variant round into "the reason, if there is one". The map is taken by
// reference so that a whole table of cases can share it.
std::optional<QString> problemOf(const QByteArray& text, detail::Lv2UridMap& urids) {
    const auto read = Lv2StateReader::read(text, *urids.mapFeature());
    if (const auto* why = std::get_if<QString>(&read))
        return *why;
    // Here the variant holds a State, which the caller has no use for: it asks only whether the
    // text was taken.
    return std::nullopt;
}

} // namespace

// The state is read once, as the one model the RDF library's reader built of it, and
// whatever is not one plain reading of an atom is refused there. The first three cases
// once passed the check and crashed the library's own atom reader.
TEST(Lv2StateReaderTest, RefusesWhatIsNotOnePlainReadingOfAState) {
    // `what` names the case in a failure's trace; `accepted` tells only whether a State comes
    // back, not what it holds.
    struct Case {
        const char* what;
        QByteArray text;
        bool accepted;
    };
    // _:l is left open here. Each case that uses this body describes _:l in its second argument,
    // so the same tuple can get a list with two heads, one that loops or one without an end.
    const QByteArray tuple = "<urn:k> [ a atom:Tuple ; rdf:value _:l ]";
    // Refused cases stand near accepted ones that differ in little, so that a reader refusing too
    // much fails as well. A chain of kMaxDepth nodes is read and one more is not; an event needs
    // its value; a vector needs exactly one child type, which its items match; a sequence keeps to
    // either frames or beats. The case with the reader's own prefixes has no state node and a
    // blank subject, and is still a valid state.
    const Case cases[] = {
        {"a type written as a literal",
         stateWith("<urn:k> [ a \"http://lv2plug.in/ns/ext/atom#Vector\" ; rdf:value ( 1 2 ) ]"),
         false},
        {"a list node with two heads",
         stateWith(tuple, "_:l rdf:first 1 , [ a atom:Vector ] ; rdf:rest rdf:nil .\n"), false},
        {"an event whose statement holds a relative IRI",
         stateWith("<urn:k> [ a atom:Sequence ; rdf:value ( _:e ) ]",
                   "_:e <urn:p> <rel> ; rdf:value 1 .\n"),
         false},

        {"a tuple's type written as a literal",
         stateWith("<urn:k> [ a \"http://lv2plug.in/ns/ext/atom#Tuple\" ; rdf:value ( 1 2 ) ]"),
         false},
        {"a statement dropped for its relative IRI", stateWith("<urn:k> 1 ; <urn:j> <rel>"), false},
        {"a state of one float", stateWith("<urn:k> \"0.5\"^^xsd:float"), true},
        {"a state read through the reader's own prefixes",
         "_:s a pset:Preset ; lv2:appliesTo <urn:p> .\n", true},
        {"no preset subject", "<x:a> <x:b> <x:c> .", false},
        {"another type", "<x:a> a <x:Preset> ; lv2:appliesTo <urn:p> .", false},
        {"two presets", stateWith("") + "<urn:t> a pset:Preset ; lv2:appliesTo <urn:p> .\n", false},
        {"no plug-in", "<urn:s> a pset:Preset .\n", false},
        {"two plug-ins", "<urn:s> a pset:Preset ; lv2:appliesTo <urn:p> , <urn:q> .\n", false},
        {"empty", "", false},
        {"a syntax error after the state", stateWith("") + "<x:a> <x:b> .\n", false},
        {"nested 30,000 deep",
         stateWith("<urn:k> " + nestedIn("[ <x:b> ", 30000) + nestedIn("] ", 30000)), false},
        // Labelled blank nodes lead deeper than the text nests.
        {"atoms leading past the reader's depth", chainOf(Lv2StateReader::kMaxDepth + 1), false},
        {"atoms leading to the reader's depth", chainOf(Lv2StateReader::kMaxDepth), true},
        {"a cycle of labelled blank nodes",
         stateWith("<urn:k> _:a", "_:a <x:p> _:b .\n_:b <x:p> _:a .\n"), false},
        {"a list that ends in itself", stateWith(tuple, "_:l rdf:first 1 ; rdf:rest _:l .\n"),
         false},
        {"a list that never ends", stateWith(tuple, "_:l rdf:first 1 .\n"), false},
        {"nodes shared until the walk would take forever",
         [] {
             // Each node points twice at the next: 2^60 walks through 120 statements.
             QByteArray chain;
             // The last turn points at _:n60, which no statement describes. A walk that visits a
             // node once for each way to reach it doubles its work at each step: 2 visits to _:n1,
             // 4 to _:n2, 8 to _:n3.
             for (int i = 0; i < 60; ++i)
                 chain += "_:n" + QByteArray::number(i) + " <x:a> _:n" + QByteArray::number(i + 1) +
                          " ; <x:b> _:n" + QByteArray::number(i + 1) + " .\n";
             return stateWith("<urn:k> _:n0", chain);
         }(),
         false},
        {"a vector of 1,000 floats",
         stateWith("<urn:k> [ a atom:Vector ; atom:childType atom:Float ; rdf:value (" +
                   nestedIn(" 0.5", 1000) + " ) ]"),
         true},
        {"a vector without a child type",
         stateWith("<urn:k> [ a atom:Vector ; rdf:value ( 1 2 ) ]"), false},
        {"a vector of vectors",
         stateWith("<urn:k> [ a atom:Vector ; atom:childType atom:Vector ; rdf:value ( [ ] ) ]"),
         false},
        {"a vector of floats holding a string",
         stateWith("<urn:k> [ a atom:Vector ; atom:childType atom:Float ; rdf:value ( 0.5 \"x\" ) "
                   "]"),
         false},
        {"a vector with two child types",
         stateWith("<urn:k> [ a atom:Vector ; atom:childType atom:Float , atom:Int ; rdf:value ( "
                   "0.5 ) ]"),
         false},
        {"a tuple without a value", stateWith("<urn:k> [ a atom:Tuple ]"), false},
        {"a node with two values", stateWith("<urn:k> [ a atom:Tuple ; rdf:value ( 1 ) , ( 2 ) ]"),
         false},
        {"a sequence event without a value",
         stateWith("<urn:k> [ a atom:Sequence ; rdf:value ( [ atom:frameTime 1 ] ) ]"), false},
        {"a sequence event with its value",
         stateWith("<urn:k> [ a atom:Sequence ; rdf:value ( [ atom:frameTime 1 ; rdf:value 2 ] ) "
                   "]"),
         true},
        {"a sequence item that is no event",
         stateWith("<urn:k> [ a atom:Sequence ; rdf:value ( 2 ) ]"), false},
        {"a sequence in frames and beats",
         stateWith("<urn:k> [ a atom:Sequence ; rdf:value ( [ atom:frameTime 1 ; rdf:value 2 ] "
                   "[ atom:beatTime 1.5 ; rdf:value 3 ] ) ]"),
         false},
        {"an integer too large", stateWith("<urn:k> 99999999999"), false},
        {"a float that is not a number", stateWith("<urn:k> \"1.5x\"^^xsd:float"), false},
        {"a boolean that is neither", stateWith("<urn:k> \"maybe\"^^xsd:boolean"), false},
        {"a MIDI event of odd length",
         stateWith("<urn:k> \"903\"^^<http://lv2plug.in/ns/ext/midi#MidiEvent>"), false},
        {"one key twice", stateWith("<urn:k> 1 ; <urn:k> 2"), false},
        {"two state nodes", stateWith("", "<urn:s> state:state [ <urn:j> 1 ] .\n"), false},
        {"a port with its value",
         stateWith("") + "<urn:s> lv2:port [ lv2:symbol \"g\" ; "
                         "pset:value 1.0 ] .\n",
         true},
        {"a port without a symbol", stateWith("") + "<urn:s> lv2:port [ pset:value 1.0 ] .\n",
         false},
        {"a port set twice",
         stateWith("") + "<urn:s> lv2:port [ lv2:symbol \"g\" ; pset:value 1.0 ] , [ lv2:symbol "
                         "\"g\" ; pset:value 2.0 ] .\n",
         false},
        // The RDF library's file-IRI reader steps over the two bytes after a "%" that
        // escapes nothing: past the end of the IRI, into the heap, when it ends there.
        {"a file IRI ending in %", stateWith("<urn:k> <file:///%>"), false},
        {"a file IRI ending in a name and %", stateWith("<urn:k> <file:///a%>"), false},
        {"a file IRI with % and no digit", stateWith("<urn:k> <file:///a%G>"), false},
        {"a file IRI with % and one digit", stateWith("<urn:k> <file:///a%4>"), false},
        {"a file IRI escaping whole bytes", stateWith("<urn:k> <file:///a%20b%2F>"), true},
        // An object that begins with no term's first byte makes the library read the byte
        // before its buffer.
        {"the three bytes (%", "(%", false},
        {"a list item that begins with %",
         stateWith("<urn:k> [ a atom:Tuple ; rdf:value ( 1 % ) ]"), false},
    };
    // One map serves all the cases, so a refused text is followed by others read through the same
    // ids.
    detail::Lv2UridMap urids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No reason means the text was read. value_or keeps the message printable when a text that
        // ought to be refused was read and there is no reason to show.
        const auto problem = problemOf(c.text, urids);
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("").toStdString();
    }
}

// Generated states of many entries, or of one node shared by many keys: what the reader
// makes of them stays proportional to the text (or, where the text shares one node among
// many keys, within the one bound for the whole state), else the state is refused.
TEST(Lv2StateReaderTest, ReadsGeneratedStatesIntoBytesBoundedByTheirText) {
    // A short prefix keeps each key to a few bytes. It is put before stateWith's own text because
    // Turtle wants a prefix declared ahead of its first use.
    const QByteArray keys = "@prefix k: <urn:k#> .\n";
    // Joins what `one` returns for 0 to count - 1, so each piece can carry its own number and no
    // key or symbol comes twice, which would get the state refused.
    const auto repeated = [](int count, const std::function<QByteArray(int)>& one) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += one(i);
        return out;
    };
    // The last key, "k:x69999 1 ;" and its line break, takes 13 bytes of text and gives an integer
    // atom of 12: 8 of header and 4 of body. The ";" after the last property is allowed by Turtle.
    const auto properties = [&](int count) {
        return keys + stateWith(repeated(
                          count, [](int i) { return "k:x" + QByteArray::number(i) + " 1 ;\n"; }));
    };
    // Builds on a state without properties and adds its ports in a second statement about the same
    // subject <urn:s>.
    const auto ports = [&](int count) {
        return stateWith("") + "<urn:s> lv2:port" +
               repeated(count,
                        [&](int i) {
                            // Ports are objects of one predicate, so a comma goes before each but
                            // the first.
                            return QByteArray(i > 0 ? " ," : "") + " [ lv2:symbol \"p" +
                                   QByteArray::number(i) + "\" ; pset:value 1.0 ]\n";
                        }) +
               " .\n";
    };
    // `count` keys sharing one node of `bytes` bytes.
    const auto shared = [&](int count, int bytes) {
        // The node's text stands once, while its bytes are copied into each key's value. 1,000
        // keys with 1 KiB come to 1,024,000 bytes of bodies out of a few kilobytes of text; with
        // 768 KiB they would come to about 786 million, out of little more than 1 MiB.
        return keys +
               stateWith(repeated(count,
                                  [](int i) { return "k:x" + QByteArray::number(i) + " _:b ;\n"; }),
                         "_:b a <urn:t> ; rdf:value \"" + QByteArray(bytes, 'x').toBase64() +
                             "\"^^xsd:base64Binary .\n");
    };
    // Each key has a tuple node of its own, and only the list below is shared. The first item is
    // written out by hand because the list needs the label _:l to be pointed at again; the rest
    // can be a plain "( 1 1 ... )". The list thus has items + 1 entries, and 1,000 keys over
    // 100,000 items would mean some 100 million steps.
    const auto sharedList = [&](int count, int items) {
        return keys + stateWith(repeated(count,
                                         [](int i) {
                                             return "k:x" + QByteArray::number(i) +
                                                    " [ a atom:Tuple ; rdf:value _:l ] ;\n";
                                         }),
                                "_:l rdf:first 1 ; rdf:rest ( " + QByteArray("1 ").repeated(items) +
                                    ") .\n");
    };
    // `refusal` decides which half of the loop below applies, and `bytesPerTextByte` counts only
    // for a text that is read.
    struct Case {
        const char* what;
        QByteArray text;
        /// Part of the reason it is refused; null when it is read.
        const char* refusal;
        /// The most bytes of atoms read per byte of text; 0 when only the state's one
        /// bound holds (a shared node is copied for each key).
        double bytesPerTextByte;
    };
    const Case cases[] = {
        {"70,000 properties", properties(70000), nullptr, 4.0},
        {"20,000 ports", ports(20000), nullptr, 4.0},
        {"one node of 1 KiB shared by 1,000 keys", shared(1000, 1024), nullptr, 0.0},
        {"one node of 768 KiB shared by 1,000 keys", shared(1000, 768 * 1024), "bytes", 0.0},
        {"a list of 100,000 items shared by 1,000 keys", sharedList(1000, 100000), "more often",
         0.0},
    };
    detail::Lv2UridMap urids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the test's own input: a text above this size could be refused for its length, and
        // would then say nothing about the bounds on copying and walking. Base64 makes 4
        // characters of 3 bytes, so the 768 KiB node alone takes 1 MiB of it.
        ASSERT_LE(c.text.size(), TurtleCheck::kMaxFileBytes);
        const auto read = Lv2StateReader::read(c.text, *urids.mapFeature());
        // The part of the reason is checked too, since a refusal on other grounds, such as a
        // syntax slip in the generated text, would otherwise pass for the expected one.
        if (c.refusal != nullptr) {
            ASSERT_TRUE(std::holds_alternative<QString>(read));
            EXPECT_TRUE(std::get<QString>(read).contains(QLatin1String(c.refusal)))
                << std::get<QString>(read).toStdString();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Lv2StateReader::State>(read))
            << std::get<QString>(read).toStdString();
        const auto& state = std::get<Lv2StateReader::State>(read);
        // Adds up header and body of each port's and property's value. Keys and port symbols are
        // not counted, so the sum is that of the atoms alone: 20,000 ports of one float each give
        // 20,000 * (8 + 4) = 240,000 bytes.
        std::size_t bytes = 0;
        for (const auto& port : state.ports)
            bytes += sizeof(LV2_Atom) + port.value.body.size();
        for (const auto& property : state.properties)
            bytes += sizeof(LV2_Atom) + property.value.body.size();
        // Without this lower bound, a reader that dropped everything would meet both upper limits
        // with 0 bytes.
        EXPECT_GT(bytes, 0u);
        EXPECT_LE(bytes, Lv2StateReader::kMaxAtomBytes);
        // 0 marks the shared node, where the atoms rightly outgrow the text; kMaxAtomBytes above
        // is then the one limit that applies.
        if (c.bytesPerTextByte > 0) {
            EXPECT_LE(double(bytes), c.bytesPerTextByte * double(c.text.size()));
        }
    }
}

namespace {

// Copies the memory as it lies, so numbers end up in the machine's own byte order, the way atoms
// hold them.
void append(std::vector<std::uint8_t>& to, const void* data, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(data);
    to.insert(to.end(), from, from + size);
}

/// `words` as 32-bit words, then `tail`.
std::vector<std::uint8_t> body(std::initializer_list<std::uint32_t> words,
                               std::vector<std::uint8_t> tail = {}) {
    // `tail` allows a length that is no multiple of four: body({4, intType}, {1, 2, 3, 4, 5, 6})
    // is 8 + 6 = 14 bytes. Nothing is padded.
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words)
        append(out, &w, sizeof w);
    append(out, tail.data(), tail.size());
    return out;
}

// The size is given by hand so that a case can take the closing null byte or leave it off:
// text("ab", 3) is a, b, 0 and text("ab", 2) only a, b.
std::vector<std::uint8_t> text(const char* chars, std::size_t size) {
    return std::vector<std::uint8_t>(chars, chars + size);
}

} // namespace

// An atom given as its bytes keeps them only when they are a body of its type, which a
// plug-in trusts; the bytes of a type the forge has no words for are kept as they are.
TEST(Lv2StateReaderTest, TakesAnAtomsBytesOnlyAsABodyOfItsType) {
    // The bodies below carry ids from this map, and the reader must look them up in the same one,
    // or the types inside an object would mean something else to it.
    detail::Lv2UridMap urids;
    const auto id = [&](const char* uri) {
        return urids.map(uri);
    };
    const std::uint32_t intType = id(LV2_ATOM__Int);
    const std::uint32_t vector = id(LV2_ATOM__Vector);
    // An object whose one property (key urn:k2) holds an atom of `type` and `bytes`.
    const auto object = [&](std::uint32_t type, std::vector<std::uint8_t> bytes) {
        // The words are the object's own id (0, none) and its type, then the property's key and
        // context (0, none), then the size and type of the atom it holds. With intType and
        // body({7}) that makes 28 bytes. The size is taken from `bytes`, so what such a case gets
        // wrong lies in the inner atom, not in the frame around it.
        return body({0, id("urn:x:Thing"), id("urn:k2"), 0, std::uint32_t(bytes.size()), type},
                    bytes);
    };
    struct Case {
        const char* type;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    // Numbers must have exactly their type's size, 4 bytes for Int, Float, Bool and URID and 8 for
    // Long and Double. Texts must end in a null byte, and a Literal's follows its two id words. A
    // vector starts with its child's size and type: {4, intType, 1, 2} holds two whole integers,
    // {3, ...} gives a size Int does not have, and six bytes of items are one and a half. A tuple
    // holding {8, intType, 7} announces eight bytes where four follow.
    const Case cases[] = {
        {LV2_ATOM__Int, body({7}), true},
        {LV2_ATOM__Int, {1}, false},
        {LV2_ATOM__Int, body({7, 7}), false},
        {LV2_ATOM__Float, body({0x3f800000}), true},
        {LV2_ATOM__Float, {0, 0}, false},
        {LV2_ATOM__Bool, body({1}), true},
        {LV2_ATOM__Bool, {1}, false},
        {LV2_ATOM__URID, body({1}), true},
        {LV2_ATOM__URID, {}, false},
        {LV2_ATOM__Long, body({1, 0}), true},
        {LV2_ATOM__Long, body({1}), false},
        {LV2_ATOM__Double, body({0, 0x3ff00000}), true},
        {LV2_ATOM__Double, {0, 0, 0, 0, 0, 0, 0}, false},
        {LV2_ATOM__String, text("ab", 3), true},
        {LV2_ATOM__String, text("ab", 2), false},
        {LV2_ATOM__String, {}, false},
        {LV2_ATOM__Path, text("/tmp/a", 7), true},
        {LV2_ATOM__Path, text("/tmp/a", 6), false},
        {LV2_ATOM__URI, text("urn:a", 6), true},
        {LV2_ATOM__URI, text("urn:a", 5), false},
        {LV2_ATOM__Literal, body({0, 0}, text("a", 2)), true},
        {LV2_ATOM__Literal, body({0, 0}), false},
        {LV2_ATOM__Chunk, {1, 2, 3}, true},
        {"urn:x:Blob", {1, 2, 3}, true},
        {LV2_ATOM__Object, {1, 2, 3}, false},
        {LV2_ATOM__Object, body({0, id("urn:x:Thing")}), true},
        {LV2_ATOM__Object, object(intType, body({7})), true},
        {LV2_ATOM__Object, object(intType, {7}), false},
        {LV2_ATOM__Object, object(id("urn:x:Blob"), {7}), true},
        // The property says four bytes follow; two do.
        {LV2_ATOM__Object, body({0, id("urn:x:Thing"), id("urn:k2"), 0, 4, intType}, {7, 0}),
         false},
        {LV2_ATOM__Object, object(vector, body({4, intType, 1, 2})), true},
        {LV2_ATOM__Object, object(vector, body({3, intType, 1, 2})), false},
        {LV2_ATOM__Object, object(vector, body({4, intType}, {1, 2, 3, 4, 5, 6})), false},
        {LV2_ATOM__Object, object(vector, body({4, id(LV2_ATOM__String), 1})), false},
        {LV2_ATOM__Object, object(id(LV2_ATOM__Tuple), body({4, intType, 7})), true},
        {LV2_ATOM__Object, object(id(LV2_ATOM__Tuple), body({8, intType, 7})), false},
        {LV2_ATOM__Property, body({id("urn:k2"), 0, 4, intType, 7}), true},
        {LV2_ATOM__Property, body({id("urn:k2"), 0, 8, intType, 7}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", " + std::to_string(c.bytes.size()) + " bytes");
        // Base64 is the form in which any bytes, an empty body included, can stand in a Turtle
        // literal.
        const QByteArray base64 =
            QByteArray(reinterpret_cast<const char*>(c.bytes.data()), qsizetype(c.bytes.size()))
                .toBase64();
        const auto read =
            Lv2StateReader::read(stateWith("<urn:k> [ a <" + QByteArray(c.type) +
                                           "> ; rdf:value \"" + base64 + "\"^^xsd:base64Binary ]"),
                                 *urids.mapFeature());
        // The reason is fetched only for a case that should have been read: if that fails, the
        // variant holds a QString. In the opposite failure it holds a State, and std::get<QString>
        // would throw.
        ASSERT_EQ(std::holds_alternative<Lv2StateReader::State>(read), c.accepted)
            << (c.accepted ? std::get<QString>(read).toStdString() : std::string());
        if (!c.accepted)
            continue;
        const auto& properties = std::get<Lv2StateReader::State>(read).properties;
        ASSERT_EQ(properties.size(), 1u);
        EXPECT_EQ(properties[0].value.type, id(c.type));
        // The body must come back byte for byte, with no padding added and no conversion on the
        // way.
        EXPECT_EQ(properties[0].value.body, c.bytes);
    }
}

// For what a state save writes, the reader gives the atoms the library's own atom reader
// gives: the plug-in gets back what it stored.
TEST(Lv2StateReaderTest, ReadsEveryKindOfAtomAsTheLibrarysAtomReaderDoes) {
    // Each entry is the object of one Turtle statement, so it can be set unchanged into both texts
    // below. They cover the short forms (-3, 1.5), typed and language-tagged literals, IRIs, the
    // empty list, and nested containers in both time units.
    const char* const values[] = {
        "\"7\"^^xsd:int",
        "-3",
        "\"9000000000\"^^xsd:long",
        "\"0.25\"^^xsd:float",
        "1.5",
        "\"2.5e3\"^^xsd:double",
        "\"true\"^^xsd:boolean",
        "\"text\"",
        "\"bonjour\"@fr",
        "\"v\"^^<urn:x:Type>",
        "<urn:x:thing>",
        "<file:///tmp/a%20file.wav>",
        "\"/tmp/p\"^^atom:Path",
        "\"AAECAw==\"^^xsd:base64Binary",
        "\"903C40\"^^<http://lv2plug.in/ns/ext/midi#MidiEvent>",
        "[ a atom:Tuple ; rdf:value ( 1 \"two\" <urn:x:three> ( ) ) ]",
        "[ a atom:Vector ; atom:childType atom:Float ; rdf:value ( \"0.5\"^^xsd:float "
        "\"1.5\"^^xsd:float \"2.5\"^^xsd:float ) ]",
        "[ a atom:Vector ; atom:childType atom:Long ; rdf:value ( \"1\"^^xsd:long ) ]",
        "[ a atom:Sequence ; rdf:value ( [ atom:frameTime 3 ; rdf:value \"9\"^^xsd:int ] [ "
        "atom:frameTime 7 ; rdf:value \"x\" ] ) ]",
        "[ a atom:Sequence ; rdf:value ( [ atom:beatTime 1.5 ; rdf:value 2 ] ) ]",
        "[ a <urn:x:Thing> ; <urn:x:size> 4 ; <urn:x:inner> [ <urn:x:k> \"v\" ] ]",
        "[ a <urn:x:Blob> ; rdf:value \"AAE=\"^^xsd:base64Binary ]",
    };
    detail::Lv2UridMap urids;
    // Uses the same map as the reader, which is what lets the types, and the ids inside the
    // bodies, be compared as plain numbers.
    Sratom* sratom = sratom_new(urids.mapFeature());
    // The library finds the atom by its subject and predicate, so the node needs a name here; an
    // unnamed "[ ]" could not be asked for. A SerdNode only points at its string, which has to
    // outlive it, as a literal does.
    const SerdNode subject = serd_node_from_string(SERD_URI, (const uint8_t*)"urn:st");
    const SerdNode predicate = serd_node_from_string(SERD_URI, (const uint8_t*)"urn:k");
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // The same atom, once behind a state's subject, once alone for the library.
        const QByteArray state = kPrefixes +
                                 "<urn:s> a pset:Preset ; lv2:appliesTo <urn:p> ; "
                                 "state:state <urn:st> .\n<urn:st> <urn:k> " +
                                 value + " .\n";
        const auto read = Lv2StateReader::read(state, *urids.mapFeature());
        ASSERT_TRUE(std::holds_alternative<Lv2StateReader::State>(read))
            << std::get<QString>(read).toStdString();
        const auto& properties = std::get<Lv2StateReader::State>(read).properties;
        ASSERT_EQ(properties.size(), 1u);
        EXPECT_EQ(properties[0].key, urids.map("urn:k"));
        // The library gets just the prefixes that stand in the text, so rdf: is declared here in
        // addition, for the values that use rdf:value.
        const QByteArray alone = kPrefixes +
                                 "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                 "<urn:st> <urn:k> " +
                                 value + " .\n";
        // The atom returned is allocated for the caller, who releases it with std::free once the
        // comparison is done.
        LV2_Atom* expected =
            sratom_from_turtle(sratom, "", &subject, &predicate, alone.constData());
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(properties[0].value.type, expected->type);
        // An atom's body begins right after its header, and `size` counts the body alone, so this
        // range is just what the reader keeps in `body`.
        const auto* body = reinterpret_cast<const std::uint8_t*>(expected + 1);
        EXPECT_EQ(properties[0].value.body, std::vector<std::uint8_t>(body, body + expected->size));
        std::free(expected);
    }
    sratom_free(sratom);
}

// Every file a state names is listed, however deep its atoms hold it (a port's value, an
// object in an object, a tuple, a sequence's event, an atom given as its bytes), so that
// the host looks at each before the plug-in is handed any.
TEST(Lv2StateReaderTest, ListsEveryFileTheStateNamesAtAnyDepth) {
    detail::Lv2UridMap urids;
    const std::uint32_t path = urids.map(LV2_ATOM__Path);
    // The size 9 is the 8 characters of "/f/bytes" and the closing null byte. The path sits inside
    // base64 in the text, so it is found only by walking the decoded object.
    const std::vector<std::uint8_t> object =
        body({0, urids.map("urn:x:Thing"), urids.map("urn:x:k"), 0, 9, path}, text("/f/bytes", 9));
    const QByteArray base64 =
        QByteArray(reinterpret_cast<const char*>(object.data()), qsizetype(object.size()))
            .toBase64();
    // Each file has a name of its own that tells where it stood, so a missing one points to the
    // kind of nesting that was overlooked. The value of urn:k7 looks like a path but is a plain
    // string, and must not be listed; the file IRI must come out unescaped, as "/f/iri x".
    const QByteArray state =
        kPrefixes +
        "<urn:s> a pset:Preset ; lv2:appliesTo <urn:p> ;\n"
        "    lv2:port [ lv2:symbol \"file\" ; pset:value \"/f/port\"^^atom:Path ] ;\n"
        "    state:state [\n"
        "        <urn:k1> <file:///f/iri%20x> ;\n"
        "        <urn:k2> \"/f/literal\"^^atom:Path ;\n"
        "        <urn:k3> [ a atom:Tuple ; rdf:value ( 1 \"/f/tuple\"^^atom:Path ) ] ;\n"
        "        <urn:k4> [ a <urn:x:Thing> ; <urn:x:in> [ <urn:x:k> \"/f/object\"^^atom:Path ] ] "
        ";\n"
        "        <urn:k5> [ a atom:Sequence ; rdf:value ( [ atom:frameTime 1 ; rdf:value "
        "\"/f/event\"^^atom:Path ] ) ] ;\n"
        "        <urn:k6> [ a atom:Object ; rdf:value \"" +
        base64 +
        "\"^^xsd:base64Binary ] ;\n"
        "        <urn:k7> \"/f/not a path\" ] .\n";
    const auto read = Lv2StateReader::read(state, *urids.mapFeature());
    ASSERT_TRUE(std::holds_alternative<Lv2StateReader::State>(read))
        << std::get<QString>(read).toStdString();
    // A sorted copy is compared, so the test does not depend on the order in which the reader
    // meets the paths. The comparison is of whole lists: a path listed twice or one too many fails
    // it just as a missing one does.
    std::vector<std::string> paths = std::get<Lv2StateReader::State>(read).paths;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/f/bytes", "/f/event", "/f/iri x", "/f/literal",
                                               "/f/object", "/f/port", "/f/tuple"}));
}
