/*
 * Pins down which parts of a text count as personal data and what replaces them: home folders,
 * mail addresses, names and device serials. A table runs many short inputs against one fixed
 * identity, and the single tests after it use identities with unusual homes or names. Passing the
 * identity in keeps the results independent of the account running the tests; the last test alone
 * uses the current one.
 */
#include "support/Redaction.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The fields are home folder, full name and account name. The full name holds the account name
// only with a different first letter, which lets the table show that matching respects case.
const RedactionIdentity kAlice{QStringLiteral("/home/alice"), QStringLiteral("Alice Liddell"),
                               QStringLiteral("alice")};

struct RedactionCase {
    const char* name;
    const char* input;
    const char* expected;
};

// Adds nothing of its own; it gives the table below a suite name and the parameter type.
class RedactionTable : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactionTable, RedactsPersonalData) {
    EXPECT_EQ(redactPersonalData(QString::fromUtf8(GetParam().input), kAlice),
              QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactionTable,
    ::testing::Values(
        RedactionCase{"own_home", "open /home/alice/Music/a.flac", "open ~/Music/a.flac"},
        RedactionCase{"own_home_alone", "cwd=/home/alice", "cwd=~"},
        RedactionCase{"longer_name_sharing_prefix", "/home/alicex/notes.txt",
                      "/home/<redacted>/notes.txt"},
        RedactionCase{"other_home_keeps_rest", "/home/bob/Documents/x.wav",
                      "/home/<redacted>/Documents/x.wav"},
        RedactionCase{"other_home_ends_at_quote", "path \"/home/bob\" and '/home/carol'",
                      "path \"/home/<redacted>\" and '/home/<redacted>'"},
        RedactionCase{"other_home_ends_at_space", "/home/bob x", "/home/<redacted> x"},
        RedactionCase{"root_home", "/root/.config/tavrin", "/home/<redacted>/.config/tavrin"},
        RedactionCase{"root_prefix_not_home", "/rootfs/boot", "/rootfs/boot"},
        RedactionCase{"email_any_case", "Mail ME@Example.COM now", "Mail <redacted-email> now"},
        RedactionCase{"email_in_longer_word", "contact:x.y+z@mail.example.org;",
                      "contact:<redacted-email>;"},
        RedactionCase{"email_containing_name", "alice@example.com", "<redacted-email>"},
        RedactionCase{"full_name", "Alice Liddell's headphones", "<redacted-user>'s headphones"},
        RedactionCase{"account_name_word", "user alice started", "user <redacted-user> started"},
        // Every literal occurrence, as the user's name hides in longer words and encodings.
        RedactionCase{"account_name_inside_word", "malice aforethought",
                      "m<redacted-user> aforethought"},
        RedactionCase{"account_name_with_digit", "login alice2 ok", "login <redacted-user>2 ok"},
        RedactionCase{"account_name_with_suffix", "dir alice_backup", "dir <redacted-user>_backup"},
        RedactionCase{"url_encoded_home", "file=%2Fhome%2Falice%2FMusic",
                      "file=%2Fhome%2F<redacted-user>%2FMusic"},
        RedactionCase{"account_name_case_sensitive", "ALICE and Alice", "ALICE and Alice"},
        RedactionCase{"serial_usb", "alsa_output.usb-Logitech_0001A2B3C4D5-00.analog-stereo",
                      "alsa_output.usb-Logitech_<redacted-serial>-00.analog-stereo"},
        RedactionCase{"serial_mac_address", "bluez 00:1A:7D:DA:71:13 connected",
                      "bluez <redacted-serial> connected"},
        RedactionCase{"not_serial_words", "SIGSEGV at 12:34:56.789 x86_64 BUILD2024",
                      "SIGSEGV at 12:34:56.789 x86_64 BUILD2024"},
        RedactionCase{"escaped_html_name", "&lt;alice&gt; &amp; /home/alice/x",
                      "&lt;<redacted-user>&gt; &amp; ~/x"},
        RedactionCase{"escaped_html_email", "&lt;bob@example.com&gt;", "&lt;<redacted-email>&gt;"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Redaction, HomeReportedAsRootFolderLeavesPathsButRedactsTheRest) {
    const RedactionIdentity identity{QStringLiteral("/"), QStringLiteral("Al"),
                                     QStringLiteral("al")};
    EXPECT_EQ(redactPersonalData(QStringLiteral("/home/bob/x al@example.com by Al"), identity),
              QStringLiteral("/home/bob/x <redacted-email> by <redacted-user>"));
}

TEST(Redaction, OneLetterNamesAreNeverReplaced) {
    // Replacing a single letter would hit ordinary text everywhere, so neither "Q" nor "q" is
    // searched for.
    const RedactionIdentity identity{QStringLiteral("/home/q"), QStringLiteral("Q"),
                                     QStringLiteral("q")};
    EXPECT_EQ(redactPersonalData(QStringLiteral("q is a letter"), identity),
              QStringLiteral("q is a letter"));
}

TEST(Redaction, TwoLetterAccountNameIsReplacedWhereverItOccurs) {
    // Two letters are enough, even inside a word: "jog" becomes "<redacted-user>g". The empty full
    // name must match nothing.
    const RedactionIdentity identity{QStringLiteral("/home/jo"), QString(), QStringLiteral("jo")};
    EXPECT_EQ(redactPersonalData(QStringLiteral("jo ran; jog on"), identity),
              QStringLiteral("<redacted-user> ran; <redacted-user>g on"));
}

TEST(Redaction, NameWithRegexCharactersIsMatchedLiterally) {
    // Read as a pattern, "A.B (C)" would miss the name itself, because the parentheses would form
    // a group, and its dot would accept the "x" of "AxB".
    const RedactionIdentity identity{QStringLiteral("/home/x"), QStringLiteral("A.B (C)"),
                                     QString()};
    EXPECT_EQ(redactPersonalData(QStringLiteral("by A.B (C) and AxB (C)"), identity),
              QStringLiteral("by <redacted-user> and AxB (C)"));
}

TEST(Redaction, CurrentIdentityRedactsTheProcessHome) {
    const auto identity = RedactionIdentity::current();
    // With an empty home the input below would be just "/a.txt" and the comparison would say
    // nothing about redaction.
    ASSERT_FALSE(identity.home.isEmpty());
    EXPECT_EQ(redactUserPaths(identity.home + QStringLiteral("/a.txt")), QStringLiteral("~/a.txt"));
}

} // namespace
} // namespace tavrin
