#include "features/pluginhost/TurtleCheck.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <optional>

using namespace tavrin;

namespace {

QByteArray deep(const char* open, int levels) {
    return QByteArray(open).repeated(levels);
}

const QByteArray kNest = deep("[ ", 200) + deep("] ", 200);

} // namespace

// The nesting count reads Turtle as the library does: what a comment, a string or an IRI
// holds does not count, and what a prefixed name escapes neither opens a comment nor
// closes a bracket.
TEST(TurtleCheckTest, CountsNestingByTurtlesLexicalRules) {
    struct Case {
        const char* what;
        QByteArray text;
        bool accepted;
    };
    const Case cases[] = {
        {"a flat description", "<urn:a> <urn:p> [ <urn:q> ( 1 2 ) ] .\n", true},
        {"deep nesting", "<urn:a> <urn:p> " + kNest + ".\n", false},
        {"nesting at the limit",
         "<urn:a> <urn:p> " + deep("[ ", TurtleCheck::kMaxDepth) +
             deep("] ", TurtleCheck::kMaxDepth) + ".\n",
         true},
        {"brackets in a comment", "# " + deep("[", 500) + "\n<urn:a> <urn:p> 1 .\n", true},
        {"brackets in strings",
         "<urn:a> <urn:p> \"" + deep("(", 500) + "\" , '" + deep("[", 500) + "' , \"\"\"" +
             deep("[", 500) + "\n\"\" \"\"\" .\n",
         true},
        {"brackets in an IRI", "<urn:a> <urn:p> <urn:" + deep("(", 500) + "> .\n", true},
        // The two bypasses: an escaped # is no comment, an escaped ) closes nothing.
        {"escaped # in a name", "@prefix ex: <urn:> .\nex:a ex:p\\# " + kNest + ".\n", false},
        {"escaped ) in a name",
         "@prefix ex: <urn:> .\nex:a ex:p " + deep("[ ex:p\\) ", 200) + deep("] ", 200) + ".\n",
         false},
        {"escaped quote in a string", "<urn:a> <urn:p> \"a\\\" " + kNest + "\" .\n", true},
        {"escaped quote then nesting", "<urn:a> <urn:p> \"a\\\"\" , " + kNest + ".\n", false},
        {"two quotes inside a long string", "<urn:a> <urn:p> '''a''" + kNest + "''' .\n", true},
        {"nesting after a long string", "<urn:a> <urn:p> '''a''' , " + kNest + ".\n", false},
        {"escaped > in an IRI", "<urn:a\\u003E> <urn:p> " + kNest + ".\n", false},
        {"a NUL", QByteArray("<urn:a> <urn:p> 1 .\n", 20) + QByteArray(1, '\0') + "x", false},
        {"an unterminated string", "<urn:a> <urn:p> \"" + kNest, false},
        {"a line end in a short string", "<urn:a> <urn:p> \"a\n\" .\n", false},
        {"an unterminated IRI", "<urn:a> <urn:p> <urn:b " + kNest, false},
        {"larger than the bound", QByteArray(int(TurtleCheck::kMaxFileBytes) + 1, ' '), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = TurtleCheck::problemIn(c.text);
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("").toStdString();
    }
}

// Plug-in state reaches the library's restore only when it describes a preset (without
// a subject of type pset:Preset that restore dereferences nothing) that its atom reader
// can walk to an end without dereferencing what is not there.
TEST(TurtleCheckTest, StateMustParseWholeAndDescribeAPreset) {
    const QByteArray preset = "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                              "<urn:tavrin:plugin-state> a pset:Preset ;\n"
                              "    <http://lv2plug.in/ns/lv2core#appliesTo> <urn:p> .\n";
    struct Case {
        const char* what;
        QByteArray text;
        bool accepted;
    };
    const Case cases[] = {
        {"a preset", preset, true},
        // The library's reader declares pset: and its neighbours by itself.
        {"a preset through the reader's own prefixes", "_:s a pset:Preset .\n", true},
        {"no preset subject", "<x:a> <x:b> <x:c> .", false},
        {"another type", "<x:a> a <x:Preset> .", false},
        {"empty", "", false},
        {"a syntax error after the preset", preset + "<x:a> <x:b> .\n", false},
        {"nested 30,000 deep", preset + "<x:a> <x:b> " + deep("[ <x:b> ", 30000) + ".\n", false},
        // The atom reader recurses through labelled blank nodes and along lists too.
        {"a cycle of labelled blank nodes",
         preset + "<urn:tavrin:plugin-state> state:state [ <x:k> _:a ] .\n_:a <x:p> _:b .\n"
                  "_:b <x:p> _:a .\n",
         false},
        {"a list that ends in itself",
         preset + "_:t a atom:Tuple ; rdf:value _:l .\n_:l rdf:first 1 ; rdf:rest _:l .\n", false},
        {"a chain of labels 30,000 long",
         [&] {
             QByteArray chain = preset;
             for (int i = 0; i < 30000; ++i)
                 chain += "_:n" + QByteArray::number(i) + " <x:p> _:n" + QByteArray::number(i + 1) +
                          " .\n";
             return chain;
         }(),
         false},
        {"a vector of 1,000 floats",
         preset + "_:v a atom:Vector ; atom:childType atom:Float ; rdf:value (" +
             deep(" 0.5", 1000) + " ) .\n",
         true},
        {"a vector without a child type", preset + "_:v a atom:Vector ; rdf:value ( 1 2 ) .\n",
         false},
        {"a vector of vectors",
         preset + "_:v a atom:Vector ; atom:childType atom:Vector ; rdf:value ( [ ] ) .\n", false},
        {"a tuple without a value", preset + "_:t a atom:Tuple .\n", false},
        {"a sequence event without a value",
         preset + "_:s a atom:Sequence ; rdf:value ( [ atom:frameTime 1 ] ) .\n", false},
        {"a sequence event with its value",
         preset + "_:s a atom:Sequence ; rdf:value ( [ atom:frameTime 1 ; rdf:value 2 ] ) .\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = TurtleCheck::problemInState(c.text);
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("").toStdString();
    }
}
