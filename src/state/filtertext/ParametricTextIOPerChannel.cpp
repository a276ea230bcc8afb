/*
 * Divides a filter list into left and right lines and parses each side as its own list.
 * channelSections() sorts the trimmed lines by the channel line last seen, and parsePerChannel()
 * hands each half to parse(), the same parser that reads a list without channels. Independently of
 * the text, channel() looks for a side in a file name. No state is kept between calls.
 */
#include "state/filtertext/ParametricTextIO.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace tavrin::ParametricTextIO {
namespace {

QStringList trimmedLines(const QString& text) {
    QString unified = text;
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    QStringList lines;
    for (const QString& raw : unified.split(u'\n', Qt::SkipEmptyParts)) {
        QString line = raw;
        // Blanks and byte-order marks at both ends, as the reader trims them.
        while (!line.isEmpty() && (line.front().isSpace() || line.front() == QChar(0xFEFF)))
            line.remove(0, 1);
        while (!line.isEmpty() && (line.back().isSpace() || line.back() == QChar(0xFEFF)))
            line.chop(1);
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

} // namespace

// Two absent sides count as equal, and one absent side always differs from a present one. Only
// params are compared, so names and counts do not matter.
bool PerChannelFile::channelsDiffer() const {
    if (!left)
        return right.has_value();
    if (!right)
        return true;
    return left->params != right->params;
}

ChannelSections channelSections(const QString& text) {
    ChannelSections sections;
    // Both sides start on, so lines above the first channel line, such as a shared preamp, go to
    // both.
    bool leftOn = true;
    bool rightOn = true;
    for (const QString& line : trimmedLines(text)) {
        if (line.toLower().startsWith(QLatin1String("channel"))) {
            const qsizetype colon = line.indexOf(u':');
            // Without a colon the value starts after the seven letters of "channel": "Channel L"
            // gives "L".
            const QString value = (colon >= 0 ? line.mid(colon + 1) : line.mid(7)).trimmed();
            // A channel line with no value changes nothing and falls through as an ordinary line.
            if (!value.isEmpty()) {
                const QStringList tokens = value.toUpper().split(
                    QRegularExpression(QStringLiteral("[ \\t,]")), Qt::SkipEmptyParts);
                if (tokens.isEmpty() || tokens.contains(QLatin1String("ALL"))) {
                    leftOn = rightOn = true;
                } else {
                    // A value naming neither side, such as "C", turns both off, and the lines
                    // after it are dropped until another channel line turns a side on.
                    leftOn = tokens.contains(QLatin1String("L")) ||
                             tokens.contains(QLatin1String("LEFT")) ||
                             tokens.contains(QLatin1String("1"));
                    rightOn = tokens.contains(QLatin1String("R")) ||
                              tokens.contains(QLatin1String("RIGHT")) ||
                              tokens.contains(QLatin1String("2"));
                }
                sections.sawChannelLine = true;
                continue;
            }
        }
        if (leftOn)
            sections.left << line;
        if (rightOn)
            sections.right << line;
    }
    return sections;
}

PerChannelResult parsePerChannel(const QString& text) {
    const ChannelSections sections = channelSections(text);
    // With no channel line the text is parsed once, and both sides get equal copies.
    if (!sections.sawChannelLine) {
        ParseResult whole = parse(text);
        if (const auto* problem = std::get_if<Problem>(&whole))
            return *problem;
        const ParsedFile& file = std::get<ParsedFile>(whole);
        return PerChannelFile{file, file, false};
    }
    const auto side = [](const QStringList& lines) -> std::optional<ParsedFile> {
        ParseResult result = parse(lines.join(u'\n'));
        if (auto* file = std::get_if<ParsedFile>(&result))
            return std::move(*file);
        return std::nullopt;
    };
    // One readable side is enough. The other stays empty and its problem is not reported.
    PerChannelFile file{side(sections.left), side(sections.right), true};
    if (file.left || file.right)
        return file;
    // Neither side could be read, so the whole text is parsed again just to find a problem to
    // report.
    ParseResult whole = parse(text);
    if (const auto* problem = std::get_if<Problem>(&whole))
        return *problem;
    // The text has filters, but none of them in a section.
    return Problem{Problem::Kind::unrecognized};
}

std::optional<SeparateLRChannel> channel(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place is not taken as the start of an extension. "Phones L.txt" gives the
    // words "phones" and "l", hence left.
    const QString base = dot > 0 ? name.left(dot) : name;
    std::optional<SeparateLRChannel> answer;
    QString word;
    const QString lower = base.toLower();
    QStringList words;
    for (const QChar c : lower) {
        if (c.isLetterOrNumber()) {
            word += c;
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    if (!word.isEmpty())
        words << word;
    for (const QString& w : words) {
        std::optional<SeparateLRChannel> meaning;
        if (w == QLatin1String("l") || w == QLatin1String("left") || w == QLatin1String("lch"))
            meaning = SeparateLRChannel::left;
        else if (w == QLatin1String("r") || w == QLatin1String("right") ||
                 w == QLatin1String("rch"))
            meaning = SeparateLRChannel::right;
        if (!meaning)
            continue;
        // Repeating one side is fine, but a name with both "left" and "right" has no answer.
        if (!answer)
            answer = meaning;
        else if (*answer != *meaning)
            return std::nullopt;
    }
    return answer;
}

} // namespace tavrin::ParametricTextIO
