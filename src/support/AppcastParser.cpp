/*
 * Turns feed bytes into release items with a streaming XML reader, and HTML release notes into
 * plain text. parse() passes start, text and end events to a FeedReader, which gathers text
 * between tags and hands it to the open item when an element ends. An item joins the result only
 * at its own end tag, so one cut off by broken XML is dropped while the finished ones before it
 * survive. Ranking versions, limiting sizes and verifying signatures is left to the update
 * checker.
 */
#include "support/AppcastParser.h"

#include "support/ResourceLoader.h"
#include "support/VersionComparison.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace tavrin {

namespace {

QString framework(const char* localName) {
    return QString::fromLatin1(AppcastParser::kFrameworkPrefix) + QLatin1Char(':') +
           QString::fromLatin1(localName);
}

std::optional<QUrl> parsedURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

/// Builds the items while the reader walks the document.
class FeedReader {
public:
    // Clearing the text at each start tag keeps text that stood before a child element out of the
    // child's value. An item start inside an unfinished item replaces it with an empty one.
    void startElement(const QStringView name, const QXmlStreamAttributes& attributes) {
        text_.clear();
        if (name == QLatin1String("item")) {
            current_ = AppcastItem{};
            return;
        }
        if (name == QLatin1String("enclosure") && current_)
            readEnclosure(attributes);
    }

    void endElement(const QStringView name) {
        const QString trimmed = text_.trimmed();
        text_.clear();
        if (!current_)
            return;
        if (name == QLatin1String("item")) {
            // Emptying the optional closes the item, so elements up to the next item are ignored.
            // The two versions then stand in for each other: an item with only a short version 2.1
            // is also compared as build 2.1. With neither given, both stay empty.
            AppcastItem item = std::move(*current_);
            current_.reset();
            if (item.version.isEmpty())
                item.version = item.shortVersion;
            if (item.shortVersion.isEmpty())
                item.shortVersion = item.version;
            items_.push_back(std::move(item));
            return;
        }
        readElement(name, trimmed);
    }

    // Appends because the reader may deliver one element's text in several pieces.
    void characters(const QStringView text) { text_ += text; }

    std::vector<AppcastItem>& items() { return items_; }

private:
    // Needs an open item. A non-empty version attribute overwrites what a child element gave,
    // while readElement() fills the two versions only when empty, so the attribute wins in either
    // order. For the signature, the last non-empty one is kept.
    void readEnclosure(const QXmlStreamAttributes& attributes) {
        auto& item = *current_;
        if (attributes.hasAttribute(QStringLiteral("url"))) {
            if (auto url = parsedURL(attributes.value(QStringLiteral("url")).toString()))
                item.downloadURL = std::move(url);
        }
        if (attributes.hasAttribute(QStringLiteral("length"))) {
            // A length that is not a number leaves the default 0, which the update checker
            // refuses.
            if (const auto length = parseSignedDecimal(attributes.value(QStringLiteral("length"))))
                item.contentLength = *length;
        }
        const auto nonEmpty = [&](const QString& key) -> std::optional<QString> {
            const QString value = attributes.value(key).toString();
            if (value.isEmpty())
                return std::nullopt;
            return value;
        };
        if (auto v = nonEmpty(framework("version")))
            item.version = *v;
        if (auto v = nonEmpty(framework("shortVersionString")))
            item.shortVersion = *v;
        if (auto v = nonEmpty(framework("edSignature")))
            item.edSignature = *v;
    }

