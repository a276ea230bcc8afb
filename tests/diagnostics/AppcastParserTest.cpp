/*
 * Feeds XML text to AppcastParser::parse and checks the items that come back, then checks the
 * plain-text conversion of release notes. Most documents come from feed(), which wraps item markup
 * in a channel with its own title and description, so values leaking from channel to item would
 * show up. Single-item rules sit in a parameterized table, while document-level rules such as
 * broken XML, entities and size have their own tests. The result has two levels: nothing at all
 * for an unusable document, or a list that may be empty.
 */
#include "support/AppcastParser.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The extras go before the items, still inside the channel, which lets a test put item-like
// elements where the parser must ignore them.
QByteArray feed(const QByteArray& items, const QByteArray& channelExtras = {}) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" xmlns:tavrin="https://tavrin.quarrowhill.com/xml">
<channel><title>Tavrin</title><description>Channel notes</description>)" +
           channelExtras + items + "</channel></rss>";
}

// The description is CDATA, so its tags and the bare ampersand arrive as plain text instead of
// being parsed as XML.
const QByteArray kCompleteItem = R"(<item>
  <title>Tavrin 2.1</title>
  <description><![CDATA[<h2>New</h2><p>Faster & better</p>]]></description>
  <pubDate>Mon, 14 Dec 2026 10:00:00 +0000</pubDate>
  <sparkle:version>210</sparkle:version>
  <sparkle:shortVersionString>2.1</sparkle:shortVersionString>
  <sparkle:minimumSystemVersion>6.1</sparkle:minimumSystemVersion>
  <sparkle:channel>beta</sparkle:channel>
  <sparkle:releaseNotesLink>https://tavrin.quarrowhill.com/notes/2.1</sparkle:releaseNotesLink>
  <tavrin:driverVersion>3.0.1</tavrin:driverVersion>
  <enclosure url="https://updates.example.org/Tavrin-2.1.tar.xz" length="1234"
             type="application/octet-stream" sparkle:edSignature="c2lnbmF0dXJl"/>
</item>)";

