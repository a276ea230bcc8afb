/*
 * Records a suite's lines and verdict, and passes each line to an output stream as it is logged.
 * Checks, notes, titles and results build their text and hand it to log(), which stores the line
 * before emitting it, so the stored lines and the console keep the same order. A failed check
 * clears allPassed_ and nothing sets it again, so result() speaks only for the checks made before
 * it. finish() belongs at the end, because the file receives the lines stored up to that call.
 */
#include "selfcheck/SelfCheckReport.h"

#include "platform/paths/Paths.h"

#include <cstdio>

namespace tavrin::selfcheck {

namespace {
// The returned function holds the FILE pointer without owning it, so the file has to stay open for
// as long as the stream is used. Flushing after each write keeps the lines already logged visible
// if a later step ends the process.
SelfCheckReport::Stream fileStream(std::FILE* file) {
    return [file](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
    };
}

// Characters, not bytes: a header with an em dash is underlined by its visible length.
std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each code point counts
    // once: an em dash takes three bytes and adds 1.
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}
} // namespace

SelfCheckReport::SelfCheckReport(Kind kind)
    : SelfCheckReport(kind, fileStream(stderr), fileStream(stdout)) {}

SelfCheckReport::SelfCheckReport(Kind kind, Stream standardError, Stream standardOutput)
    : kind_(kind)
    , standardError_(std::move(standardError))
    , standardOutput_(std::move(standardOutput)) {}

void SelfCheckReport::emit(std::string_view text) {
    const Stream& stream = kind_ == Kind::standardOutput ? standardOutput_ : standardError_;
    // Calling an empty std::function throws, so a report built without this stream just records
    // its lines.
    if (stream)
        stream(text);
}

void SelfCheckReport::log(std::string_view line) {
    lines_.emplace_back(line);
    std::string text(line);
    text += '\n';
    emit(text);
}

void SelfCheckReport::check(bool passed, std::string_view text) {
    if (!passed)
        allPassed_ = false;
    std::string line;
    switch (kind_) {
    case Kind::standardError:
        line = passed ? "   [PASS] " : "   [FAIL] ";
        break;
    case Kind::standardOutput:
        line = passed ? "  [PASS] " : "  [FAIL] ";
        break;
    case Kind::linesFirst:
        line = passed ? "  PASS — " : "  FAIL — ";
        break;
    }
    line += text;
    log(line);
}

void SelfCheckReport::check(std::string_view name, bool passed, std::string_view detail) {
    // Without a detail the brackets are left out; name "gain" with detail "0.5 dB" becomes "gain
    // (0.5 dB)".
    if (detail.empty())
        return check(passed, name);
    std::string text(name);
    text += "  (";
    text += detail;
    text += ')';
    check(passed, text);
}

void SelfCheckReport::fail(std::string_view line) {
    allPassed_ = false;
    log(line);
}

void SelfCheckReport::note(std::string_view text) {
    std::string line = "  NOTE — ";
    line += text;
    log(line);
}

std::string SelfCheckReport::rule(int length, char c) {
    // A negative length becomes 0 before the cast, which would otherwise turn -1 into a huge
    // count.
    return std::string(std::size_t(std::max(0, length)), c);
}

void SelfCheckReport::title(std::string_view text, int ruleLength) {
    log(text);
    log(rule(ruleLength));
}

void SelfCheckReport::stepHeader(std::string_view header, bool underline) {
    log("");
    log(header);
    if (underline)
        log(rule(int(characterCount(header)), '-'));
}

void SelfCheckReport::result(int ruleLength) {
    log(rule(ruleLength));
    log(allPassed_ ? "RESULT: ALL CHECKS PASSED ✅" : "RESULT: FAILURES PRESENT ❌");
}

std::string SelfCheckReport::fileText() const {
    std::string text;
    // Every line brings its own line feed, so a report without lines gives an empty text.
    for (const std::string& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

void SelfCheckReport::finish(const std::optional<QString>& path) {
    if (!path)
        return;
    const std::string text = fileText();
    // A report that cannot be written leaves the console as the only record; the
    // verdict does not change.
    (void)platform::paths::writeFileAtomically(
        *path, QByteArray(text.data(), qsizetype(text.size())), 0600);
    const std::string shown = path->toStdString();
    switch (kind_) {
    case Kind::standardError:
        if (standardError_)
            standardError_("\n[report written to " + shown + "]\n");
        break;
    case Kind::standardOutput:
        break;
    case Kind::linesFirst:
        log("Report written to " + shown);
        break;
    }
}

} // namespace tavrin::selfcheck