    void readElement(const QStringView name, const QString& trimmed) {
        auto& item = *current_;
        if (name == framework("version")) {
            if (item.version.isEmpty())
                item.version = trimmed;
        } else if (name == framework("shortVersionString")) {
            if (item.shortVersion.isEmpty())
                item.shortVersion = trimmed;
        } else if (name == framework("edSignature")) {
            if (!trimmed.isEmpty())
                item.edSignature = trimmed;
        } else if (name == framework("minimumSystemVersion")) {
            // May store an empty string, which meetsMinimumSystemVersion() treats like an absent
            // element.
            item.minimumSystemVersion = trimmed;
        } else if (name == framework("channel")) {
            item.channel = trimmed;
        } else if (name == QLatin1String("tavrin:driverVersion") ||
                   name == QLatin1String("driverVersion")) {
            item.driverVersion = trimmed;
        } else if (name == QLatin1String("description")) {
            if (!trimmed.isEmpty())
                item.releaseNotesHTML = trimmed;
        } else if (name == framework("releaseNotesLink") ||
                   name == QLatin1String("releaseNotesLink")) {
            // Only web pages: a feed must not make the application open anything else.
            if (auto url = parsedURL(trimmed); url && isWebAddress(*url))
                item.releaseNotesURL = std::move(url);
        } else if (name == QLatin1String("pubDate")) {
            item.pubDate = trimmed;
        }
    }

    std::vector<AppcastItem> items_;
    std::optional<AppcastItem> current_;
    QString text_;
};

} // namespace

std::optional<std::vector<AppcastItem>> AppcastParser::parse(const QByteArray& bytes) {
    if (bytes.size() > kMaxFeedBytes)
        return std::nullopt;
    QXmlStreamReader xml(bytes);
    // With namespace processing off, names keep their literal prefix, as the comparisons with
    // framework() need, and an undeclared prefix is no error.
    xml.setNamespaceProcessing(false);
    FeedReader reader;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // No document type declarations at all: no entity can be declared, so none
            // can be expanded or fetched.
            return std::nullopt;
        case QXmlStreamReader::StartElement:
            reader.startElement(xml.qualifiedName(), xml.attributes());
            break;
        case QXmlStreamReader::EndElement:
            reader.endElement(xml.qualifiedName());
            break;
        case QXmlStreamReader::Characters:
            reader.characters(xml.text());
            break;
        default:
            break;
        }
    }
    // Well-formed XML without items gives an empty list, not nothing, so the checker reports up to
    // date instead of an unreadable feed.
    if (xml.hasError() && reader.items().empty())
        return std::nullopt;
    return std::move(reader.items());
}

QString releaseNotesPlainText(const QString& html) {
    // The word boundary keeps the /p alternative from matching the end of a pre element.
    static const QRegularExpression blockEnd(
        QStringLiteral(R"(<\s*(br|/p|/li|/h[1-6]|/div|/tr)\b[^>]*>)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression listItem(QStringLiteral(R"(<\s*li\b[^>]*>)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyTag(QStringLiteral(R"(<[^>]*>)"));
    static const QRegularExpression scriptOrStyle(
        QStringLiteral(R"(<\s*(script|style)\b.*?<\s*/\s*\1\s*>)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Three line breaks in a row become two, which leaves one blank line.
    static const QRegularExpression blankRuns(QStringLiteral(R"(\n[ \t]*(\n[ \t]*)+)"));
    static const QRegularExpression spaceRuns(QStringLiteral(R"([ \t]+)"));

    // The order matters. Script and style blocks go first, since removing only their tags would
    // leave their contents as text. Source line breaks become spaces before tags add the real
    // ones. Tags go before entities are decoded, so an escaped tag survives as visible text. Two
    // list items A and B end as the lines "• A" and "• B".
    QString text = html;
    text.remove(scriptOrStyle);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(listItem, QStringLiteral("• "));
    text.replace(blockEnd, QStringLiteral("\n"));
    text.remove(anyTag);
    text.replace(spaceRuns, QStringLiteral(" "));
    // "&amp;" last, so that "&amp;lt;" reads as the text "&lt;".
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    text = lines.join(QLatin1Char('\n'));
    text.replace(blankRuns, QStringLiteral("\n\n"));
    return text.trimmed();
}

} // namespace tavrin
