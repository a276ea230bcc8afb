#include "features/pluginhost/TurtleCheck.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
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
         "<urn:a> <urn:p> " + deep("( ", TurtleCheck::kMaxDepth) +
             deep(") ", TurtleCheck::kMaxDepth) + ".\n",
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
        // In a long string the byte after a quote that does not close it is plain, a
        // backslash too: the string ends at the next three quotes, not after them.
        {"a quote and a backslash in a long \"\"\" string",
         "<urn:a> <urn:b> \"\"\"\"\\\"\"\" , " + deep("(", 30000) + " \"\"\" .\n", false},
        {"a quote and a backslash in a long ''' string",
         "<urn:a> <urn:b> ''''\\''' , " + deep("(", 30000) + " ''' .\n", false},
        {"two quotes, then an escaped quote, in a long string",
         "<urn:a> <urn:b> \"\"\"a\"\"\\\"\"\"\" , 1 .\n", true},
        {"a quote, a backslash and an escape in a long string",
         "<urn:a> <urn:b> '''a'\\\\' ''' , 1 .\n", true},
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

// The library misreads an object that begins with a byte no term begins with (it looks at
// the byte before its buffer): such text is refused wherever an object is due, and Turtle
// that a state save or a bundle writes still passes.
TEST(TurtleCheckTest, RefusesAnObjectTheLibraryMisreads) {
    struct Case {
        const char* what;
        QByteArray text;
        bool accepted;
    };
    const Case cases[] = {
        {"the three bytes (%", "(%", false},
        {"% after a predicate", "<urn:a> <urn:p> % .\n", false},
        {"% after the predicate a", "<urn:a> a% .\n", false},
        {"a semicolon after a predicate", "<urn:a> <urn:p> ; <urn:q> 1 .\n", false},
        {"a comma after a predicate", "<urn:a> <urn:p> , 1 .\n", false},
        {"% after a comma", "<urn:a> <urn:p> 1 , % .\n", false},
        {"% after a literal and a comma", "<urn:a> <urn:p> \"x\"^^<urn:t> , % .\n", false},
        {"a list item after a number", "<urn:a> <urn:p> ( 1% ) .\n", false},
        {"a bracket closing before its object", "[ <urn:p> ] .\n", false},
        {"(% after a quote and a backslash in a long \"\"\" string",
         "<urn:a> <urn:b> \"\"\"\"\\\"\"\" , (% \"\"\" .\n", false},
        {"(% after a quote and a backslash in a long ''' string",
         "<urn:a> <urn:b> ''''\\''' , (% ''' .\n", false},
        {"an escape where an object is due", "<urn:a> <urn:p> \\# .\n", false},
        {"a form feed where an object is due", "<urn:a> <urn:p> \f1 .\n", false},
        {"an object after a blank subject", "[] <urn:p> @x .\n", false},
        {"% where a predicate is due", "<urn:a> % <urn:o> .\n", true}, // no object due
        {"a state as a state save writes it",
         "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n"
         "<urn:tavrin:plugin-state>\n\ta pset:Preset ;\n\tlv2:appliesTo <urn:p> ;\n"
         "\tlv2:port [\n\t\tlv2:symbol \"gain\" ;\n\t\tpset:value 1.0\n\t] ;\n"
         "\tstate:state [\n\t\t<urn:k> \"0.5\"^^xsd:float ;\n"
         "\t\t<urn:j> [ a atom:Vector ; atom:childType atom:Int ; rdf:value ( 1 2 ) ] ;\n"
         "\t\t<urn:i> \"AAE=\"^^xsd:base64Binary\n\t] .\n",
         true},
        {"every kind of term",
         "@prefix ex: <urn:x#> .\nPREFIX p: <urn:p#>\n"
         "ex:a ex:p ex:b%20c , ex:d\\#e , p: , :f ; ex:q \"s\"@en-GB , 's' , '''l\"''' , "
         "\"t\"^^ex:T ; ex:r ( 1 -2.5e+3 .5 +7 1.0 true false _:b1 [ ] ( ) ) ; a ex:C ; .\n"
         "[ ex:p 1 ] .\n_:b.x ex:p _:b.y .\n[] ex:p [ ex:q ex:r ] .\nex:s ex:p 1.\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = TurtleCheck::problemIn(c.text);
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("").toStdString();
    }
}

// Where the library stops inside an IRI (a byte that is no UTF-8, an escape or a
// character no IRI holds) it drops the IRI and reads on from there: what follows is then
// read otherwise than as the IRI's bytes. Each such IRI is refused, in every place an IRI
// stands, and so is a string or a name the library stops in; what Turtle allows passes.
TEST(TurtleCheckTest, RefusesWhatTheLibraryStopsAtInAnIriAStringOrAName) {
    const QByteArray bad(1, char(0x97));
    const QByteArray nest = deep("[a", 1500);
    struct Case {
        const char* what;
        QByteArray text;
        bool accepted;
    };
    const Case cases[] = {
        {"a stray byte in a graph block's IRI, then nesting", "x{[<" + bad + nest + ">", false},
        // Found by the fuzzer: a closing brace stops the library in an IRI too.
        {"a closing brace in an IRI, then nesting", "[<}a" + deep("[a", 3000) + ">", false},
        {"a stray byte in a subject", "<urn:a" + bad + "> <urn:p> 1 .\n", false},
        {"a stray byte in a predicate", "<urn:a> <urn:p" + bad + "> 1 .\n", false},
        {"a stray byte in an object", "<urn:a> <urn:p> <urn:o" + bad + "> .\n", false},
        {"a stray byte in a datatype", "<urn:a> <urn:p> \"1\"^^<urn:t" + bad + "> .\n", false},
        {"a stray byte in a prefix", "@prefix ex: <urn:x" + bad + "> .\n", false},
        {"a stray byte in a graph's name", "<urn:g" + bad + "> { <urn:a> <urn:p> 1 }\n", false},
        {"a start byte without its continuation", "<urn:a\xC3> <urn:p> 1 .\n", false},
        {"an overlong form", "<urn:a\xC0\xAF> <urn:p> 1 .\n", false},
        {"a surrogate", "<urn:a\xED\xA0\x80> <urn:p> 1 .\n", false},
        {"past U+10FFFF", "<urn:a\xF4\x90\x80\x80> <urn:p> 1 .\n", false},
        {"a brace in an IRI", "<urn:a{> <urn:p> 1 .\n", false},
        {"a bar in an IRI", "<urn:a|> <urn:p> 1 .\n", false},
        {"a caret in an IRI", "<urn:a^> <urn:p> 1 .\n", false},
        {"a backquote in an IRI", "<urn:a`> <urn:p> 1 .\n", false},
        {"a quote in an IRI", "<urn:a\"> <urn:p> 1 .\n", false},
        {"a < in an IRI", "<urn:a<b> <urn:p> 1 .\n", false},
        {"a tab in an IRI", "<urn:a\tb> <urn:p> 1 .\n", false},
        {"an escape of no character", "<urn:a\\x> <urn:p> 1 .\n", false},
        {"a short \\u escape", "<urn:a\\u12> <urn:p> 1 .\n", false},
        {"an escaped space", "<urn:a\\u0020> <urn:p> 1 .\n", false},
        {"an escape past U+10FFFF", "<urn:a\\U00110000> <urn:p> 1 .\n", false},
        {"a stray byte in a string", "<urn:a> <urn:p> \"a" + bad + "\" .\n", false},
        {"a stray byte after a quote in a long string", "<urn:a> <urn:p> '''a'" + bad + "''' .\n",
         false},
        {"an unknown escape in a string", "<urn:a> <urn:p> \"a\\q\" .\n", false},
        {"a stray byte in a name", "@prefix ex: <urn:x#> .\nex:a" + bad + " ex:p 1 .\n", false},
        {"a character no name holds", "@prefix ex: <urn:x#> .\nex:a\xC2\xA1 ex:p 1 .\n", false},
        {"an escape no name holds", "@prefix ex: <urn:x#> .\nex:a\\q ex:p 1 .\n", false},
        {"a language tag past ASCII", "<urn:a> <urn:p> \"a\"@\xC3\xA9 .\n", false},
        {"UTF-8 and escapes Turtle allows",
         "@prefix ex: <urn:x\xC3\xA9#> .\n<urn:\xE2\x82\xAC> <urn:\\u00E9\\U0001F600> "
         "\"\xF0\x9F\x8E\xB5 \\t\\n\\\"\\u00E9\" , '''\xC3\xA9''' ; ex:p ex:\xC3\xA9t\xC3\xA9 "
         ", ex:a\\~b .\n<urn:g> { <urn:a> <urn:p> 1 }\n# a comment may hold \x97 any byte\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto problem = TurtleCheck::problemIn(c.text);
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("").toStdString();
    }
}

// A bundle is read as the library reads it: a description it misreads, or a file IRI its
// file-IRI reader would follow past the IRI's end, is refused before it loads.
TEST(TurtleCheckTest, RefusesABundleTheLibraryMisreads) {
    struct Case {
        const char* what;
        QByteArray manifest;
        bool accepted;
    };
    const Case cases[] = {
        {"a plain manifest", "<urn:a> <urn:p> <x.ttl> .\n", true},
        {"a file escaping whole bytes", "<urn:a> <urn:p> <x%20y.ttl> .\n", true},
        {"a file IRI ending in %", "<urn:a> <urn:p> <x%> .\n", false},
        {"a file IRI with % and no digits", "<urn:a> <urn:p> <x%GG.ttl> .\n", false},
        {"an absolute file IRI ending in %", "<urn:a> <urn:p> <file:///%> .\n", false},
        {"an object the library misreads", "<urn:a> <urn:p> (% .\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QFile manifest(dir.path() + "/manifest.ttl");
        ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
        manifest.write(c.manifest);
        manifest.close();
        const auto problem =
            TurtleCheck::problemInBundle(QFileInfo(dir.path()).canonicalFilePath());
        EXPECT_EQ(!problem.has_value(), c.accepted)
            << (problem ? problem->reason.toStdString() : std::string());
        if (problem) {
            EXPECT_EQ(problem->kind, TurtleCheck::BundleProblem::Kind::unsafeDescription);
        }
    }
}
