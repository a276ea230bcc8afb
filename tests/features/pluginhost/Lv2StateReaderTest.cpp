#include "features/pluginhost/Lv2StateReader.h"

#include "features/pluginhost/TurtleCheck.h"
#include "features/pluginhost/detail/Lv2UridMap.h"

#include <QByteArray>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sord/sord.h>
#include <sratom/sratom.h>

using namespace tavrin;

namespace {

const QByteArray kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                             "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";

/// A state of plug-in urn:p whose state node holds `body` (predicate-object pairs).
QByteArray stateWith(const QByteArray& body, const QByteArray& after = {}) {
    return kPrefixes +
           "<urn:s> a pset:Preset ; lv2:appliesTo <urn:p> ;\n"
           "    state:state [ " +
           body + " ] .\n" + after;
}

QByteArray nestedIn(const char* open, int levels) {
    return QByteArray(open).repeated(levels);
}

/// A state whose value leads through `levels` blank nodes, one statement each.
QByteArray chainOf(int levels) {
    QByteArray chain;
    for (int i = 0; i < levels; ++i)
        chain += "_:n" + QByteArray::number(i) + " <x:b> " +
                 (i + 1 < levels ? "_:n" + QByteArray::number(i + 1) : QByteArray("1")) + " .\n";
    return stateWith("<urn:k> _:n0", chain);
}

std::optional<QString> problemOf(const QByteArray& text, detail::Lv2UridMap& urids) {
    const auto read = Lv2StateReader::read(text, *urids.mapFeature());
    if (const auto* why = std::get_if<QString>(&read))
        return *why;
    return std::nullopt;
}

} // namespace

// The state is read once, as the one model the RDF library's reader built of it, and
// whatever is not one plain reading of an atom is refused there. The first three cases
// once passed the check and crashed the library's own atom reader.
TEST(Lv2StateReaderTest, RefusesWhatIsNotOnePlainReadingOfAState) {
    struct Case {
        const char* what;
        QByteArray text;
        bool accepted;
    };
    const QByteArray tuple = "<urn:k> [ a atom:Tuple ; rdf:value _:l ]";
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
    };
    detail::Lv2UridMap urids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = problemOf(c.text, urids);
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("").toStdString();
    }
}

// For what a state save writes, the reader gives the atoms the library's own atom reader
// gives: the plug-in gets back what it stored.
TEST(Lv2StateReaderTest, ReadsEveryKindOfAtomAsTheLibrarysAtomReaderDoes) {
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
    Sratom* sratom = sratom_new(urids.mapFeature());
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
        const QByteArray alone = kPrefixes +
                                 "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                 "<urn:st> <urn:k> " +
                                 value + " .\n";
        LV2_Atom* expected =
            sratom_from_turtle(sratom, "", &subject, &predicate, alone.constData());
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(properties[0].value.type, expected->type);
        const auto* body = reinterpret_cast<const std::uint8_t*>(expected + 1);
        EXPECT_EQ(properties[0].value.body, std::vector<std::uint8_t>(body, body + expected->size));
        std::free(expected);
    }
    sratom_free(sratom);
}
