#include "selfcheck/SelfCheckArguments.h"

#include <charconv>
#include <string>

namespace tavrin::selfcheck {

namespace {
// An optional single sign, then one or more decimal digits and nothing else, within
// the signed 64-bit range.
bool parseStep(const std::string& piece, std::int64_t& value) {
    std::size_t start = 0;
    bool negative = false;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
        negative = piece[0] == '-';
        start = 1;
    }
    if (start >= piece.size())
        return false;
    for (std::size_t i = start; i < piece.size(); ++i)
        if (piece[i] < '0' || piece[i] > '9')
            return false;
    // Parsed with its minus sign so that the lowest value still fits; from_chars takes a
    // minus sign but not a plus.
    const char* first = piece.data() + (negative ? 0 : start);
    const char* end = piece.data() + piece.size();
    const auto [ptr, error] = std::from_chars(first, end, value);
    return error == std::errc() && ptr == end;
}
} // namespace

QString SelfCheckArguments::reportPath(const QStringList& arguments, const QString& defaultFileName,
                                       const QString& temporaryFolder) {
    const qsizetype at = arguments.indexOf(QString::fromLatin1(kReportSwitch));
    if (at >= 0 && at + 1 < arguments.size())
        return arguments[at + 1];
    return temporaryFolder + defaultFileName;
}

std::set<std::int64_t> SelfCheckArguments::onlySteps(const QStringList& arguments) {
    std::set<std::int64_t> steps;
    const qsizetype at = arguments.indexOf(QString::fromLatin1(kOnlySwitch));
    if (at < 0 || at + 1 >= arguments.size())
        return steps;
    const std::string list = arguments[at + 1].toStdString();
    std::size_t begin = 0;
    while (begin <= list.size()) {
        std::size_t comma = list.find(',', begin);
        if (comma == std::string::npos)
            comma = list.size();
        std::int64_t value = 0;
        if (comma > begin && parseStep(list.substr(begin, comma - begin), value))
            steps.insert(value);
        begin = comma + 1;
    }
    return steps;
}

} // namespace tavrin::selfcheck
