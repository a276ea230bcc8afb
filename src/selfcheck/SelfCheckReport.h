#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::selfcheck {

/// The check recorder of a self-check suite: every line logged, in order, and whether
/// every check so far passed. Three kinds share it; they differ in the stream a line
/// goes to, the shape of a check line and how the run ends:
///
/// - standardError: lines to standard error; checks "   [PASS] text" / "   [FAIL] text";
///   finish() writes the file, then "\n[report written to <path>]\n" (not recorded).
/// - standardOutput: lines to standard output; checks "  [PASS] name" plus
///   "  (detail)" when a detail is given; finish() writes the file and prints nothing.
/// - linesFirst: lines to standard error; checks "  PASS — text" / "  FAIL — text",
///   notes "  NOTE — text"; finish() writes the file, then logs "Report written to
///   <path>" (so it is recorded, after the file was written).
///
/// The report file holds the lines joined by "\n" plus one final "\n", written
/// atomically as UTF-8; a write error changes nothing (the console is then the record).
///
/// Threading: main thread only. Threads a step starts never touch the recorder.
class SelfCheckReport {
public:
    enum class Kind { standardError, standardOutput, linesFirst };
    /// Where a kind's text goes: the whole text of one write, line end included.
    using Stream = std::function<void(std::string_view)>;

    /// Standard error and standard output of the process, unbuffered per line.
    explicit SelfCheckReport(Kind kind);
    /// Both streams replaced (tests).
    SelfCheckReport(Kind kind, Stream standardError, Stream standardOutput);

    Kind kind() const { return kind_; }
    bool allPassed() const { return allPassed_; }
    const std::vector<std::string>& lines() const { return lines_; }

    /// Appends the line and writes it, with a line feed, to the kind's stream.
    void log(std::string_view line);
    /// Records a check with its text (the standard-output kind adds no detail).
    void check(bool passed, std::string_view text);
    /// Records a check in the standard-output shape, with an optional detail.
    void check(std::string_view name, bool passed, std::string_view detail);
    /// Logs a line that is itself a failure ("   [FAIL] read default output").
    void fail(std::string_view line);
    /// Logs "  NOTE — text" (lines-first kind); never touches the verdict.
    void note(std::string_view text);
    /// Clears the verdict without a line (a step that logged its own failure line).
    void markFailed() { allPassed_ = false; }

    /// The title, then a rule of `ruleLength` "=".
    void title(std::string_view text, int ruleLength);
    /// An empty line, then the step header; with `underline` a line of "-" exactly as
    /// long as the header in characters.
    void stepHeader(std::string_view header, bool underline = false);
    /// The rule again, then "RESULT: ALL CHECKS PASSED ✅" or "RESULT: FAILURES PRESENT ❌".
    void result(int ruleLength);

    /// The report file's text: the lines joined by "\n" and one final "\n".
    std::string fileText() const;
    /// Writes the file at `path` (when given) and ends the run as the kind does.
    void finish(const std::optional<QString>& path);
    /// The process exit status of the verdict: 0 when every check passed, else 1.
    int exitStatus() const { return allPassed_ ? 0 : 1; }

    static std::string rule(int length, char c = '=');

private:
    void emit(std::string_view text);

    Kind kind_;
    bool allPassed_ = true;
    std::vector<std::string> lines_;
    Stream standardError_;
    Stream standardOutput_;
};

} // namespace tavrin::selfcheck