TEST(AppcastParser, CompleteItemFillsEveryField) {
    const auto items = AppcastParser::parse(feed(kCompleteItem));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    // Whole items are compared, so a field that gets a wrong value fails the test even if no line
    // here names it.
    AppcastItem expected;
    expected.version = QStringLiteral("210");
    expected.shortVersion = QStringLiteral("2.1");
    expected.downloadURL = QUrl(QStringLiteral("https://updates.example.org/Tavrin-2.1.tar.xz"));
    expected.contentLength = 1234;
    expected.edSignature = QStringLiteral("c2lnbmF0dXJl");
    expected.minimumSystemVersion = QStringLiteral("6.1");
    expected.releaseNotesHTML = QStringLiteral("<h2>New</h2><p>Faster & better</p>");
    expected.releaseNotesURL = QUrl(QStringLiteral("https://tavrin.quarrowhill.com/notes/2.1"));
    expected.channel = QStringLiteral("beta");
    expected.driverVersion = QStringLiteral("3.0.1");
    expected.pubDate = QStringLiteral("Mon, 14 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(items->front(), expected);
}

// The name becomes part of the generated test name, so it must be unique and hold only letters,
// digits and underscores. The check receives the single parsed item.
struct ItemCase {
    const char* name;
    const char* xml;
    std::function<void(const AppcastItem&)> check;
};

class AppcastItemTable : public ::testing::TestWithParam<ItemCase> {};

TEST_P(AppcastItemTable, ReadsOneItem) {
    const auto items = AppcastParser::parse(feed(GetParam().xml));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    GetParam().check(items->front());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppcastItemTable,
    ::testing::Values(
        ItemCase{
            "version_attribute_wins_when_first",
            R"(<item><enclosure sparkle:version="7"/><sparkle:version>8</sparkle:version></item>)",
            [](const AppcastItem& i) {
                // With the next case this shows that the enclosure's attribute beats the element
                // in either order: 7 is kept over 8.
                EXPECT_EQ(i.version, "7");
            }},
        ItemCase{
            "version_attribute_wins_when_last",
            R"(<item><sparkle:version>8</sparkle:version><enclosure sparkle:version="7"/></item>)",
            [](const AppcastItem& i) {
                EXPECT_EQ(i.version, "7");
            }},
        ItemCase{
            "later_signature_wins",
            R"(<item><enclosure sparkle:edSignature="AAAA"/><sparkle:edSignature> BBBB </sparkle:edSignature></item>)",
            [](const AppcastItem& i) {
                // Signatures follow a different rule from versions: the one read last replaces the
                // earlier one, and surrounding spaces are trimmed from the element's text.
                EXPECT_EQ(i.edSignature, "BBBB");
            }},
        ItemCase{"short_version_only",
                 R"(<item><sparkle:shortVersionString>2.1</sparkle:shortVersionString></item>)",
                 [](const AppcastItem& i) {
                     // Either version stands in for a missing other one: here the short version
                     // fills the build version, and in the next case build 42 fills the short
                     // version.
                     EXPECT_EQ(i.version, "2.1");
                     EXPECT_EQ(i.shortVersion, "2.1");
                 }},
        ItemCase{"build_only", R"(<item><sparkle:version>42</sparkle:version></item>)",
                 [](const AppcastItem& i) {
                     EXPECT_EQ(i.shortVersion, "42");
                 }},
        ItemCase{"length_not_a_number", R"(<item><enclosure length="12kB"/></item>)",
                 [](const AppcastItem& i) {
                     // A number with trailing text is not read as far as it goes: "12kB" gives 0,
                     // not 12.
                     EXPECT_EQ(i.contentLength, 0);
                 }},
        ItemCase{"length_with_plus", R"(<item><enclosure length="+99"/></item>)",
                 [](const AppcastItem& i) {
                     EXPECT_EQ(i.contentLength, 99);
                 }},
        ItemCase{"whitespace_description_absent", "<item><description>  \n </description></item>",
                 [](const AppcastItem& i) {
                     // Text that is blank after trimming counts as no release notes, not as empty
                     // notes.
                     EXPECT_FALSE(i.releaseNotesHTML);
                 }},
        ItemCase{"unprefixed_driver_version", "<item><driverVersion> 4 </driverVersion></item>",
                 [](const AppcastItem& i) {
                     // The driver version is accepted without a prefix as well as with the tavrin
                     // prefix used in the complete item; the sparkle prefix in the next case is
                     // not accepted.
                     EXPECT_EQ(i.driverVersion, "4");
                 }},
        ItemCase{"framework_prefixed_driver_version_ignored",
                 "<item><sparkle:driverVersion>4</sparkle:driverVersion></item>",
                 [](const AppcastItem& i) {
                     EXPECT_FALSE(i.driverVersion);
                 }},
        ItemCase{"empty_channel_kept", "<item><sparkle:channel></sparkle:channel></item>",
                 [](const AppcastItem& i) {
                     EXPECT_EQ(i.channel, "");
                 }},
        ItemCase{
            "notes_link_must_be_web",
            "<item><sparkle:releaseNotesLink>file:///etc/passwd</sparkle:releaseNotesLink></item>",
            [](const AppcastItem& i) {
                // Only the link is dropped; the item itself survives, as the size check in the
                // test body requires.
                EXPECT_FALSE(i.releaseNotesURL);
            }},
        ItemCase{"text_after_last_child_only",
                 "<item><description>lost<b>x</b> kept</description></item>",
                 [](const AppcastItem& i) {
                     // A child element discards the text collected before it. "lost" goes when the
                     // b element starts, "x" belongs to that child, and " kept" is what remains,
                     // trimmed.
                     EXPECT_EQ(i.releaseNotesHTML, "kept");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppcastParser, EmptyChannelIsAnEmptyListAndNotXmlIsNothing) {
    const auto empty = AppcastParser::parse(feed(""));
    // A valid feed without items gives an empty list, which callers can tell apart from the
    // missing result of an unreadable document.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(AppcastParser::parse("<html><body>502 Bad Gateway</body>"));
    EXPECT_FALSE(AppcastParser::parse("not xml at all"));
    EXPECT_FALSE(AppcastParser::parse(""));
}

TEST(AppcastParser, BrokenDocumentKeepsTheItemsCompletedBeforeTheError) {
    // The closing tags are cut off so that items can be appended by hand. In the third item the
    // end tag doesn't match the open oops element, which makes the document malformed there; items
    // 1 and 2 were already closed and are kept, while version 3 is dropped.
    const QByteArray broken = feed("").replace("</channel></rss>", "") +
                              "<item><sparkle:version>1</sparkle:version></item>"
                              "<item><sparkle:version>2</sparkle:version></item>"
                              "<item><sparkle:version>3</sparkle:version><oops></item>";
    const auto items = AppcastParser::parse(broken);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[1].version, "2");
}

TEST(AppcastParser, ElementsOutsideItemsAndReopenedItemsChangeNothing) {
    // The second opening tag comes before the first item is closed, and the two yield one item
    // whose version is 6. The channel-level enclosure carries version 9 as an attribute, which
    // would beat the elements if it were taken into the item.
    const auto items = AppcastParser::parse(feed(
        "<item><sparkle:version>5</sparkle:version><item><sparkle:version>6</sparkle:version></"
        "item>",
        R"(<enclosure url="https://x.example/a" sparkle:version="9"/><sparkle:version>9</sparkle:version>)"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().version, "6");
    EXPECT_FALSE(items->front().downloadURL);
    EXPECT_FALSE(items->front().releaseNotesHTML); // the channel's description is not the item's
}

TEST(AppcastParser, HostileDocumentsAreNotRead) {
    const QByteArray externalEntity = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<rss><channel><item><description>&secret;</description><sparkle:version>1</sparkle:version></item></channel></rss>)";
    EXPECT_FALSE(AppcastParser::parse(externalEntity));

    // Fully expanded, a is 10 characters, b 100 and c 1,000, so the description would reach just
    // 3,000. The refusal therefore can't depend on the expansion growing large.
    const QByteArray billionLaughs = R"(<?xml version="1.0"?>
<!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>
<rss><channel><item><description>&c;&c;&c;</description></item></channel></rss>)";
    EXPECT_FALSE(AppcastParser::parse(billionLaughs));

    // This document has no DTD at all; a reference to an entity nobody declared is enough to make
    // it unreadable.
    const QByteArray undeclared = feed("<item><description>&nope;</description></item>");
    EXPECT_FALSE(AppcastParser::parse(undeclared));
}

TEST(AppcastParser, FeedsOverTheSizeCapAreNotRead) {
    QByteArray items;
    const QByteArray one = "<item><sparkle:version>1</sparkle:version><description>" +
                           QByteArray(1000, 'x') + "</description></item>\n";
    // The items alone reach at least 10 MiB and the channel wrapper adds more. Each item is valid
    // and the same item parses alone below, so size is what decides.
    while (items.size() < 10 * 1024 * 1024)
        items += one;
    EXPECT_FALSE(AppcastParser::parse(feed(items)));

    const QByteArray small = feed(one);
    ASSERT_LT(small.size(), AppcastParser::kMaxFeedBytes);
    EXPECT_TRUE(AppcastParser::parse(small));
}

TEST(ReleaseNotes, PlainTextDropsMarkupAndDecodesEntitiesOnce) {
    // Entities are decoded in a single pass: "&amp;lt;" becomes "&lt;" and stays so, where a
    // second pass would turn it into "<". List items gain a bullet, block ends and br become line
    // breaks, and the script's content disappears along with its tags.
    EXPECT_EQ(releaseNotesPlainText(
                  QStringLiteral("<h2>New</h2><ul><li>Faster &amp; better</li><li>&lt;b&gt; is "
                                 "shown, &amp;lt; stays</li></ul>"
                                 "<script>alert(1)</script><p>Bye<br>now</p>")),
              QStringLiteral("New\n• Faster & better\n• <b> is shown, &lt; stays\nBye\nnow"));
}

} // namespace
} // namespace tavrin
