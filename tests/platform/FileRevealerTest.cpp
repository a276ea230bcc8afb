/*
 * Checks how revealInFileManager chooses between its two callbacks, using lambdas that record
 * their arguments instead of reaching a real file manager. The first callback is offered the
 * file's address, and the second is asked to open the containing folder when the first returns
 * false. A path that is not absolute reaches neither.
 */
#include "platform/workspace/FileRevealer.h"

#include <gtest/gtest.h>
#include <optional>

namespace tavrin::platform::workspace {
namespace {

struct Calls {
    // Unset means the callback was not called, which a plain list could not tell from a call with
    // no arguments.
    std::optional<QStringList> showItems;
    std::optional<std::pair<QString, QStringList>> opened;
};

TEST(FileRevealerTest, ShowItemsGetsTheFileAddressAndTheFolderOpensOnlyWithoutIt) {
    for (const bool answered : {true, false}) {
        Calls calls;
        const bool revealed = revealInFileManager(
            "/home/u/Music/Tavrin Recordings/Tavrin 1.2.flac",
            [&](const QStringList& uris) {
                calls.showItems = uris;
                return answered;
            },
            [&](const QString& program, const QStringList& arguments) {
                calls.opened = std::make_pair(program, arguments);
                return true;
            });
        EXPECT_TRUE(revealed);
        ASSERT_TRUE(calls.showItems);
        EXPECT_EQ(*calls.showItems,
                  QStringList{"file:///home/u/Music/Tavrin%20Recordings/Tavrin%201.2.flac"});
        if (answered) {
            EXPECT_FALSE(calls.opened);
        } else {
            ASSERT_TRUE(calls.opened);
            EXPECT_EQ(calls.opened->first, "xdg-open");
            EXPECT_EQ(calls.opened->second,
                      QStringList{"file:///home/u/Music/Tavrin%20Recordings"});
        }
    }
}

TEST(FileRevealerTest, ARelativeOrEmptyPathRevealsNothing) {
    int calls = 0;
    // The variadic generic lambda fits both callback signatures, so one counter covers them.
    const auto count = [&](auto&&...) {
        ++calls;
        return true;
    };
    EXPECT_FALSE(revealInFileManager("", count, count));
    EXPECT_FALSE(revealInFileManager("-rf/file", count, count));
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace tavrin::platform::workspace
