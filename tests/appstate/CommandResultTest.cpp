/*
 * Checks the result types that commands return, both from C++ and through the Qt property system
 * that views use. A failure may be turned into a ValueResult of any type, which then carries the
 * same sentence. An empty sentence does not make a failure count as success.
 */
#include "appstate/CommandResult.h"

#include <QMetaProperty>
#include <QVariant>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

/// What a view reads: the gadget's properties by name, as QML does.
QVariant readProperty(const CommandResult& result, const char* name) {
    const QMetaObject& meta = CommandResult::staticMetaObject;
    const int index = meta.indexOfProperty(name);
    // indexOfProperty gives -1 for an unknown name; the invalid QVariant then returned makes the
    // comparison in the test fail.
    if (index < 0)
        return {};
    return meta.property(index).readOnGadget(&result);
}

TEST(CommandResultTest, AFailureCarriesItsSentenceAndReadsAsAGadget) {
    const CommandResult done = CommandResult::success();
    EXPECT_TRUE(done.ok());
    EXPECT_TRUE(done.message().isEmpty());

    const CommandResult refused =
        CommandResult::failure(QStringLiteral("Turn Tavrin on to record"));
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(bool(refused));
    EXPECT_EQ(readProperty(refused, "ok"), QVariant(false));
    EXPECT_EQ(readProperty(refused, "message"),
              QVariant(QStringLiteral("Turn Tavrin on to record")));
    EXPECT_FALSE(CommandResult::failure({}).ok()) << "a failure without a sentence is no success";
    EXPECT_NE(refused, CommandResult::failure(QStringLiteral("A recording is already running")));
}

TEST(CommandResultTest, AValueResultHoldsItsValueOnlyOnSuccess) {
    const ValueResult<int> made = 7;
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(*made, 7);
    // Both a plain value and a CommandResult convert implicitly, so a command can return either
    // one directly.
    const ValueResult<int> refused = CommandResult::failure(QStringLiteral("No."));
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.message(), QStringLiteral("No."));
}

} // namespace
} // namespace tavrin
