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
